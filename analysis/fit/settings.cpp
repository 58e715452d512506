/*
 * Keeps one table of the reduction and fit settings and answers questions about it: the row for a
 * key, a key's command-line spelling, the fit-file keys allowed in a place, and a Markdown
 * reference page. The lookups and the page read the table through settings(), so a changed row
 * shows up in all of them. Each row carries two bit masks, one for the places a setting may stand
 * in and one for the front ends that take it, and the functions select rows by testing those bits.
 * Nothing here parses or applies a setting's value; the types and defaults are text for the
 * reader.
 */
#include "analysis/fit/settings.h"

#include <algorithm>
#include <stdexcept>

namespace analysis::fit {

namespace {

// Front ends are bits that can be combined, so a row may also name two of them, as add does with
// the command line and Python.
constexpr unsigned kAll = kCommandLine | kFitFileKey | kPython;
constexpr unsigned kFileOnly = kFitFileKey;

}  // namespace

// Built on the first call, which the language makes safe between threads, and not changed
// afterwards, so references into it stay good while the program runs. Row order matters: keys_in()
// and the reference page keep it. Keys must be unique, because setting() stops at the first match.
// A row's last field, given for dead_time alone, is an older spelling that the reference page
// lists.
const std::vector<Setting>& settings() {
  // Help is written for every front end at once: a list is "1-16" on the
  // command line and in Python, and a TOML string in a fit file.
  static const std::vector<Setting> table{
      // ---------------------------------------------------------------- a data block
      {"file", "a path, or a list of paths (co-added runs)", "FILE", "", "",
       "the run file (any format kelvra info reads), relative to the fit file's folder; a list co-adds the runs "
       "(kelvra asymmetry --add, Python add=)",
       kDataBlock, kFileOnly},
      {"add", "paths", "FILE2", "", "",
       "a run co-added to the file: each histogram's counts summed bin by bin after aligning each run on its own t0 "
       "(to the nearest bin), each run dead-time corrected with its own table and good frames; runs of another bin "
       "width or number of histograms are refused (a fit file writes file = [FILE, FILE2, ...])",
       kDataBlock, kCommandLine | kPython},
      {"type", "\"asymmetry\" or \"histogram\"", "", "asymmetry", "",
       "what the block fits: the forward/backward asymmetry or one group's counts", kDataBlock, kFileOnly},
      {"forward", "a group", "GROUP", "", "",
       "the forward group: histograms counted from 1 (\"1-16\", \"1-8,17-24\"); group:N, the file's own group N "
       "(kelvra info shows the table); group:NAME, a group of the grouping file",
       kDataBlock, kAll},
      {"backward", "a group", "GROUP", "", "", "the backward group, as forward", kDataBlock, kAll},
      {"group", "a group; inside a group, the file's group N or a grouping file's group NAME", "", "", "",
       "a histogram block's one group; inside forward, backward or group, the file's own group N or a group of the "
       "grouping file by name",
       kDataBlock | kGroupSide, kFileOnly},
      {"histograms", "a histogram list", "", "", "",
       "inside forward, backward or group: histograms counted from 1 (\"1-16,33\" or a list of numbers)", kGroupSide,
       kFileOnly},
      {"grouping", "a path", "F.xml", "", "",
       "a grouping file (<detector-grouping> with <group>s and <pair>s); without forward and backward its pair "
       "gives both groups and alpha",
       kDataBlock, kAll},
      {"pair", "a name", "NAME", "the grouping file's <default>, or its only pair", "",
       "the grouping file's pair that gives forward, backward and alpha", kDataBlock, kAll},
      {"alpha", "a positive real (a fit file may name a parameter)", "A", "1, or the pair's", "",
       "relative efficiency, multiplying the backward group: A = (F - alpha*B)/(F + alpha*B)", kDataBlock, kAll},
      {"t0", "a real bin, or \"data\"", "BIN", "the file's t0 of the group's first histogram", "bins",
       "t0 in bins (real); the time of bin i is (i - t0)*dt; \"data\": from the prompt peaks (continuous sources; "
       "see kelvra t0). Two values (F:B, or per side) are the forward and backward group's",
       kDataBlock | kGroupSide, kAll},
      {"bins", "FIRST:LAST bin ranges", "F:L", "the file's good bins", "bins",
       "the bins used, counted from 0, inclusive; two ranges are the forward and backward group's",
       kDataBlock | kGroupSide, kAll},
      {"background", "FIRST:LAST bin ranges (a fit file's group side may give counts per bin)", "F:L", "none", "bins",
       "bins whose mean is subtracted (continuous sources); two ranges are the forward and backward group's",
       kDataBlock | kGroupSide, kAll},
      {"pack", "a whole number from 1", "N", "1", "bins", "sums N bins into one, at the mean of their times",
       kDataBlock, kAll},
      {"dead_time", "\"file\", \"none\" (a fit file and Python also a list of dead times)", "file|none",
       "file; none when the file has none", "µs",
       "\"file\" corrects with the file's dead times; \"none\" leaves counts as they are; a fit file and "
       "Python may also give a list, each histogram's dead time in µs",
       kDataBlock, kAll, "deadtime"},
      {"period", "a period counted from 1, or a sum or difference", "P", "1", "",
       "the period of a multi-period file, or a sum or difference of periods: \"1+2\" sums the periods' counts; "
       "\"1-2\" (red - green) is A(1) - A(2), each period's asymmetry from its own counts, errors added in "
       "quadrature (\"1+3-2\": A(1+3) - A(2))",
       kDataBlock, kAll},
      {"range", "[first, last]", "", "", "µs", "the fitted time range, from t0", kDataBlock, kFileOnly},
      {"map", "a table of names", "", "", "", "the model's parameter names mapped to this block's parameters",
       kDataBlock, kFileOnly},
      {"label", "text", "", "the file's name", "", "the block's name in tables and figures", kDataBlock, kFileOnly},
      {"n0", "a parameter name", "", "", "counts per bin", "a histogram block's normalisation parameter", kDataBlock,
       kFileOnly},
      {"nbkg", "a parameter name", "", "none", "counts per bin", "a histogram block's background parameter",
       kDataBlock, kFileOnly},
      // ---------------------------------------------------------------- the [fit] table
      {"method", "\"chi2\" or \"likelihood\"", "", "chi2; likelihood when every block is a histogram", "",
       "the statistic minimised", kFitTable, kFileOnly},
      {"errors", "\"covariance\" or \"profile\"", "profile|covariance", "covariance", "",
       "\"profile\" adds profile-likelihood (asymmetric) errors; \"covariance\" only the covariance's", kFitTable,
       kAll},
      {"max_iterations", "a whole number from 1", "", "the minimiser's own", "", "the minimiser's iteration limit",
       kFitTable, kFileOnly},
      {"step_fraction", "a fraction between 0 and 1", "", "", "", "the numerical derivative's step, as a fraction",
       kFitTable, kFileOnly},
      {"figures", "\"png\", \"svg\", \"pdf\" or \"none\"", "FORMAT", "png", "",
       "png, svg or pdf figures, or none (batch work; fit.html is still written)", kFitTable,
       kCommandLine | kFitFileKey},
      {"view_pack", "a whole number from 1", "N", "enough for at most 500 points", "points",
       "averages N points into one for display only (errors combined); the written numbers are not packed",
       kFitTable, kFileOnly},
      {"x_range", "[low, high]", "", "", "µs", "the figures' time axis", kFitTable, kFileOnly},
      {"y_range", "[low, high]", "", "", "", "the figures' asymmetry or counts axis", kFitTable, kFileOnly},
      {"residuals", "\"plain\" or \"normalised\"", "", "plain", "", "residuals as data - model, or divided by the error",
       kFitTable, kFileOnly},
      {"histogram_view", "\"asymmetry\" or \"counts\"", "", "asymmetry", "",
       "how a histogram block is shown: as an asymmetry or as counts", kFitTable, kFileOnly},
      {"starts", "a whole number from 1 to 100000", "N", "1", "",
       "a global search: N fits from spread start values, the best kept", kFitTable, kCommandLine | kFitFileKey},
      {"p_value", "\"asymptotic\" or \"simulated\"", "", "asymptotic", "",
       "the p-value from the chi2 distribution or from simulated toys", kFitTable, kFileOnly},
      {"toys", "a whole number from 1 to 1000000", "", "200", "", "the number of toys of a simulated p-value",
       kFitTable, kFileOnly},
      {"seed", "a whole number from 0", "N", "one from the data", "",
       "the simulated p-value's toys' seed (toy k draws from the stream seeded N + k)", kFitTable, kAll},
      {"correlation", "true or false", "", "false", "", "the free parameters' correlation matrix under the table",
       kFitTable, kCommandLine | kFitFileKey},
      {"pages", "true or false (on the command line html or none)", "html|none", "true", "",
       "the interactive pages (fit.html, sequence.html); false writes none (batch work)", kFitTable,
       kCommandLine | kFitFileKey},
  };
  return table;
}

// Finds a row by its exact key, with underscores: "dead_time" is found, while "dead-time",
// "--dead-time" and the older "deadtime" all throw. The reference returned points into the static
// table, so callers may keep it.
const Setting& setting(std::string_view key) {
  for (const Setting& s : settings())
    if (s.key == key) return s;
  // A key without a row is an error in the calling code, not in a user's input, so the message
  // names the source file where rows are declared.
  throw std::out_of_range("no setting \"" + std::string(key) + "\" is declared in analysis/fit/settings.cpp");
}

// Turns a key into its command-line form: "view_pack" becomes "--view-pack" and "t0" becomes
// "--t0". The key is not looked up, so a result does not show that the setting exists or that the
// command line takes it.
std::string option_name(std::string_view key) {
  std::string name = "--" + std::string(key);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// Lists, in table order, the keys a fit file may use in one place. Both masks must match: add
// belongs to a data block but is left out, since a fit file does not take it. A setting with two
// places is in both lists; for kGroupSide the result is group, histograms, t0, bins and
// background.
std::vector<std::string> keys_in(SettingPlace place) {
  std::vector<std::string> out;
  for (const Setting& s : settings())
    if ((s.places & place) && (s.front_ends & kFitFileKey)) out.emplace_back(s.key);
  return out;
}

namespace {

// A table cell: "|" would end the cell, a line break the row.
std::string cell(std::string_view s) {
  // Angle brackets are escaped as well, since Markdown would take text such as <default> in the
  // pair row for an HTML tag and hide it; it comes out as &lt;default&gt;. Apply this once and to
  // plain text only: a second pass would escape the pipes again, and markup such as <br> would
  // show as text.
  std::string out;
  for (char c : s) {
    if (c == '|') out += "\\|";
    else if (c == '\n') out += ' ';
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Builds the first column, with one spelling per front end that takes the setting. For dead_time
// that is the key, then --dead-time, then dead_time=, then the older deadtime; add has no fit-file
// key and so starts with --add.
std::string spellings(const Setting& s) {
  std::string out;
  // The separator goes before every spelling except the first, so a setting with a single one gets
  // no stray line break.
  auto add = [&](const std::string& w) { out += (out.empty() ? "" : "<br>") + w; };
  if (s.front_ends & kFitFileKey) add("`" + std::string(s.key) + "`");
  if (s.front_ends & kCommandLine) add("`" + option_name(s.key) + "`");
  if (s.front_ends & kPython) add("`" + std::string(s.key) + "=`");
  if (!s.older.empty()) add("older: `" + std::string(s.older) + "`");
  return out;
}

}  // namespace

// Returns the whole page as one string and writes no file. The text depends on the table and the
// literals here alone, so the same source gives the same page, and an edit to a row's shown text
// means the stored page has to be written again.
std::string settings_reference() {
  std::string out =
      "# Settings reference\n\n"
      "<!-- Written from analysis/fit/settings.cpp by the settings test; edit the table there, then run\n"
      "     KELVRA_WRITE_SETTINGS=1 ctest -R Settings.Reference -->\n\n"
      "Every reduction and fit setting, declared once. A setting keeps its words in every front end: the fit\n"
      "file's key (`dead_time`), the command line's option of the same words with dashes (`--dead-time`) and\n"
      "Python's keyword argument (`dead_time=`). A front end not named in the first column does not take the\n"
      "setting. Data-block settings are `kelvra asymmetry`'s options and `kelvra.asymmetry()`'s keywords;\n"
      "`[fit]` settings are `kelvra fit`'s options and `kelvra.fit()`'s keywords.\n";
  struct Part {
    SettingPlace place;
    const char* title;
  };
  // One section per place, in this order. A setting allowed in two places gets a row in each: t0
  // appears under the data block and again inside a group.
  for (const Part& part : {Part{kDataBlock, "A data block (`[[data]]`)"},
                           Part{kGroupSide, "Inside a group (`forward = { ... }`, `backward`, `group`)"},
                           Part{kFitTable, "The `[fit]` table"}}) {
    // The blank line after the title is needed for the table to be read as one. The header and its
    // rule have five columns, which must match the cells put together for each row below.
    out += std::string("\n## ") + part.title + "\n\n| setting | value | default | unit | what it does |\n|---|---|---|---|---|\n";
    for (const Setting& s : settings()) {
      if (!(s.places & part.place)) continue;
      // The spellings go in without cell(), because their <br> must stay markup; the other columns
      // are plain text and are escaped. An empty default or unit is shown as a dash, so that a
      // reader does not take the gap for an omission.
      out += "| " + spellings(s) + " | " + cell(s.type) + " | " +
             cell(s.default_text.empty() ? "—" : s.default_text) + " | " + cell(s.unit.empty() ? "—" : s.unit) +
             " | " + cell(s.help) + " |\n";
    }
  }
  return out;
}

}  // namespace analysis::fit
