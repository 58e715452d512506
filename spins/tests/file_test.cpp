// Reading spin system files: parameters as expressions, the mistakes each
// reported as FILE:LINE: KEY: what.
#include <gtest/gtest.h>

#include <cmath>

#include "spins/system_file.h"
#include "spins/term.h"

namespace {

using namespace spins;

TEST(SystemFile, BentComplexPlacesItsFluorinesFromTheParameters) {
  const SystemFile f = SystemFile::read(TOOLKIT_SOURCE_DIR "/spins/examples/fmuf_bent.toml");
  ASSERT_EQ(f.parameters(), (std::vector<std::string>{"r", "theta"}));
  EXPECT_EQ(f.values(), (std::vector<double>{1.17, 165.0}));
  const System s = f.instantiate({1.2, 150.0});
  ASSERT_EQ(s.spins.size(), 3u);
  EXPECT_EQ(s.spins[1].label, "F19");
  EXPECT_EQ(s.spins[1].position[2], 1.2);
  const double th = 150.0 * 3.141592653589793238 / 180;
  EXPECT_NEAR(s.spins[2].position[0], 1.2 * std::sin(th), 1e-15);
  EXPECT_NEAR(s.spins[2].position[2], 1.2 * std::cos(th), 1e-15);
  EXPECT_EQ(s.dipolar, Dipolar::all);
  EXPECT_TRUE(s.powder);
  EXPECT_THROW(f.instantiate({1.2}), SystemError);
}

TEST(SystemFile, MuoniumFileGivesTheZeroFieldCosine) {
  const SystemFile f = SystemFile::read(TOOLKIT_SOURCE_DIR "/spins/examples/muonium.toml");
  const System s = f.instantiate({1000.0, 0.0});
  std::vector<double> t;
  for (int i = 0; i < 100; ++i) t.push_back(i * 1.3e-4);
  const auto P = polarisation(s, t);
  for (std::size_t i = 0; i < t.size(); ++i) ASSERT_NEAR(P[i], 0.5 + 0.5 * std::cos(6.283185307179586 * 1000.0 * t[i]), 1e-11);
}

// The term a fit model calls: the same curve as the engine, and a repeated
// parameter vector costs no new diagonalisation. (An even grid of 128 times
// or more is summed by phasor steps, another grid point by point: the two
// agree to rounding, 1e-13 here.)
TEST(Term, CachesOnTheParameterValues) {
  Term term(TOOLKIT_SOURCE_DIR "/spins/examples/fmuf_bent.toml");
  std::vector<double> t;
  for (int i = 0; i < 200; ++i) t.push_back(0.05 * i);
  std::vector<double> a(t.size()), b(t.size()), c(t.size());
  const double v1[2] = {1.17, 165.0}, v2[2] = {1.18, 165.0};
  term.evaluate(v1, t.data(), t.size(), a.data());
  term.evaluate(v2, t.data(), t.size(), b.data());
  term.evaluate(v1, t.data(), t.size() / 2, c.data());  // another grid, the same lines
  EXPECT_EQ(term.computed(), 2);
  for (std::size_t i = 0; i < t.size() / 2; ++i) ASSERT_NEAR(a[i], c[i], 1e-13);
  term.evaluate(v1, t.data(), t.size(), c.data());
  EXPECT_EQ(term.computed(), 2);
  const auto want = polarisation(SystemFile::read(TOOLKIT_SOURCE_DIR "/spins/examples/fmuf_bent.toml").instantiate({1.18, 165.0}), t);
  for (std::size_t i = 0; i < t.size(); ++i) ASSERT_EQ(b[i], want[i]);
  EXPECT_NE(a[10], b[10]);
}

struct Bad {
  const char* text;
  const char* message;  // what the error starts with after "f.toml:"
};
class BadFile : public ::testing::TestWithParam<Bad> {};
TEST_P(BadFile, IsRefusedAtItsLine) {
  try {
    SystemFile::parse(GetParam().text, "f.toml");
    FAIL() << "accepted";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, std::string("f.toml:").size() + std::string(GetParam().message).size()),
              std::string("f.toml:") + GetParam().message);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Mistakes, BadFile,
    ::testing::Values(Bad{"experiment = \"zf\"\nfield = 10\n", "2: field: a zero-field"},
                      Bad{"experiment = \"xf\"\n", "1: experiment:"},
                      Bad{"[[spin]]\nisotope = \"Xx99\"\n", "2: spin[1].isotope: unknown"},
                      Bad{"[[spin]]\nisotope = \"F19\"\nposition = [0, 0]\n", "3: spin[1].position: three numbers"},
                      Bad{"[[spin]]\nisotope = \"F19\"\nposition = [0, 0, \"q\"]\n", "3: spin[1].position[2]: cannot read"},
                      Bad{"parameters = [\"r\", \"r\"]\n", "1: parameters: \"r\" is named twice"},
                      Bad{"parameters = [\"r\"]\nvalues = { s = 1 }\n", "2: values.s: not one of the parameters"},
                      Bad{"[[spin]]\nisotope = \"e\"\n[[coupling]]\nbetween = [0, 2]\nA = 1\n", "4: coupling[0].between:"},
                      Bad{"[[spin]]\nisotope = \"H1\"\nefg = [[1,0,0],[0,1,0],[0,0,-2]]\n", "3: spin[1].efg: a spin ½"},
                      Bad{"colour = 3\n", "1: colour: unknown key"},
                      Bad{"experiment = \"lf\"\nphase = 0.5\n", "2: phase: a detector phase"},
                      Bad{"field_direction = [1, 0, 0]\n", "1: field_direction: a powder"},
                      Bad{"x = [\n", "1: syntax:"}));

TEST(SystemFile, CollisionRateIsAnExpressionAndMustNotBeNegative) {
  const SystemFile f = SystemFile::parse("parameters = [\"nu\"]\ncollision_rate = \"2*nu\"\n", "f.toml");
  EXPECT_EQ(f.instantiate({1.5}).collision_rate, 3.0);
  EXPECT_THROW(lines(f.instantiate({-1.0}), 1), SystemError);
}

TEST(SystemFile, ExpressionNotFiniteAtTheValuesIsASystemError) {
  const SystemFile f = SystemFile::parse("parameters = [\"r\"]\n[[spin]]\nisotope = \"H1\"\nposition = [0, 0, \"1/r\"]\n", "f.toml");
  EXPECT_THROW(f.instantiate({0.0}), SystemError);
  EXPECT_NO_THROW(f.instantiate({2.0}));
}

}  // namespace
