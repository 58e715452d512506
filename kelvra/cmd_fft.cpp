// kelvra fft (FILE | FITFILE) [options]: the Fourier spectrum of an asymmetry.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/constants.h"
#include "analysis/fit/fitfile.h"
#include "analysis/fit/fitter.h"
#include "analysis/fit/load.h"
#include "analysis/fit/model.h"
#include "analysis/msr/msr.h"
#include "analysis/plot/table.h"
#include "analysis/spectra/fft.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"
#include "support/atomic_file.h"
#include "support/columns.h"
#include "support/output_set.h"

namespace {

using kelvra::OptionKind;
namespace fs = std::filesystem;

const kelvra::CommandTable& fft_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra fft (FILE | FITFILE.toml | SETUP.msr) [--columns T:A] [--block K]\n"
      "                  [--from T0] [--to T1] [--part power|real|imaginary]\n"
      "                  [--axis frequency|field] [--apodisation none|weak|medium|strong]\n"
      "                  [--padding N] [--phase DEG] [--max X] [--keep-mean]\n"
      "                  [--out DIR] [--data DIR]\n",
      "The Fourier spectrum of an asymmetry: from a column file (time in us and the\n"
      "asymmetry, columns 1:2 unless --columns says otherwise; the file's rows are\n"
      "the good bins), or from a fit file's data block K, reduced as the fit\n"
      "reduces it and cut to its fit range. --from and --to narrow the window.\n"
      "A histogram block's counts are transformed as the asymmetry they carry,\n"
      "(N - N_bkg)/N0 * exp(t/tau) - 1, with N0 and N_bkg estimated from the counts\n"
      "(least squares of N0*exp(-t/tau) + N_bkg; the header gives both). Points\n"
      "missing from the even time grid (bins an asymmetry left out for want of\n"
      "counts) are filled with zero weight, and a note on stderr gives their times.\n"
      "When the spectrum has no line above the noise (after the mean is subtracted,\n"
      "a signal that only relaxes leaves a wide bump at low frequency that is not\n"
      "a field), a warning on stderr says so.\n"
      "A musrfit set-up (SETUP.msr) is read as kelvra convert translates it; its\n"
      "FOURIER block gives the defaults of --axis, --part, --apodisation, --phase and\n"
      "--max.\n",
      {{"--columns", OptionKind::Text, "T:A", "1:2", "a column file's time and asymmetry columns, counted from 1"},
       {"--block", OptionKind::Int, "K", "1", "a fit file's data block, counted from 1"},
       {"--from", OptionKind::Real, "T0", "the first point", "the window's first time, us"},
       {"--to", OptionKind::Real, "T1", "the last point", "the window's last time, us"},
       {"--part", OptionKind::Choice, "WHICH", "power", "the part drawn: power, real or imaginary", {},
        {"power", "real", "imaginary"}},
       {"--axis", OptionKind::Choice, "AXIS", "frequency", "the figure's axis: frequency (MHz) or field (G)", {},
        {"frequency", "field"}},
       {"--apodisation", OptionKind::Choice, "W", "medium",
        "Gaussian window exp(-c (tau/T)^2), c = 0, 1, 3, 6 for none, weak, medium, strong (the late, noisy part of "
        "a decay counts less)",
        {},
        {"none", "weak", "medium", "strong"}},
       {"--padding", OptionKind::Int, "N", "4", "zero padding to the next power of two >= N x points"},
       {"--phase", OptionKind::Real, "DEG", "0", "turns the spectrum by -DEG so a signal of that phase is real"},
       {"--max", OptionKind::Real, "X", "all", "plots up to X on the chosen axis (MHz or G); the file has all"},
       {"--keep-mean", OptionKind::Flag, "", "", "keeps the constant part (by default the mean is subtracted)"},
       {"--out", OptionKind::Folder, "DIR", "the input's name without its extension, and _fft, in the current folder",
        "the folder of the spectrum: DIR/fft.txt and DIR/fft.png"},
       {"--data", OptionKind::Folder, "DIR", "",
        "musrfit set-ups: a further folder to look for run files in (may be given again)"}},
      "Output: DIR/fft.txt, a column file: \"# key: value\" lines (written by,\n"
      "input, points, signal, gaps, mean, apodisation, padding, phase_deg, units),\n"
      "then\n"
      "\"# frequency_MHz field_G real imaginary power\" (frequency in MHz, field in G\n"
      "with gamma_mu/2pi = 13.553882 kHz/G, amplitudes in asymmetry x us, power in\n"
      "their square); and DIR/fft.png, the chosen part against frequency or field.\n"
      "The two are one set: DIR must be new, empty or hold an earlier spectrum, and\n"
      "both files replace the earlier ones together.\n"
      "\n"
      "example:\n"
      "  kelvra fft analysis/fit/examples/musr_32482.toml --apodisation weak --axis field\n"
      "             --max 100 --out kelvra-out/fft32482\n"};
  return t;
}

// What an earlier kelvra fft wrote into its folder: fft.txt (told by its
// header) and the figure beside it.
bool is_fft_output(const fs::path& entry) {
  std::error_code ec;
  if (!fs::is_regular_file(entry, ec)) return false;
  const std::string name = entry.filename().string();
  if (name != "fft.txt" && name != "fft.png") return false;
  return support::written_by_file((entry.parent_path() / "fft.txt").string()) == "kelvra fft";
}

}  // namespace

int cmd_fft(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra fft", argc, argv, fft_table(), [](kelvra::Args& args) {
    const std::string& who = args.who();
    std::string file;
    const kelvra::ParsedOptions given =
        kelvra::parse_options(args, fft_table(), [&](kelvra::Args& a) { a.file(&file); });
    // part, axis, apodisation and phase stay empty until given: a set-up's
    // FOURIER block fills what the command line leaves, then the defaults.
    std::string part = given.text("--part"), axis = given.text("--axis"), apod = given.text("--apodisation"),
                phase = given.text("--phase"), upto = given.text("--max");
    const std::string columns = given.has("--columns") ? given.text("--columns") : "1:2",
                      block = given.has("--block") ? given.text("--block") : "1", &from = given.text("--from"),
                      &to = given.text("--to"), padding = given.has("--padding") ? given.text("--padding") : "4",
                      &dir_given = given.text("--out");
    const bool keep_mean = given.has("--keep-mean");
    kelvra::refuse_file_as_out(who, dir_given, {".txt", ".png"}, "the spectrum is DIR/fft.txt and DIR/fft.png");
    if (file.empty()) kelvra::usage_error(who, "no input given (see kelvra fft --help)");
    // A musrfit set-up: its FOURIER block where the command line says nothing.
    const bool setup = analysis::msr::classify(file) == analysis::msr::FileKind::setup;
    analysis::fit::FitFile msr_fit;
    if (setup) {
      analysis::msr::Translation t;
      try {
        analysis::msr::TranslateOptions options;
        options.data_dirs = given.all("--data");
        msr_fit = analysis::msr::read_as_fit_file(file, options, &t);
      } catch (const analysis::msr::MsrError& e) {
        kelvra::usage_error(who, kelvra::one_line(e.what()) + "; nothing written");
      }
      const auto& fo = t.fourier;
      if (fo.axis && axis.empty()) axis = *fo.axis;
      if (fo.part && part.empty()) part = *fo.part;
      if (fo.apodisation && apod.empty()) apod = *fo.apodisation;
      if (fo.phase_deg && phase.empty()) phase = std::to_string(*fo.phase_deg);
      if (fo.to && upto.empty()) upto = std::to_string(*fo.to);
    }
    if (part.empty()) part = "power";
    if (axis.empty()) axis = "frequency";
    if (apod.empty()) apod = "medium";
    if (phase.empty()) phase = "0";
    if (part != "power" && part != "real" && part != "imaginary")
      kelvra::usage_error(who, "--part " + kelvra::in_quotes(part) + ": expected power, real or imaginary");
    if (axis != "frequency" && axis != "field")
      kelvra::usage_error(who, "--axis " + kelvra::in_quotes(axis) + ": expected frequency or field");
    analysis::spectra::Options o;
    try {
      o.apodisation = analysis::spectra::parse_apodisation(apod);
    } catch (const std::exception& e) {
      kelvra::usage_error(who, e.what());
    }
    o.padding = int(kelvra::parse_count(who, "--padding", padding, 1, 64));
    o.phase_rad = kelvra::parse_number(who, "--phase", phase) * M_PI / 180;
    const double t_from = from.empty() ? -INFINITY : kelvra::parse_number(who, "--from", from);
    const double t_to = to.empty() ? INFINITY : kelvra::parse_number(who, "--to", to);
    if (!(t_from < t_to)) kelvra::usage_error(who, "--from must be below --to");
    const double limit = upto.empty() ? INFINITY : kelvra::parse_number(who, "--max", upto);

    std::vector<double> t, a;
    std::string title, signal;
    if (setup || std::filesystem::path(file).extension() == ".toml") {
      try {
        const auto f = setup ? msr_fit : analysis::fit::read_fit_file(file);
        const long k = kelvra::parse_count(who, "--block", block, 1, long(f.data.size()));
        const auto& d = f.data[k - 1];
        const analysis::Series s = analysis::fit::reduce_block(f, std::size_t(k - 1));
        for (std::size_t i = 0; i < s.size(); ++i)
          if (s.time_us[i] >= std::max(t_from, d.range_first) && s.time_us[i] <= std::min(t_to, d.range_last))
            t.push_back(s.time_us[i]), a.push_back(s.value[i]);
        title = d.label;
        signal = "the asymmetry of data block " + std::to_string(k) + ", reduced as the fit reduces it";
        if (d.kind == analysis::fit::Block::Kind::histogram) {
          // Counts: the lifetime divided out and N0 removed, the asymmetry a
          // single histogram carries (the raw counts' spectrum is the decay's).
          try {
            const analysis::spectra::CountsAsymmetry c =
                analysis::spectra::lifetime_corrected(t, a, analysis::fit::kMuonLifetimeUs);
            a = c.value;
            char buf[400];
            std::snprintf(buf, sizeof buf,
                          "the lifetime-corrected asymmetry (N - N_bkg)/N0 * exp(t/tau) - 1 of histogram block %ld, "
                          "tau = %.8g us, N0 = %.8g and N_bkg = %.8g per bin estimated from its counts (least squares "
                          "of N0*exp(-t/tau) + N_bkg)",
                          k, analysis::fit::kMuonLifetimeUs, c.n0, c.nbkg);
            signal = buf;
          } catch (const analysis::spectra::SpectrumError& e) {
            kelvra::failure(who, file + ": data block " + std::to_string(k) + ": " + e.what());
          }
        }
      } catch (const analysis::fit::FitFileError& e) {
        kelvra::usage_error(who, kelvra::one_line(e.what()) + "; nothing written");
      }
    } else {
      analysis::plot::Columns c;
      try {
        c = analysis::plot::parse_columns(columns);
      } catch (const std::exception& e) {
        kelvra::usage_error(who, e.what());
      }
      const auto table = analysis::plot::read_table(file);
      if (std::max(c.x, c.y) > int(table.columns.size()))
        throw analysis::plot::PlotError(file + " has " + std::to_string(table.columns.size()) + " columns");
      for (std::size_t i = 0; i < table.rows(); ++i) {
        const double ti = table.columns[c.x - 1][i];
        if (ti >= t_from && ti <= t_to) t.push_back(ti), a.push_back(table.columns[c.y - 1][i]);
      }
      title = std::filesystem::path(file).filename().string();
      signal = "column " + std::to_string(c.y) + " of the file against column " + std::to_string(c.x) + " (time, us)";
    }
    o.subtract_mean = !keep_mean;
    o.fill_gaps = true;
    const auto s = analysis::spectra::fourier(t, a, o);
    // Bins an asymmetry left out (no counts) are put back with zero weight.
    std::string gaps = "none";
    if (!s.filled_us.empty()) {
      gaps = std::to_string(s.filled_us.size()) + " point" + (s.filled_us.size() > 1 ? "s" : "") +
             " missing from the even grid filled with zero weight: " + analysis::spectra::times_text(s.filled_us, s.step_us);
      std::fprintf(stderr, "%s: note: %s\n", who.c_str(), gaps.c_str());
    }
    const auto strongest = analysis::spectra::strongest_line(s);
    if (!strongest.is_line && !keep_mean) {
      char buf[320];
      std::snprintf(buf, sizeof buf,
                    "%s: warning: no line above the noise: the strongest peak, at %.4g MHz (%.4g G), is %.3g MHz wide "
                    "and %.3g times the median power; a signal that only relaxes, its mean subtracted, shows such a "
                    "bump\n",
                    who.c_str(), strongest.frequency_MHz, strongest.frequency_MHz / analysis::kGammaMuMHzPerG,
                    strongest.width_MHz, strongest.power_ratio);
      std::fputs(buf, stderr);
    }
    const std::string dir = !dir_given.empty() ? dir_given : fs::path(file).stem().string() + "_fft";
    support::ColumnHeader header;
    header.metadata = {{"written by", "kelvra fft"},
                       {"input", file},
                       {"points", std::to_string(t.size())},
                       {"signal", signal},
                       {"gaps", gaps},
                       {"mean", keep_mean ? "kept" : "subtracted"},
                       {"apodisation", apod},
                       {"padding", padding},
                       {"phase_deg", phase},
                       {"units", "frequency in MHz, field in G (gamma_mu/2pi = 13.553882 kHz/G), amplitudes in "
                                 "asymmetry x us (power in its square)"}};
    header.columns = {"frequency_MHz", "field_G", "real", "imaginary", "power"};
    std::string text = support::format_column_header(header);
    char line[160];
    for (std::size_t j = 0; j < s.power.size(); ++j) {
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g\n", s.frequency_MHz[j], s.field_G[j], s.real[j],
                    s.imaginary[j], s.power[j]);
      text += line;
    }
    const auto& all_y = part == "power" ? s.power : part == "real" ? s.real : s.imaginary;
    const auto& all_x = axis == "frequency" ? s.frequency_MHz : s.field_G;
    std::vector<double> x, y;
    for (std::size_t j = 0; j < all_x.size() && all_x[j] <= limit; ++j) x.push_back(all_x[j]), y.push_back(all_y[j]);
    const auto fig = analysis::plot::xy_figure(title + ": " + part + " spectrum",
                                               axis == "frequency" ? "frequency (MHz)" : "field (G)",
                                               part == "power" ? "power" : part + " part", x, y, {}, true);
    // The spectrum and its figure are one set: both replace the earlier ones together.
    // (A set's list names what it holds, not which command wrote it.)
    kelvra::refuse_other_set(who, dir, {"fft.txt", "fft.png"});
    support::OutputSet set(dir, is_fft_output);
    support::AtomicFile out;
    if (!out.open(set.path("fft.txt").c_str()))
      kelvra::failure(who, "cannot write " + dir + "/fft.txt: " + std::strerror(out.error()));
    out.write(text.data(), text.size());
    if (!out.commit()) kelvra::failure(who, "cannot write " + dir + "/fft.txt: " + std::strerror(out.error()));
    analysis::plot::render(fig, set.path("fft.png"));
    set.commit();
    const std::string txt = (fs::path(dir) / "fft.txt").string(), png = (fs::path(dir) / "fft.png").string();
    std::printf("wrote %s and %s\n", txt.c_str(), png.c_str());
    return 0;
  });
}
