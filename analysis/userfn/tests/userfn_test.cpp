// User functions: a source of the documented form compiled on first use,
// called by the model by name, and the sources that are refused.
#include "analysis/userfn/userfn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "analysis/fit/model.h"

namespace {

namespace fs = std::filesystem;
using analysis::userfn::UserFunctionError;

std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// The ZF signal of a magnetically ordered powder with the transverse
// fraction's damping in the form that keeps P(0) = 1 (docs/msr.md).
const char* kZfMagExp = R"(#include <cmath>
extern "C" const int kelvra_parameters = 4;
extern "C" const char kelvra_parameter_names[] = "asym w lT lL";
extern "C" void kelvra_function(const double* p, const double* t, double* out, long n) {
  for (long i = 0; i < n; ++i)
    out[i] = p[0] * (2.0 / 3 * (std::cos(p[1] * t[i]) - p[2] / p[1] * std::sin(p[1] * t[i])) * std::exp(-p[2] * t[i]) +
                     std::exp(-p[3] * t[i]) / 3);
}
)";

// A cache of the test's own, so that the first load compiles.
std::string fresh_cache() {
  const std::string dir = fs::absolute(test_name() + "_cache").string();
  fs::remove_all(dir);
  ::setenv("KELVRA_CACHE_DIR", dir.c_str(), 1);
  return dir;
}

int libraries_in(const std::string& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir + "/functions")) n += e.path().extension() == ".so";
  return n;
}

// The compiled function against the same function written as an
// expression of t, which the model evaluates in double too: equal to
// rounding. Loading the file again is the one registration, compiled once.
TEST(UserFunction, CompiledOnFirstUseAndCalledByName) {
  const std::string cache = fresh_cache();
  std::ofstream("zfmagexp.cpp") << kZfMagExp;
  const auto& f = analysis::userfn::load("zfmagexp.cpp");
  EXPECT_EQ(f.name, "zfmagexp");
  EXPECT_EQ(f.parameters, 4);
  EXPECT_EQ(f.parameter_names, (std::vector<std::string>{"asym", "w", "lT", "lL"}));
  EXPECT_EQ(&analysis::userfn::load("zfmagexp.cpp"), &f);
  EXPECT_EQ(analysis::userfn::find("zfmagexp"), &f);
  EXPECT_EQ(libraries_in(cache), 1);

  analysis::fit::Model user("zfmagexp(asym, 2*pi*nu, lT, lL) + bg");
  analysis::fit::Model written("asym*(2/3*(cos(2*pi*nu*t) - lT/(2*pi*nu)*sin(2*pi*nu*t))*exp(-lT*t) + exp(-lL*t)/3) + bg");
  ASSERT_EQ(user.parameters(), written.parameters());
  const double v[] = {0.21, 1.3, 0.9, 0.04, 0.01};
  const std::vector<double> t = {0.0, 0.02, 0.5, 3.0, 9.5};
  std::vector<double> a(t.size()), b(t.size());
  user.evaluate(v, t.data(), t.size(), a.data());
  written.evaluate(v, t.data(), t.size(), b.data());
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-15) << t[i];
  EXPECT_NEAR(a[0], 0.21 + 0.01, 1e-15);  // P(0) = 1
  EXPECT_THROW(analysis::fit::Model("zfmagexp(asym, w, lT)"), analysis::fit::ModelError);
  EXPECT_THROW(analysis::fit::Model("zfmagexp(asym, w*t, lT, lL)"), analysis::fit::ModelError);
}

TEST(UserFunction, RefusedSourcesNameTheirFile) {
  fresh_cache();
  struct Case {
    const char* file;
    const char* text;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"broken.cpp", "extern \"C\" int kelvra_parameters = ;\n", "does not compile"},
      {"noentry.c", "int kelvra_parameters = 2;\n", "needs extern \"C\" kelvra_function"},
      {"miscount.c",
       "const int kelvra_parameters = 2; const char kelvra_parameter_names[] = \"a\";\n"
       "void kelvra_function(const double* p, const double* t, double* o, long n) {}\n",
       "names 1 parameters"},
      {"kubo_gauss.c", "int x;\n", "is the name of a plug-in"},
      {"notes.txt", "x\n", "a C or C++ source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(c.file) << c.text;
    try {
      analysis::userfn::load(c.file);
      ADD_FAILURE() << "accepted";
    } catch (const UserFunctionError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(std::string(c.file) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  EXPECT_THROW(analysis::userfn::load("missing.cpp"), UserFunctionError);
}

}  // namespace
