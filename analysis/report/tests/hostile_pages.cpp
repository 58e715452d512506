// Writes the three kinds of page with markup and "javascript:" strings in
// everything a file or a user can set (block labels, the run's title, the
// fit file's name, parameter names and units, messages, warnings, run files
// and run folders), for the browser test: none of it may run, load anything
// or show as anything but its text. A run of the sequence is not converged.
//   hostile_pages DIR   (writes DIR/fit/, DIR/sequence/, DIR/asymmetry/)
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "analysis/report/report.h"

namespace {

using J = nlohmann::ordered_json;
using namespace analysis;

// Each string is found again, as text, by the test (it reads them from the
// page's own data).
const char* const kLabel = "<img src=x onerror=alert(1)>";
const char* const kTitle = "</title><script>alert(2)</script><b onmouseover=alert(3)>title";
const char* const kParameter = "<svg onload=alert(4)>";
const char* const kUnit = "<iframe src=javascript:alert(5)>";
const char* const kFile = "javascript:alert(6)//<img src=y>.bin";
const char* const kFolder = "javascript:alert(7)";

plot::BlockView block(const std::string& label, double freq) {
  plot::BlockView b;
  b.label = label;
  for (int i = 0; i < 400; ++i) {
    const double t = 0.02 * i;
    const double m = 0.2 * std::exp(-0.3 * t) * std::cos(2 * M_PI * freq * t);
    b.time_us.push_back(t);
    b.value.push_back(m + 0.004 * std::sin(37.0 * i));
    b.error.push_back(0.005 * std::exp(t / 4.4));
    b.model.push_back(m);
  }
  for (int i = 0; i < 1600; ++i) {
    const double t = 0.005 * i;
    b.fine_time.push_back(t);
    b.fine_model.push_back(0.2 * std::exp(-0.3 * t) * std::cos(2 * M_PI * freq * t));
  }
  b.chi2 = 410.5;
  b.ndf = 396;
  return b;
}

J parameters() {
  J p = J::object();
  p[kParameter] = {{"value", 0.2}, {"error", 0.001}, {"unit", kUnit}, {"fixed", false}};
  p["rate"] = {{"value", 0.3}, {"error", 0.01}, {"unit", "µs⁻¹"}, {"fixed", false}};
  return p;
}

J fit_json(const std::string& file) {
  J j;
  j["fit_file"] = std::string(kFile);
  j["converged"] = false;
  j["message"] = std::string("<img src=z onerror=alert(8)>");
  j["statistic"] = "chi2";
  j["model"] = std::string("cos(") + kParameter + ")";
  j["parameters"] = parameters();
  j["chi2"] = 821.0;
  j["ndf"] = 792;
  j["chi2_per_ndf"] = 821.0 / 792;
  j["p_value"] = 0.23;
  j["warnings"] = J::array({std::string("<a href=javascript:alert(9)>warning</a>")});
  j["correlation_order"] = J::array({kParameter, "rate"});
  j["correlation"] = J::array({J::array({1.0, 0.5}), J::array({0.5, 1.0})});
  j["blocks"] = J::array({J{{"label", kLabel}, {"file", file}}});
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hostile_pages DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const std::string dir = argv[1];
  try {
    plot::RunView run;
    run.run_number = 7;
    run.title = kTitle;
    run.temperature_K = 5;
    fs::create_directories(dir + "/fit");
    report::write_fit_page(dir + "/fit/fit.html", {block(kLabel, 1.0), block(kFile, 1.5)}, fit_json(kFile), run, {});

    // The sequence: three runs, given out of the order of their temperatures,
    // the second not converged, one folder the program would not link (".."),
    // the others with a scheme-like and a markup name.
    const double temps[] = {8.0, 2.0, 5.0};
    const std::string folders[] = {kFolder, "..", kLabel};
    J runs = J::array();
    for (int k = 0; k < 3; ++k) {
      J params = J::object();
      params[kParameter] = {{"value", 0.2 + 0.01 * k}, {"error", 0.002}, {"fixed", false}};
      params["rate"] = {{"value", 0.3 * (k + 1)}, {"error", 0.02}, {"fixed", false}};
      runs.push_back({{"file", kFile}, {"run", 100 + k}, {"temperature_K", temps[k]}, {"field_G", 20.0},
                      {"parameters", params}, {"chi2", 400.0}, {"ndf", 396}, {"chi2_per_ndf", 400.0 / 396},
                      {"converged", k != 1}});
      if (folders[k] != "..") {
        fs::create_directories(dir + "/sequence/" + folders[k]);
        report::write_fit_page(dir + "/sequence/" + folders[k] + "/fit.html", {block(kLabel, 1.0)}, fit_json(kFile),
                               run, {}, std::string("../") + report::kSharedScript);
      }
    }
    const J sequence{{"fit_file", kFile}, {"runs", runs}};
    report::write_sequence_page(dir + "/sequence/sequence.html", sequence,
                                {folders[0], folders[1], folders[2]}, {kParameter, "rate"}, "temperature",
                                {{kParameter, kUnit}, {"rate", "µs⁻¹"}});

    fs::create_directories(dir + "/asymmetry");
    const plot::BlockView a = block(kLabel, 1.0);
    report::write_asymmetry_page(dir + "/asymmetry/asymmetry.html", std::string(kTitle) + " " + kFile, a.time_us,
                                 a.value, a.error, {});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hostile_pages: %s\n", e.what());
    return 1;
  }
  return 0;
}
