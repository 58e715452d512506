// kelvra calibrate alpha RUN --forward LIST --backward LIST: α from a TF run.
#include <cstdio>
#include <string>

#include "analysis/fit/calibrate.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"

namespace {

const kelvra::CommandTable& calibrate_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra calibrate alpha RUN --forward LIST --backward LIST [options]\n",
      "alpha: the relative efficiency of a detector pair from a transverse-field\n"
      "run (a weak TF of 20 to 100 G is usual). The pair's asymmetry\n"
      "(F - alpha*B)/(F + alpha*B) is fitted with alpha free and\n"
      "a*exp(-rate*t)*cos(gamma_mu*B*t + phase) about zero: a precession\n"
      "averages to zero, so the alpha that centres it is the pair's. alpha\n"
      "multiplies the backward counts, as in every other command. Prints alpha\n"
      "with its error, the pair, and the precession fitted with it (B in G, rate\n"
      "in 1/us, asymmetry as a fraction).\n",
      {{"--forward", kelvra::OptionKind::List, "LIST", "", "the forward histograms (from 1)"},
       {"--backward", kelvra::OptionKind::List, "LIST", "", "the backward histograms (from 1)"},
       {"--field", kelvra::OptionKind::Real, "G", "the run's nominal field", "where the fit of the precession starts"},
       {"--from", kelvra::OptionKind::Real, "US", "0.1", "the fit's first time, in us after t0"},
       {"--to", kelvra::OptionKind::Real, "US", "10", "the fit's last time, in us after t0"},
       {"--pack", kelvra::OptionKind::Int, "N", "4", "bins packed into one point"},
       {"--dead-time", kelvra::OptionKind::Choice, "file|none", "file", "the file's dead-time table, or none", {},
        {"file", "none"}},
       {"--json", kelvra::OptionKind::Flag, "", "",
        "one JSON object instead: file, forward, backward, alpha, alpha_error, field_G, field_error, asymmetry, "
        "asymmetry_error, rate_per_us, rate_error, chi2, ndf, converged, warnings"}},
      "example:\n"
      "  kelvra calibrate alpha data/runs/32482.NXS --forward 1-16 --backward 17-32 --dead-time none\n"};
  return t;
}

}  // namespace

int cmd_calibrate(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra calibrate", argc, argv, calibrate_table(), [](kelvra::Args& args) {
    std::string kind, file;
    const kelvra::ParsedOptions o = kelvra::parse_options(args, calibrate_table(), [&](kelvra::Args& a) {
      if (kind.empty())
        kind = a.next();
      else
        a.file(&file);
    });
    const std::string who = args.who();
    if (kind != "alpha") kelvra::usage_error(who, kind.empty() ? "no calibration named (alpha)" : "\"" + kind + "\" is no calibration (alpha)");
    if (file.empty()) kelvra::usage_error(who, "no RUN given (see kelvra calibrate --help)");
    if (!o.has("--forward") || !o.has("--backward")) kelvra::usage_error(who, "--forward and --backward name the pair");
    analysis::fit::AlphaSettings s;
    s.file = file, s.forward = o.text("--forward"), s.backward = o.text("--backward");
    if (o.has("--field")) s.field_G = kelvra::parse_number(who, "--field", o.text("--field"));
    if (o.has("--from")) s.range_us.first = kelvra::parse_number(who, "--from", o.text("--from"));
    if (o.has("--to")) s.range_us.second = kelvra::parse_number(who, "--to", o.text("--to"));
    if (!(s.range_us.first < s.range_us.second)) kelvra::usage_error(who, "--from must be below --to");
    if (o.has("--pack")) s.pack = int(kelvra::parse_count(who, "--pack", o.text("--pack"), 1, 1000000));
    if (o.has("--dead-time")) s.dead_time = o.text("--dead-time");
    const analysis::fit::AlphaCalibration c = analysis::fit::calibrate_alpha(s);
    if (o.has("--json")) {
      std::printf("%s\n", analysis::fit::alpha_json(c).c_str());
    } else {
      std::printf("alpha = %.6g +- %.2g  (forward %s, backward %s; A = (F - alpha*B)/(F + alpha*B))\n", c.alpha,
                  c.alpha_error, c.forward.c_str(), c.backward.c_str());
      std::printf("precession: B = %.6g +- %.2g G, asymmetry %.4g +- %.2g, rate %.4g +- %.2g /us\n", c.field_G,
                  c.field_error, c.asymmetry, c.asymmetry_error, c.rate, c.rate_error);
      std::printf("chi2 = %.6g, ndf = %d, %s\n", c.chi2, c.ndf, c.converged ? "converged" : "NOT CONVERGED");
      for (const auto& w : c.warnings) std::printf("warning: %s\n", w.c_str());
    }
    return c.converged ? 0 : 1;
  });
}
