// The theory a simulated dynamic Gaussian spectrum is compared with, and the
// window-by-window comparison itself (mc_compare, and the many-seed check in
// tools/bench).
//
// mc_dynamic_gauss draws each component of every local field from a Gaussian
// of standard deviation HW cut at ±3·HW, keeps it for an exponential dwell of
// mean TH and replaces it by an independent one (strong collisions). Its
// asymmetry is therefore
//
//   A(t) = sin(D)/(3·D) · G(t),
//   G(t) = g(t)·e^(−νt) + ν ∫₀ᵗ e^(−ντ) g(τ) G(t − τ) dτ,   ν = 1/TH,
//
// with g the static zero-field function of the *cut* distribution,
//
//   g(t) = 1/3 + 2/3 ⟨cos(γ_µ |B| t)⟩.
//
// (The cut keeps the distribution symmetric under the cube's rotations, so
// the average precession is still a multiple of the identity: the renewal
// equation and the 1/3 + 2/3 split hold as for the isotropic Gaussian.) A
// Gaussian Kubo–Toyabe function of the narrowed width √0.973337·Δ has the
// cut distribution's second moment but not its shape: at HW = 5 G, TH = 1 µs
// it lies above the cut model by 0.4 % at 2.5 µs, 1.3 % at 5 µs and 2.1 % at
// 7.5 µs, which 400 000 muons resolve.
//
// g is integrated over the cut cube by a product Gauss–Legendre rule, the
// renewal equation is solved by the trapezoidal rule on 0.001 and 0.002 µs
// grids and extrapolated (error below 10⁻⁶), and a simulated time bin is compared with G
// averaged over the bin, weighted by the muon decay e^(−t/2.19714 µs).
#ifndef TOOLS_MC_THEORY_H
#define TOOLS_MC_THEORY_H

#include <functional>
#include <vector>

namespace mc_theory {

constexpr double kGammaMu = 2.0 * 3.141592653589793 * 0.01355342;  // rad µs⁻¹ G⁻¹, the simulator's
constexpr double kMuonLifetime = 2.19714;                           // µs, the simulator's

// Strong-collision dynamic function of a field whose components are Gaussian
// (standard deviation hw, G) cut at ±cut·hw, in zero applied field, tabulated
// from 0 to tmax µs.
class CutGaussDynamic {
 public:
  CutGaussDynamic(double hw, double th, double cut, double tmax);
  // G(t) for 0 ≤ t ≤ tmax (linear between the 0.002 µs grid's points).
  double operator()(double t) const;
  // G over the time bin [t − width/2, t + width/2] (times below 0 left out),
  // weighted by the muon decay.
  double bin_average(double t, double width) const;
  // The static function g(t) of the same distribution.
  double static_function(double t) const;
  // Each component's variance as a fraction of hw²: 0.973337 at cut = 3.
  double variance_fraction() const { return variance_fraction_; }

 private:
  double step_;
  std::vector<double> g_, G_;
  double variance_fraction_;
  double lookup(const std::vector<double>& table, double t) const;
};

struct Bin {
  double t, a;
};
struct Window {
  double lo, hi;
  int bins;
  double simulated, model, error, pull;
};
struct Comparison {
  std::vector<Window> windows;
  double chi2 = 0;
  // What χ² is on average and its standard deviation if the model is right:
  // each pull is a mean over n bins divided by its error estimated from the
  // same n bins, so it follows Student's t with n − 1 degrees of freedom,
  // whose square has mean ν/(ν − 2) and variance 2ν²(ν − 1)/((ν − 2)²(ν − 4)).
  double expected = 0, spread = 0;
};

// Compares simulated bins (time, asymmetry) with model(t) in windows of
// `window` µs over 0 ≤ t < tmax. A window's error comes from the scatter of
// its bins' residuals about the model (the simulator's own error column
// counts weight units as positrons, so it is not a statistical error of the
// spectrum); windows with fewer than 6 bins are left out.
Comparison compare(const std::vector<Bin>& bins, const std::function<double(double)>& model, double window,
                   double tmax);

}  // namespace mc_theory

#endif
