// musrfit set-ups: the translation's conventions against musrfit's own
// formulas, the bad lines it refuses, and the shared set-ups fitted by
// `kelvra fit FILE.msr` against the results musrfit published in them.
#include "analysis/msr/msr.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "analysis/fit/fitfile.h"
#include "analysis/data/reduction.h"
#include "analysis/data/run.h"
#include "analysis/fit/model.h"

namespace {

namespace fs = std::filesystem;
using analysis::msr::MsrError;

const std::string kSource = TOOLKIT_SOURCE_DIR;
const std::string kExamples = kSource + "/analysis/msr/examples/";
const std::string kRuns = kSource + "/data/runs";

std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// An asymmetry set-up of PSI GPD run 0423 (its histograms 1 and 2) with the
// given parameter lines, theory and functions.
std::string asymmetry_setup(const std::string& parameters, const std::string& theory,
                            const std::string& functions = "", const std::string& run_extra = "",
                            const std::string& commands = "MINIMIZE\nHESSE\n") {
  return "a test set-up\n"
         "FITPARAMETER\n" + parameters +
         "\nTHEORY\n" + theory +
         "\nFUNCTIONS\n" + functions +
         "\nRUN deltat_pta_gpd_0423 PIE1 PSI PSI-BIN   (name beamline institute data-file-format)\n"
         "fittype         2         (asymmetry fit)\n"
         "forward         2\n"
         "backward        1\n"
         "data            207 7994 167 8009\n"
         "t0              202.0 162.0\n"
         "fit             0 8\n"
         "packing         18\n" + run_extra +
         "\nCOMMANDS\n" + commands;
}

struct Translated {
  analysis::msr::Translation t;
  analysis::fit::FitProblem f;
};

// Translates the text (written beside the test), reads the fit file back.
Translated translate_text(const std::string& text) {
  const std::string msr = test_name() + ".msr", toml = test_name() + ".toml";
  std::ofstream(msr) << text;
  Translated r;
  r.t = analysis::msr::translate(analysis::msr::read_setup(msr), {{kRuns}, ".", {}});
  std::ofstream(toml) << r.t.toml;
  r.f = analysis::fit::read_fit_file(toml);
  return r;
}

double value_of(const analysis::fit::FitProblem& f, const std::string& name) {
  for (const auto& p : f.parameters)
    if (p.name == name) return p.value;
  ADD_FAILURE() << "no parameter " << name;
  return NAN;
}

// --- conventions -----------------------------------------------------------

// Each musrfit theory function, through the translation and the plug-ins,
// against musrfit's formula for it (its user manual's theory table): phases
// in degrees, frequencies in MHz, gamma_mu = γ_µ/2π = 0.0135538817 MHz/G,
// simpleGss exp(−σ²t²/2), log base 10, parameters in musrfit's order.
TEST(MsrConventions, TheoryFunctionsAgainstMusrfitFormulas) {
  const double pi = std::acos(-1.0);
  struct Case {
    const char* what;
    std::string parameters, theory, functions;
    std::function<double(double)> expected;
  };
  const std::vector<Case> cases = {
      {"TFieldCos: phase in degrees, frequency in MHz", "1 a 0.25 0.01 none\n2 ph 30 1 none\n3 nu 1.5 0.1 none\n",
       "asymmetry 1\nTFieldCos 2 3", "",
       [&](double t) { return 0.25 * std::cos(2 * pi * 1.5 * t + 30 * pi / 180); }},
      {"gamma_mu is gamma/2pi in MHz/G", "1 ph 0 1 none\n2 B 100 1 none\n", "TFieldCos 1 fun1",
       "fun1 = gamma_mu * par2\n", [&](double t) { return std::cos(2 * pi * 0.0135538817 * 100 * t); }},
      {"simpleGss is exp(-sigma^2 t^2/2)", "1 s 0.8 0.01 none\n", "simpleGss 1", "",
       [](double t) { return std::exp(-0.8 * 0.8 * t * t / 2); }},
      {"generExpo", "1 l 0.7 0.01 none\n2 b 1.6 0.01 none\n", "generExpo 1 2", "",
       [](double t) { return std::exp(-std::pow(0.7 * t, 1.6)); }},
      {"statGssKt", "1 s 0.5 0.01 none\n", "statGssKt 1", "",
       [](double t) {
         const double x = 0.25 * t * t;
         return 1.0 / 3 + 2.0 / 3 * (1 - x) * std::exp(-x / 2);
       }},
      {"combiLGKT takes the Lorentzian rate first", "1 l 0.4 0.01 none\n2 s 0.6 0.01 none\n", "combiLGKT 1 2", "",
       [](double t) {
         const double g = 0.36 * t * t, l = 0.4 * t;
         return 1.0 / 3 + 2.0 / 3 * (1 - g - l) * std::exp(-g / 2 - l);
       }},
      {"strKT", "1 s 0.5 0.01 none\n2 b 1.5 0.01 none\n", "strKT 1 2", "",
       [](double t) {
         const double x = std::pow(0.5 * t, 1.5);
         return 1.0 / 3 + 2.0 / 3 * (1 - x) * std::exp(-x / 1.5);
       }},
      {"abragam", "1 s 0.5 0.01 none\n2 g 2.0 0.01 none\n", "abragam 1 2", "",
       [](double t) { return std::exp(-0.25 / 4.0 * (std::exp(-2.0 * t) - 1 + 2.0 * t)); }},
      {"bessel: phase in degrees, frequency in MHz", "1 ph 0 1 none\n2 nu 0.8 0.1 none\n", "bessel 1 2", "",
       [&](double t) { return std::cyl_bessel_j(0.0, 2 * pi * 0.8 * t); }},
      {"lines multiply, + adds", "1 l 0.3 0.01 none\n2 c 0.1 0.01 none\n3 a 0.5 0.01 none\n",
       "asymmetry 3\nsimplExpo 1\n+\nconst 2", "", [](double t) { return 0.5 * std::exp(-0.3 * t) + 0.1; }},
      {"FUNCTIONS: log is base 10, pow, pi", "1 x 100 1 none\n2 y 3 1 none\n", "asymmetry fun1",
       "fun1 = log(par1) + pow(par2, 2) - pi\n", [&](double) { return 2.0 + 9.0 - pi; }},
      {"statExpKT", "1 a 0.6 0.01 none\n", "statExpKT 1", "",
       [](double t) { return 1.0 / 3 + 2.0 / 3 * (1 - 0.6 * t) * std::exp(-0.6 * t); }},
      {"staticNKZF (Noakes-Kalvius)", "1 d 0.5 0.01 none\n2 r 0.4 0.01 none\n", "staticNKZF 1 2", "",
       [](double t) {
         const double x = 0.25 * t * t, u = 1 + 0.16 * x;
         return 1.0 / 3 + 2.0 / 3 * std::pow(u, -1.5) * (1 - x / u) * std::exp(-x / (2 * u));
       }},
      // The static LF Gaussian form (Hayano et al., PRB 20, 850 (1979)) with
      // ω = 2πν from the field given as a frequency ν in MHz; its integral by
      // Simpson's rule on 4000 intervals here.
      {"statGssKTLF: the field as a frequency in MHz", "1 nu 0.5 0.01 none\n2 s 0.4 0.01 none\n", "statGssKTLF 1 2", "",
       [&](double t) {
         const double w = 2 * pi * 0.5, d2 = 0.16;
         const int n = 4000;
         double sum = 0;
         for (int k = 0; k <= n; ++k) {
           const double x = t * k / n, f = std::exp(-d2 * x * x / 2) * std::sin(w * x);
           sum += (k == 0 || k == n ? 1 : k % 2 ? 4 : 2) * f;
         }
         const double integral = sum * t / n / 3;
         return 1 - 2 * d2 / (w * w) * (1 - std::exp(-d2 * t * t / 2) * std::cos(w * t)) +
                2 * d2 * d2 / (w * w * w) * integral;
       }},
      {"a function may use an earlier one", "1 x 2 1 none\n", "asymmetry fun2", "fun1 = par1*par1\nfun2 = fun1 + 1\n",
       [](double) { return 5.0; }},
  };
  const std::vector<double> times = {0.1, 0.7, 2.3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Translated r = translate_text(asymmetry_setup(c.parameters, c.theory, c.functions));
    analysis::fit::Model m(r.f.model);
    std::vector<double> values;
    for (const auto& name : m.parameters()) values.push_back(value_of(r.f, name));
    std::vector<double> out(times.size());
    m.evaluate(values.data(), times.data(), times.size(), out.data());
    // The plug-ins work in single precision.
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(out[i], c.expected(times[i]), 3e-6) << "t = " << times[i];
  }
}

// Forms that exist only as text here (the time shift's evaluation and the
// newer plug-ins are checked where they are built): musrfit's parameter
// order turned into the plug-ins'.
TEST(MsrConventions, TranslatedFormsOfFurtherFunctions) {
  const std::string p = "1 a 0.1 0.01 none\n2 b 0.2 0.01 none\n3 c 0.3 0.01 none\n4 d 0.4 0.01 none\n5 e 0.5 0.01 none\n"
                        "6 f 0.6 0.01 none\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"simplExpo 1 2", "cos_expdamp(1, 0, 0, a, 0)@(b)"},
      {"statGssKTLF 1 2", "kubo_gauss_field(1, b, 2*_pi*a/0.085137166, 0)"},
      {"dynExpKTLF 1 2 3", "kubo_lorentz_dynamic_field(1, b, c, 2*_pi*a/gamma_mu, 0)"},
      {"internFld 1 2 3 4 5", "internal_field_fraction(1, a, 2*_pi*c, _pi/180*b, d, e, 0)"},
      {"internFldLL 1 2 3 4", "internal_field_ll(1, a, 2*_pi*b, c, d, 0)"},
      {"skewedGss 1 2 3 4", "skewed_gauss(1, 2*_pi*b, _pi/180*a, c, d, 0)"},
      {"dynamicNKTF 1 2 3 4 5", "noakes_kalvius_dynamic_tf(1, 2*_pi*b, _pi/180*a, c, d, e, 0)"},
      {"muMinusExpTF 1 2 3 4 5 6", "mu_minus_exp_tf(a, b, c, d, _pi/180*e, 2*_pi*f)"},
      {"polynom 1 2 3", "polynomial(a, b, c, 0, 0, 0, 0, 0, 0, 0, 0)"},
      {"staticNKZF 1 2", "gauss_broadened_kt(1, a, b, 0)"},
  };
  for (const auto& [theory, form] : cases) {
    SCOPED_TRACE(theory);
    const std::string msr = test_name() + ".msr";
    std::ofstream(msr) << asymmetry_setup(p, theory);
    const auto t = analysis::msr::translate(analysis::msr::read_setup(msr), {{kRuns}, ".", {}});
    EXPECT_NE(t.toml.find("asymmetry = \"" + form + "\""), std::string::npos) << t.toml;
  }
}

// α: musrfit's multiplies the forward group, the toolkit's the backward one.
// N0 and background: musrfit's per ns (SCALE_N0_BKG TRUE, its default),
// the toolkit's per packed bin: × packing × bin width (18 × 1.25 ns here).
// Data ranges as musrfit fills them: bins first..end−1 in whole packs, as
// many backward as forward (by hand from its loop: forward 207..7993 holds
// 432 packs of 18, backward 167..8008 holds 435), background ranges cut to
// whole PSI beam cycles of 19.75 ns (123·1.25 ns = 153.75 ns = 7.8 cycles →
// 7 cycles = 110.6 bins → 61..171; 88·1.25 ns = 110 ns → 5 cycles = 79 bins
// → 57..136).
TEST(MsrConventions, AlphaNormalisationAndRanges) {
  {
    const Translated r = translate_text(asymmetry_setup("1 alpha 0.8 0.01 none 0 2\n2 a 0.2 0.01 none\n", "asymmetry 2", "",
                                                        "alpha 1\nbackground 61 184 57 145\n"));
    EXPECT_DOUBLE_EQ(value_of(r.f, "alpha"), 1 / 0.8);
    ASSERT_TRUE(r.f.parameters[0].min && !r.f.parameters[0].max);
    EXPECT_DOUBLE_EQ(*r.f.parameters[0].min, 0.5);  // the bound 2 on α(msr)
    const auto& d = r.f.data[0].asymmetry;
    EXPECT_EQ(d.forward.bins->first, 207);
    EXPECT_EQ(d.forward.bins->last, 207 + 432 * 18 - 1);
    EXPECT_EQ(d.backward.bins->first, 167);
    EXPECT_EQ(d.backward.bins->last, 167 + 432 * 18 - 1);
    EXPECT_EQ(d.forward.background->last, 171);
    EXPECT_EQ(d.backward.background->last, 136);
    EXPECT_EQ(*d.forward.t0, 202.0);
    EXPECT_EQ(*d.backward.t0, 162.0);
  }
  {
    // fgb+N / lgb−N: bins from the data range as written, timed from the
    // forward t0: (207 + 10 − 202)·1.25 ns and (7994 − 100 − 202)·1.25 ns.
    std::string text = asymmetry_setup("1 a 0.2 0.01 none\n", "asymmetry 1");
    const std::string fit = "fit             0 8";
    text.replace(text.find(fit), fit.size(), "fit fgb+10 lgb-100");
    const Translated r = translate_text(text);
    EXPECT_NEAR(r.f.data[0].range_first, 15 * 0.00125, 1e-12);
    EXPECT_NEAR(r.f.data[0].range_last, 7692 * 0.00125, 1e-12);
  }
  auto histogram = [](const std::string& commands) {
    return "single histogram\nFITPARAMETER\n1 N0 1000 1 none\n2 bg 50 1 none\n3 a 0.2 0.01 none\nTHEORY\nasymmetry 3\n"
           "RUN deltat_pta_gpd_0423 PIE1 PSI PSI-BIN\nfittype 0\nforward 1\nnorm 1\nbackgr.fit 2\ndata 165 7965\n"
           "t0 162.7\nfit 0 8\npacking 25\nCOMMANDS\n" +
           commands;
  };
  const Translated scaled = translate_text(histogram("MINIMIZE\n"));
  EXPECT_DOUBLE_EQ(value_of(scaled.f, "N0"), 1000 * 25 * 1.25);
  EXPECT_DOUBLE_EQ(value_of(scaled.f, "bg"), 50 * 25 * 1.25);
  EXPECT_EQ(*scaled.f.data[0].group.t0, 162.0);  // musrfit times single histograms from t0 cut to a bin
  EXPECT_EQ(scaled.f.data[0].group.bins->last, 165 + (7965 - 1 - 165) / 25 * 25 - 1);
  // A fixed background (backgr.fix, per ns) becomes a fixed parameter of its own.
  std::string fixed_bg = histogram("MINIMIZE\n");
  fixed_bg.replace(fixed_bg.find("backgr.fit 2"), 12, "backgr.fix 40");
  fixed_bg.replace(fixed_bg.find("2 bg 50 1 none"), 14, "2 bg 50 0 none");
  const Translated fixed = translate_text(fixed_bg);
  EXPECT_EQ(fixed.f.data[0].nbkg, "msr_background_1");
  EXPECT_DOUBLE_EQ(value_of(fixed.f, "msr_background_1"), 40 * 25 * 1.25);
  const Translated per_bin = translate_text(histogram("SCALE_N0_BKG FALSE\nMAX_LIKELIHOOD\nMINOS\n"));
  EXPECT_DOUBLE_EQ(value_of(per_bin.f, "N0"), 1000);
  EXPECT_EQ(per_bin.f.options.statistic, analysis::fit::Statistic::likelihood);
  EXPECT_TRUE(per_bin.f.options.profile_errors);
  // --errors covariance over the set-up's MINOS.
  const auto covariance = analysis::msr::translate(analysis::msr::read_setup(test_name() + ".msr"), {{kRuns}, ".", false});
  EXPECT_NE(covariance.toml.find("errors = \"covariance\""), std::string::npos);
}

// backgr.fix in an asymmetry fit: the two values (counts per bin) are
// subtracted from the forward and the backward counts, the errors staying
// those of the counts. Checked against the asymmetry formed here from the
// raw counts of PSI GPD run 0423 (forward histogram 2, backward 1, no dead
// time, packs of 18): F = Σ n − 18·5, σ_F² = Σ n, and B likewise with 7.
TEST(MsrConventions, AsymmetryFixedBackgroundIsSubtractedFromTheCounts) {
  const Translated r = translate_text(asymmetry_setup("1 a 0.2 0.01 none\n", "asymmetry 1", "", "backgr.fix 5 7\n"));
  const auto& d = r.f.data[0].asymmetry;
  EXPECT_EQ(d.forward.fixed_background, 5.0);
  EXPECT_EQ(d.backward.fixed_background, 7.0);
  EXPECT_FALSE(d.forward.background || d.backward.background);
  const analysis::Run run = analysis::read_run(kRuns + "/deltat_pta_gpd_0423.bin");
  const analysis::Series a = analysis::asymmetry(run, d);
  ASSERT_EQ(a.size(), 432u);  // (7994 − 1 − 207)/18 whole packs
  const auto& counts = run.periods[0].counts;
  for (std::size_t k : {std::size_t(0), std::size_t(1), std::size_t(200), std::size_t(431)}) {
    double f = 0, b = 0;
    for (int i = 0; i < 18; ++i) {
      f += double(counts[1][std::size_t(207 + 18 * int(k) + i)]);
      b += double(counts[0][std::size_t(167 + 18 * int(k) + i)]);
    }
    const double vf = f, vb = b;
    f -= 18 * 5.0;
    b -= 18 * 7.0;
    EXPECT_NEAR(a.value[k], (f - b) / (f + b), 1e-12) << k;
    EXPECT_NEAR(a.error[k], 2 * std::sqrt(b * b * vf + f * f * vb) / ((f + b) * (f + b)), 1e-12) << k;
  }
  // Two values for the two groups.
  std::string text = asymmetry_setup("1 a 0.2 0.01 none\n", "asymmetry 1", "", "backgr.fix 5\n");
  std::ofstream(test_name() + ".msr") << text;
  try {
    analysis::msr::translate(analysis::msr::read_setup(test_name() + ".msr"), {{kRuns}, ".", {}});
    ADD_FAILURE() << "accepted";
  } catch (const MsrError& e) {
    EXPECT_NE(std::string(e.what()).find("backgr.fix needs the forward and the backward background"), std::string::npos)
        << e.what();
  }
}

// musrfit's data range of an asymmetry: the group whose first bin lies
// further from its t0 sets the start, and the other group's start and end
// are derived from its range, s_b = trunc(t0_b + s_f − t0_f), e_b =
// trunc(t0_b + e_f − t0_f) (or the other way round), whatever was written;
// then both keep min(⌊(e − 1 − s)/18⌋) whole packs of 18.
TEST(MsrConventions, DataRangeOfTheGroupFurtherFromItsT0SetsTheOther) {
  struct Case {
    const char* data;
    const char* t0;
    int sf, sb, packs;
    int ef;            // the forward end as used, which lgb counts from
    const char* note;  // "" when the groups already sit alike
  };
  const std::vector<Case> cases = {
      // 210 − 202 = 8 > 167 − 162 = 5: backward 170..(162 + 7994 − 202 = 7954);
      // packs min((7993 − 210)/18, (7953 − 170)/18) = 432 (the written 7000
      // would have left (6999 − 170)/18 = 379).
      {"210 7994 167 7000", "202.0 162.0", 210, 170, 432, 7994, "backward range 167 7000 as written, 170 7954 used"},
      // 204 − 202 = 2 < 170 − 162 = 8: forward 210..(202 + 8009 − 162 = 8049); 435 packs.
      {"204 7000 170 8009", "202.0 162.0", 210, 170, 435, 8049, "forward range 204 7000 as written, 210 8049 used"},
      // Fractional t0: 7.4 > 5; trunc(162 + 210 − 202.6) = 169, trunc(162 + 7994 − 202.6) = 7953.
      {"210 7994 167 7000", "202.6 162.0", 210, 169, 432, 7994, "backward range 167 7000 as written, 169 7953 used"},
      // Alike (5 and 5): as written; min(432, (8008 − 167)/18 = 435).
      {"207 7994 167 8009", "202.0 162.0", 207, 167, 432, 7994, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    std::string text = asymmetry_setup("1 a 0.2 0.01 none\n", "asymmetry 1");
    text.replace(text.find("207 7994 167 8009"), 17, c.data);
    text.replace(text.find("202.0 162.0"), 11, c.t0);
    const Translated r = translate_text(text);
    const auto& d = r.f.data[0].asymmetry;
    EXPECT_EQ(d.forward.bins->first, c.sf);
    EXPECT_EQ(d.backward.bins->first, c.sb);
    EXPECT_EQ(d.forward.bins->last, c.sf + 18 * c.packs - 1);
    EXPECT_EQ(d.backward.bins->last, c.sb + 18 * c.packs - 1);
    // fgb+10 / lgb−100 count from the forward range as used (musrfit's
    // good bins after the rule), timed from the forward t0.
    {
      std::string fgb = text;
      fgb.replace(fgb.find("fit             0 8"), 19, "fit fgb+10 lgb-100");
      const Translated b = translate_text(fgb);
      const double tf = std::stod(c.t0);
      EXPECT_NEAR(b.f.data[0].range_first, (c.sf + 10 - tf) * 0.00125, 1e-12);
      EXPECT_NEAR(b.f.data[0].range_last, (c.ef - 100 - tf) * 0.00125, 1e-12);
    }
    if (*c.note) {
      ASSERT_EQ(r.t.notes.size(), 1u);
      // The data line is line 13 of asymmetry_setup's text.
      EXPECT_EQ(r.t.notes[0].rfind(test_name() + ".msr:13: data: ", 0), 0u) << r.t.notes[0];
      EXPECT_NE(r.t.notes[0].find(c.note), std::string::npos) << r.t.notes[0];
    } else {
      EXPECT_TRUE(r.t.notes.empty());
    }
  }
}

// COMMANDS that stage the minimisation: one fit, with the parameters held
// (FIX, by number or name; RELEASE; RESTORE frees all) as they stand at the
// last MINIMIZE, MIGRAD or SIMPLEX, and a note saying so on the first such line.
TEST(MsrConventions, FixAndReleaseHoldTheParametersOfTheLastMinimisation) {
  struct Case {
    const char* commands;
    bool a_fixed, l_fixed;
    const char* held;
  };
  const std::vector<Case> cases = {
      {"FIX 2\nMINIMIZE\nRELEASE l\nMINIMIZE\nHESSE\n", false, false, "(none held)"},
      {"FIX a\nMINIMIZE\nHESSE\n", true, false, "(a held)"},
      {"FIX 1 2\nMIGRAD\nRESTORE\nFIX 2\nMINIMIZE\nRELEASE 2\nHESSE\n", false, true, "(l held)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands);
    const std::string text =
        asymmetry_setup("1 a 0.2 0.01 none\n2 l 0.3 0.01 none\n", "asymmetry 1\nsimplExpo 2", "", "", c.commands);
    const Translated r = translate_text(text);
    EXPECT_EQ(r.f.parameters[0].fixed, c.a_fixed);
    EXPECT_EQ(r.f.parameters[1].fixed, c.l_fixed);
    ASSERT_EQ(r.t.notes.size(), 1u);
    // The first command, the line after COMMANDS.
    const auto at = text.find("\nCOMMANDS\n");
    const int line = int(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n')) + 3;
    EXPECT_EQ(r.t.notes[0].rfind(test_name() + ".msr:" + std::to_string(line) + ": COMMANDS: ", 0), 0u) << r.t.notes[0];
    EXPECT_NE(r.t.notes[0].find(c.held), std::string::npos) << r.t.notes[0];
  }
}

// The PLOT block's range and view packing: the shared PSI asymmetry
// set-up's "range 0 8 -0.3 0.3" and "view_packing 38" with packing 18 become
// the figures' x and y ranges and round(38/18) = 2 packs per shown point,
// with a note that 36 bins are shown per point, not 38.
TEST(MsrConventions, PlotRangeAndViewPackingReachTheFigures) {
  const Translated r = translate_text(slurp(kExamples + "test-asy-PSI-BIN.msr"));
  ASSERT_TRUE(r.f.view.x_range && r.f.view.y_range);
  EXPECT_EQ(*r.f.view.x_range, std::make_pair(0.0, 8.0));
  EXPECT_EQ(*r.f.view.y_range, std::make_pair(-0.3, 0.3));
  EXPECT_EQ(r.f.view.view_pack, 2);
  ASSERT_EQ(r.t.notes.size(), 1u);
  // grep -n: view_packing is line 55 of the set-up.
  EXPECT_NE(r.t.notes[0].find(".msr:55: PLOT: view_packing 38 shown as 2 fitted points of 18 bins (36 bins)"),
            std::string::npos)
      << r.t.notes[0];
}

// No t0 in the set-up: the file's, except that musrfit counts an ISIS
// version 1 file's t0 one bin later than the reader's corrected_time axis
// (the shared MUSR 32482 fit reproduces only so, README); version 2 files
// are taken as read. Single-histogram t0s are cut to a whole bin.
TEST(MsrConventions, FileT0WhenTheSetUpGivesNone) {
  for (const auto& [run, format, plus] : {std::tuple<const char*, const char*, double>{"32482", "NEXUS", 1.0},
                                         {"HIFI00180594", "NEXUS", 0.0}}) {
    SCOPED_TRACE(run);
    const std::string text = std::string("t0 from the file\nFITPARAMETER\n1 N0 100 1 none\n2 a 0.2 0.01 none\nTHEORY\n"
                                         "asymmetry 2\nRUN ") + run + " MUSR ISIS " + format +
                             "\nfittype 0\nforward 1\nnorm 1\ndata 60 1400\nfit 0.2 10\npacking 1\nCOMMANDS\nMINIMIZE\n";
    const Translated r = translate_text(text);
    const analysis::Run file = analysis::read_run(kRuns + "/" + run + (plus > 0 ? ".NXS" : ".nxs"));
    EXPECT_EQ(*r.f.data[0].group.t0, std::floor(file.t0_bin[0] + plus));
  }
}

// --- bad input ---------------------------------------------------------------

TEST(MsrErrors, UntranslatableLinesNameTheirLine) {
  const std::string base = asymmetry_setup("1 a 0.2 0.01 none\n2 l 0.3 0.01 none\n", "asymmetry 1\nsimplExpo 2");
  struct Case {
    std::string from, to;
    std::string at;  // the line reported: where this text stands ("" = the replaced line)
    std::string says;
  };
  const std::vector<Case> cases = {
      {"simplExpo 2", "userFcn libFoo.so TFoo 1 2", "", "userFcn TFoo: no user function TFoo.cpp (.cc, .c, .so) found"},
      {"simplExpo 2", "simplExp 2", "", "not a musrfit theory function"},
      {"simplExpo 2", "simplExpo 2 1 1", "", "takes 1 parameters (2 with a time shift), got 3"},
      {"simplExpo 2", "simplExpo 9", "", "parameter 9 does not exist"},
      {"simplExpo 2", "simplExpo fun3", "", "fun3 is not defined"},
      {"simplExpo 2", "simplExpo map2", "RUN ", "map2, which this RUN block does not set"},
      {"fittype         2", "fittype         1", "", "fittype 1 is not translated"},
      {"fittype         2", "fittype         5", "", "fittype 5 (beta-NMR, both helicities) is not translated"},
      {"packing         18", "packing         0", "", "packing must be a whole number from 1"},
      {"packing         18", "addrun 3", "", "an ADDRUN line names the run file, beamline, institute and data-file format"},
      {"fit             0 8", "fit fgb+x lgb-0", "", "is not a time in µs or fgb+N"},
      {"fit             0 8", "fit 8 0", "", "FIRST must be below LAST"},
      {"2 l 0.3 0.01 none", "2 l 0.3", "", "a parameter line is"},
      {"2 l 0.3 0.01 none", "3 l 0.3 0.01 none", "", "out of order"},
      {"MINIMIZE", "SCAN 2", "", "command SCAN is not translated"},
      {"MINIMIZE", "FIX 9\nMINIMIZE", "", "parameter 9 does not exist"},
      {"MINIMIZE", "RELEASE rate", "", "\"rate\" is not a parameter number or name"},
      {"MINIMIZE", "FIX", "", "FIX needs parameter numbers or names"},
      {"t0              202.0 162.0", "t0 202.0 162.0 5", "", "t0 gives 3 values for 2 histograms"},
      {"PSI PSI-BIN", "PSI PSI-MDU", "RUN ", "do not read PSI-MDU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = base;
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    const auto where = c.at.empty() ? at : text.find(c.at);
    const int line = int(std::count(text.begin(), text.begin() + std::ptrdiff_t(where), '\n')) + 1;
    const std::string msr = test_name() + ".msr";
    std::ofstream(msr) << text;
    try {
      analysis::msr::translate(analysis::msr::read_setup(msr), {{kRuns}, ".", {}});
      ADD_FAILURE() << "accepted";
    } catch (const MsrError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(msr + ":" + std::to_string(line) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
}

// FUNCTIONS written out where they are used: fun1 = par1 and each of
// fun2..fun25 the sum of the one before twice, 24 doublings. Written out,
// fun n is L(n) = 2·L(n − 1) + 3 = 6·2^(n−1) − 3 characters ("(a)",
// "((a)+(a))", ...); the expansion stops while writing fun17, whose second
// use of fun16 (L = 196605) would take it past 262144, and names that line.
// The command refuses it (exit 2, one line) with a peak resident size far
// below 100 MB (wait4's ru_maxrss).
TEST(MsrErrors, FunctionsThatDoubleAreRefusedWhileExpanding) {
  std::string functions = "fun1 = par1\n";
  for (int n = 2; n <= 25; ++n)
    functions += "fun" + std::to_string(n) + " = fun" + std::to_string(n - 1) + " + fun" + std::to_string(n - 1) + "\n";
  const std::string text = asymmetry_setup("1 a 0.2 0.01 none\n", "asymmetry fun25", functions);
  const std::string msr = test_name() + ".msr";
  std::ofstream(msr) << text;
  const auto at = text.find("fun17 = ");
  const int line = int(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n')) + 1;
  try {
    analysis::msr::translate(analysis::msr::read_setup(msr), {{kRuns}, ".", {}});
    ADD_FAILURE() << "accepted";
  } catch (const MsrError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(msr + ":" + std::to_string(line) + ": ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("longer than 262144 characters"), std::string::npos) << e.what();
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    null = std::freopen((test_name() + ".err").c_str(), "w", stderr);
    (void)null;
    ::execl(KELVRA_EXE, KELVRA_EXE, "convert", msr.c_str(), "--data", kRuns.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string err = slurp(test_name() + ".err");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(msr + ":" + std::to_string(line) + ": "), std::string::npos) << err;
  EXPECT_LT(usage.ru_maxrss, 100L * 1024) << "KiB";
}

TEST(MsrErrors, MissingRunFileNamesEveryPlaceSearched) {
  const std::string msr = test_name() + ".msr";
  std::ofstream(msr) << asymmetry_setup("1 a 0.2 0.01 none\n", "asymmetry 1");
  try {
    analysis::msr::translate(analysis::msr::read_setup(msr), {{"elsewhere"}, ".", {}});
    ADD_FAILURE() << "accepted";
  } catch (const MsrError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind(msr + ":9: run file deltat_pta_gpd_0423 not found", 0), 0u) << what;
    for (const char* place : {"deltat_pta_gpd_0423.bin", "data/deltat_pta_gpd_0423.bin", "elsewhere/deltat_pta_gpd_0423.bin"})
      EXPECT_NE(what.find(place), std::string::npos) << place;
  }
}

// Every line is checked before a run file is looked for: a bad packing is
// reported even where the run file would not be found.
TEST(MsrErrors, LinesAreCheckedBeforeTheRunFile) {
  const std::string msr = test_name() + ".msr";
  std::string text = asymmetry_setup("1 a 0.2 0.01 none\n", "asymmetry 1");
  text.replace(text.find("packing         18"), 18, "packing         0");
  std::ofstream(msr) << text;
  try {
    analysis::msr::translate(analysis::msr::read_setup(msr), {{"elsewhere"}, ".", {}});
    ADD_FAILURE() << "accepted";
  } catch (const MsrError& e) {
    EXPECT_NE(std::string(e.what()).find("packing must be a whole number from 1"), std::string::npos) << e.what();
  }
}

// A TRIUMF MUD run is named NNNNNN.msr too; its bytes tell it apart. The
// bytes are the first 16 of the shared 000100.msr (xxd).
TEST(MsrErrors, MudRunFilesAreToldApartByTheirBytes) {
  const std::string mud("\x44\x00\x00\x00\x03\x00\x01\x01\x00\x00\x01\x02\x04\x00\x00\x00", 16);
  EXPECT_EQ(analysis::msr::classify_bytes(mud), analysis::msr::FileKind::mud_run);
  EXPECT_EQ(analysis::msr::classify_bytes(slurp(kExamples + "test-asy-PSI-BIN.msr")), analysis::msr::FileKind::setup);
  EXPECT_EQ(analysis::msr::classify_bytes("title\n[[data]]\nfile = \"x\"\n"), analysis::msr::FileKind::other);
  // A stray NUL or control byte does not make a set-up a run.
  std::string with_nul = slurp(kExamples + "test-asy-PSI-BIN.msr");
  with_nul.insert(with_nul.find('\n') + 1, std::string("\0\x01", 2));
  EXPECT_EQ(analysis::msr::classify_bytes(with_nul), analysis::msr::FileKind::setup);
  EXPECT_EQ(analysis::msr::classify_bytes(std::string("\0", 1)), analysis::msr::FileKind::other);
  // On disk: binary under a .msr name is a MUD run; a PSI-BIN run is not.
  std::ofstream("run000100.msr", std::ios::binary) << mud;
  EXPECT_EQ(analysis::msr::classify("run000100.msr"), analysis::msr::FileKind::mud_run);
  EXPECT_EQ(analysis::msr::classify(kRuns + "/deltat_pta_gpd_0423.bin"), analysis::msr::FileKind::other);
  EXPECT_EQ(analysis::msr::classify(kExamples + "3110_tutorial.msr"), analysis::msr::FileKind::setup);
}

// A fit-file refusal found after translation (here a start value outside
// its bounds) is reported on the msr line it came from.
TEST(MsrErrors, FitFileMistakesAreReportedOnTheMsrLine) {
  const std::string msr = test_name() + ".msr";
  std::ofstream(msr) << asymmetry_setup("1 a 0.5 0.01 none 0 0.33\n", "asymmetry 1");
  fs::remove_all(test_name());
  analysis::msr::RunOptions o;
  o.fit.out_dir = test_name();
  o.data_dirs = {kRuns};
  std::FILE* null = std::fopen("/dev/null", "w");
  o.fit.console = null;
  try {
    analysis::msr::run_setup(msr, o);
    ADD_FAILURE() << "accepted";
  } catch (const MsrError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(msr + ":3: parameters.a.value: start value 0.5 is outside", 0), 0u) << e.what();
  }
  std::fclose(null);
  EXPECT_FALSE(fs::exists(test_name()));
}

// --- the shared set-ups, fitted by the command ----------------------------------

struct Outcome {
  int status;
  std::string err;
};

Outcome kelvra(const std::string& args) {
  const std::string name = test_name();
  const int rc = std::system((std::string(KELVRA_EXE) + " " + args + " > " + name + ".out 2> " + name + ".err").c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(name + ".err")};
}

nlohmann::json fit_json(const std::string& dir) { return nlohmann::json::parse(slurp(dir + "/fit.json")); }

// χ² of a histogram fit's curve files (fit.txt, fit_2.txt, …: time, counts,
// error, model) as musrfit forms it: σ² = n for a bin of n > 0 counts, and
// for an empty bin the error it gives in its per-ns units, 1/(pack·Δt[ns]),
// squared and scaled back to counts: σ² = 1/(pack·Δt[ns]) counts².
double musrfit_chi2(const std::string& dir, double zero_bin_variance) {
  double chi2 = 0;
  for (int k = 1;; ++k) {
    const std::string path = dir + (k == 1 ? "/fit.txt" : "/fit_" + std::to_string(k) + ".txt");
    if (!fs::exists(path)) break;
    std::istringstream in(slurp(path));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      double t = 0, n = 0, e = 0, m = 0;
      std::istringstream(line) >> t >> n >> e >> m;
      chi2 += (n - m) * (n - m) / (n > 0 ? n : zero_bin_variance);
    }
  }
  return chi2;
}

// Published: each file's FITPARAMETER block (value, and the MINOS
// negative/positive or the HESSE error) and STATISTIC block. The fit file's
// N0 and background are per packed bin; the msr's per ns (factor below).
struct Published {
  const char* file;
  std::vector<std::tuple<const char*, double, double, double>> parameters;  // name, value, error, fit-file factor
  double chi2;
  int ndf;
  double chi2_tolerance;  // relative; 1 % unless the README gives the measured reason
  // Histogram fits: the variance musrfit gives an empty bin, 1/(pack·Δt[ns])
  // (0: not a histogram fit). Under that rule our fit's curves must give the
  // published χ² within 1 %.
  double zero_bin_variance;
};

TEST(MsrShared, SetUpsReproduceTheirPublishedFits) {
  const std::vector<Published> cases = {
      {"test-histo-PSI-BIN",
       {{"Asy", 0.2622, 0.0014, 1},
        {"Rate", 0.3188, 0.0044, 1},
        {"Field", 97.853, 0.056, 1},
        {"Phase_L", 178.95, 0.41, 1},
        {"Phase_R", 1.75, 0.39, 1},
        {"N0_L", 1097.9, 1.0, 25 * 1.25},
        {"N0_R", 1159.7, 1.0, 25 * 1.25},
        {"Bkg_L", 54.47, 0.20, 25 * 1.25},
        {"Bkg_R", 46.70, 0.19, 25 * 1.25}},
       663.9,
       515,
       0.01,
       1 / (25 * 1.25)},
      // χ² 4.5 % below musrfit's: the background's variance (README).
      {"test-asy-PSI-BIN",
       {{"asy", 0.2624, 0.0014, 1}, {"phase", -0.10, 0.33, 1}, {"field", 97.912, 0.055, 1}, {"rate", 0.3164, 0.0044, 1}},
       554.2,
       351,
       0.05,
       0},
      // χ² 6.3 % below musrfit's with every value within 0.2σ: one empty
      // bin of group R at 19.968 µs (model 3.7 counts), which musrfit weighs
      // with σ² = 1/16 instead of 1 (README).
      {"test-histo-NeXus",
       {{"phase", 11.45, 0.35, 1},
        {"field", 20.179, 0.028, 1},
        {"asym", 0.1877, 0.0010, 1},
        {"rate", 0.1257, 0.0024, 1},
        {"Norm_L", 2863.4, 1.4, 16},
        {"Norm_R", 2024.3, 1.1, 16},
        {"relPhase", 172.25, 0.37, 1}},
       3272.6,
       2469,
       0.07,
       1 / (1 * 16.0)},
  };
  for (const Published& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string input = kExamples + c.file + ".msr", dir = std::string("shared_") + c.file;
    const std::string before = slurp(input);
    fs::remove_all(dir);
    const Outcome o = kelvra("fit " + input + " --data " + kRuns + " --out " + dir);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto j = fit_json(dir);
    for (const auto& [name, value, error, factor] : c.parameters) {
      const double v = j["parameters"][name]["value"].get<double>() / factor;
      EXPECT_LE(std::abs(v - value), 0.3 * error) << name << " = " << v << ", published " << value << " ± " << error;
    }
    EXPECT_EQ(j["ndf"].get<int>(), c.ndf);
    EXPECT_NEAR(j["chi2_per_ndf"].get<double>() / (c.chi2 / c.ndf), 1.0, c.chi2_tolerance);
    if (c.zero_bin_variance > 0) {
      const double theirs = musrfit_chi2(dir, c.zero_bin_variance);
      EXPECT_NEAR(theirs / c.chi2, 1.0, 0.01) << "χ² under musrfit's empty-bin variance: " << theirs;
      // ... and our own rule, σ² = max(n, 1), is the fit's χ².
      EXPECT_NEAR(musrfit_chi2(dir, 1.0), j["chi2"].get<double>(), 1e-4 * j["chi2"].get<double>());
    }

    // The results written back: a set-up again, whose values are the fit's
    // (in the msr's units, to the digits written), and the input unchanged.
    EXPECT_EQ(slurp(input), before);
    const std::string back = dir + "/" + c.file + ".msr";
    const auto s = analysis::msr::read_setup(back);
    for (const auto& [name, value, error, factor] : c.parameters)
      for (const auto& p : s.parameters)
        if (p.name == name) {
          const double fitted = j["parameters"][name]["value"].get<double>() / factor;
          EXPECT_NEAR(p.value, fitted, 0.01 * error) << name;
          // MINOS-like profile errors: negative in the step column and
          // positive after it; a covariance error in the step column.
          if (j["parameters"][name].contains("lower_error")) {
            EXPECT_LT(p.step, 0) << name;
            EXPECT_TRUE(p.positive_error) << name;
          } else {
            EXPECT_NEAR(p.step, j["parameters"][name]["error"].get<double>() / factor, 0.01 * error) << name;
          }
        }
    const std::string text = slurp(back);
    const auto stat = text.find("STATISTIC --- ");
    ASSERT_NE(stat, std::string::npos);
    EXPECT_NE(text.find("NDF = " + std::to_string(c.ndf), stat), std::string::npos);
  }
}

// kelvra convert's fit file fits to the msr's result; converting is
// deterministic; the written-back set-up converts to the fitted values.
TEST(MsrShared, ConvertedFitFileFitsAlike) {
  const std::string input = kExamples + "test-histo-PSI-BIN.msr";
  fs::remove_all("conv_msr");
  fs::remove_all("conv_toml");
  fs::remove_all("conv");
  ASSERT_EQ(kelvra("convert " + input + " --data " + kRuns + " --out conv").status, 0);
  const std::string once = slurp("conv/test-histo-PSI-BIN.toml");
  ASSERT_EQ(kelvra("convert " + input + " --data " + kRuns + " --out conv").status, 0);
  EXPECT_EQ(slurp("conv/test-histo-PSI-BIN.toml"), once);
  // grep -n: the first forward line of the msr is its line 36.
  EXPECT_NE(once.find("# msr line 36: forward         1"), std::string::npos);
  ASSERT_EQ(kelvra("fit conv/test-histo-PSI-BIN.toml --out conv_toml").status, 0);
  ASSERT_EQ(kelvra("fit " + input + " --data " + kRuns + " --out conv_msr").status, 0);
  const auto a = fit_json("conv_toml"), b = fit_json("conv_msr");
  EXPECT_EQ(a["chi2"], b["chi2"]);
  for (const auto& [name, p] : a["parameters"].items()) EXPECT_EQ(p["value"], b["parameters"][name]["value"]) << name;

  ASSERT_EQ(kelvra("convert conv_msr/test-histo-PSI-BIN.msr --data " + kRuns + " --out again").status, 0);
  const auto again = analysis::fit::read_fit_file("again/test-histo-PSI-BIN.toml");
  for (const auto& p : again.parameters) {
    const double fitted = b["parameters"][p.name]["value"].get<double>(), error = b["parameters"][p.name]["error"].get<double>();
    EXPECT_NEAR(p.value, fitted, 0.01 * error) << p.name;
  }
}

// A TRIUMF MUD run in a set-up: RUN 000100 ... MUD resolves to 000100.msr
// (a binary run under a set-up's extension) and is read. The shared run is
// MgB12H12 in zero field at 150 K; its Forw/Back asymmetry relaxes
// exponentially (a static Gaussian Kubo–Toyabe times an exponential takes
// its width to 0), slowly over the 10 µs: a rate clearly above 0 and below
// 0.3 µs⁻¹ (1/e beyond 3 µs), with a fit that describes the data.
TEST(MsrShared, MudRunFitsFromASetUp) {
  const std::string dir = "mud_000100";
  fs::remove_all(dir);
  const Outcome o = kelvra("fit " + kExamples + "mud-000100-ZF.msr --data " + kRuns + " --out " + dir);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto j = fit_json(dir);
  const double rate = j["parameters"]["lambda"]["value"].get<double>(), error = j["parameters"]["lambda"]["error"].get<double>();
  EXPECT_GT(rate, 5 * error);
  EXPECT_LT(rate, 0.3);
  EXPECT_LT(error, 0.05);
  EXPECT_LT(j["chi2_per_ndf"].get<double>(), 1.3);
  // Forw and Back count alike to within 20 %.
  EXPECT_NEAR(j["parameters"]["alpha"]["value"].get<double>(), 1.0, 0.2);
  // The translation names the run file it found and the t0 as musrfit
  // counts it: the header's t0 bin word taken as an index from 0, one bin
  // after the reader's (kelvra info: bin 429, the header's 430 counted
  // from 1), as the musrfit comparison found (430 against 429).
  const std::string toml = slurp(dir + "/mud-000100-ZF.toml");
  EXPECT_NE(toml.find("000100.msr\""), std::string::npos) << toml;
  EXPECT_NE(toml.find("t0 = 430.0"), std::string::npos);
}

// The tutorial's t0 and data lines are placeholders: it must translate and
// run, not reproduce (its covariance comes out singular: exit status 1, the
// results still written). Covariance errors keep it short.
TEST(MsrShared, TutorialTranslatesAndRuns) {
  fs::remove_all("tutorial");
  const Outcome o = kelvra("fit " + kExamples + "3110_tutorial.msr --data " + kRuns + " --out tutorial --errors covariance");
  EXPECT_LE(o.status, 1) << o.err;
  EXPECT_EQ(fit_json("tutorial")["blocks"].size(), 3u);
  EXPECT_EQ(analysis::msr::read_setup("tutorial/3110_tutorial.msr").parameters.size(), 15u);
}

// MAX_LIKELIHOOD: a Poisson likelihood fit, its −2 ln λ written back as
// maxLH; the values stay within their errors of the published χ² fit
// (counts of about 30 to 1400 per bin, where the two estimates differ little).
TEST(MsrShared, LikelihoodFitWritesMaxLH) {
  std::string text = slurp(kExamples + "test-histo-PSI-BIN.msr");
  text.replace(text.find("SCALE_N0_BKG TRUE"), 17, "SCALE_N0_BKG TRUE\nMAX_LIKELIHOOD");
  std::ofstream("likelihood.msr") << text;
  fs::remove_all("likelihood");
  const Outcome o = kelvra("fit likelihood.msr --data " + kRuns + " --out likelihood --errors covariance");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto j = fit_json("likelihood");
  EXPECT_EQ(j["statistic"], "likelihood");
  EXPECT_NEAR(j["parameters"]["Field"]["value"].get<double>(), 97.853, 0.056);
  EXPECT_NEAR(j["parameters"]["Rate"]["value"].get<double>(), 0.3188, 0.0044);
  const std::string back = slurp("likelihood/likelihood.msr");
  EXPECT_NE(back.find("  maxLH = "), std::string::npos);
  EXPECT_NE(back.find("NDF = 515"), std::string::npos);
}

// backgr.fix 0 0 in an asymmetry set-up (the ISIS habit) fits: nothing is
// subtracted and the errors are √counts. The shared PSI set-up with its
// background line so replaced keeps its bins: 355 packs of 22.5 ns start in
// 0..8 µs (8/0.0225 = 355.6), less its 4 free parameters, NDF 351.
TEST(MsrShared, AsymmetryWithAFixedZeroBackgroundFits) {
  std::string text = slurp(kExamples + "test-asy-PSI-BIN.msr");
  const std::string bg = "background      61      184     57      145";
  ASSERT_NE(text.find(bg), std::string::npos);
  text.replace(text.find(bg), bg.size(), "backgr.fix      0       0");
  std::ofstream("fixed_zero.msr") << text;
  fs::remove_all("fixed_zero");
  const Outcome o = kelvra("fit fixed_zero.msr --data " + kRuns + " --out fixed_zero");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto j = fit_json("fixed_zero");
  EXPECT_EQ(j["ndf"].get<int>(), 351);
  EXPECT_TRUE(j["converged"].get<bool>());
  EXPECT_NE(slurp("fixed_zero/fixed_zero.toml").find("background = 0.0"), std::string::npos);
}

// The note and the NDF of a set-up whose groups' first bins sit at
// different offsets from their t0s (the first case above): 432 packs, the
// last at (210 + 431·18 + 8.5 − 202)·1.25 ns = 9.718 µs inside fit 0 9.9,
// one free parameter: NDF 431. --evaluate holds for set-ups: χ² at the
// set-up's values over the same 432 points, nothing fitted.
TEST(MsrCli, ShiftedDataRangeGivesMusrfitsBinsAndNdf) {
  std::string text = asymmetry_setup("1 a 0.2 0.01 none\n", "asymmetry 1");
  text.replace(text.find("207 7994 167 8009"), 17, "210 7994 167 7000");
  text.replace(text.find("fit             0 8"), 19, "fit             0 9.9");
  std::ofstream("shifted.msr") << text;
  fs::remove_all("shifted");
  const Outcome o = kelvra("fit shifted.msr --data " + kRuns + " --out shifted");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto j = fit_json("shifted");
  EXPECT_EQ(j["points"].get<int>(), 432);
  EXPECT_EQ(j["ndf"].get<int>(), 431);
  const std::string out = slurp(test_name() + ".out");
  EXPECT_NE(out.find("note: shifted.msr:13: data: backward range 167 7000 as written, 170 7954 used"),
            std::string::npos) << out;
  EXPECT_NE(slurp("shifted/shifted.msr").find("NDF = 431,"), std::string::npos);
  // The note stays in the translation kept beside the results.
  EXPECT_NE(slurp("shifted/shifted.toml").find("# note: shifted.msr:13: data: backward range 167 7000"),
            std::string::npos);

  fs::remove_all("shifted_eval");
  ASSERT_LE(kelvra("fit shifted.msr --data " + kRuns + " --out shifted_eval --evaluate").status, 1);
  const auto e = fit_json("shifted_eval");
  EXPECT_EQ(e["points"].get<int>(), 432);
  EXPECT_EQ(e["parameters"]["a"]["value"].get<double>(), 0.2);
  EXPECT_NE(e["chi2"], j["chi2"]);
}

// --figures, --starts and --correlation hold for a set-up as for a fit file.
TEST(MsrCli, FitOptionsHoldForASetUp) {
  fs::remove_all("options");
  const Outcome o = kelvra("fit " + kExamples + "test-asy-PSI-BIN.msr --data " + kRuns +
                           " --out options --figures svg --starts 3 --correlation");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::exists("options/fit.svg"));
  EXPECT_FALSE(fs::exists("options/fit.png"));
  const std::string out = slurp(test_name() + ".out");
  EXPECT_NE(out.find("3 starts: "), std::string::npos) << out;
  EXPECT_NE(out.find("correlation "), std::string::npos) << out;
}

// The set-up written back and its translation belong to the fit's set:
// listed with it, so a rerun into the folder replaces them; fit.txt and
// the warnings name the user's set-up and its line, never a temporary file.
TEST(MsrCli, RerunIntoTheSameFolderReplacesTheWholeSet) {
  std::string text = slurp(kExamples + "test-asy-PSI-BIN.msr");
  // A fit range past the data's end (9.7 µs): trimmed, with a warning.
  text.replace(text.find("fit             0       8"), 25, "fit             0       12");
  std::ofstream("rerun.msr") << text;
  fs::remove_all("rerun");
  for (int round = 0; round < 2; ++round) {
    const Outcome o = kelvra("fit rerun.msr --data " + kRuns + " --out rerun");
    ASSERT_EQ(o.status, 0) << round << ": " << o.err;
    const std::string list = slurp("rerun/.kelvra-set");
    EXPECT_NE(list.find("rerun.msr\n"), std::string::npos) << list;
    EXPECT_NE(list.find("rerun.toml\n"), std::string::npos) << list;
    const std::string out = slurp(test_name() + ".out"), txt = slurp("rerun/fit.txt");
    for (const std::string& t : {out, o.err, txt, slurp("rerun/fit.json")}) EXPECT_EQ(t.find("kelvra-msr-"), std::string::npos) << t;
    EXPECT_NE(txt.find("# fit file: rerun.msr\n"), std::string::npos) << txt.substr(0, 400);
    // grep -n: the fit line is line 31 of the set-up.
    EXPECT_NE(out.find("warning: rerun.msr:31: "), std::string::npos) << out;
    EXPECT_EQ(fit_json("rerun")["msr_file"], "rerun.msr");
  }
}

// A set-up's set under SIGKILL at random moments, alternating two set-ups
// of different fit ranges and names: the folder holds the whole old set or
// the whole new one, its set-up files included, and never both set-ups.
TEST(MsrCli, AKilledSetUpFitLeavesTheOldSetOrTheNew) {
  std::string text = slurp(kExamples + "test-asy-PSI-BIN.msr");
  std::ofstream("kill_a.msr") << text;
  text.replace(text.find("fit             0       8"), 25, "fit             0       6");
  std::ofstream("kill_b.msr") << text;
  fs::remove_all("kill_set");
  auto start = [](const char* setup) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::FILE* null = std::freopen("/dev/null", "w", stdout);
      null = std::freopen("/dev/null", "w", stderr);
      (void)null;
      ::execl(KELVRA_EXE, KELVRA_EXE, "fit", setup, "--data", kRuns.c_str(), "--out", "kill_set",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  auto finish = [](pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The set: one set-up written back, its translation, fit.json counting
  // the rows of fit.txt, all of one fit. Returns its NDF.
  auto whole = [](void) {
    const bool a = fs::exists("kill_set/kill_a.msr"), b = fs::exists("kill_set/kill_b.msr");
    EXPECT_NE(a, b) << "one set-up's files";
    const std::string name = a ? "kill_a" : "kill_b";
    EXPECT_EQ(fs::exists("kill_set/kill_a.toml"), a);
    EXPECT_EQ(fs::exists("kill_set/kill_b.toml"), b);
    const auto j = fit_json("kill_set");
    EXPECT_EQ(j["msr_file"], name + ".msr");
    const std::string txt = slurp("kill_set/fit.txt");
    int rows = 0;
    for (std::size_t i = 0; i < txt.size(); ++i)
      if (txt[i] != '#' && (i == 0 || txt[i - 1] == '\n')) ++rows;
    EXPECT_EQ(rows, j["points"].get<int>());
    const int ndf = j["ndf"].get<int>();
    EXPECT_NE(slurp("kill_set/" + name + ".msr").find("NDF = " + std::to_string(ndf) + ","), std::string::npos);
    EXPECT_NE(slurp("kill_set/" + name + ".toml").find(name == "kill_a" ? "range = [0.0, 8.0]" : "range = [0.0, 6.0]"),
              std::string::npos);
    return ndf;
  };
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(finish(start("kill_a.msr")), 0);
  const long took = long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
  const int a = whole();
  ASSERT_EQ(finish(start("kill_b.msr")), 0);
  const int b = whole();
  ASSERT_LT(b, a);
  std::mt19937 random(20270105);
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = start(round % 2 ? "kill_a.msr" : "kill_b.msr");
    std::uniform_int_distribution<long> when(took / 3, took * 11 / 10);
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    ::kill(pid, SIGKILL);
    finish(pid);
    const int seen = whole();
    EXPECT_TRUE(seen == a || seen == b) << seen;
  }
  ASSERT_EQ(finish(start("kill_a.msr")), 0);
  EXPECT_EQ(whole(), a);
}

// A user's relaxation function written in the fit file as an expression of
// t fits as the same function made of plug-ins: the shared PSI asymmetry
// set-up's translation, its model of two cos_expdamp factors replaced by
// asy·e^{−rate·t}·cos(γ_µ·field·t + π/180·phase). The plug-ins round their
// arguments and values to single precision, the expression does not: the
// same χ² to 1e-6 and the same values to a hundredth of their errors (the
// fitter stops once a step would change χ² by far less than 1, which leaves
// the two float-noisy minima a few thousandths of an error apart).
TEST(MsrShared, AModelWrittenAsAFunctionOfTimeFitsAsItsPlugIns) {
  fs::remove_all("expr_conv");
  ASSERT_EQ(kelvra("convert " + kExamples + "test-asy-PSI-BIN.msr --data " + kRuns + " --out expr_conv").status, 0);
  std::string toml = slurp("expr_conv/test-asy-PSI-BIN.toml");
  const std::string plugins =
      "asymmetry = \"asy * cos_expdamp(1, 0, 0, rate, 0) * cos_expdamp(1, gamma_mu*field, _pi/180*phase, 0, 0)\"";
  ASSERT_NE(toml.find(plugins), std::string::npos) << toml;
  std::ofstream("expr_conv/plugins.toml") << toml;
  toml.replace(toml.find(plugins), plugins.size(),
               "asymmetry = \"asy*exp(-rate*t)*cos(gamma_mu*field*t + pi/180*phase)\"");
  std::ofstream("expr_conv/expression.toml") << toml;
  fs::remove_all("expr_a");
  fs::remove_all("expr_b");
  ASSERT_EQ(kelvra("fit expr_conv/plugins.toml --out expr_a --figures none").status, 0);
  const Outcome o = kelvra("fit expr_conv/expression.toml --out expr_b --figures none");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto a = fit_json("expr_a"), b = fit_json("expr_b");
  EXPECT_NEAR(b["chi2"].get<double>() / a["chi2"].get<double>(), 1.0, 1e-6);
  EXPECT_EQ(a["ndf"], b["ndf"]);
  for (const char* name : {"asy", "rate", "field", "phase"})
    EXPECT_NEAR(b["parameters"][name]["value"].get<double>(), a["parameters"][name]["value"].get<double>(),
                1e-2 * a["parameters"][name]["error"].get<double>())
        << name;
}

// A set-up's userFcn line takes the user function of that name from its
// source beside the set-up: the shared TRIUMF ZF set-up with its THEORY
// (asymmetry × simplExpo) written as one user function TZFExp(asy, λ) =
// asy·e^{−λt} fits as the plug-ins do (the same χ² to 1e-6: the plug-in
// rounds to single precision), the source compiled once into the cache.
TEST(MsrShared, AUserFunctionNamedByUserFcnFitsAsItsPlugIns) {
  const std::string cache = fs::absolute("userfcn_cache").string();
  fs::remove_all(cache);
  ::setenv("KELVRA_CACHE_DIR", cache.c_str(), 1);
  fs::remove_all("userfcn");
  fs::create_directories("userfcn");
  std::ofstream("userfcn/TZFExp.cpp") << "#include <cmath>\n"
                                         "extern \"C\" const int kelvra_parameters = 2;\n"
                                         "extern \"C\" void kelvra_function(const double* p, const double* t, double* out, long n) {\n"
                                         "  for (long i = 0; i < n; ++i) out[i] = p[0] * std::exp(-p[1] * t[i]);\n"
                                         "}\n";
  std::string text = slurp(kExamples + "mud-000100-ZF.msr");
  const std::string theory = "asymmetry      2\nsimplExpo      3          (rate)";
  ASSERT_NE(text.find(theory), std::string::npos);
  text.replace(text.find(theory), theory.size(), "userFcn  libTZFExp.so  TZFExp  2  3");
  std::ofstream("userfcn/zf.msr") << text;
  fs::remove_all("userfcn_plugins");
  fs::remove_all("userfcn_out");
  ASSERT_EQ(kelvra("fit " + kExamples + "mud-000100-ZF.msr --data " + kRuns + " --out userfcn_plugins").status, 0);
  for (int round = 0; round < 2; ++round) {
    const Outcome o = kelvra("fit userfcn/zf.msr --data " + kRuns + " --out userfcn_out");
    ASSERT_EQ(o.status, 0) << o.err;
  }
  const auto a = fit_json("userfcn_plugins"), b = fit_json("userfcn_out");
  EXPECT_NEAR(b["chi2"].get<double>() / a["chi2"].get<double>(), 1.0, 1e-6);
  EXPECT_EQ(a["ndf"], b["ndf"]);
  for (const char* name : {"asy", "lambda", "alpha"})
    EXPECT_NEAR(b["parameters"][name]["value"].get<double>(), a["parameters"][name]["value"].get<double>(),
                1e-2 * a["parameters"][name]["error"].get<double>())
        << name;
  EXPECT_NE(slurp("userfcn_out/zf.toml").find("TZFExp(asy, lambda)"), std::string::npos);
  int libraries = 0;
  for (const auto& e : fs::directory_iterator(cache + "/functions")) libraries += e.path().extension() == ".so";
  EXPECT_EQ(libraries, 1);
  ::unsetenv("KELVRA_CACHE_DIR");
}

TEST(MsrCli, BadLineExitsTwoWithOneLine) {
  std::string text = slurp(kExamples + "test-asy-PSI-BIN.msr");
  text.replace(text.find("simplExpo      5"), 16, "userFcn  lib.so TX 5");
  std::ofstream("cli_bad.msr") << text;
  fs::remove_all("cli_bad");
  const Outcome o = kelvra("fit cli_bad.msr --data " + kRuns + " --out cli_bad");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_NE(o.err.find("cli_bad.msr:14: userFcn"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists("cli_bad"));
  EXPECT_EQ(kelvra("convert cli_bad.msr --data " + kRuns).status, 2);
}

}  // namespace

namespace {

// kelvra fft SETUP.msr: the block reduced as the fit reduces it, the FOURIER
// block's phase (8°) taken where the command line gives none; the line sits
// at the published field, 97.912 G, within one spectral bin.
TEST(MsrCli, FourierOfASetUp) {
  fs::remove_all("fft_setup");
  const Outcome o = kelvra("fft " + kExamples + "test-asy-PSI-BIN.msr --data " + kRuns + " --out fft_setup");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string text = slurp("fft_setup/fft.txt");
  const auto phase = text.find("\n# phase_deg: ");
  ASSERT_NE(phase, std::string::npos) << text.substr(0, 400);
  EXPECT_EQ(std::stod(text.substr(phase + 14)), 8.0);
  std::istringstream in(text);
  std::string line;
  double best = -1, at = 0, previous = 0, step = 0;
  while (std::getline(in, line)) {
    if (line[0] == '#') continue;
    double f, b, re, im, p;
    std::istringstream(line) >> f >> b >> re >> im >> p;
    step = b - previous;
    previous = b;
    if (p > best) best = p, at = b;
  }
  EXPECT_NEAR(at, 97.912, step);
}

}  // namespace

namespace {

// ADDRUN lines: the block's run and the added ones become `file = [...]`,
// the co-add of a fit file. The translated set-up fits exactly as a fit file
// whose block lists the same three files by hand (the set-up without ADDRUN,
// its file line replaced), and not as the first run alone.
TEST(MsrShared, AddrunIsTheCoAddOfAFitFile) {
  // The tutorial's Up histogram with one of its two lines (a rate of
  // about 2.5 per µs at 100 G; the start values are the tutorial's).
  const std::string head = "co-added GPS runs\nFITPARAMETER\n1 N0 4500 5 none\n2 a 0.17 0.01 none\n3 phase 15 1 none\n"
                           "4 field 100 1 none\n5 rate 2.5 0.1 none\n6 bg 200 1 none\nTHEORY\nasymmetry 2\nsimplExpo 5\n"
                           "TFieldCos 3 fun1\nFUNCTIONS\nfun1 = gamma_mu * par4\nRUN deltat_pta_gps_3110 PIM3 PSI PSI-BIN\n";
  const std::string tail = "fittype 0\nforward 3\nnorm 1\nbackgr.fit 6\ndata 260 8000\nfit 0.05 4.9\npacking 20\n"
                           "COMMANDS\nMINIMIZE\n";
  const std::string added = "ADDRUN deltat_pta_gps_3111 PIM3 PSI PSI-BIN\nADDRUN deltat_pta_gps_3112 PIM3 PSI PSI-BIN\n";
  const Translated co = translate_text(head + added + tail);
  ASSERT_EQ(co.f.data.size(), 1u);
  EXPECT_TRUE(co.f.data[0].file.ends_with("deltat_pta_gps_3110.bin")) << co.f.data[0].file;
  ASSERT_EQ(co.f.data[0].added_files.size(), 2u);
  EXPECT_TRUE(co.f.data[0].added_files[0].ends_with("deltat_pta_gps_3111.bin"));
  EXPECT_TRUE(co.f.data[0].added_files[1].ends_with("deltat_pta_gps_3112.bin"));
  EXPECT_NE(co.t.toml.find("# msr line 16: ADDRUN deltat_pta_gps_3111"), std::string::npos) << co.t.toml;

  // The same set-up without ADDRUN, its one file made the list of three.
  const std::string one_msr = "one_run.msr";
  std::ofstream(one_msr) << head + tail;
  std::string one = analysis::msr::translate(analysis::msr::read_setup(one_msr), {{kRuns}, ".", {}}).toml;
  const std::string file = fs::absolute(kRuns + "/deltat_pta_gps_3110.bin").lexically_relative(fs::absolute(".")).string();
  const std::string line = "file = \"" + file + "\"";
  ASSERT_NE(one.find(line), std::string::npos) << one;
  std::ofstream("one_run.toml") << one;
  std::string by_hand = one;
  const std::string list = "file = [\"" + file + "\", \"" + std::string(file).replace(file.size() - 8, 4, "3111") +
                           "\", \"" + std::string(file).replace(file.size() - 8, 4, "3112") + "\"]";
  by_hand.replace(by_hand.find(line), line.size(), list);
  std::ofstream("by_hand.toml") << by_hand;

  fs::remove_all("co_msr"), fs::remove_all("co_hand"), fs::remove_all("co_one");
  // Exit 1 only for the misfit the one-line model leaves (a second line at 150 G).
  ASSERT_LE(kelvra("fit " + test_name() + ".toml --out co_msr").status, 1);
  ASSERT_LE(kelvra("fit by_hand.toml --out co_hand").status, 1);
  ASSERT_LE(kelvra("fit one_run.toml --out co_one").status, 1);
  const auto a = fit_json("co_msr"), b = fit_json("co_hand"), c = fit_json("co_one");
  EXPECT_EQ(a["chi2"], b["chi2"]);
  EXPECT_EQ(a["parameters"]["N0"]["value"], b["parameters"]["N0"]["value"]);
  // Three runs of about equal counts: N0 about three times the one run's.
  EXPECT_NEAR(a["parameters"]["N0"]["value"].get<double>() / c["parameters"]["N0"]["value"].get<double>(), 3.0, 0.3);
}

TEST(MsrErrors, AddrunLinesThatCannotBeTranslated) {
  const std::string head = "x\nFITPARAMETER\n1 N0 100 1 none\n2 a 0.2 0.01 none\nTHEORY\nasymmetry 2\n"
                           "RUN deltat_pta_gps_3110 PIM3 PSI PSI-BIN\n";
  const std::string tail = "fittype 0\nforward 1\nnorm 1\ndata 270 8000\nfit 0.02 4\nCOMMANDS\nMINIMIZE\n";
  struct Case {
    std::string extra, says, line;
  } cases[] = {{"ADDRUN deltat_pta_gps_3111\n", "ADDRUN NAME BEAMLINE", ":8:"},
               {"ADDRUN deltat_pta_gps_3111 PIM3 PSI PSI-BIN\naddt0 250\n", "addt0 is not translated", ":9:"},
               {"ADDRUN deltat_pta_gps_9999 PIM3 PSI PSI-BIN\n", "deltat_pta_gps_9999", ":8:"}};
  for (const auto& [extra, says, line] : cases) {
    SCOPED_TRACE(extra);
    try {
      translate_text(head + extra + tail);
      ADD_FAILURE() << "translated";
    } catch (const MsrError& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(line), std::string::npos) << e.what();
    }
  }
}

}  // namespace
