// kelvra helicity FILE: a β-NMR run's asymmetry for each helicity and the two
// combined (analysis/data/helicity.h gives the formulas).
#include <cstdio>
#include <string>

#include "analysis/data/helicity.h"
#include "analysis/data/run.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"
#include "support/columns.h"

namespace {

// Reads one beta-NMR run, has helicity_asymmetry form the asymmetries, and prints them as a column
// file on standard output. The header is collected first as key and value pairs, then formatted,
// and one line per kept bin is appended to the same string. Notes for the user go to standard
// error, so redirected output stays a readable column file.
const kelvra::CommandTable& helicity_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra helicity FILE\n",
      "Forms a beta-NMR run's asymmetry (TRIUMF's BNMR and BNQR MUD runs) from\n"
      "its four helicity histograms, found by their labels F+, F-, B+, B- (BNQR:\n"
      "R+, R-, L+, L-, right as forward): each helicity's (F - B)/(F + B), and the\n"
      "combination (r - 1)/(r + 1), r = sqrt(F+ B- / (B+ F-)), in which the\n"
      "counters' efficiencies cancel; it has the sign of the + helicity's\n"
      "asymmetry (bfit's combined asymmetry is its negative). Errors are one\n"
      "standard deviation from Poisson counts. Bins where a counter holds no\n"
      "counts are left out, with a note.\n",
      {},
      "Output: a column file: \"# key: value\" lines (written by, file, histograms,\n"
      "t0, bin width, units), the column names \"# time_s plus plus_error minus\n"
      "minus_error combined combined_error\" (time_us for a run counted in us) and\n"
      "one line per bin, its time (i - t0) * bin width.\n"
      "\n"
      "example:\n"
      "  kelvra helicity analysis/data/fuzz/mud_fuzz_corpus/bnmr_pulsed.msr\n"};
  return t;
}

}  // namespace

int cmd_helicity(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra helicity", argc, argv, helicity_table(), [](kelvra::Args& args) {
    const std::string& who = args.who();
    std::string file;
    // The returned options are not needed, as the table defines none; the call matters for filling
    // file and for refusing unknown arguments.
    kelvra::parse_options(args, helicity_table(), [&](kelvra::Args& a) { a.file(&file); });
    if (file.empty()) kelvra::usage_error(who, "no FILE given (see kelvra helicity --help)");
    const analysis::Run run = analysis::read_run(file);
    const analysis::HelicityAsymmetry a = analysis::helicity_asymmetry(run);
    support::ColumnHeader header;
    // Header lines come out in the order of these calls, and each one must be made before the
    // header is formatted below.
    auto meta = [&](std::string key, std::string value) { header.metadata.emplace_back(std::move(key), std::move(value)); };
    // Reused for several texts. Each is copied into a string before the next snprintf overwrites
    // it.
    char buf[256];
    meta("written by", "kelvra helicity");
    meta("file", file + " (" + run.format + ", run " + std::to_string(run.run_number) + ")");
    const auto& h = a.histograms;
    // The histogram numbers count from 1 while labels is indexed from 0, hence the - 1. If h[0] is
    // 3 and labels[2] is "F+", the text is "3 (F+)". The index k follows the order F+, F-, B+, B-.
    auto label = [&](int k) { return std::to_string(h[std::size_t(k)]) + " (" + run.labels[std::size_t(h[std::size_t(k)] - 1)] + ")"; };
    meta("histograms", "F+ " + label(0) + ", F- " + label(1) + ", B+ " + label(2) + ", B- " + label(3) +
                           ", counted from 1");
    std::snprintf(buf, sizeof buf, "%.10g (bins from 0, the F+ histogram's)", a.t0);
    meta("t0", buf);
    // Despite its name, resolution_us is in the run's time_unit, so the unit is printed from the
    // run and not fixed as us.
    std::snprintf(buf, sizeof buf, "%.10g %s; time of bin i: (i - t0) * bin width", run.resolution_us,
                  run.time_unit.c_str());
    meta("bin width", buf);
    // The note is written twice: in the header, so that a saved file records the gap in its bins,
    // and on standard error, so that it is seen when the output is redirected.
    if (!a.dropped.empty()) {
      const std::string note = std::to_string(a.dropped.size()) + " bins left out where a counter holds no counts";
      meta("note", note);
      std::fprintf(stderr, "%s: note: %s\n", who.c_str(), note.c_str());
    }
    meta("units", "time_" + run.time_unit + " in " + run.time_unit +
                      " from t0; asymmetries dimensionless, errors one standard deviation; combined = (r - 1)/(r + "
                      "1), r = sqrt(F+ B- / (B+ F-))");
    // The order must match the arguments of the row's snprintf below, since nothing else ties a
    // name to its values.
    header.columns = {"time_" + run.time_unit, "plus", "plus_error", "minus", "minus_error", "combined",
                      "combined_error"};
    std::string out = support::format_column_header(header);
    for (std::size_t k = 0; k < a.time.size(); ++k) {
      // Seven numbers of at most 17 characters each, such as -1.234567891e-308, with separators
      // and the line end take 127 bytes, so a row fits in buf.
      std::snprintf(buf, sizeof buf, "%.10g %.10g %.10g %.10g %.10g %.10g %.10g\n", a.time[k], a.plus[k],
                    a.plus_error[k], a.minus[k], a.minus_error[k], a.combined[k], a.combined_error[k]);
      out += buf;
    }
    // Written in one go at the end, so an exception while reading or computing leaves standard
    // output empty.
    std::fputs(out.c_str(), stdout);
    return 0;
  });
}
