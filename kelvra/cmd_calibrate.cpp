// kelvra calibrate alpha RUN --forward LIST --backward LIST: α from a TF run;
// kelvra calibrate dead-time RUN: dead times from the counts' rate dependence.
#include <algorithm>
#include <cstdio>
#include <string>

#include "analysis/fit/calibrate.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"

namespace {

const kelvra::CommandTable& calibrate_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra calibrate alpha RUN --forward LIST --backward LIST [options]\n"
      "       kelvra calibrate dead-time RUN [--json]\n",
      "alpha: the relative efficiency of a detector pair from a transverse-field\n"
      "run (a weak TF of 20 to 100 G is usual). The pair's asymmetry\n"
      "(F - alpha*B)/(F + alpha*B) is fitted with alpha free and\n"
      "a*exp(-rate*t)*cos(gamma_mu*B*t + phase) about zero: a precession\n"
      "averages to zero, so the alpha that centres it is the pair's. alpha\n"
      "multiplies the backward counts, as in every other command. Prints alpha\n"
      "with its error, the pair, and the precession fitted with it (B in G, rate\n"
      "in 1/us, asymmetry as a fraction).\n"
      "dead-time: each histogram's dead time from its counts' rate dependence:\n"
      "the counts of period 1 over the good bins fitted with the observed counts\n"
      "of a true rate N0*exp(-t/tau_mu) + b, n = T/(1 + T*tau_d/(F*dt)) (F the\n"
      "good frames, dt the bin width; the loss the reduction undoes). For a run\n"
      "whose asymmetry averages out over the bins (a high transverse field). Prints\n"
      "the table (histogram, dead time and error in us, N0 and b in counts per\n"
      "bin, chi2, ndf) and the line dead_time = [...] a fit file's block reads.\n",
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
    if (kind != "alpha" && kind != "dead-time")
      kelvra::usage_error(who, kind.empty() ? "no calibration named (alpha, dead-time)"
                                            : "\"" + kind + "\" is no calibration (alpha, dead-time)");
    if (file.empty()) kelvra::usage_error(who, "no RUN given (see kelvra calibrate --help)");
    if (kind == "dead-time") {
      for (const char* only : {"--forward", "--backward", "--field", "--from", "--to", "--pack", "--dead-time"})
        if (o.has(only)) kelvra::usage_error(who, std::string(only) + " belongs to calibrate alpha");
      const analysis::fit::DeadTimeCalibration c = analysis::fit::calibrate_dead_time(file);
      if (o.has("--json")) {
        std::printf("%s\n", analysis::fit::dead_time_json(c).c_str());
        return std::count(c.converged.begin(), c.converged.end(), false) ? 1 : 0;
      }
      std::printf("# dead times of %s from the counts' rate dependence (period 1, %lld good frames)\n", file.c_str(),
                  static_cast<long long>(c.good_frames));
      std::printf("# units: dead times in us; n0 (at t0) and background in true counts per bin\n");
      std::printf("# histogram dead_time_us error_us n0 background chi2 ndf converged\n");
      std::string list;
      for (std::size_t h = 0; h < c.dead_time_us.size(); ++h) {
        std::printf("%zu %.6g %.2g %.8g %.6g %.6g %d %d\n", h + 1, c.dead_time_us[h], c.dead_time_error_us[h], c.n0[h],
                    c.background[h], c.chi2[h], c.ndf[h], c.converged[h] ? 1 : 0);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6g", c.dead_time_us[h]);
        list += (list.empty() ? "" : ", ") + std::string(buf);
      }
      std::printf("# for a fit file's [[data]] block:\n# dead_time = [%s]\n", list.c_str());
      return std::count(c.converged.begin(), c.converged.end(), false) ? 1 : 0;
    }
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
