// kelvra spins SYSTEM: the muon's polarisation P(t) of a spin system file
// (spins/), or its lifetime average against the field (--alc), as a column
// file and, with --plot, a figure.
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "analysis/plot/table.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"
#include "kelvra/output.h"
#include "spins/run.h"
#include "support/columns.h"

using namespace kelvra;

namespace {

const CommandTable& spins_table() {
  static const CommandTable t{
      "usage: kelvra spins SYSTEM [--set NAME=VALUE ...] [--from T0 --to T1 --points N | --times t1,t2,...]\n"
      "                    [--field B] [--powder N | --accuracy A] [--threads N] [--out DIR] [--plot FIGURE]\n"
      "       kelvra spins SYSTEM --alc --fields B1,B2,... | --field-from B0 --field-to B1 --field-points N ...\n",
      "Computes the muon's polarisation P(t) for the spin system of the file SYSTEM\n"
      "(a TOML file: the spins, their couplings, the experiment; docs/spins.md) by\n"
      "exact diagonalisation of its spin Hamiltonian, in double precision. P is the\n"
      "polarisation along the muon's initial direction (P(0) = 1): in zero field\n"
      "averaged over a powder exactly, in a field on a ZCW grid of orientations.\n"
      "With --alc, the polarisation averaged over the muon's life,\n"
      "∫ P(t) exp(−t/τ_µ) dt/τ_µ with τ_µ = 2.1969811 µs, at each field: an\n"
      "avoided-level-crossing curve.\n"
      "The file's parameters take its own values (values = {...}), replaced by\n"
      "--set NAME=VALUE (given again for each parameter).\n",
      {{"--set", OptionKind::Text, "NAME=VALUE", "", "a value of one of the file's parameters (repeatable)"},
       {"--from", OptionKind::Real, "T0", "0", "the grid's first time (us)"},
       {"--to", OptionKind::Real, "T1", "10", "the grid's last time (us)"},
       {"--points", OptionKind::Int, "N", "501", "how many evenly spaced times"},
       {"--times", OptionKind::List, "t1,t2,...", "", "these times instead of the grid (us, or @FILE)"},
       {"--field", OptionKind::Real, "B", "", "the applied field in gauss, replacing the file's (lf, tf)"},
       {"--powder", OptionKind::Int, "N", "", "a powder averaged on a ZCW grid of N orientations (rounded up to\n"
                                              "the next grid size: 21, 34, 55, 89, 144, 233, ...)"},
       {"--accuracy", OptionKind::Real, "A", "", "the grid chosen so that the average changes by less than A\n"
                                                 "from the next smaller grid's"},
       {"--threads", OptionKind::Int, "N", "all cores", "threads over the orientations"},
       {"--alc", OptionKind::Flag, "", "", "the lifetime average against the field instead of P(t)"},
       {"--fields", OptionKind::List, "B1,B2,...", "", "the fields of --alc (gauss, or @FILE)"},
       {"--field-from", OptionKind::Real, "B0", "", "the first field of an evenly spaced --alc scan (G)"},
       {"--field-to", OptionKind::Real, "B1", "", "its last field (G)"},
       {"--field-points", OptionKind::Int, "N", "201", "its number of fields"},
       {"--out", OptionKind::Folder, "DIR", "", "write DIR/spins.txt instead of standard output"},
       {"--plot", OptionKind::Text, "FIGURE", "", "also draw the curve (.png, .svg or .pdf)"}},
      "Output: a column file: \"# written by: kelvra spins\", the system, the\n"
      "parameters' values, the experiment and field, how the powder was averaged,\n"
      "then \"# time_us P\" (or \"# field_G P_lifetime\") and one line per time (field),\n"
      "P with 12 significant digits.\n"
      "\n"
      "examples:\n"
      "  kelvra spins spins/examples/fmuf_bent.toml --set theta=150 --to 20 --points 1001\n"
      "  kelvra spins spins/examples/fmuf_bent_lf.toml --field 50 --powder 610\n"
      "  kelvra spins spins/examples/radical_alc.toml --alc --field-from 12800 --field-to 13400\n"};
  return t;
}

constexpr long kMaxPoints = 10000000;

std::vector<double> even(double a, double b, long n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) v[std::size_t(i)] = n == 1 ? a : a + (b - a) * double(i) / double(n - 1);
  return v;
}

}  // namespace

int cmd_spins(int argc, char** argv) {
  return run_subcommand("kelvra spins", argc, argv, spins_table(), [](Args& args) {
    const std::string& who = args.who();
    std::string file;
    const ParsedOptions o = parse_options(args, spins_table(), [&](Args& a) { a.file(&file); });
    if (file.empty()) usage_error(who, "no SYSTEM file given (see kelvra spins --help)");
    spins::Request req;
    for (const std::string& s : o.all("--set")) {
      const auto eq = s.find('=');
      if (eq == std::string::npos || eq == 0) usage_error(who, "--set takes NAME=VALUE, given " + in_quotes(s));
      req.set.emplace_back(s.substr(0, eq), parse_number(who, "--set " + s.substr(0, eq), s.substr(eq + 1)));
    }
    if (o.has("--field")) req.field_G = parse_number(who, "--field", o.text("--field"));
    if (o.has("--powder")) req.orientations = int(parse_count(who, "--powder", o.text("--powder"), 1, 1000000));
    if (o.has("--accuracy")) req.accuracy = parse_number(who, "--accuracy", o.text("--accuracy"));
    req.threads = o.has("--threads") ? int(parse_count(who, "--threads", o.text("--threads"), 1, 256))
                                     : int(std::max(1u, std::thread::hardware_concurrency()));
    const bool alc = o.has("--alc");
    const bool time_grid = o.has("--from") || o.has("--to") || o.has("--points") || o.has("--times");
    const bool field_grid = o.has("--field-from") || o.has("--field-to") || o.has("--field-points");
    if (alc && time_grid) usage_error(who, "--alc averages over the muon's life: give fields, not times");
    if (!alc && (field_grid || o.has("--fields"))) usage_error(who, "--fields and --field-from/--field-to/--field-points go with --alc");
    if (o.has("--times") && (o.has("--from") || o.has("--to") || o.has("--points")))
      usage_error(who, "give either --times or --from/--to/--points, not both");
    if (o.has("--plot")) check_figure_name(who, "--plot", o.text("--plot"));

    std::vector<double> x;
    if (alc) {
      if (o.has("--fields") == field_grid) usage_error(who, "--alc needs either --fields or --field-from and --field-to");
      if (o.has("--fields")) {
        x = parse_doubles(who, "--fields", o.text("--fields"));
        if (x.empty()) usage_error(who, "--fields lists no field");
      } else {
        if (!o.has("--field-from") || !o.has("--field-to")) usage_error(who, "--field-from and --field-to go together");
        const long n = o.has("--field-points") ? parse_count(who, "--field-points", o.text("--field-points"), 1, 100000) : 201;
        x = even(parse_number(who, "--field-from", o.text("--field-from")), parse_number(who, "--field-to", o.text("--field-to")), n);
      }
    } else if (o.has("--times")) {
      x = parse_doubles(who, "--times", o.text("--times"));
      if (x.empty()) usage_error(who, "--times lists no time");
    } else {
      const long n = o.has("--points") ? parse_count(who, "--points", o.text("--points"), 1, kMaxPoints) : 501;
      x = even(o.has("--from") ? parse_number(who, "--from", o.text("--from")) : 0.0,
               o.has("--to") ? parse_number(who, "--to", o.text("--to")) : 10.0, n);
    }

    spins::SystemFile sf = [&] {
      try {
        return spins::SystemFile::read(file);
      } catch (const spins::FileError& e) {
        // A file that cannot be read is a failed run; a mistake in it, a wrong command line.
        if (std::string(e.what()).find(":0: file:") != std::string::npos) failure(who, e.what());
        usage_error(who, e.what());
      }
    }();
    spins::Configured c;
    try {
      c = spins::configure(sf, req);
    } catch (const spins::SystemError& e) {
      usage_error(who, e.what());
    }
    if (alc && c.system.experiment == spins::Experiment::zf)
      usage_error(who, file + " is a zero-field experiment; --alc scans the field of an lf or tf one");
    std::vector<double> y;
    int grid = 1;
    try {
      if (alc) {
        y = spins::lifetime_scan(c.system, x, &grid);
      } else {
        y = spins::polarisation(c.system, x, &grid);
      }
    } catch (const spins::SystemError& e) {
      failure(who, e.what());
    }
    const char* experiment = c.system.experiment == spins::Experiment::zf ? "zf (zero field)"
                             : c.system.experiment == spins::Experiment::lf ? "lf (field along the polarisation)"
                                                                             : "tf (field perpendicular to the polarisation)";
    support::ColumnHeader header;
    header.metadata = {{"written by", "kelvra spins"},
                       {"system", file},
                       {"parameters", spins::describe_values(sf, c.values)},
                       {"experiment", experiment},
                       {"average", spins::describe_average(c.system, grid)}};
    if (alc) header.metadata.emplace_back("field", "each row's field_G, replacing the file's");
    if (!alc && c.system.experiment != spins::Experiment::zf) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g G", c.system.field_G);
      header.metadata.emplace_back("field", buf);
    }
    header.metadata.emplace_back("P", alc ? "the polarisation along the muon's initial direction averaged over its life, "
                                            "integral of P(t) exp(-t/2.1969811 us) dt/2.1969811 us"
                                          : "the polarisation along the muon's initial direction, P(0) = 1");
    header.columns = alc ? std::vector<std::string>{"field_G", "P_lifetime"} : std::vector<std::string>{"time_us", "P"};
    std::string text = support::format_column_header(header);
    char line[96];
    for (std::size_t i = 0; i < x.size(); ++i) {
      std::snprintf(line, sizeof line, "%.12g %.12g\n", x[i], y[i]);
      text += line;
    }
    emit(who, o.text("--out"), "spins.txt", text, "P");
    if (o.has("--plot")) {
      const analysis::plot::Table t{"spins " + file, header.columns, {x, y}, {}};
      try {
        analysis::plot::plot_table(t, nullptr, o.text("--plot"), 1);
      } catch (const std::exception& e) {
        failure(who, one_line(e.what()));
      }
    }
    return 0;
  });
}
