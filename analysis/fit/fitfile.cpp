#include "analysis/fit/fitfile.h"
#include "analysis/fit/settings.h"
#include "analysis/userfn/userfn.h"

#include "support/input_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace analysis::fit {

namespace {

// The keys a part of the fit file accepts: the settings table's (settings.cpp).
std::set<std::string> place_keys(SettingPlace place) {
  const std::vector<std::string> keys = keys_in(place);
  return {keys.begin(), keys.end()};
}

std::string format_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// A number written out in more than 15 digits (1e300 printed in full by a
// message that used fixed notation) in its short form, 1e+300.
std::string short_numbers(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    std::size_t end = j;
    if (end < text.size() && text[end] == '.' && end + 1 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[end + 1])))
      for (++end; end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]));) ++end;
    const bool word_start = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
    if (j > i && word_start && end - i > 15) {
      out += format_number(std::strtod(text.substr(i, end - i).c_str(), nullptr));
      i = end;
    } else if (j > i) {
      out += text.substr(i, j - i);
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// A message quotes the text at fault; a quote longer than a line (a model of
// a thousand characters, a runaway string) is cut to its start and end. Text
// outside the quotes has its overlong numbers shortened; quotes stay as typed.
std::string cut_quotes(const std::string& what) {
  constexpr std::size_t kLongest = 72, kKeep = 32;
  std::string out;
  std::size_t i = 0;
  while (i < what.size()) {
    const std::size_t open = what.find('"', i);
    const std::size_t close = open == std::string::npos ? open : what.find('"', open + 1);
    if (close == std::string::npos) {
      out += short_numbers(what.substr(i));
      break;
    }
    const std::string inner = what.substr(open + 1, close - open - 1);
    out += short_numbers(what.substr(i, open + 1 - i));
    if (inner.size() > kLongest) {
      // Cut at character starts, never inside a UTF-8 sequence.
      std::size_t head = kKeep, tail = inner.size() - kKeep;
      while (head > 0 && (static_cast<unsigned char>(inner[head]) & 0xC0) == 0x80) --head;
      while (tail < inner.size() && (static_cast<unsigned char>(inner[tail]) & 0xC0) == 0x80) ++tail;
      out += inner.substr(0, head) + " … " + inner.substr(tail);
    } else {
      out += inner;
    }
    out += '"';
    i = close + 1;
  }
  return out;
}

}  // namespace

FitFileError::FitFileError(const std::string& file, int line, const std::string& key, const std::string& what)
    : support::KelvraError(support::ErrorKind::input,
                           file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + key + ": " +
                               cut_quotes(what),
                           file, line, key),
      messages{std::runtime_error::what()} {}

namespace {
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += (s.empty() ? "" : "\n") + l;
  return s;
}
}  // namespace

FitFileError::FitFileError(const std::vector<std::string>& list)
    : support::KelvraError(support::ErrorKind::input, joined(list)), messages(list) {}

namespace {

namespace fs = std::filesystem;


struct Reader {
  std::string file;
  fs::path folder;

  [[noreturn]] void fail(const toml::node& n, const std::string& key, const std::string& what) const {
    throw FitFileError(file, int(n.source().begin.line), key, what);
  }
  [[noreturn]] void fail(int line, const std::string& key, const std::string& what) const {
    throw FitFileError(file, line, key, what);
  }

  void only(const toml::table& t, const std::string& where, const std::set<std::string>& allowed) const {
    for (auto&& [k, v] : t) {
      if (!allowed.count(std::string(k.str()))) {
        std::string list;
        for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
        throw FitFileError(file, int(k.source().begin.line), where + "." + std::string(k.str()),
                           "unknown key (known here: " + list + ")");
      }
    }
  }
  // TOML admits nan and inf; no start value, bound, range, t0 or α of a fit
  // can be either (a NaN bound would be dropped by the minimiser unseen).
  double number(const toml::node& n, const std::string& key) const {
    if (auto v = n.value<double>()) {
      if (!std::isfinite(*v)) fail(n, key, "not a finite number");
      return *v;
    }
    fail(n, key, "expected a number");
  }
  int integer(const toml::node& n, const std::string& key) const {
    if (auto v = n.as_integer()) {
      if (v->get() < -2147483647 || v->get() > 2147483647) fail(n, key, "integer out of range");
      return int(v->get());
    }
    fail(n, key, "expected an integer");
  }
  std::string text(const toml::node& n, const std::string& key) const {
    if (auto v = n.value<std::string>()) return *v;
    fail(n, key, "expected a string");
  }
  const toml::table& table(const toml::node& n, const std::string& key) const {
    if (auto t = n.as_table()) return *t;
    fail(n, key, "expected a table, e.g. { histograms = \"1-16\" }");
  }
  std::pair<double, double> pair(const toml::node& n, const std::string& key) const {
    const auto* a = n.as_array();
    if (!a || a->size() != 2) fail(n, key, "expected [first, last]");
    return {number(*a->get(0), key), number(*a->get(1), key)};
  }
  BinRange bins(const toml::node& n, const std::string& key) const {
    const auto* a = n.as_array();
    if (!a || a->size() != 2) fail(n, key, "expected [first, last] (bins from 0, inclusive)");
    BinRange r{integer(*a->get(0), key), integer(*a->get(1), key)};
    if (r.first < 0 || r.last < r.first) fail(n, key, "bins must satisfy 0 <= first <= last");
    return r;
  }
  std::string path(const std::string& p) const {
    const fs::path q(p);
    return (q.is_absolute() ? q : folder / q).lexically_normal().string();
  }

  SourceLines* lines = nullptr;  // where each key was written
  // The grouping file's groups of the block being read, by side.
  mutable std::map<std::string, std::string> grouping_groups;

  // t0 = 12.5 (a bin, real) or t0 = "data" (the prompt peak's centre).
  void t0(const toml::node& v, const std::string& key, GroupSpec* g) const {
    if (v.is_string()) {
      if (text(v, key) != "data") fail(v, key, "expected a bin number or \"data\"");
      g->t0.reset();
      g->t0_from_data = true;
    } else {
      g->t0 = number(v, key);
      g->t0_from_data = false;
    }
  }

  // A side of a block ("data[1].forward", whose side is "forward").
  GroupSpec group(const toml::node& n, const std::string& key, const std::string& side, const GroupSpec& base,
                  const GroupingFile* grouping) const {
    const auto& t = table(n, key);
    only(t, key, place_keys(kGroupSide));
    for (auto&& [k, v] : t) lines->set(key + "." + std::string(k.str()), int(v.source().begin.line));
    GroupSpec g = base;
    const auto* h = t.get("histograms");
    const auto* fg = t.get("group");
    if (h && fg) fail(*fg, key + ".group", "give histograms or group, not both");
    if (!h && !fg) fail(n, key, "a group needs histograms = \"1-16\" or group = N (the file's group N)");
    if (fg) {
      if (fg->is_integer()) {
        g.file_group = integer(*fg, key + ".group");
        if (*g.file_group < 0) fail(*fg, key + ".group", "the file's groups are numbered from 0 or 1");
      } else if (fg->is_string()) {
        const std::string name = text(*fg, key + ".group");
        if (!grouping) fail(*fg, key + ".group", "a group named \"" + name + "\" needs grouping = \"FILE.xml\" in the block");
        try {
          g.histograms = grouping->group_named(name).histograms;
        } catch (const DataError& e) {
          fail(*fg, key + ".group", e.what());
        }
        grouping_groups[side] = name;
      } else {
        fail(*fg, key + ".group", "expected the number of one of the file's groups, or a group of the grouping file");
      }
    } else if (h->is_string()) {
      const std::string list = text(*h, key + ".histograms");
      try {
        g.histograms = parse_histogram_list(list);
      } catch (const std::exception& e) {
        fail(*h, key + ".histograms", e.what());
      }
    } else if (const auto* a = h->as_array()) {
      g.histograms.clear();
      for (const auto& e : *a) g.histograms.push_back(integer(e, key + ".histograms"));
      if (g.histograms.empty()) fail(*h, key + ".histograms", "no histogram listed");
    } else {
      fail(*h, key + ".histograms", "expected \"1-16,33\" or a list of numbers");
    }
    if (const auto* v = t.get("t0")) t0(*v, key + ".t0", &g);
    if (const auto* v = t.get("bins")) g.bins = bins(*v, key + ".bins");
    // [first, last]: bins whose mean is subtracted; a number: counts per bin
    // subtracted as a known constant (a set-up's fixed background).
    if (const auto* v = t.get("background")) {
      if (v->is_number()) g.fixed_background = number(*v, key + ".background");
      else g.background = bins(*v, key + ".background");
    }
    return g;
  }

  DataSelection data(const toml::table& t, std::size_t i, bool in_sequence) const {
    DataSelection d;
    d.where = "data[" + std::to_string(i + 1) + "]";
    const int line = int(t.source().begin.line);
    const std::string& w = d.where;
    lines->set(w, line);
    only(t, w, place_keys(kDataBlock));
    for (auto&& [k, v] : t) lines->set(w + "." + std::string(k.str()), int(v.source().begin.line));
    const auto* file_node = t.get("file");
    if (!file_node && !in_sequence) fail(line, w, "a data block needs file = \"...\"");
    if (const auto* list = file_node ? file_node->as_array() : nullptr) {
      // Co-added runs: the first is the block's file, the others add to it.
      if (list->empty()) fail(*file_node, w + ".file", "an empty list of runs to co-add");
      if (in_sequence) fail(*file_node, w + ".file", "co-added runs and a [sequence] do not go together: each run of a sequence is one file");
      for (const auto& e : *list) {
        const std::string one = path(text(e, w + ".file"));
        if (d.file.empty()) d.file = one;
        else d.added_files.push_back(one);
      }
    } else if (file_node) {
      d.file = path(text(*file_node, w + ".file"));
    }
    const std::string type = t.get("type") ? text(*t.get("type"), w + ".type") : "asymmetry";
    if (type == "histogram") d.kind = Block::Kind::histogram;
    else if (type != "asymmetry") fail(*t.get("type"), w + ".type", "expected \"asymmetry\" or \"histogram\"");
    if (const auto* v = t.get("grouping")) {
      try {
        d.grouping = read_grouping_file(path(text(*v, w + ".grouping")));
      } catch (const DataError& e) {
        fail(*v, w + ".grouping", e.what());
      }
    }
    GroupSpec base;
    if (const auto* v = t.get("bins")) base.bins = bins(*v, w + ".bins");
    if (const auto* v = t.get("t0")) t0(*v, w + ".t0", &base);
    if (const auto* v = t.get("background")) base.background = bins(*v, w + ".background");
    ReductionSpec red;
    if (const auto* v = t.get("pack")) {
      red.pack = integer(*v, w + ".pack");
      if (red.pack < 1) fail(*v, w + ".pack", "pack must be 1 or more");
    }
    if (const auto* v = t.get("period")) {
      if (v->is_string()) {
        try {
          red.period = parse_periods(text(*v, w + ".period"));
        } catch (const DataError& e) {
          fail(*v, w + ".period", e.what());
        }
      } else {
        const int p = integer(*v, w + ".period");
        if (p < 1) fail(*v, w + ".period", "periods count from 1");
        red.period = p;
      }
    }
    if (const auto* v = t.get("dead_time")) {
      if (v->is_string()) {
        const std::string s = text(*v, w + ".dead_time");
        if (s == "file") red.dead_time = DeadTime::file;
        else if (s == "none") red.dead_time = DeadTime::none;
        else fail(*v, w + ".dead_time", "expected \"file\", \"none\" or a list of dead times in µs");
      } else if (const auto* a = v->as_array()) {
        red.dead_time = DeadTime::given;
        for (const auto& e : *a) red.dead_time_us.push_back(number(e, w + ".dead_time"));
      } else {
        fail(*v, w + ".dead_time", "expected \"file\", \"none\" or a list of dead times in µs");
      }
    }
    const bool asym = d.kind == Block::Kind::asymmetry;
    const std::set<std::string> groups = asym ? std::set<std::string>{"forward", "backward"} : std::set<std::string>{"group"};
    // An asymmetry block with a grouping file may take both groups from one of its pairs.
    const bool from_pair = asym && d.grouping && !t.get("forward") && !t.get("backward");
    for (const char* g : {"forward", "backward", "group", "alpha", "n0", "nbkg", "pair"}) {
      const std::string k = g;
      const bool wanted = groups.count(k) || ((k == "alpha" || k == "pair") && asym) ||
                          ((k == "n0" || k == "nbkg") && !asym);
      const auto* v = t.get(g);
      if (v && !wanted) fail(*v, w + "." + g, "not a key of a " + type + " block");
      if (!v && groups.count(k) && !from_pair)
        fail(line, w, type + " block needs " + g + " = { histograms = \"...\" }" +
                            (asym ? " (or grouping = \"FILE.xml\" and one of its pairs)" : ""));
    }
    if (const auto* v = t.get("pair"); v && !from_pair)
      fail(*v, w + ".pair", "a pair of the grouping file needs grouping = \"FILE.xml\", and gives forward and backward itself");
    if (asym) {
      if (from_pair) {
        const toml::node* at = t.get("pair") ? t.get("pair") : t.get("grouping");
        const std::string key = t.get("pair") ? w + ".pair" : w + ".grouping";
        try {
          const PairGroups p = pair_groups(*d.grouping, t.get("pair") ? text(*t.get("pair"), key) : "", base);
          d.asymmetry.forward = p.forward;
          d.asymmetry.backward = p.backward;
          grouping_groups["forward"] = p.pair->forward;
          grouping_groups["backward"] = p.pair->backward;
          if (p.alpha) d.asymmetry.alpha = *p.alpha;
        } catch (const DataError& e) {
          fail(*at, key, e.what());
        }
      } else {
        const GroupingFile* gf = d.grouping ? &*d.grouping : nullptr;
        d.asymmetry.forward = group(*t.get("forward"), w + ".forward", "forward", base, gf);
        d.asymmetry.backward = group(*t.get("backward"), w + ".backward", "backward", base, gf);
      }
      d.asymmetry.reduction = red;
      if (const auto* v = t.get("alpha")) {
        if (v->is_string()) d.alpha_parameter = text(*v, w + ".alpha");
        else d.asymmetry.alpha = number(*v, w + ".alpha");
        if (d.alpha_parameter.empty() && !(d.asymmetry.alpha > 0)) fail(*v, w + ".alpha", "alpha must be above 0");
      }
    } else {
      d.group = group(*t.get("group"), w + ".group", "group", base, d.grouping ? &*d.grouping : nullptr);
      d.asymmetry.reduction = red;
      if (const auto* v = t.get("n0")) {
        d.n0 = text(*v, w + ".n0");
        // Counts need a normalisation; only the background may be left out.
        if (d.n0.empty()) fail(*v, w + ".n0", "a histogram block needs the name of its N0 parameter");
      }
      if (const auto* v = t.get("nbkg")) d.nbkg = text(*v, w + ".nbkg");
    }
    const auto* range = t.get("range");
    if (!range) fail(line, w, "a data block needs range = [first, last] in µs");
    std::tie(d.range_first, d.range_last) = pair(*range, w + ".range");
    if (!(d.range_first < d.range_last)) fail(*range, w + ".range", "empty fit range: first must be below last");
    if (const auto* v = t.get("map")) {
      for (auto&& [k, m] : table(*v, w + ".map")) d.map[std::string(k.str())] = text(m, w + ".map." + std::string(k.str()));
    }
    if (const auto* v = t.get("label")) d.label = text(*v, w + ".label");
    if (d.label.empty() && !d.file.empty()) d.label = fs::path(d.file).filename().string();
    d.grouping_groups = grouping_groups;
    grouping_groups.clear();
    return d;
  }

  Parameter parameter(const std::string& name, const toml::node& n) const {
    const std::string key = "parameters." + name;
    Parameter p;
    p.name = name;
    if (n.is_number()) {
      p.value = number(n, key);
      return p;
    }
    const auto& t = table(n, key);
    only(t, key, {"value", "step", "min", "max", "fixed"});
    const auto* v = t.get("value");
    if (!v) fail(n, key, "a parameter needs value = ...");
    p.value = number(*v, key + ".value");
    if (const auto* s = t.get("step")) {
      p.step = number(*s, key + ".step");
      if (!(*p.step > 0)) fail(*s, key + ".step", "step must be above 0");
    }
    if (const auto* s = t.get("min")) p.min = number(*s, key + ".min");
    if (const auto* s = t.get("max")) p.max = number(*s, key + ".max");
    if (const auto* s = t.get("fixed")) {
      if (!s->is_boolean()) fail(*s, key + ".fixed", "expected true or false");
      p.fixed = *s->value<bool>();
    }
    if (p.min && p.max && !(*p.min < *p.max)) fail(n, key, "min must be below max");
    if ((p.min && p.value < *p.min) || (p.max && p.value > *p.max))
      fail(*v, key + ".value", "start value " + format_number(p.value) + " is outside its bounds [" +
                                   (p.min ? format_number(*p.min) : "-inf") + ", " +
                                   (p.max ? format_number(*p.max) : "inf") + "]");
    return p;
  }
};

// A fit file is a page of keys. Far larger files, and keys or values nested
// far deeper than any fit needs, are refused before the TOML parser sees
// them: it recurses once per dotted key part ([a.a.a....]) and per nested
// array or inline table, and a few tens of thousands exhaust the stack.
constexpr std::size_t kMaxFitFileBytes = 4 << 20;
constexpr int kMaxKeyParts = 32, kMaxNesting = 32;

// The line and the reason of the first shape beyond those bounds, or 0.
// Keys are where a line starts, inside a [table] header, and after '{' or
// ',' of an inline table; values nest by '[' and '{'.
int shape_problem(const std::string& text, std::string* why) {
  int line = 1, parts = 1;
  std::string open;      // the brackets of the values open here, innermost last
  bool in_key = true, header = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      if (open.empty()) in_key = true, header = false, parts = 1;
      continue;
    }
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      // Strings, also multi-line ones, are skipped whole: their brackets and
      // dots are text. An unclosed string is left to the parser to report.
      const bool triple = text.compare(i, 3, std::string(3, c)) == 0;
      const std::size_t width = triple ? 3 : 1;
      std::size_t j = i + width;
      for (; j < text.size(); ++j) {
        if (c == '"' && text[j] == '\\') {
          line += j + 1 < text.size() && text[j + 1] == '\n';
          ++j;
          continue;
        }
        if (text[j] == '\n') {
          if (!triple) break;
          ++line;
        }
        if (text.compare(j, width, std::string(width, c)) == 0) break;
      }
      i = std::min(text.size(), j + width) - 1;
      if (j < text.size() && text[j] == '\n') i = j - 1;
      continue;
    }
    if (in_key) {
      if (open.empty() && (c == '[' || c == ']')) {
        header = header || c == '[';
      } else if (c == '.' && ++parts > kMaxKeyParts) {
        *why = "a key of more than " + std::to_string(kMaxKeyParts) + " dotted parts";
        return line;
      } else if (c == '=' && !header) {
        in_key = false;
      } else if (c == '}' && !open.empty()) {
        open.pop_back();  // an empty inline table
        in_key = false;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      open += c;
      if (int(open.size()) > kMaxNesting) {
        *why = "values nested more than " + std::to_string(kMaxNesting) + " deep";
        return line;
      }
      if (c == '{') in_key = true, parts = 1;
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
    } else if (c == ',' && !open.empty() && open.back() == '{') {
      in_key = true, parts = 1;
    }
  }
  return 0;
}

[[noreturn]] void too_large(const std::string& path) {
  throw FitFileError(path, 1, "syntax", "the file is larger than " + std::to_string(kMaxFitFileBytes >> 20) +
                                            " MiB; a fit file is a page of keys");
}

}  // namespace

FitProblem read_fit_file(const std::string& path) {
  // Its size known before a byte is read; a FIFO or a device is refused.
  std::uint64_t size = 0;
  if (const std::string why = support::check_input_file(path, &size); !why.empty())
    throw FitFileError(path, 0, "file", why);
  if (size > kMaxFitFileBytes) too_large(path);
  std::string text;
  if (const std::string why = support::read_input_file(path, kMaxFitFileBytes, &text); !why.empty()) {
    if (why.rfind("is larger", 0) == 0) too_large(path);
    throw FitFileError(path, 0, "file", why);
  }
  return read_fit_text(text, path);
}

FitProblem read_fit_text(const std::string& text, const std::string& path) {
  if (text.size() > kMaxFitFileBytes) too_large(path);
  FitProblem f;
  f.path = path;
  Reader r{path, fs::path(path).parent_path(), &f.lines, {}};
  toml::table root;
  std::string why;
  if (const int line = shape_problem(text, &why)) throw FitFileError(path, line, "syntax", why);
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    throw FitFileError(path, int(e.source().begin.line), "syntax", std::string(e.description()));
  }
  r.only(root, "fit file", {"data", "parameters", "model", "fit", "sequence"});
  const auto* data = root.get("data");
  if (!data || !data->is_array_of_tables()) r.fail(1, "data", "the fit file needs one or more [[data]] blocks");
  const auto& blocks = *data->as_array();
  for (std::size_t i = 0; i < blocks.size(); ++i) f.data.push_back(r.data(*blocks.get(i)->as_table(), i, root.contains("sequence")));
  const auto* params = root.get("parameters");
  if (!params) r.fail(1, "parameters", "the fit file needs a [parameters] table");
  std::vector<std::pair<int, Parameter>> ordered;
  for (auto&& [k, v] : r.table(*params, "parameters")) {
    const int line = int(k.source().begin.line);
    f.lines.set("parameters." + std::string(k.str()), line);
    ordered.emplace_back(line, r.parameter(std::string(k.str()), v));
  }
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [line, p] : ordered) f.parameters.push_back(std::move(p));
  // An α fitted as a parameter: the data are reduced once with α = 1 and the
  // model is mapped onto them, so that χ² does not depend on α's start value.
  for (auto& d : f.data)
    for (const auto& p : f.parameters)
      if (!d.alpha_parameter.empty() && p.name == d.alpha_parameter) {
        if (!(p.value > 0))
          r.fail(f.lines.line("parameters." + p.name), "parameters." + p.name, "alpha must start above 0");
        d.asymmetry.alpha = 1.0;
      }
  const auto* model = root.get("model");
  if (!model) r.fail(1, "model", "the fit file needs a [model] table with asymmetry = \"...\"");
  const auto& mt = r.table(*model, "model");
  r.only(mt, "model", {"asymmetry", "functions"});
  // User functions (userfn.h), loaded before the model names them: a file
  // or a list of files, relative to the fit file's folder.
  if (const auto* fn = mt.get("functions")) {
    std::vector<const toml::node*> files;
    if (const auto* a = fn->as_array())
      for (const auto& e : *a) files.push_back(&e);
    else
      files.push_back(fn);
    f.lines.set("model.functions", int(fn->source().begin.line));
    for (const auto* e : files) {
      const std::string file = r.path(r.text(*e, "model.functions"));
      try {
        userfn::load(file);
      } catch (const userfn::UserFunctionError& err) {
        r.fail(*e, "model.functions", err.what());
      }
      f.functions.push_back(file);
    }
  }
  if (!mt.get("asymmetry")) r.fail(*model, "model", "asymmetry = \"...\" is missing");
  f.model = r.text(*mt.get("asymmetry"), "model.asymmetry");
  f.lines.set("model.asymmetry", int(mt.get("asymmetry")->source().begin.line));
  const bool all_histograms = std::all_of(f.data.begin(), f.data.end(),
                                          [](const DataSelection& d) { return d.kind == Block::Kind::histogram; });
  f.options.statistic = all_histograms ? Statistic::likelihood : Statistic::chi2;
  if (const auto* fit = root.get("fit")) {
    const auto& ft = r.table(*fit, "fit");
    r.only(ft, "fit", place_keys(kFitTable));
    if (const auto* v = ft.get("method")) {
      const std::string m = r.text(*v, "fit.method");
      if (m == "likelihood") f.options.statistic = Statistic::likelihood;
      else if (m == "chi2") f.options.statistic = Statistic::chi2;
      else r.fail(*v, "fit.method", "expected \"chi2\" or \"likelihood\"");
      if (m == "likelihood" && !all_histograms)
        r.fail(*v, "fit.method", "a likelihood fit needs counts: every data block must be type = \"histogram\"");
    }
    if (const auto* v = ft.get("errors")) {
      const std::string e = r.text(*v, "fit.errors");
      if (e != "covariance" && e != "profile") r.fail(*v, "fit.errors", "expected \"covariance\" or \"profile\"");
      f.options.profile_errors = e == "profile";
    }
    if (const auto* v = ft.get("max_iterations")) {
      f.options.max_iterations = r.integer(*v, "fit.max_iterations");
      if (f.options.max_iterations < 1) r.fail(*v, "fit.max_iterations", "must be 1 or more");
    }
    if (const auto* v = ft.get("step_fraction")) {
      f.options.step_fraction = r.number(*v, "fit.step_fraction");
      if (!(f.options.step_fraction > 0 && f.options.step_fraction < 1))
        r.fail(*v, "fit.step_fraction", "expected a fraction between 0 and 1, e.g. 1e-3");
    }
    if (const auto* v = ft.get("starts")) {
      f.options.starts = r.integer(*v, "fit.starts");
      if (f.options.starts < 1 || f.options.starts > 100000) r.fail(*v, "fit.starts", "expected 1 to 100000 start points");
    }
    if (const auto* v = ft.get("correlation")) {
      if (!v->is_boolean()) r.fail(*v, "fit.correlation", "expected true or false");
      else f.correlation = *v->value<bool>();
    }
    if (const auto* v = ft.get("pages")) {
      if (!v->is_boolean()) r.fail(*v, "fit.pages", "expected true or false");
      else f.pages = *v->value<bool>();
    }
    bool simulated = false;
    if (const auto* v = ft.get("p_value")) {
      const std::string kind = r.text(*v, "fit.p_value");
      if (kind != "asymptotic" && kind != "simulated") r.fail(*v, "fit.p_value", "expected \"asymptotic\" or \"simulated\"");
      simulated = kind == "simulated";
      if (simulated) f.options.toys = 200;
    }
    if (const auto* v = ft.get("toys")) {
      if (!simulated) r.fail(*v, "fit.toys", "toys are drawn for p_value = \"simulated\" only");
      f.options.toys = r.integer(*v, "fit.toys");
      if (f.options.toys < 1 || f.options.toys > 1000000) r.fail(*v, "fit.toys", "expected 1 to 1000000 toys");
    }
    if (const auto* v = ft.get("seed")) {
      if (!simulated) r.fail(*v, "fit.seed", "the seed is the toys' of p_value = \"simulated\" only");
      const int seed = r.integer(*v, "fit.seed");
      if (seed < 0) r.fail(*v, "fit.seed", "expected a seed of 0 or more");
      f.options.seed = std::uint64_t(seed);
    }
    if (const auto* v = ft.get("figures")) {
      f.figure_format = r.text(*v, "fit.figures");
      if (f.figure_format != "png" && f.figure_format != "svg" && f.figure_format != "pdf" && f.figure_format != "none")
        r.fail(*v, "fit.figures", "expected \"png\", \"svg\", \"pdf\" or \"none\"");
    }
    if (const auto* v = ft.get("view_pack")) {
      f.view.view_pack = r.integer(*v, "fit.view_pack");
      if (f.view.view_pack < 1 || f.view.view_pack > 1000000)
        r.fail(*v, "fit.view_pack", "expected 1 to 1000000 points per shown point");
    }
    for (const char* key : {"x_range", "y_range"})
      if (const auto* v = ft.get(key)) {
        const std::string name = std::string("fit.") + key;
        const auto range = r.pair(*v, name);
        if (!(std::isfinite(range.first) && std::isfinite(range.second) && range.first < range.second))
          r.fail(*v, name, "expected [low, high] with low < high");
        (key[0] == 'x' ? f.view.x_range : f.view.y_range) = range;
      }
    if (const auto* v = ft.get("residuals")) {
      const std::string e = r.text(*v, "fit.residuals");
      if (e != "plain" && e != "normalised") r.fail(*v, "fit.residuals", "expected \"plain\" or \"normalised\"");
      f.view.normalised_residuals = e == "normalised";
    }
    if (const auto* v = ft.get("histogram_view")) {
      const std::string e = r.text(*v, "fit.histogram_view");
      if (e != "asymmetry" && e != "counts")
        r.fail(*v, "fit.histogram_view", "expected \"asymmetry\" or \"counts\"");
      f.view.raw_counts = e == "counts";
    }
  }
  if (const auto* seq = root.get("sequence")) {
    const auto& st = r.table(*seq, "sequence");
    r.only(st, "sequence", {"files", "plot", "against", "start"});
    Sequence s;
    const auto* files = st.get("files");
    f.lines.set("sequence", int(seq->source().begin.line));
    f.lines.set("sequence.files", int((files ? files : seq)->source().begin.line));
    if (!files || !files->as_array() || files->as_array()->empty())
      r.fail(*seq, "sequence.files", "a sequence needs files = [\"run1\", \"run2\", ...]");
    for (const auto& e : *files->as_array()) s.files.push_back(r.path(r.text(e, "sequence.files")));
    if (const auto* v = st.get("plot")) {
      if (!v->as_array()) r.fail(*v, "sequence.plot", "expected a list of parameter names");
      for (const auto& e : *v->as_array()) {
        s.plot.push_back(r.text(e, "sequence.plot"));
        if (!f.lines.has("parameters." + s.plot.back()))
          r.fail(e, "sequence.plot", "unknown parameter " + s.plot.back());
      }
    }
    if (const auto* v = st.get("against")) {
      s.against = r.text(*v, "sequence.against");
      if (s.against != "temperature" && s.against != "field" && s.against != "run" &&
          !(s.against.starts_with("log:") && s.against.size() > 4))
        r.fail(*v, "sequence.against", "expected \"temperature\", \"field\", \"run\" or \"log:NAME\"");
    }
    if (const auto* v = st.get("start")) {
      s.start = r.text(*v, "sequence.start");
      if (s.start != "previous" && s.start != "file" && s.start != "best")
        r.fail(*v, "sequence.start", "expected \"previous\", \"file\" or \"best\"");
    }
    // A block without a file of its own reads the sequence's first run
    // wherever a single file is needed (kelvra fft).
    for (auto& d : f.data)
      if (d.file.empty()) d.file = s.files.front();
    f.sequence = s;
  }
  return f;
}

std::vector<std::string> check_setup(const FitProblem& f) {
  std::vector<std::string> problems;
  auto add = [&](int line, const std::string& key, const std::string& what) {
    problems.push_back(FitFileError(f.path, line, key, what).what());
  };
  if (std::none_of(f.parameters.begin(), f.parameters.end(), [](const Parameter& p) { return !p.fixed; })) {
    // At the first parameter written (the list is in the file's order).
    const int line = f.parameters.empty() ? 1 : f.lines.line("parameters." + f.parameters.front().name);
    add(line, "parameters", "every parameter is fixed: nothing to fit");
  }
  // A histogram block fits counts, N0·e^(−t/τ)(1 + A) + N_bkg; a difference
  // of periods' counts is not such counts (near zero, often negative).
  for (const auto& d : f.data)
    if (d.kind == Block::Kind::histogram && d.asymmetry.reduction.period.differenced())
      add(f.line_in(d, "period"), d.where + ".period",
          "a histogram block fits counts, and the difference " + d.asymmetry.reduction.period.text() +
              " of periods' counts is not counts: fit each period as its own histogram block, or "
              "A(" + d.asymmetry.reduction.period.added().text() + ") - A(" +
              d.asymmetry.reduction.period.subtracted().text() + ") as an asymmetry block");
  if (f.options.statistic == Statistic::likelihood)
    for (const auto& d : f.data) {
      if (d.kind != Block::Kind::histogram || !d.group.background) continue;
      const bool own = f.lines.has(d.where + ".background");
      add(f.line_in(d, own ? "background" : "group"), d.where + (own ? ".background" : ".group.background"),
          "a likelihood fit needs the raw counts: fit the background as " + (d.nbkg.empty() ? std::string("N_bkg") : d.nbkg) +
              " instead of subtracting it (or use method = \"chi2\")");
    }
  return problems;
}

}  // namespace analysis::fit
