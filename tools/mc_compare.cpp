// mc_compare: how well a simulated dynamic Gaussian spectrum follows its
// theory.
//
// Reads an asymmetry file written by mc_dynamic_gauss (records "t A E") and
// compares it, in 0.5 µs windows, with
//
//   A(t) = sin(D)/(3·D) · G(t),
//
// G the strong-collision dynamic function of the field distribution the
// simulator draws from: each component Gaussian of standard deviation HW cut
// at ±3·HW, renewed at rate 1/TH (tools/mc_theory.h), averaged over each
// simulated time bin. sin(D)/(3D) is the asymmetry of the two detectors at
// angle D; fields convert to precession at γ_µ = 2π·0.01355342 rad µs⁻¹ G⁻¹.
//
// For contrast it also gives the chi-square against the kubo_dynamic_field
// plug-in, a Gaussian distribution without the cut, at the cut distribution's
// width (√0.973337·Δ: its second moment, not its shape) and at the nominal
// one: at 400 000 muons both are expected to fail, by about 1.5 and 10 per
// window.
//
// Usage: mc_compare FILE HW TH D [TMAX]
// Prints a table of 0.5 µs windows (simulated and model mean, error, pull) and
// the chi-square over 0 <= t < TMAX (default 8 µs) with the value expected
// when the model is right.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/loader.h"
#include "tools/mc_theory.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: mc_compare FILE HW TH D [TMAX]\n");
    return 2;
  }
  const double hw = std::atof(argv[2]), th = std::atof(argv[3]), d = std::atof(argv[4]);
  const double tmax = argc > 5 ? std::atof(argv[5]) : 8.0;
  if (!(hw > 0) || !(th > 0) || !(d > 0) || !(tmax > 0) || tmax > 100) {
    std::fprintf(stderr, "mc_compare: HW, TH and D must be positive and TMAX within 0..100 us\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "mc_compare: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<mc_theory::Bin> bins;
  std::vector<double> times;  // of every record, for the bin width
  for (std::string line; std::getline(in, line);) {
    std::istringstream rec(line);
    double t = 0, a = 0, e = 0;
    if (!(rec >> t >> a >> e)) continue;
    times.push_back(t);
    // A bin without counts has error 0 and no asymmetry.
    if (e > 0) bins.push_back({t, a});
  }
  if (bins.size() < 2 || times.size() < 2 || !(times.back() > times.front())) {
    std::fprintf(stderr, "mc_compare: %s holds no spectrum\n", argv[1]);
    return 1;
  }
  const double bin_width = (times.back() - times.front()) / double(times.size() - 1);

  try {
    const double amplitude = std::sin(d) / (3.0 * d);
    const mc_theory::CutGaussDynamic theory(hw, th, 3.0, tmax + bin_width);
    const auto cut = mc_theory::compare(
        bins, [&](double t) { return amplitude * theory.bin_average(t, bin_width); }, 0.5, tmax);
    if (cut.windows.empty()) {
      std::printf("no time window between 0 and %.1f us holds enough bins\n", tmax);
      return 1;
    }
    std::printf("model: strong-collision dynamic Gaussian, each field component cut at 3 HW = %.4g G,\n"
                "       renewed at 1/TH = %.5f /us; amplitude sin(D)/(3D) = %.5f; averaged over each %.3f us bin\n",
                3 * hw, 1.0 / th, amplitude, bin_width);
    std::printf("%8s %8s %6s %12s %12s %10s %8s\n", "from_us", "to_us", "bins", "simulated", "model", "error",
                "pull");
    for (const auto& w : cut.windows)
      std::printf("%8.2f %8.2f %6d %12.5f %12.5f %10.5f %8.2f\n", w.lo, w.hi, w.bins, w.simulated, w.model, w.error,
                  w.pull);
    const double z = (cut.chi2 - cut.expected) / cut.spread;
    std::printf("chi-square over 0..%.1f us: %.1f for %zu windows; expected %.1f +- %.1f if the model is right "
                "(%s)\n",
                tmax, cut.chi2, cut.windows.size(), cut.expected, cut.spread,
                std::fabs(z) <= 3 ? "within 3 sd" : "OUTSIDE 3 sd");

    // The Gaussian plug-in, for contrast.
    kelvra::Plugin exact("kubo_dynamic_field");
    const double delta = mc_theory::kGammaMu * hw;
    auto plugin = [&](double width) {
      // kubo_dynamic_field reads (amplitude, Δ, ν, field 0, baseline 0).
      const float P[5] = {float(amplitude), float(width), float(1.0 / th), 0.0f, 0.0f};
      return mc_theory::compare(bins, [&](double t) { return double(exact(P, float(t))); }, 0.5, tmax).chi2;
    };
    std::printf("for contrast, a Gaussian without the cut (kubo_dynamic_field), which this run should resolve:\n");
    std::printf("  width %.5f /us (the cut distribution's second moment): chi-square %.1f\n",
                delta * std::sqrt(theory.variance_fraction()), plugin(delta * std::sqrt(theory.variance_fraction())));
    std::printf("  width %.5f /us (nominal HW):                            chi-square %.1f\n", delta, plugin(delta));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mc_compare: %s\n", e.what());
    return 1;
  }
  return 0;
}
