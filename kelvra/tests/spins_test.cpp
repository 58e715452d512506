// kelvra spins as a user runs it: the column file, the field scan, and the
// mistakes with their exit codes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "kelvra/tests/run_kelvra.h"
#include "runtime/tests/fixture.h"
#include "spins/engine.h"
#include "spins/system_file.h"

namespace {

using kelvra_test::kelvra;

// The rows of a column file after its '#' lines.
std::vector<std::vector<double>> rows(const std::string& text) {
  std::vector<std::vector<double>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream l(line);
    std::vector<double> r;
    double x;
    while (l >> x) r.push_back(x);
    out.push_back(r);
  }
  return out;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A bare muon in a transverse field: P = cos γ_µBt (γ_µ = 0.0851615503 rad µs⁻¹ G⁻¹).
TEST(KelvraSpins, BareMuonPrecessesInTheColumnFile) {
  kelvra::ScratchDir dir;
  write("bare.toml", "parameters = [\"B\"]\nvalues = { B = 100.0 }\nexperiment = \"tf\"\nfield = \"B\"\npowder = false\n");
  const auto o = kelvra({"spins", "bare.toml", "--set", "B=250", "--from", "0", "--to", "2", "--points", "41"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("# written by: kelvra spins\n"), std::string::npos);
  EXPECT_NE(o.out.find("# parameters: B=250\n"), std::string::npos);
  EXPECT_NE(o.out.find("# field: 250 G\n"), std::string::npos);
  EXPECT_NE(o.out.find("\n# time_us P\n"), std::string::npos);
  const auto r = rows(o.out);
  ASSERT_EQ(r.size(), 41u);
  for (const auto& row : r) {
    ASSERT_EQ(row.size(), 2u);
    EXPECT_NEAR(row[1], std::cos(0.0851615503 * 250 * row[0]), 1e-11) << row[0];
  }
  // --field replaces the file's field.
  // Times are read in double: 0.1 is the double nearest 0.1, not a single's.
  const auto f = kelvra({"spins", "bare.toml", "--field", "1e5", "--times", "1.5,0.1"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_NEAR(rows(f.out)[0][1], std::cos(0.0851615503 * 1e5 * 1.5), 1e-10);
  EXPECT_NEAR(rows(f.out)[1][1], std::cos(0.0851615503 * 1e5 * 0.1), 1e-10);
}

// Isotropic muonium in a longitudinal field: the lifetime average is the
// decoupling curve plus the oscillation's Lorentzian share (A = 4463.302
// MHz, x = B/B₀, B₀ = A/(ν_e + ν_µ), ν in MHz/G): at 1585 G and above, the
// oscillation at ≥ 2π·6300 rad/µs leaves under 1e-8.
TEST(KelvraSpins, FieldScanFollowsTheDecouplingCurve) {
  kelvra::ScratchDir dir;
  const auto o = kelvra({"spins", TOOLKIT_SOURCE_DIR "/spins/examples/muonium.toml", "--alc", "--fields", "1585,3000,8000", "--out", "scan"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string text = kelvra_test::slurp("scan/spins.txt");
  EXPECT_NE(text.find("\n# field_G P_lifetime\n"), std::string::npos);
  const auto r = rows(text);
  ASSERT_EQ(r.size(), 3u);
  const double nu = 2.80249514242 + 0.0851615503 / 6.283185307179586;
  for (const auto& row : r) {
    const double x = row[0] * nu / 4463.302;
    EXPECT_NEAR(row[1], (1 + 2 * x * x) / (2 * (1 + x * x)), 1e-8) << row[0];
  }
}

// kelvra fit with spins(...) in the model, on a run of a bent F–µ–F
// complex (r = 1.17 Å, θ = 165°, asymmetry 0.22) written as text histograms:
// expected counts N₀e^(−t/τ_µ)(1 ± 0.22 P(t)), N₀ = 10⁶, rounded to whole counts.
TEST(KelvraSpins, FitOfAFluorideRunRecoversTheGeometry) {
  kelvra::ScratchDir dir;
  const std::string bent = TOOLKIT_SOURCE_DIR "/spins/examples/fmuf_bent.toml";
  const spins::System s = spins::SystemFile::read(bent).instantiate({1.17, 165.0});
  const int n = 1000, t0 = 20;
  std::vector<double> t;
  for (int i = t0 + 1; i < n; ++i) t.push_back((i - t0) * 0.016);  // the time the reduction gives bin i
  const auto P = spins::polarisation(s, t);
  std::ostringstream h;
  h << "# format: kelvra histograms 1\n# run: 1\n# title: synthetic F-mu-F\n# resolution_us: 0.016\n"
    << "# t0_bin: 20 20\n# first_good_bin: 21 21\n# last_good_bin: 999 999\n# labels: F B\n# time_us F B\n";
  for (int i = 0; i < n; ++i) {
    const double e = i > t0 ? 1e6 * std::exp(-t[std::size_t(i - t0 - 1)] / 2.1969811) : 0.0;
    const double p = i > t0 ? 0.22 * P[std::size_t(i - t0 - 1)] : 0.0;
    h << i * 0.016 << " " << std::llround(e * (1 + p)) << " " << std::llround(e * (1 - p)) << "\n";
  }
  write("fluoride.txt", h.str());
  write("fluoride.toml", "[[data]]\nfile = \"fluoride.txt\"\nforward = { histograms = \"1\" }\n"
                         "backward = { histograms = \"2\" }\nrange = [0.05, 15.0]\n\n[parameters]\n"
                         "asym = { value = 0.2, min = 0.0, max = 0.3 }\n"
                         "r = { value = 1.19, min = 1.0, max = 1.4, step = 0.005 }\n"
                         "theta = { value = 160.0, min = 120.0, max = 180.0, step = 1.0 }\n\n[model]\n"
                         "asymmetry = \"asym*spins(\\\"" + bent + "\\\", r, theta)\"\n");
  const auto o = kelvra({"fit", "fluoride.toml", "--out", "fitout"});
  ASSERT_EQ(o.status, 0) << o.err << o.out;
  const std::string json = kelvra_test::slurp("fitout/fit.json");
  // "NAME": { "value": X, ... } (pretty-printed).
  auto value = [&](const std::string& name) {
    const auto at = json.find("\"" + name + "\": {");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << name << " in fit.json";
      return 0.0;
    }
    const auto v = json.find("\"value\":", at);
    return std::stod(json.substr(v + 8));
  };
  EXPECT_NEAR(value("r"), 1.17, 2e-4);
  EXPECT_NEAR(value("theta"), 165.0, 0.3);
  EXPECT_NEAR(value("asym"), 0.22, 5e-4);
}

TEST(KelvraSpins, MistakesExitWithOneLine) {
  kelvra::ScratchDir dir;
  write("bad.toml", "[[spin]]\nisotope = \"Zz1\"\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::string bent = TOOLKIT_SOURCE_DIR "/spins/examples/fmuf_bent.toml";
  for (const Case& c : {Case{{"spins"}, 2, "no SYSTEM"},
                        Case{{"spins", bent, "--field", "3"}, 2, "zero-field experiment"},
                        Case{{"spins", bent, "--set", "q=1"}, 2, "no parameter \"q\""},
                        Case{{"spins", bent, "--set", "r"}, 2, "NAME=VALUE"},
                        Case{{"spins", bent, "--alc", "--fields", "1"}, 2, "--alc scans the field"},
                        Case{{"spins", bent, "--fields", "1"}, 2, "go with --alc"},
                        Case{{"spins", "bad.toml"}, 2, "bad.toml:2: spin[1].isotope: unknown"},
                        Case{{"spins", "missing.toml"}, 1, "cannot be read"},
                        Case{{"spins", bent, "--set", "r=0"}, 1, "same place"}}) {
    const auto o = kelvra(c.args);
    EXPECT_EQ(o.status, c.status) << c.args.back() << ": " << o.err;
    EXPECT_EQ(o.err_lines(), 1) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

}  // namespace
