// From a musrfit set-up to the text of a TOML fit file. Each musrfit
// convention is turned into the toolkit's here:
//   - frequencies in MHz become angular frequencies 2πν in rad/µs, phases in
//     degrees become radians; musrfit's gamma_mu (γ_µ/2π in MHz/G) becomes
//     gamma_mu/(2π) of the model;
//   - α multiplies musrfit's forward group: the toolkit's α is its 1/α;
//   - N0 and the background of a single histogram are counts per ns unless
//     SCALE_N0_BKG FALSE; the toolkit's are counts per packed bin;
//   - data ranges end one bin before the bin written (the loop runs to
//     "< end"), a last partial pack is dropped, asymmetry fits use as many
//     packs backward as forward, background ranges of PSI and TRIUMF runs
//     end on a whole number of beam cycles, single-histogram t0s are cut to
//     whole bins; all as musrfit prepares its data, so its fits reproduce.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

#include "analysis/data/reduction.h"
#include "analysis/data/run.h"
#include "analysis/msr/msr.h"
#include "analysis/msr/words.h"
#include "support/convert.h"

namespace analysis::msr {

namespace {

namespace fs = std::filesystem;

// Beam-cycle periods of the continuous sources (µs), as musrfit uses them to
// shorten background ranges.
constexpr double kPsiCycleUs = 0.01975;
constexpr double kTriumfCycleUs = 0.04337;
// The field-to-frequency constant the plug-ins kubo_gauss_field and
// kubo_lorentz_field apply to their field argument (rad µs⁻¹ G⁻¹).
constexpr double kStaticLfGamma = 0.085137166;
// FUNCTIONS are expanded into the model's text, each funN written out where
// it is used: a chain of functions each using the one before twice doubles
// at every line. The expansion is stopped at this size, as it grows (a
// model of 256 Ki characters is far beyond any physics written by hand and
// still well inside what the fit file's reader takes).
constexpr std::size_t kMaxExpanded = std::size_t(1) << 18;

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string num(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // TOML floats need a fraction or an exponent to stay floats.
  if (s.find_first_of(".eE") == std::string::npos && s.find("inf") == std::string::npos &&
      s.find("nan") == std::string::npos)
    s += ".0";
  return s;
}

bool to_whole(const std::string& w, int lo, int hi, int* out) {
  double v;
  if (!to_number(w, &v) || v != std::floor(v)) return false;
  std::int32_t k;
  if (!support::nearest_in(v, lo, hi, &k)) return false;
  *out = k;
  return true;
}

std::string toml_string(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

bool identifier(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The fit file under construction, with the msr line of each of its lines.
struct Writer {
  std::string text;
  std::vector<int> from;
  void line(const std::string& s, int msr) {
    text += s + "\n";
    from.push_back(msr);
  }
  void source(const Setup& s, int msr) {
    if (msr < 1 || msr > int(s.lines.size())) return;
    std::string l = s.lines[std::size_t(msr - 1)];
    while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back()))) l.pop_back();
    line("# msr line " + std::to_string(msr) + ": " + l, msr);
  }
};

// A theory function of musrfit: its names, parameter count (without the
// optional time shift) and its form in plug-ins of the toolkit. `a` holds
// the arguments already in the model's syntax, in musrfit's units.
struct Function {
  const char* name;
  const char* abbreviation;
  int parameters;
  std::string (*form)(const std::vector<std::string>& a);
};

std::string omega(const std::string& nu) {
  // ν = γ_µ/2π · B shows as gamma_mu*B, which the model labels in gauss.
  const std::string g = "(gamma_mu/(2*_pi))";
  if (nu.size() > g.size() + 3 && nu.front() == '(' && nu.back() == ')') {
    const std::string in = nu.substr(1, nu.size() - 2);
    if (in.rfind(g + "*", 0) == 0 && identifier(in.substr(g.size() + 1))) return "gamma_mu*" + in.substr(g.size() + 1);
    if (in.size() > g.size() + 1 && in.compare(in.size() - g.size() - 1, g.size() + 1, "*" + g) == 0 &&
        identifier(in.substr(0, in.size() - g.size() - 1)))
      return "gamma_mu*" + in.substr(0, in.size() - g.size() - 1);
  }
  return "2*_pi*" + nu;
}
std::string radians(const std::string& deg) { return "_pi/180*" + deg; }
std::string call(const std::string& f, const std::vector<std::string>& args) {
  std::string s = f + "(";
  for (std::size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + args[i];
  return s + ")";
}
std::string field_static(const std::string& nu) { return "2*_pi*" + nu + "/" + num(kStaticLfGamma); }
std::string field_dynamic(const std::string& nu) { return "2*_pi*" + nu + "/gamma_mu"; }

const Function kFunctions[] = {
    {"const", "c", 1, [](const auto& a) { return a[0]; }},
    {"asymmetry", "a", 1, [](const auto& a) { return a[0]; }},
    {"simplExpo", "se", 1, [](const auto& a) { return call("cos_expdamp", {"1", "0", "0", a[0], "0"}); }},
    {"generExpo", "ge", 2, [](const auto& a) { return call("stretched_decay", {"1", a[0], a[1], "0"}); }},
    // exp(−σ²t²/2) = exp(−(σ/√2)²t²), the form of cos_quaddamp at ω = φ = 0.
    {"simpleGss", "sg", 1, [](const auto& a) { return call("cos_quaddamp", {"1", "0", "0", a[0] + "/sqrt(2)", "0"}); }},
    {"statGssKt", "stg", 1, [](const auto& a) { return call("kubo_gauss", {"1", a[0], "0"}); }},
    {"statGssKTLF", "sgktlf", 2, [](const auto& a) { return call("kubo_gauss_field", {"1", a[1], field_static(a[0]), "0"}); }},
    {"dynGssKTLF", "dgktlf", 3,
     [](const auto& a) { return call("kubo_dynamic_field", {"1", a[1], a[2], field_dynamic(a[0]), "0"}); }},
    {"statExpKT", "sekt", 1, [](const auto& a) { return call("kubo_lorentz_standard", {"1", a[0], "0"}); }},
    {"statExpKTLF", "sektlf", 2,
     [](const auto& a) { return call("kubo_lorentz_field", {"1", a[1], field_static(a[0]), "0"}); }},
    {"dynExpKTLF", "dektlf", 3,
     [](const auto& a) { return call("kubo_lorentz_dynamic_field", {"1", a[1], a[2], field_dynamic(a[0]), "0"}); }},
    {"combiLGKT", "lgkt", 2, [](const auto& a) { return call("combined_lg_kt", {"1", a[1], a[0], "0"}); }},
    {"strKT", "skt", 2, [](const auto& a) { return call("stretched_kt", {"1", a[0], a[1], "0"}); }},
    {"spinGlass", "spg", 3, [](const auto& a) { return call("spin_glass", {"1", a[0], a[1], a[2], "0"}); }},
    {"rdAnisoHf", "rahf", 2, [](const auto& a) { return call("rd_aniso_hf", {"1", a[0], a[1], "0"}); }},
    {"abragam", "ab", 2, [](const auto& a) { return call("abragam", {"1", a[0], a[1], "0"}); }},
    {"TFieldCos", "tf", 2, [](const auto& a) { return call("cos_expdamp", {"1", omega(a[1]), radians(a[0]), "0", "0"}); }},
    {"internFld", "if", 5,
     [](const auto& a) {
       return call("internal_field_fraction", {"1", a[0], omega(a[2]), radians(a[1]), a[3], a[4], "0"});
     }},
    {"internFldGK", "ifgk", 5,
     [](const auto& a) { return call("internal_field_gk", {"1", a[0], omega(a[1]), a[2], a[3], a[4], "0"}); }},
    {"internFldLL", "ifll", 4,
     [](const auto& a) { return call("internal_field_ll", {"1", a[0], omega(a[1]), a[2], a[3], "0"}); }},
    {"bessel", "b", 2, [](const auto& a) { return call("bessel_damped", {"1", omega(a[1]), radians(a[0]), "0", "0"}); }},
    {"internBsl", "ib", 5,
     [](const auto& a) {
       return call("internal_bessel_fraction", {"1", a[0], omega(a[2]), radians(a[1]), a[3], a[4], "0"});
     }},
    {"skewedGss", "skg", 4,
     [](const auto& a) { return call("skewed_gauss", {"1", omega(a[1]), radians(a[0]), a[2], a[3], "0"}); }},
    {"staticNKZF", "snkzf", 2, [](const auto& a) { return call("gauss_broadened_kt", {"1", a[0], a[1], "0"}); }},
    {"staticNKTF", "snktf", 4,
     [](const auto& a) { return call("noakes_kalvius_tf", {"1", omega(a[1]), radians(a[0]), a[2], a[3], "0"}); }},
    {"dynamicNKZF", "dnkzf", 3,
     [](const auto& a) { return call("noakes_kalvius_dynamic_zf", {"1", a[0], a[1], a[2], "0"}); }},
    {"dynamicNKTF", "dnktf", 5,
     [](const auto& a) {
       return call("noakes_kalvius_dynamic_tf", {"1", omega(a[1]), radians(a[0]), a[2], a[3], a[4], "0"});
     }},
    {"muMinusExpTF", "mmsetf", 6,
     [](const auto& a) { return call("mu_minus_exp_tf", {a[0], a[1], a[2], a[3], radians(a[4]), omega(a[5])}); }},
};

const Function* find_function(const std::string& w) {
  const std::string l = lower(w);
  for (const Function& f : kFunctions)
    if (lower(f.name) == l || f.abbreviation == l) return &f;
  return nullptr;
}

// Functions of musrfit's FUNCTIONS grammar and their muparser names.
const std::pair<const char*, const char*> kMathFunctions[] = {
    {"cos", "cos"},   {"sin", "sin"},     {"tan", "tan"},     {"cosh", "cosh"}, {"sinh", "sinh"},
    {"tanh", "tanh"}, {"acos", "acos"},   {"asin", "asin"},   {"atan", "atan"}, {"acosh", "acosh"},
    {"asinh", "asinh"}, {"atanh", "atanh"}, {"exp", "exp"},   {"log", "log10"}, {"ln", "ln"},
    {"sqrt", "sqrt"}, {"pow", "pow"},
};

struct Context {
  const Setup& setup;
  std::map<int, std::string> functions;  // funN -> translated body (parenthesised)
  std::set<int> maps_used;
  [[noreturn]] void fail(int line, const std::string& what) const { throw MsrError(setup.path, line, what); }
  std::string parameter(int number, int line) const {
    if (number < 1 || number > int(setup.parameters.size()))
      fail(line, "parameter " + std::to_string(number) + " does not exist (FITPARAMETER has 1 to " +
                     std::to_string(setup.parameters.size()) + ")");
    return setup.parameters[std::size_t(number - 1)].name;
  }
};

std::string map_name(int n) { return "msr_map" + std::to_string(n); }

// "par3", "map1", "fun2" or a bare parameter number (THEORY) to the model's text.
bool reference(Context& c, const std::string& w, int line, bool bare_numbers, std::string* out) {
  const std::string l = lower(w);
  int n = 0;
  auto tail = [&](std::size_t k) { return to_whole(w.substr(k), 1, 100000, &n); };
  if (l.rfind("par", 0) == 0 && tail(3)) return *out = c.parameter(n, line), true;
  if (l.rfind("map", 0) == 0 && tail(3)) {
    c.maps_used.insert(n);
    return *out = map_name(n), true;
  }
  if (l.rfind("fun", 0) == 0 && tail(3)) {
    const auto it = c.functions.find(n);
    if (it == c.functions.end()) c.fail(line, w + " is not defined in the FUNCTIONS block");
    return *out = it->second, true;
  }
  if (bare_numbers && to_whole(w, 1, 100000, &n)) return *out = c.parameter(n, line), true;
  return false;
}

[[noreturn]] void too_long(const Context& c, int line) {
  c.fail(line, "the function written out with the functions it uses is longer than " + std::to_string(kMaxExpanded) +
                   " characters (each funN is expanded where it is used)");
}

// A FUNCTIONS body in musrfit's grammar (numbers, parN, mapN, funN earlier
// defined, gamma_mu, pi, + − * / ^, the functions above) in muparser's.
std::string translate_expression(Context& c, const std::string& text, int line) {
  std::string out;
  std::size_t i = 0;
  int depth = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (std::isspace(static_cast<unsigned char>(ch))) {
      ++i;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '.') {
      std::size_t j = i;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
      if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
          j = k;
          while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        }
      }
      double v;
      if (!to_number(text.substr(i, j - i), &v)) c.fail(line, "\"" + text.substr(i, j - i) + "\" is not a number");
      out += text.substr(i, j - i);
      i = j;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(ch)) || ch == '_') {
      std::size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      const std::string w = text.substr(i, j - i), l = lower(w);
      i = j;
      std::string ref;
      if (reference(c, w, line, false, &ref)) {
        if (out.size() + ref.size() > kMaxExpanded) too_long(c, line);
        out += ref;
      } else if (l == "gamma_mu") {
        out += "(gamma_mu/(2*_pi))";  // musrfit's γ_µ/2π in MHz/G
      } else if (l == "pi") {
        out += "_pi";
      } else {
        const char* m = nullptr;
        for (const auto& [from, to] : kMathFunctions)
          if (l == from) m = to;
        if (!m) c.fail(line, "\"" + w + "\" is not a parameter (parN), map (mapN), function (funN), constant "
                                 "(gamma_mu, pi) or function of the FUNCTIONS grammar");
        std::size_t k = i;
        while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
        if (k >= text.size() || text[k] != '(') c.fail(line, w + " needs its argument in parentheses");
        if (std::string(m) == "pow") {
          // pow(a, b) → (a)^(b): muparser has the operator, not the function.
          int d = 0;
          std::size_t comma = std::string::npos, close = std::string::npos;
          for (std::size_t q = k; q < text.size(); ++q) {
            if (text[q] == '(') ++d;
            if (text[q] == ')' && --d == 0) {
              close = q;
              break;
            }
            if (text[q] == ',' && d == 1) comma = q;
          }
          if (comma == std::string::npos || close == std::string::npos) c.fail(line, "pow needs pow(a, b)");
          out += "(" + translate_expression(c, text.substr(k + 1, comma - k - 1), line) + ")^(" +
                 translate_expression(c, text.substr(comma + 1, close - comma - 1), line) + ")";
          if (out.size() > kMaxExpanded) too_long(c, line);
          i = close + 1;
          continue;
        }
        out += m;
      }
      continue;
    }
    if (std::string("+-*/^").find(ch) != std::string::npos) {
      out += ch;
      ++i;
      continue;
    }
    if (ch == '(' || ch == ')') {
      depth += ch == '(' ? 1 : -1;
      if (depth < 0) c.fail(line, "a \")\" without its \"(\"");
      out += ch;
      ++i;
      continue;
    }
    c.fail(line, std::string("\"") + ch + "\" has no place in a function");
  }
  if (depth != 0) c.fail(line, "unbalanced parentheses");
  if (out.empty()) c.fail(line, "an empty function");
  return "(" + out + ")";
}

// The keys of a RUN block (GLOBAL's where the RUN does not say otherwise).
struct RunKeys {
  std::map<std::string, Line> keys;
  const Line* get(const std::string& k) const {
    const auto it = keys.find(k);
    return it == keys.end() ? nullptr : &it->second;
  }
};

const std::set<std::string> kRunKeys = {"fittype", "alpha",   "beta", "norm",    "backgr.fit", "background",
                                        "data",    "t0",      "fit",  "packing", "map",        "forward",
                                        "backward", "lifetimecorrection", "backgr.fix"};

std::string histogram_list(Context& c, const Line& l) {
  std::string s;
  for (std::size_t k = 1; k < l.words.size(); ++k) {
    const std::string& w = l.words[k];
    if (w.find_first_not_of("0123456789-") != std::string::npos)
      c.fail(l.number, "histogram \"" + w + "\": expected numbers or ranges such as 1-16");
    s += (s.empty() ? "" : ",") + w;
  }
  if (s.empty()) c.fail(l.number, l.words[0] + " names no histogram");
  return s;
}

int count_histograms(const std::string& list) {
  int n = 0;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    const std::size_t dash = item.find('-');
    int a = 0, b = 0;
    if (dash == std::string::npos) {
      if (to_whole(item, 0, 1000000, &a)) ++n;
    } else if (to_whole(item.substr(0, dash), 0, 1000000, &a) && to_whole(item.substr(dash + 1), 0, 1000000, &b) && b >= a) {
      n += b - a + 1;
    }
  }
  return n;
}

std::vector<double> numbers(Context& c, const Line& l, std::size_t want_min, std::size_t want_max, const char* what) {
  std::vector<double> v;
  for (std::size_t k = 1; k < l.words.size(); ++k) {
    double x;
    if (!to_number(l.words[k], &x))
      c.fail(l.number, l.words[0] + ": \"" + l.words[k] + "\" is not a number");
    v.push_back(x);
  }
  if (v.size() < want_min || v.size() > want_max) c.fail(l.number, l.words[0] + " needs " + what);
  return v;
}

int bin(Context& c, double v, const Line& l) {
  std::int32_t k;
  if (v != std::floor(v) || !support::nearest_in(v, 0, 100000000, &k))
    c.fail(l.number, l.words[0] + ": \"" + num(v) + "\" is not a bin number (a whole number from 0)");
  return k;
}

int parameter_number(Context& c, const Line& l) {
  int n = 0;
  if (l.words.size() != 2) c.fail(l.number, l.words[0] + " needs one parameter number");
  if (lower(l.words[1]).rfind("fun", 0) == 0)
    c.fail(l.number, l.words[0] + " given by a function is not translated; give a parameter number");
  if (!to_whole(l.words[1], 1, 100000, &n)) c.fail(l.number, l.words[0] + ": \"" + l.words[1] + "\" is not a parameter number");
  c.parameter(n, l.number);
  return n;
}

// The good bins of a range as musrfit fills its packs: bins first..end−1
// (its loop stops before the bin written as the end), whole packs only.
int packs_in(int first, int end, int pack) {
  if (pack == 1) return std::max(0, end - first);
  return std::max(0, (end - 1 - first) / pack);
}

// A background range shortened, as musrfit does at continuous sources, to
// end on a whole number of beam cycles after its start. (Newer musrfit
// versions count the range's length as (end − start)·Δt·packing, which is
// not its length in time; the rule without the packing is the one that
// reproduces the shared set-up's published fit, README.)
int background_end(int first, int last, double dt_us, double cycle_us) {
  if (!(cycle_us > 0) || !(dt_us > 0)) return last;
  const double cycles = std::floor(double(last - first) * dt_us / cycle_us);
  std::int32_t extra = 0;
  if (!support::trunc_in(cycles * cycle_us / dt_us, 0, 100000000, &extra)) return last;
  return extra == 0 ? last : first + extra;
}

// A fit range end: a time in µs, or musrfit's "fgb+N" / "lgb-N" (the data
// range's first or last bin, shifted by N bins).
struct RangeEnd {
  bool bins = false;
  double value = 0;  // µs, or the bin offset
};

RangeEnd range_end(Context& c, const Line& l, const std::string& w, bool first) {
  RangeEnd e;
  const std::string key = first ? "fgb" : "lgb";
  if (to_number(w, &e.value)) return e;
  const std::string lw = lower(w);
  if (lw.rfind(key, 0) == 0) {
    const std::string rest = lw.substr(3);
    int n = 0;
    if (rest.empty() || ((rest[0] == (first ? '+' : '-')) && to_whole(rest.substr(1), 0, 100000000, &n))) {
      e.bins = true;
      e.value = n;
      return e;
    }
  }
  c.fail(l.number, "fit: \"" + w + "\" is not a time in µs or " + key + (first ? "+N" : "-N"));
}

struct DataFile {
  std::string path;
  std::string format;  // the RUN line's, upper case
};

DataFile locate(Context& c, const Run& run, const TranslateOptions& o) {
  const Line& h = run.header;
  const std::string name = h.words[1], format = [&] {
    std::string f = h.words[4];
    for (char& ch : f) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return f;
  }();
  std::vector<std::string> ext;
  if (format == "NEXUS") ext = {".nxs", ".NXS"};
  else if (format == "PSI-BIN") ext = {".bin"};
  else if (format == "MUD") ext = {".msr"};  // TRIUMF names its binary runs NNNNNN.msr
  else if (format == "PSI-MDU")
    c.fail(h.number, "format PSI-MDU: the toolkit's readers do not read PSI-MDU run files");
  else
    c.fail(h.number, "format " + h.words[4] + ": the toolkit reads NEXUS, PSI-BIN and MUD runs");
  const fs::path here = fs::path(c.setup.path).parent_path();
  std::vector<fs::path> bases = {here, here / "data"};
  for (const auto& d : o.data_dirs) bases.push_back(fs::path(d));
  std::vector<std::string> tried;
  for (const auto& b : bases) {
    for (const fs::path& n : {fs::path(name), fs::path(name).filename()}) {
      for (const auto& e : ext) {
        const fs::path p = (b / n).lexically_normal();
        const std::string candidate = p.string() + e;
        if (std::find(tried.begin(), tried.end(), candidate) != tried.end()) continue;
        tried.push_back(candidate);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return {candidate, format};
      }
    }
  }
  std::string list;
  for (const auto& t : tried) list += (list.empty() ? "" : ", ") + t;
  c.fail(h.number, "run file " + name + " not found; looked for " + list + " (--data DIR adds a folder)");
}

}  // namespace

Translation translate(const Setup& s, const TranslateOptions& options) {
  Context c{s, {}, {}};
  Translation t;
  Writer w;

  // Parameters: names must serve as TOML keys and model names.
  std::set<std::string> names;
  for (const auto& p : s.parameters) {
    if (!identifier(p.name) || p.name.rfind("msr_", 0) == 0 || p.name == "gamma_mu" || p.name == "pi" || p.name[0] == '_')
      c.fail(p.line, "parameter name \"" + p.name + "\" must be letters, digits and _ (starting with a letter) "
                     "and none of gamma_mu, pi, msr_... (the model's constants and the translation's own names)");
    if (!names.insert(p.name).second) c.fail(p.line, "parameter name " + p.name + " is used twice");
    if (p.min && p.max && !(*p.min < *p.max)) c.fail(p.line, "lower bound of " + p.name + " is not below its upper bound");
  }

  // FUNCTIONS, in the order given; a function may use those above it.
  for (const Line& l : s.functions) {
    const std::size_t eq = l.text.find('=');
    std::string head = l.text.substr(0, eq);
    head.erase(std::remove_if(head.begin(), head.end(), [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); }), head.end());
    int n = 0;
    if (eq == std::string::npos || lower(head).rfind("fun", 0) != 0 || !to_whole(head.substr(3), 1, 100000, &n))
      c.fail(l.number, "a function line is funN = EXPRESSION");
    if (c.functions.count(n)) c.fail(l.number, "fun" + std::to_string(n) + " is defined twice");
    c.functions[n] = translate_expression(c, l.text.substr(eq + 1), l.number);
  }

  // THEORY: lines multiply, a "+" line starts the next term.
  std::vector<std::string> user_functions;  // userFcn sources, in order of first use
  std::vector<std::vector<std::string>> terms(1);
  for (const Line& l : s.theory) {
    if (l.words[0] == "+") {
      if (terms.back().empty()) c.fail(l.number, "\"+\" with nothing before it");
      terms.emplace_back();
      continue;
    }
    if (lower(l.words[0]) == "userfcn" || lower(l.words[0]) == "u") {
      // userFcn LIBRARY CLASS p1 p2 ...: the user function CLASS of the
      // toolkit's own form (docs/msr.md), from CLASS.cpp (.cc, .c, .so)
      // beside the set-up, in its data/ folder or a --data folder.
      if (l.words.size() < 3) c.fail(l.number, "userFcn needs LIBRARY FUNCTION and the function's parameters");
      const std::string& name = l.words[2];
      if (!identifier(name)) c.fail(l.number, "userFcn: \"" + name + "\" cannot name a function");
      const fs::path here = fs::path(s.path).parent_path();
      std::vector<fs::path> bases = {here, here / "data"};
      for (const auto& d : options.data_dirs) bases.push_back(fs::path(d));
      std::string found, tried;
      for (const auto& b : bases)
        for (const char* e : {".cpp", ".cc", ".c", ".so"}) {
          const fs::path p = (b / (name + e)).lexically_normal();
          std::error_code ec;
          if (found.empty() && fs::is_regular_file(p, ec)) found = fs::absolute(p).lexically_normal().string();
          tried += (tried.empty() ? "" : ", ") + p.string();
        }
      if (found.empty())
        c.fail(l.number, "userFcn " + name + ": no user function " + name + ".cpp (.cc, .c, .so) found; looked for " +
                             tried + " (docs/msr.md: a function of your own)");
      if (std::find(user_functions.begin(), user_functions.end(), found) == user_functions.end())
        user_functions.push_back(found);
      std::vector<std::string> args;
      for (std::size_t k = 3; k < l.words.size(); ++k) {
        std::string a;
        if (!reference(c, l.words[k], l.number, true, &a))
          c.fail(l.number, "userFcn: \"" + l.words[k] + "\" is not a parameter number, mapN or funN");
        args.push_back(a);
      }
      terms.back().push_back(call(name, args));
      continue;
    }
    const Function* f = find_function(l.words[0]);
    std::vector<std::string> args;
    for (std::size_t k = 1; k < l.words.size(); ++k) {
      std::string a;
      if (!reference(c, l.words[k], l.number, true, &a))
        c.fail(l.number, l.words[0] + ": \"" + l.words[k] + "\" is not a parameter number, mapN or funN");
      args.push_back(a);
    }
    if (lower(l.words[0]) == "polynom" || lower(l.words[0]) == "p") {
      if (args.size() < 2 || args.size() > 11)
        c.fail(l.number, "polynom needs tshift and 1 to 10 coefficients p0 ... p9");
      while (args.size() < 11) args.push_back("0");
      terms.back().push_back(call("polynomial", args));
      continue;
    }
    if (!f) c.fail(l.number, "\"" + l.words[0] + "\" is not a musrfit theory function");
    const int n = int(args.size());
    if (n != f->parameters && n != f->parameters + 1)
      c.fail(l.number, std::string(f->name) + " takes " + std::to_string(f->parameters) + " parameters (" +
                           std::to_string(f->parameters + 1) + " with a time shift), got " + std::to_string(n));
    std::vector<std::string> own(args.begin(), args.begin() + f->parameters);
    std::string text = f->form(own);
    if (n == f->parameters + 1) {
      if (std::string(f->name) == "const" || std::string(f->name) == "asymmetry")
        c.fail(l.number, std::string(f->name) + " takes no time shift");
      text += "@(" + args.back() + ")";  // f evaluated at t − tshift
    }
    terms.back().push_back(text);
    std::size_t size = 0;
    for (const auto& term : terms)
      for (const auto& f : term) size += f.size() + 3;
    if (size > kMaxExpanded)
      c.fail(l.number, "the model written out with its functions is longer than " + std::to_string(kMaxExpanded) +
                           " characters (each funN is expanded where it is used)");
  }
  if (terms.back().empty()) c.fail(s.theory.empty() ? 0 : s.theory.back().number, "the THEORY block ends with \"+\" or is empty");
  std::string model;
  for (const auto& term : terms) {
    std::string p;
    for (const auto& f : term) p += (p.empty() ? "" : " * ") + f;
    model += (model.empty() ? "" : " + ") + p;
  }

  // COMMANDS. FIX, RELEASE and RESTORE stage musrfit's minimisation (some
  // parameters held, then freed for a later MINIMIZE); the toolkit fits
  // once, with the parameters held as they stand at the last minimisation.
  bool scale_n0 = true;
  std::set<int> held, held_at_fit;  // parameter numbers
  int staged = 0;                   // the first FIX/RELEASE/RESTORE line
  auto parameter_list = [&](const Line& l) {
    std::vector<int> out;
    if (l.words.size() < 2) c.fail(l.number, l.words[0] + " needs parameter numbers or names");
    for (std::size_t k = 1; k < l.words.size(); ++k) {
      int n = 0;
      if (!to_whole(l.words[k], 1, 100000, &n))
        for (const auto& p : s.parameters)
          if (p.name == l.words[k]) n = p.number;
      if (n == 0) c.fail(l.number, l.words[0] + ": \"" + l.words[k] + "\" is not a parameter number or name");
      c.parameter(n, l.number);
      out.push_back(n);
    }
    return out;
  };
  for (const Line& l : s.commands) {
    const std::string k = lower(l.words[0]);
    if (k == "fix" || k == "release" || k == "restore") {
      if (!staged) staged = l.number;
      if (k == "restore") held.clear();
      else
        for (int n : parameter_list(l)) k == "fix" ? void(held.insert(n)) : void(held.erase(n));
      continue;
    }
    if (k == "minimize" || k == "migrad" || k == "simplex") held_at_fit = held;
    if (k == "max_likelihood") t.likelihood = true;
    else if (k == "minos") t.profile_errors = true;
    else if (k == "scale_n0_bkg") {
      if (l.words.size() != 2 || (lower(l.words[1]) != "true" && lower(l.words[1]) != "false"))
        c.fail(l.number, "SCALE_N0_BKG needs TRUE or FALSE");
      scale_n0 = lower(l.words[1]) == "true";
    } else if (k == "minimize" || k == "migrad" || k == "simplex" || k == "hesse" || k == "save" || k == "set" ||
               k == "end" || k == "strategy" || k == "print_level" || k == "return") {
      // The minimiser is the toolkit's own; errors from the covariance, or profiles for MINOS.
    } else {
      c.fail(l.number, "command " + l.words[0] + " is not translated (known: MINIMIZE, MIGRAD, SIMPLEX, HESSE, MINOS, "
                       "SAVE, FIX, RELEASE, RESTORE, MAX_LIKELIHOOD, SCALE_N0_BKG)");
    }
  }
  if (staged) {
    std::string list;
    for (int n : held_at_fit) list += (list.empty() ? "" : ", ") + s.parameters[std::size_t(n - 1)].name;
    t.notes.push_back(s.path + ":" + std::to_string(staged) +
                      ": COMMANDS: one fit with the parameters held as at the last minimisation (" +
                      (list.empty() ? std::string("none held") : list + " held") +
                      "); the stages before it are not run");
  }

  // RUN blocks: every line checked before a data file is looked for.
  struct Block {
    const Run* run;
    RunKeys keys;
    int fittype = 0;
    std::vector<Run> added;  // ADDRUN lines: runs co-added to this one, each as a RUN line of its own
  };
  std::vector<Block> blocks;
  RunKeys global;
  for (const Line& l : s.global) {
    const std::string k = lower(l.words[0]);
    if (!kRunKeys.count(k) || k == "map" || k == "forward" || k == "backward" || k == "norm" || k == "backgr.fit")
      c.fail(l.number, "GLOBAL: " + l.words[0] + " is not translated here (GLOBAL takes fittype, data, t0, fit, "
                       "packing, background, alpha, beta)");
    global.keys[k] = l;
  }
  for (const Run& r : s.runs) {
    Block b{&r, global, 0, {}};
    for (const Line& l : r.keys) {
      const std::string k = lower(l.words[0]);
      if (k == "addrun") {
        // ADDRUN NAME BEAMLINE INSTITUTE FORMAT: co-added to the block's run,
        // as `file = [run, added, ...]` (each run aligned on its own t0).
        if (l.words.size() != 5)
          c.fail(l.number, "an ADDRUN line names the run file, beamline, institute and data-file format: "
                           "ADDRUN NAME BEAMLINE INSTITUTE FORMAT");
        b.added.push_back(Run{l, {}});
        continue;
      }
      if (k == "addt0")
        c.fail(l.number, "addt0 is not translated: each co-added run is aligned on its own file's t0 (drop the line "
                         "to use them)");
      if (!kRunKeys.count(k))
        c.fail(l.number, "RUN key " + l.words[0] + " is not translated (known: fittype, forward, backward, norm, "
                         "backgr.fit, background, data, t0, fit, packing, map, alpha, beta, lifetimecorrection)");
      b.keys.keys[k] = l;
    }
    const Line* ft = b.keys.get("fittype");
    if (!ft) c.fail(r.header.number, "the RUN block (or GLOBAL) needs fittype 0 (single histogram) or 2 (asymmetry)");
    // fittype 5 fits both helicities' forward/backward asymmetries of a
    // β-NMR run at once; here a β-NMR run is fitted as one asymmetry block per
    // helicity (or the combined one) with pulsed_slr, in seconds.
    if (ft->words.size() == 2 && ft->words[1] == "5")
      c.fail(ft->number, "fittype 5 (beta-NMR, both helicities) is not translated: fit each helicity's asymmetry "
                         "block (or their combination) with pulsed_slr in a fit file");
    if (ft->words.size() != 2 || (ft->words[1] != "0" && ft->words[1] != "2"))
      c.fail(ft->number, "fittype " + (ft->words.size() > 1 ? ft->words[1] : std::string()) +
                             " is not translated: 0 (single histogram) and 2 (asymmetry) are");
    b.fittype = ft->words[1] == "0" ? 0 : 2;
    if (!b.keys.get("forward")) c.fail(r.header.number, "the RUN block needs forward");
    if (b.fittype == 2 && !b.keys.get("backward")) c.fail(r.header.number, "an asymmetry fit needs backward");
    if (b.fittype == 0 && b.keys.get("backward")) c.fail(b.keys.get("backward")->number, "a single-histogram fit has no backward");
    if (b.fittype == 0 && !b.keys.get("norm")) c.fail(r.header.number, "a single-histogram fit needs norm");
    if (!b.keys.get("fit")) c.fail(r.header.number, "the RUN block (or GLOBAL) needs fit FIRST LAST (µs)");
    if (b.fittype == 2 && (b.keys.get("norm") || b.keys.get("backgr.fit")))
      c.fail((b.keys.get("norm") ? b.keys.get("norm") : b.keys.get("backgr.fit"))->number,
             "norm and backgr.fit belong to single-histogram fits");
    if (b.fittype == 0 && b.keys.get("alpha")) c.fail(b.keys.get("alpha")->number, "alpha belongs to asymmetry fits");
    if (const Line* l = b.keys.get("backgr.fix")) {
      if (b.keys.get("backgr.fit") || b.keys.get("background"))
        c.fail(l->number, "backgr.fix with backgr.fit or background: one background at a time");
    }
    if (b.keys.get("beta")) {
      const int n = parameter_number(c, *b.keys.get("beta"));
      const Parameter& p = s.parameters[std::size_t(n - 1)];
      if (!(p.step == 0 && p.value == 1))
        c.fail(b.keys.get("beta")->number, "beta other than a fixed 1 is not translated");
    }
    if (const Line* m = b.keys.get("map"))
      for (std::size_t k = 1; k < m->words.size(); ++k) {
        int n = 0;
        if (!to_whole(m->words[k], 0, 100000, &n)) c.fail(m->number, "map: \"" + m->words[k] + "\" is not a parameter number");
        if (n) c.parameter(n, m->number);
      }
    for (int used : c.maps_used) {
      const Line* m = b.keys.get("map");
      int n = 0;
      if (!m || int(m->words.size()) <= used || !to_whole(m->words[std::size_t(used)], 0, 100000, &n) || n == 0)
        c.fail(m ? m->number : r.header.number, "the theory uses map" + std::to_string(used) + ", which this RUN block does not set");
    }
    blocks.push_back(b);
  }
  if (t.likelihood)
    for (const auto& b : blocks)
      if (b.fittype != 0) c.fail(b.run->header.number, "MAX_LIKELIHOOD needs single-histogram fits (fittype 0)");

  // The numbers of every block's lines, before any data file is opened.
  for (const auto& b : blocks) {
    const int groups = b.fittype == 2 ? 2 : 1;
    if (const Line* l = b.keys.get("packing")) {
      const auto v = numbers(c, *l, 1, 1, "one whole number");
      if (v[0] != std::floor(v[0]) || v[0] < 1 || v[0] > 1000000) c.fail(l->number, "packing must be a whole number from 1");
    }
    const Line* fit = b.keys.get("fit");
    if (fit->words.size() != 3) c.fail(fit->number, "fit needs FIRST LAST in µs");
    const RangeEnd f0 = range_end(c, *fit, fit->words[1], true), f1 = range_end(c, *fit, fit->words[2], false);
    if (!f0.bins && !f1.bins && !(f0.value < f1.value)) c.fail(fit->number, "fit range: FIRST must be below LAST");
    for (const char* k : {"data", "background"})
      if (const Line* l = b.keys.get(k))
        for (double v : numbers(c, *l, 2 * std::size_t(groups), 2 * std::size_t(groups),
                                groups == 2 ? "FIRST LAST of forward, then of backward" : "FIRST LAST"))
          bin(c, v, *l);
    if (!b.keys.get("data")) c.fail(b.run->header.number, "the RUN block (or GLOBAL) needs data FIRST LAST");
    if (const Line* l = b.keys.get("t0")) numbers(c, *l, 1, 64, "t0 bins");
    if (const Line* l = b.keys.get("backgr.fix"))
      numbers(c, *l, std::size_t(groups), std::size_t(groups),
              groups == 2 ? "the forward and the backward background (counts per bin)" : "one background value");
  }

  // Now the data files: found, and read where their bin width is needed.
  std::vector<DataFile> files;
  std::vector<std::vector<DataFile>> added_files;
  for (const auto& b : blocks) {
    files.push_back(locate(c, *b.run, options));
    added_files.emplace_back();
    for (const Run& a : b.added) added_files.back().push_back(locate(c, a, options));
  }

  // Which parameters the blocks use for N0, background and α, and how.
  std::map<int, ParameterMap> special;
  auto claim = [&](int n, ParameterMap::Kind kind, double factor, const Line& l) {
    const auto it = special.find(n);
    ParameterMap m{s.parameters[std::size_t(n - 1)].name, n, kind, factor};
    if (it != special.end() && (it->second.kind != kind || std::abs(it->second.factor - factor) > 1e-12 * factor))
      c.fail(l.number, "parameter " + std::to_string(n) + " is used by blocks of different packing or bin width, or "
                       "both as α and otherwise; it would need two values in the fit file");
    special[n] = m;
  };

  struct FixedBackground {
    std::string name;
    double value;
    int line;
  };
  std::vector<FixedBackground> fixed_backgrounds;

  w.line("# Fit file translated from the musrfit set-up " + fs::path(s.path).filename().string() + " by kelvra convert.", 1);
  w.line("# Title: " + s.title, 1);
  w.line("# Each translated msr line is quoted above what it became; values are in the toolkit's conventions", 0);
  w.line("# (README: \"musrfit set-ups\"): angular frequencies, radians, α = 1/α(msr), N0 per packed bin.", 0);

  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    const Run& r = *b.run;
    Writer d;
    d.line("", 0);
    d.source(s, r.header.number);
    d.line("[[data]]", r.header.number);
    auto written = [&](const std::string& file) {
      if (!options.relative_to.empty())
        return fs::absolute(file).lexically_relative(fs::absolute(options.relative_to)).string();
      return fs::absolute(file).lexically_normal().string();
    };
    if (b.added.empty()) {
      d.line("file = " + toml_string(written(files[i].path)), r.header.number);
    } else {
      for (const Run& a : b.added) d.source(s, a.header.number);
      std::string list = "file = [" + toml_string(written(files[i].path));
      for (const DataFile& a : added_files[i]) list += ", " + toml_string(written(a.path));
      d.line(list + "]   # co-added: the counts summed, each run aligned on its own t0", r.header.number);
    }
    d.line("label = " + toml_string(fs::path(r.header.words[1]).filename().string() + (blocks.size() > 1 ? " (RUN " + std::to_string(i + 1) + ")" : "")),
           r.header.number);
    d.line("dead_time = \"none\"          # musrfit corrects no dead time unless told to", r.header.number);
    d.line(std::string("type = ") + (b.fittype == 0 ? "\"histogram\"" : "\"asymmetry\""), b.keys.get("fittype")->number);

    // The run's bin width, for N0 per ns and the beam-cycle background.
    const std::string institute = lower(r.header.words[3]);
    const double cycle = institute.find("psi") != std::string::npos      ? kPsiCycleUs
                         : institute.find("triumf") != std::string::npos ? kTriumfCycleUs
                                                                         : 0.0;
    // The run itself: its bin width (N0 per ns, beam cycles) and its t0s.
    analysis::Run run;
    try {
      run = analysis::read_run(files[i].path);
    } catch (const std::exception& e) {
      c.fail(r.header.number, std::string("the run file cannot be read: ") + e.what());
    }
    const double dt_us = run.resolution_us;

    int pack = 1;
    if (const Line* l = b.keys.get("packing")) {
      const auto v = numbers(c, *l, 1, 1, "one whole number");
      if (v[0] != std::floor(v[0]) || v[0] < 1 || v[0] > 1000000) c.fail(l->number, "packing must be a whole number from 1");
      pack = bin(c, v[0], *l);
      d.source(s, l->number);
      d.line("pack = " + std::to_string(pack), l->number);
    }

    const int groups = b.fittype == 2 ? 2 : 1;
    std::array<std::string, 2> lists;
    lists[0] = histogram_list(c, *b.keys.get("forward"));
    if (groups == 2) lists[1] = histogram_list(c, *b.keys.get("backward"));
    std::array<std::optional<double>, 2> t0;
    if (const Line* l = b.keys.get("t0")) {
      const auto v = numbers(c, *l, 1, 64, "t0 bins");
      const int nf = count_histograms(lists[0]);
      t0[0] = v[0];
      if (groups == 2) {
        if (v.size() == 2) t0[1] = v[1];
        else if (int(v.size()) > nf) t0[1] = v[std::size_t(nf)];
        else c.fail(l->number, "t0 needs the forward and the backward t0");
      }
      // One t0 per histogram: the groups are aligned on the file's t0s, so
      // the set-up's must differ from them by one offset per group.
      if (v.size() > std::size_t(groups)) {
        std::vector<int> members;
        for (int g = 0; g < groups; ++g)
          try {
            for (int h : analysis::parse_histogram_list(lists[std::size_t(g)])) members.push_back(h);
          } catch (const std::exception& e) {
            c.fail(b.keys.get(g == 0 ? "forward" : "backward")->number, e.what());
          }
        if (v.size() != members.size())
          c.fail(l->number, "t0 gives " + std::to_string(v.size()) + " values for " + std::to_string(members.size()) +
                                " histograms (one per group, or one per histogram)");
        for (std::size_t k = 0; k < members.size(); ++k) {
          const std::size_t head = k < std::size_t(nf) ? 0 : std::size_t(nf);
          const int h = members[k], h0 = members[head];
          if (h < 1 || h > run.histograms() || h0 < 1 || h0 > run.histograms()) continue;  // refused with the data
          const double own = v[k] - run.t0_bin[std::size_t(h - 1)], first = v[head] - run.t0_bin[std::size_t(h0 - 1)];
          if (std::abs(own - first) > 0.5)
            c.fail(l->number, "t0 of histogram " + std::to_string(h) + " is not the file's t0 shifted as the group's "
                              "first histogram's; the toolkit aligns a group on the file's t0s");
        }
      }
    }
    for (int g = 0; g < groups; ++g) {
      if (t0[std::size_t(g)]) continue;
      // No t0 in the set-up: the file's. musrfit counts the t0 of an ISIS
      // version 1 file one bin later than the file's own corrected_time axis
      // puts it (which the toolkit's reader follows); its fits of these
      // files reproduce only with that t0 (the phase by one bin's
      // precession, N0 by one bin's decay).
      int first = 0;
      const std::string& list = lists[std::size_t(g)];
      to_whole(list.substr(0, list.find_first_of(",-")), 1, 1000000, &first);
      if (first < 1 || first > run.histograms())
        c.fail(b.keys.get(g == 0 ? "forward" : "backward")->number,
               "histogram " + std::to_string(first) + " is not in the run file (it has 1 to " +
                   std::to_string(run.histograms()) + ")");
      // A MUD header's t0 bin counts from 1 (the reader turns it into the
      // bin of time 0), but musrfit takes the number as an index from 0:
      // its t0 lies one bin later, and its fits reproduce only with that.
      t0[std::size_t(g)] =
          run.t0_bin[std::size_t(first - 1)] + (run.format == "nexus1" || run.format == "mud" ? 1.0 : 0.0);
    }
    // Single-histogram data are timed from t0 cut to a whole bin.
    if (b.fittype == 0) t0[0] = std::floor(*t0[0]);
    std::array<std::optional<std::pair<int, int>>, 2> bins, background;
    // The forward range fgb/lgb count from: as written, or as musrfit's
    // rule below derives it for an asymmetry.
    std::pair<int, int> good{0, 0};
    if (const Line* l = b.keys.get("data")) {
      const auto v = numbers(c, *l, 2 * std::size_t(groups), 2 * std::size_t(groups),
                             groups == 2 ? "FIRST LAST of forward, then of backward" : "FIRST LAST");
      for (int g = 0; g < groups; ++g) {
        const int a = bin(c, v[std::size_t(2 * g)], *l), e = bin(c, v[std::size_t(2 * g + 1)], *l);
        if (e <= a) c.fail(l->number, "data range runs backwards or is empty");
        bins[std::size_t(g)] = {a, e};  // e: musrfit's end, one past the last bin it uses
      }
    } else {
      c.fail(r.header.number, "the RUN block (or GLOBAL) needs data FIRST LAST");
    }
    if (groups == 2) {
      // musrfit's rule: the group whose first bin lies further from its t0
      // sets the start, and the other group's whole range (start and end)
      // is derived from it, end_b = t0_b + end_f − t0_f, whatever end was
      // written for it; then both keep as many whole packs.
      const double tf = *t0[0], tb = *t0[1];
      const std::array<std::pair<int, int>, 2> asked = {*bins[0], *bins[1]};
      auto moved = [&](double t_to, double v, double t_from, const Line& l) {
        std::int32_t k = 0;
        if (!support::trunc_in(t_to + v - t_from, 0, 100000000, &k))
          c.fail(l.number, "data: the range derived from the other group's lies before bin 0");
        return int(k);
      };
      const Line& dl = *b.keys.get("data");
      const double df = std::abs(asked[0].first - tf), db = std::abs(asked[1].first - tb);
      if (df > db) bins[1] = {moved(tb, asked[0].first, tf, dl), moved(tb, asked[0].second, tf, dl)};
      else if (df < db) bins[0] = {moved(tf, asked[1].first, tb, dl), moved(tf, asked[1].second, tb, dl)};
      for (int g = 0; g < 2; ++g)
        if (*bins[std::size_t(g)] != asked[std::size_t(g)])
          t.notes.push_back(s.path + ":" + std::to_string(dl.number) + ": data: " + (g == 0 ? "forward" : "backward") +
                            " range " + std::to_string(asked[std::size_t(g)].first) + " " +
                            std::to_string(asked[std::size_t(g)].second) + " as written, " +
                            std::to_string(bins[std::size_t(g)]->first) + " " + std::to_string(bins[std::size_t(g)]->second) +
                            " used: musrfit derives it from the " + (g == 0 ? "backward" : "forward") +
                            " group's, whose first bin lies further from its t0");
      good = *bins[0];
      const int sf = bins[0]->first, sb = bins[1]->first;
      const int n = std::min(packs_in(sf, bins[0]->second, pack), packs_in(sb, bins[1]->second, pack));
      if (n < 1) c.fail(dl.number, "the data ranges hold no whole pack");
      bins[0] = {sf, sf + n * pack - 1};
      bins[1] = {sb, sb + n * pack - 1};
    } else {
      good = *bins[0];
      const int n = packs_in(bins[0]->first, bins[0]->second, pack);
      if (n < 1) c.fail(b.keys.get("data")->number, "the data range holds no whole pack");
      bins[0] = {bins[0]->first, bins[0]->first + n * pack - 1};
    }
    if (const Line* l = b.keys.get("background")) {
      if (b.fittype == 0 && b.keys.get("backgr.fit")) c.fail(l->number, "background and backgr.fit both given");
      const auto v = numbers(c, *l, 2 * std::size_t(groups), 2 * std::size_t(groups),
                             groups == 2 ? "FIRST LAST of forward, then of backward" : "FIRST LAST");
      for (int g = 0; g < groups; ++g) {
        int a = bin(c, v[std::size_t(2 * g)], *l), e = bin(c, v[std::size_t(2 * g + 1)], *l);
        if (e < a) std::swap(a, e);
        background[std::size_t(g)] = {a, background_end(a, e, dt_us, cycle)};
      }
    }
    // The fit range; fgb/lgb count from the forward data range (as written,
    // or as derived from the backward's), timed from the forward group's t0.
    const Line* fit = b.keys.get("fit");
    const RangeEnd f0 = range_end(c, *fit, fit->words[1], true), f1 = range_end(c, *fit, fit->words[2], false);
    const double first_us = f0.bins ? (good.first + f0.value - *t0[0]) * dt_us : f0.value;
    const double last_us = f1.bins ? (good.second - f1.value - *t0[0]) * dt_us : f1.value;
    if (!(first_us < last_us)) c.fail(fit->number, "fit range: FIRST must be below LAST");
    d.source(s, fit->number);
    d.line("range = [" + num(first_us) + ", " + num(last_us) + "]", fit->number);

    const char* group_key[2] = {b.fittype == 2 ? "forward" : "group", "backward"};
    // An asymmetry's fixed backgrounds: counts per bin, subtracted from each
    // group with the errors left those of the counts (as musrfit does).
    std::array<std::optional<double>, 2> fixed;
    if (const Line* l = b.keys.get("backgr.fix"); l && b.fittype == 2) {
      const auto v = numbers(c, *l, 2, 2, "the forward and the backward background (counts per bin)");
      fixed = {v[0], v[1]};
    }
    for (int g = 0; g < groups; ++g) {
      const Line* hl = b.keys.get(g == 0 ? "forward" : "backward");
      d.source(s, hl->number);
      for (const char* k : {"data", "t0", "background", "backgr.fix"})
        if (const Line* l = b.keys.get(k); l && g == 0 && (b.fittype == 2 || k != std::string("backgr.fix")))
          d.source(s, l->number);
      std::string tbl = std::string(group_key[g]) + " = { histograms = " + toml_string(lists[std::size_t(g)]);
      if (t0[std::size_t(g)]) tbl += ", t0 = " + num(*t0[std::size_t(g)]);
      tbl += ", bins = [" + std::to_string(bins[std::size_t(g)]->first) + ", " + std::to_string(bins[std::size_t(g)]->second) + "]";
      if (fixed[std::size_t(g)]) tbl += ", background = " + num(*fixed[std::size_t(g)]);
      if (background[std::size_t(g)])
        tbl += ", background = [" + std::to_string(background[std::size_t(g)]->first) + ", " +
               std::to_string(background[std::size_t(g)]->second) + "]";
      d.line(tbl + " }", hl->number);
    }
    if (b.fittype == 2) {
      if (const Line* l = b.keys.get("alpha")) {
        const int n = parameter_number(c, *l);
        claim(n, ParameterMap::Kind::reciprocal, 1, *l);
        d.source(s, l->number);
        d.line("alpha = " + toml_string(s.parameters[std::size_t(n - 1)].name) + "   # the toolkit's α, 1/α of the msr",
               l->number);
      } else {
        d.line("alpha = 1.0", r.header.number);
      }
    } else {
      const double factor = scale_n0 ? double(pack) * dt_us * 1e3 : 1.0;
      const Line* l = b.keys.get("norm");
      const int n = parameter_number(c, *l);
      claim(n, factor == 1.0 ? ParameterMap::Kind::same : ParameterMap::Kind::scaled, factor, *l);
      d.source(s, l->number);
      d.line("n0 = " + toml_string(s.parameters[std::size_t(n - 1)].name), l->number);
      if (const Line* bl = b.keys.get("backgr.fit")) {
        const int m = parameter_number(c, *bl);
        claim(m, factor == 1.0 ? ParameterMap::Kind::same : ParameterMap::Kind::scaled, factor, *bl);
        d.source(s, bl->number);
        d.line("nbkg = " + toml_string(s.parameters[std::size_t(m - 1)].name), bl->number);
      } else if (const Line* fl = b.keys.get("backgr.fix")) {
        // A fixed background (per ns, as N0) becomes a fixed parameter of its own.
        const auto v = numbers(c, *fl, 1, 1, "one background value");
        const std::string name = "msr_background_" + std::to_string(i + 1);
        fixed_backgrounds.push_back({name, v[0] * factor, fl->number});
        d.source(s, fl->number);
        d.line("nbkg = " + toml_string(name), fl->number);
      } else {
        d.line("nbkg = \"\"                   # background subtracted from the data", r.header.number);
      }
    }
    if (!c.maps_used.empty()) {
      const Line* m = b.keys.get("map");
      d.source(s, m->number);
      std::string tbl;
      for (int used : c.maps_used) {
        int n = 0;
        to_whole(m->words[std::size_t(used)], 1, 100000, &n);
        tbl += (tbl.empty() ? "" : ", ") + map_name(used) + " = " + toml_string(s.parameters[std::size_t(n - 1)].name);
      }
      d.line("map = { " + tbl + " }", m->number);
    }
    if (const Line* l = b.keys.get("lifetimecorrection")) {
      d.source(s, l->number);
      d.line("# (lifetimecorrection only changes musrfit's plots)", l->number);
    }
    for (std::size_t k = 0; k < d.from.size(); ++k) w.from.push_back(d.from[k]);
    w.text += d.text;
  }

  // Parameters, in the msr's order and units turned into the toolkit's.
  std::set<std::string> used_names;
  {
    // What the model and the blocks use, so that a free parameter nothing
    // uses (musrfit lets it be) is fixed rather than refused.
    std::string all = model;
    for (const auto& [n, m] : special) used_names.insert(m.name);
    for (const auto& b : blocks)
      if (const Line* m = b.keys.get("map"))
        for (int used : c.maps_used) {
          int n = 0;
          if (to_whole(m->words[std::size_t(used)], 1, 100000, &n)) used_names.insert(s.parameters[std::size_t(n - 1)].name);
        }
    std::size_t i = 0;
    while (i < all.size()) {
      if (std::isalpha(static_cast<unsigned char>(all[i])) || all[i] == '_') {
        std::size_t j = i;
        while (j < all.size() && (std::isalnum(static_cast<unsigned char>(all[j])) || all[j] == '_')) ++j;
        used_names.insert(all.substr(i, j - i));
        i = j;
      } else {
        ++i;
      }
    }
  }
  w.line("", 0);
  w.line("[parameters]", s.fitparameter_first);
  for (const auto& p : s.parameters) {
    ParameterMap m{p.name, p.number, ParameterMap::Kind::same, 1};
    if (special.count(p.number)) m = special[p.number];
    double value = p.value, step = std::abs(p.step);
    std::optional<double> lo = p.min, hi = p.max;
    if (m.kind == ParameterMap::Kind::scaled) {
      value *= m.factor;
      step *= m.factor;
      if (lo) *lo *= m.factor;
      if (hi) *hi *= m.factor;
    } else if (m.kind == ParameterMap::Kind::reciprocal) {
      if (!(value > 0)) c.fail(p.line, "α must be above 0");
      step = step / (value * value);
      value = 1 / value;
      const std::optional<double> l0 = lo, h0 = hi;
      lo = h0 && *h0 > 0 ? std::optional<double>(1 / *h0) : std::nullopt;
      hi = l0 && *l0 > 0 ? std::optional<double>(1 / *l0) : std::nullopt;
    }
    t.parameters.push_back(m);
    const bool fixed = p.step == 0 || !used_names.count(p.name) || held_at_fit.count(p.number);
    std::string e = p.name + " = { value = " + num(value);
    if (step > 0) e += ", step = " + num(step);
    if (lo) e += ", min = " + num(*lo);
    if (hi) e += ", max = " + num(*hi);
    if (fixed) e += ", fixed = true";
    e += " }";
    if (m.kind == ParameterMap::Kind::scaled) e += "   # per packed bin: " + num(m.factor) + " × the msr's per-ns value";
    if (m.kind == ParameterMap::Kind::reciprocal) e += "   # 1/α of the msr";
    if (p.step != 0 && !used_names.count(p.name)) e += "   # fixed: nothing uses it";
    else if (p.step != 0 && held_at_fit.count(p.number)) e += "   # fixed: held by COMMANDS FIX";
    w.source(s, p.line);
    w.line(e, p.line);
  }

  for (const auto& fb : fixed_backgrounds) {
    w.source(s, fb.line);
    w.line(fb.name + " = { value = " + num(fb.value) + ", fixed = true }   # backgr.fix, per packed bin", fb.line);
  }

  w.line("", 0);
  w.line("[model]", s.theory.empty() ? 0 : s.theory.front().number);
  for (const Line& l : s.theory) w.source(s, l.number);
  for (const Line& l : s.functions) w.source(s, l.number);
  if (!user_functions.empty()) {
    std::string list;
    for (const auto& f : user_functions) list += (list.empty() ? "" : ", ") + toml_string(f);
    w.line("functions = [" + list + "]   # the userFcn lines' functions", s.theory.empty() ? 0 : s.theory.front().number);
  }
  w.line("asymmetry = " + toml_string(model), s.theory.empty() ? 0 : s.theory.front().number);

  if (options.profile_errors) t.profile_errors = *options.profile_errors;
  w.line("", 0);
  const int command_line = s.commands.empty() ? 0 : s.commands.front().number;
  w.line("[fit]", command_line);
  for (const Line& l : s.commands) w.source(s, l.number);
  w.line(std::string("method = ") + (t.likelihood ? "\"likelihood\"" : "\"chi2\""), command_line);
  w.line(std::string("errors = ") + (t.profile_errors ? "\"profile\"" : "\"covariance\""), command_line);

  // PLOT: the first block's time range (and, for an asymmetry plot, its
  // asymmetry range) and its view packing become the figures' and pages'
  // x_range, y_range and view_pack. musrfit's view_packing counts raw bins
  // per shown point, the toolkit's view_pack fitted points (packs of the
  // first RUN block's packing) per shown point.
  {
    int type = -1;
    int pack = 1;
    if (!blocks.empty())
      if (const Line* l = blocks.front().keys.get("packing")) to_whole(l->words[1], 1, 1000000, &pack);
    for (const Line& l : s.plot) {
      const std::string k = lower(l.words[0]);
      double a = 0, e = 0, y0 = 0, y1 = 0;
      if (k == "plot") {
        if (type >= 0) break;  // the first PLOT block only
        type = 0;
        if (l.words.size() > 1) to_whole(l.words[1], 0, 1000, &type);
      } else if (k == "range" && l.words.size() >= 3 && to_number(l.words[1], &a) && to_number(l.words[2], &e) && a < e) {
        w.source(s, l.number);
        w.line("x_range = [" + num(a) + ", " + num(e) + "]", l.number);
        if (type == 2 && l.words.size() >= 5 && to_number(l.words[3], &y0) && to_number(l.words[4], &y1) && y0 < y1)
          w.line("y_range = [" + num(y0) + ", " + num(y1) + "]", l.number);
      } else if (k == "view_packing" && l.words.size() == 2) {
        int v = 0;
        if (!to_whole(l.words[1], 1, 1000000, &v)) continue;
        const int n = std::max(1, int(std::lround(double(v) / double(pack))));
        w.source(s, l.number);
        w.line("view_pack = " + std::to_string(n) + "   # view_packing " + std::to_string(v) + " bins / packing " +
                   std::to_string(pack),
               l.number);
        if (n * pack != v)
          t.notes.push_back(s.path + ":" + std::to_string(l.number) + ": PLOT: view_packing " + std::to_string(v) +
                            " shown as " + std::to_string(n) + " fitted points of " + std::to_string(pack) + " bins (" +
                            std::to_string(n * pack) + " bins) per shown point");
      }
    }
  }

  // FOURIER and PLOT: what maps onto the toolkit's options.
  for (const Line& l : s.fourier) {
    const std::string k = lower(l.words[0]);
    const std::string v = l.words.size() > 1 ? lower(l.words[1]) : "";
    double x = 0;
    if (k == "units") {
      if (v == "gauss" || v == "tesla") t.fourier.axis = "field";
      else if (v == "mhz" || v == "mc/s") t.fourier.axis = "frequency";
    } else if (k == "apodization") {
      if (v == "none" || v == "weak" || v == "medium" || v == "strong") t.fourier.apodisation = v;
    } else if (k == "plot") {
      if (v == "power") t.fourier.part = "power";
      else if (v == "real") t.fourier.part = "real";
      else if (v == "imag") t.fourier.part = "imaginary";
    } else if (k == "range" && l.words.size() >= 3) {
      double y = 0;
      if (to_number(l.words[1], &x) && to_number(l.words[2], &y)) t.fourier.from = x, t.fourier.to = y;
      // Tesla ranges in G, the toolkit's field axis.
      const bool tesla = std::any_of(s.fourier.begin(), s.fourier.end(), [](const Line& u) {
        return u.words.size() > 1 && lower(u.words[0]) == "units" && lower(u.words[1]) == "tesla";
      });
      if (tesla && t.fourier.from) *t.fourier.from *= 1e4, *t.fourier.to *= 1e4;
    } else if (k == "phase" && to_number(l.words.size() > 1 ? l.words[1] : "", &x)) {
      t.fourier.phase_deg = x;
    } else if (k == "phase" && l.words.size() > 1 && lower(l.words[1]).rfind("par", 0) == 0) {
      int n = 0;
      if (to_whole(l.words[1].substr(3), 1, int(s.parameters.size()), &n)) t.fourier.phase_deg = s.parameters[std::size_t(n - 1)].value;
    } else if (k == "fourier_power" && l.words.size() > 1) {
      int n = 0;
      if (to_whole(l.words[1], 1, 30, &n)) t.fourier.padding_power = n;
    }
  }
  for (const Line& l : s.plot)
    if (lower(l.words[0]) == "range" && l.words.size() >= 3) {
      double a = 0, e = 0;
      if (to_number(l.words[1], &a) && to_number(l.words[2], &e) && a < e) {
        t.plot_range_us = {a, e};
        break;
      }
    }

  // The notes stay with the translation kept beside the results.
  if (!t.notes.empty()) {
    w.line("", 0);
    for (const auto& note : t.notes) w.line("# note: " + note, 0);
  }
  t.toml = w.text;
  t.msr_line = w.from;
  return t;
}

int msr_line_of(const Translation& t, int toml_line) {
  for (int k = std::min(toml_line, int(t.msr_line.size())); k >= 1; --k)
    if (t.msr_line[std::size_t(k - 1)] > 0) return t.msr_line[std::size_t(k - 1)];
  return 0;
}

std::string map_message(const Translation& t, const std::string& toml_path, const std::string& msr_path,
                        const std::string& message) {
  const std::string head = toml_path + ":";
  if (message.rfind(head, 0) != 0) return message;
  std::size_t i = head.size(), j = i;
  while (j < message.size() && std::isdigit(static_cast<unsigned char>(message[j]))) ++j;
  int line = 0;
  if (j > i && j < message.size() && message[j] == ':' && to_whole(message.substr(i, j - i), 1, 100000000, &line)) {
    const int m = msr_line_of(t, line);
    return msr_path + (m > 0 ? ":" + std::to_string(m) : std::string()) + message.substr(j);
  }
  return msr_path + message.substr(head.size() - 1);
}

}  // namespace analysis::msr
