// kelvra spins as a user runs it: the column file, the field scan, and the
// mistakes with their exit codes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "kelvra/tests/run_kelvra.h"
#include "runtime/tests/fixture.h"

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
