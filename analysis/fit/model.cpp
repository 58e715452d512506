#include "analysis/fit/model.h"

#include <muParser.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <numbers>
#include <set>

#include "analysis/userfn/userfn.h"
#include "relax/catalogue.h"
#include "runtime/loader.h"
#include "runtime/plugin_call.h"
#include "spins/term.h"

namespace analysis::fit {

namespace {

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The functions muparser knows by itself; any other name followed by "(" must
// be a plug-in.
const std::set<std::string> kArithmeticFunctions = {
    "sin",  "cos",  "tan",  "asin", "acos", "atan",  "sinh", "cosh", "tanh", "asinh", "acosh", "atanh",
    "log2", "log10", "log", "ln",   "exp",  "sqrt",  "sign", "rint", "abs",  "min",   "max",   "sum", "avg"};

// Splits at the characters in `seps` that stand outside every bracket. With
// `signs`, '+' and '-' split only where they are binary (not after another
// operator, at the start, or inside a number's exponent), and each piece
// keeps the separator before it.
std::vector<std::string> split_top(const std::string& s, const std::string& seps, bool signs) {
  std::vector<std::string> parts;
  std::string cur;
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth < 0) throw ModelError("unbalanced \")\" in \"" + s + "\"");
    bool split = depth == 0 && seps.find(c) != std::string::npos;
    if (split && signs) {
      const std::string before = trim(cur);
      // "1e-3": the sign belongs to a number's exponent.
      std::size_t start = before.size();
      while (start > 0 && (is_name_char(before[start - 1]) || before[start - 1] == '.')) --start;
      const bool exponent = start < before.size() && (before.back() == 'e' || before.back() == 'E') &&
                            (std::isdigit(static_cast<unsigned char>(before[start])) || before[start] == '.');
      split = !before.empty() && std::string("+-*/^(,").find(before.back()) == std::string::npos && !exponent;
    }
    if (split) {
      parts.push_back(cur);
      cur = signs ? std::string(1, c) : std::string();
    } else {
      cur += c;
    }
  }
  if (depth != 0) throw ModelError("unbalanced \"(\" in \"" + s + "\"");
  parts.push_back(cur);
  return parts;
}

// Every name directly followed by "(" in `s`.
std::vector<std::string> called_names(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    if (is_name_char(s[i]) && !std::isdigit(static_cast<unsigned char>(s[i]))) {
      std::size_t j = i;
      while (j < s.size() && is_name_char(s[j])) ++j;
      std::size_t k = j;
      while (k < s.size() && s[k] == ' ') ++k;
      if (k < s.size() && s[k] == '(') out.push_back(s.substr(i, j - i));
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

struct Model::Impl {
  struct Factor {
    const kelvra::PluginCall* plugin = nullptr;  // null: a scalar expression
    std::vector<std::unique_ptr<mu::Parser>> args;
    std::unique_ptr<mu::Parser> shift;  // "@(EXPR)": the plug-in is evaluated at t − EXPR (µs)
    bool timed = false;  // a scalar expression of the time t, evaluated at every time of the grid
    const userfn::Function* user = nullptr;  // a user's function of time (userfn.h), called over the grid
    mutable std::vector<double> Pd;          // its arguments, in double
    mutable std::vector<float> P;
    mutable double shift_us = 0;
    // spins("FILE", ...): a spin system's P(t) in double (spins/term.h).
    std::unique_ptr<spins::Term> spin;
    mutable std::vector<double> spin_values;
  };
  struct Term {
    double sign = 1;
    std::vector<Factor> factors;
  };

  std::string text;
  bool private_instances = false;
  std::vector<Term> terms;
  std::vector<std::string> names;
  std::deque<double> slots;  // one per name; muparser keeps pointers into it
  std::map<std::string, std::unique_ptr<kelvra::PluginCall>> plugins;
  std::map<std::string, std::string> units;
  std::vector<double> term_value;  // evaluate()'s work space (a model serves one thread)
  std::vector<float> times_f, shifted_f, curve_f;  // the grid as handed to plug-ins, a factor's values
  std::vector<double> timed_value;                  // a factor of t over the grid
  double time_us = 0;  // the time t (µs) as an expression sees it

  // Notes the unit of an argument that is a bare name, gamma_mu*name (a
  // field, G) or _pi/180*name (an angle in degrees, as musrfit set-ups give
  // phases).
  void note_unit(std::string arg, const catalogue::Plugin& p, std::size_t position) {
    if (position >= p.parameters.size()) return;
    std::string unit(p.parameters[position].unit);
    if (unit == "data" || unit == "1") unit.clear();
    arg.erase(std::remove(arg.begin(), arg.end(), ' '), arg.end());
    const struct {
      const char* form;
      bool front;
      const char *from, *to;
    } scaled[] = {{"gamma_mu*", true, "rad/µs", "G"},
                  {"*gamma_mu", false, "rad/µs", "G"},
                  {"_pi/180*", true, "rad", "°"},
                  {"*_pi/180", false, "rad", "°"}};
    for (const auto& sc : scaled) {
      const std::string f = sc.form;
      const bool front = sc.front;
      if (unit == sc.from && arg.size() > f.size() &&
          (front ? arg.compare(0, f.size(), f) == 0 : arg.compare(arg.size() - f.size(), f.size(), f) == 0)) {
        arg = front ? arg.substr(f.size()) : arg.substr(0, arg.size() - f.size());
        unit = sc.to;
        break;
      }
    }
    if (!arg.empty() && std::all_of(arg.begin(), arg.end(), is_name_char) && !units.count(arg)) units[arg] = unit;
  }

  static double* make_variable(const char* name, void* self) {
    auto* impl = static_cast<Impl*>(self);
    for (std::size_t k = 0; k < impl->names.size(); ++k)
      if (impl->names[k] == name) return &impl->slots[k];
    impl->names.emplace_back(name);
    impl->slots.push_back(0.0);
    return &impl->slots.back();
  }

  std::unique_ptr<mu::Parser> expression(const std::string& expr) {
    // muparser would take "base=2" as an assignment to a parameter.
    for (std::size_t i = 0; i < expr.size(); ++i)
      if (expr[i] == '=' && (i == 0 || std::string("<>!=").find(expr[i - 1]) == std::string::npos) &&
          (i + 1 == expr.size() || expr[i + 1] != '='))
        throw ModelError("\"" + trim(expr) + "\" assigns with \"=\": an argument is an expression of parameters");
    auto p = std::make_unique<mu::Parser>();
    try {
      p->DefineConst("gamma_mu", kGammaMu);
      // π as physicists write it (muparser's own is _pi).
      p->DefineConst("pi", std::numbers::pi);
      p->DefineVar("t", &time_us);  // the time in µs, for a factor written as an expression of it
      p->SetVarFactory(&Impl::make_variable, this);
      p->SetExpr(expr);
      p->Eval();  // parses, and creates a slot for every name it meets
    } catch (const mu::Parser::exception_type& e) {
      throw ModelError("cannot read \"" + trim(expr) + "\": " + e.GetMsg());
    }
    return p;
  }

  const kelvra::PluginCall* load(const std::string& name) {
    auto& slot = plugins[name];
    if (!slot) {
      try {
        slot = private_instances ? std::make_unique<kelvra::PluginCall>(name, kelvra::PrivateInstance{})
                                 : std::make_unique<kelvra::PluginCall>(name);
      } catch (const kelvra::ModuleError& e) {
        throw ModelError("plug-in " + name + " cannot be loaded: " + e.what());
      } catch (const std::exception& e) {
        // Found and a plug-in, but the system would not load it (no room for
        // a thread's private copy, a file-size limit): a failed run, not a
        // mistake in the model.
        throw ModelError("plug-in " + name + " cannot be loaded: " + e.what(), support::ErrorKind::internal);
      }
    }
    return slot.get();
  }

  // A layout given by constants (the multi-dataset plug-in's counts) is
  // checked once here; any variable list entries are taken as 0, the entry
  // that asks for the fewest values, so a refusal here holds for every
  // value they may take. A layout that depends on parameters is checked at
  // every evaluation instead.
  void check_layout(const Factor& f, const std::string& s) const {
    if (!f.plugin->facts().variable || f.args.size() < 3) return;
    for (std::size_t a = 0; a < 3; ++a)
      if (!f.args[a]->GetUsedVar().empty()) return;
    std::vector<float> P(f.args.size());
    for (std::size_t a = 0; a < f.args.size(); ++a)
      P[a] = f.args[a]->GetUsedVar().empty() ? static_cast<float>(f.args[a]->Eval()) : 0.0f;
    try {
      kelvra::checked_read_count(f.plugin->facts(), P);
    } catch (const kelvra::ParameterError& e) {
      throw ModelError(std::string(e.what()) + " in \"" + s + "\"");
    }
  }

  // spins("FILE", e1, e2, ...): the spin system of the file (read from
  // the current folder), its parameters the expressions e1, e2, ... in the
  // order of the file's `parameters`; the factor is its P(t), in double.
  Factor spin_factor(const std::string& s, std::size_t open) {
    static_assert(spins::kGammaMu == kGammaMu, "one muon gyromagnetic ratio");
    std::size_t close = open;
    for (int depth = 0; close < s.size(); ++close) {
      if (s[close] == '(') ++depth;
      if (s[close] == ')' && --depth == 0) break;
    }
    if (close + 1 != s.size())
      throw ModelError("spins(\"FILE\", ...) must be a whole factor (no time shift), in \"" + s + "\"");
    const std::string inner = s.substr(open + 1, s.size() - open - 2);
    const std::string first = trim(inner.substr(0, inner.find(',')));
    if (first.size() < 2 || first.front() != '"' || first.back() != '"' || first.find('"', 1) != first.size() - 1)
      throw ModelError("spins takes the system file in quotes first, spins(\"FILE\", ...), in \"" + s + "\"");
    const auto comma = inner.find(',');
    const auto args = comma == std::string::npos ? std::vector<std::string>{} : split_top(inner.substr(comma + 1), ",", false);
    Factor f;
    try {
      f.spin = std::make_unique<spins::Term>(first.substr(1, first.size() - 2));
    } catch (const std::exception& e) {
      throw ModelError(std::string("spins: ") + e.what());
    }
    if (args.size() != f.spin->parameters().size())
      throw ModelError("spins " + first + " takes " + std::to_string(f.spin->parameters().size()) + " arguments, " +
                       std::to_string(args.size()) + " given in \"" + s + "\"");
    for (const auto& a : args) f.args.push_back(expression(a));
    f.spin_values.assign(args.size(), 0.0);
    return f;
  }

  // A spin system's factor over the grid, in double, into term_value (the
  // first factor of the product: times `scale`). A system its values make
  // impossible (a zero distance) gives not-a-number, as an undefined
  // plug-in layout does. A time shift does not apply to it.
  std::vector<double> spin_curve;
  void spin_product(const Factor& f, const double* t_us, std::size_t n, bool first, double scale) {
    spin_curve.resize(n);
    try {
      f.spin->evaluate(f.spin_values.data(), t_us, n, spin_curve.data());
    } catch (const spins::SystemError&) {
      std::fill(spin_curve.begin(), spin_curve.end(), std::numeric_limits<double>::quiet_NaN());
    }
    if (first) {
      for (std::size_t i = 0; i < n; ++i) term_value[i] = scale * spin_curve[i];
    } else {
      for (std::size_t i = 0; i < n; ++i) term_value[i] *= spin_curve[i];
    }
  }

  Factor factor(const std::string& raw) {
    const std::string s = trim(raw);
    if (s.empty()) throw ModelError("an empty factor in \"" + text + "\"");
    Factor f;
    std::size_t j = 0;
    while (j < s.size() && is_name_char(s[j])) ++j;
    const std::string head = s.substr(0, j);
    std::size_t open = j;
    while (open < s.size() && s[open] == ' ') ++open;
    if (head == "spins" && open < s.size() && s[open] == '(') return spin_factor(s, open);
    const catalogue::Plugin* entry = head.empty() ? nullptr : catalogue::find(head);
    if (const userfn::Function* user = entry || head.empty() ? nullptr : userfn::find(head);
        user && open < s.size() && s[open] == '(' && s.back() == ')') {
      // A user function: its call spans the whole factor, its arguments are
      // worked out once per parameter set, in double.
      int depth = 0;
      std::size_t close = open;
      for (; close < s.size(); ++close) {
        if (s[close] == '(') ++depth;
        if (s[close] == ')' && --depth == 0) break;
      }
      if (close != s.size() - 1)
        throw ModelError("a user function's call is a whole factor, with no time shift, in \"" + s + "\"");
      const std::string inner = s.substr(open + 1, close - open - 1);
      const auto args = trim(inner).empty() ? std::vector<std::string>{} : split_top(inner, ",", false);
      if (int(args.size()) != user->parameters)
        throw ModelError(head + " (the user function of " + user->file + ") takes " + std::to_string(user->parameters) +
                         " arguments, " + std::to_string(args.size()) + " given in \"" + s + "\"");
      for (std::size_t k = 0; k < args.size(); ++k) {
        f.args.push_back(expression(args[k]));
        if (uses_time(*f.args.back()))
          throw ModelError("a user function's argument cannot depend on the time t, in \"" + s + "\"");
      }
      f.user = user;
      f.Pd.assign(args.size(), 0.0);
      return f;
    }
    if (entry && open < s.size() && s[open] == '(' && s.back() == ')') {
      // The call must span the whole factor: "name(...)" and nothing after.
      int depth = 0;
      std::size_t close = open;
      for (; close < s.size(); ++close) {
        if (s[close] == '(') ++depth;
        if (s[close] == ')' && --depth == 0) break;
      }
      // A time shift may follow the call: "name(...)@(EXPR)".
      std::string shift;
      bool whole = close == s.size() - 1;
      if (!whole && close < s.size()) {
        const std::string rest = trim(s.substr(close + 1));
        if (!rest.empty() && rest[0] == '@') {
          const std::string arg = trim(rest.substr(1));
          if (arg.size() < 2 || arg.front() != '(' || arg.back() != ')' ||
              [&] {
                int depth = 0;
                for (std::size_t i = 0; i + 1 < arg.size(); ++i) {
                  depth += arg[i] == '(' ? 1 : arg[i] == ')' ? -1 : 0;
                  if (depth == 0) return true;  // the first bracket closes before the end
                }
                return false;
              }() ||
              split_top(arg.substr(1, arg.size() - 2), ",", false).size() != 1)
            throw ModelError("a time shift is written @(EXPR) right after a plug-in call, in \"" + s + "\"");
          shift = arg.substr(1, arg.size() - 2);
          if (trim(shift).empty()) throw ModelError("an empty time shift @() in \"" + s + "\"");
          whole = true;
        }
      }
      if (whole) {
        const std::string inner = s.substr(open + 1, close - open - 1);
        const auto args = trim(inner).empty() ? std::vector<std::string>{} : split_top(inner, ",", false);
        const int n = int(args.size());
        if (entry->variable ? n < entry->count() : n != entry->count())
          throw ModelError(head + " takes " + (entry->variable ? "at least " : "") + std::to_string(entry->count()) +
                           " arguments, " + std::to_string(n) + " given in \"" + s + "\"");
        for (std::size_t k = 0; k < args.size(); ++k) {
          f.args.push_back(expression(args[k]));
          if (uses_time(*f.args.back()))
            throw ModelError("a plug-in's argument cannot depend on the time t, in \"" + s +
                             "\" (write the time dependence as a factor of its own)");
          note_unit(args[k], *entry, k);
        }
        if (!shift.empty()) {
          f.shift = expression(shift);
          if (uses_time(*f.shift)) throw ModelError("a time shift cannot depend on the time t, in \"" + s + "\"");
          const std::string bare = trim(shift);
          if (std::all_of(bare.begin(), bare.end(), is_name_char) && !units.count(bare)) units[bare] = "µs";
        }
        f.plugin = load(head);
        f.P.assign(args.size(), 0.0f);
        check_layout(f, s);
        return f;
      }
    }
    if (s.find('@') != std::string::npos)
      throw ModelError("a time shift is written @(EXPR) right after a plug-in call, in \"" + s + "\"");
    for (const auto& name : called_names(s)) {
      if (catalogue::find(name))
        throw ModelError("plug-in " + name + " must be a whole factor of a product, in \"" + s + "\"");
      if (!kArithmeticFunctions.count(name))
        throw ModelError("unknown plug-in " + name + " in \"" + s + "\" (kelvra list shows the plug-ins)");
    }
    f.args.push_back(expression(s));
    f.timed = uses_time(*f.args.back());
    return f;
  }

  static bool uses_time(const mu::Parser& p) { return p.GetUsedVar().count("t") > 0; }
};

Model::Model(const std::string& text) : Model(text, Instances::shared) {}

Model::Model(const std::string& text, Instances instances) : impl_(std::make_unique<Impl>()) {
  impl_->text = text;
  impl_->private_instances = instances == Instances::private_;
  if (trim(text).empty()) throw ModelError("the model is empty");
  for (const auto& piece : split_top(text, "+-", true)) {
    Impl::Term term;
    std::string body = trim(piece);
    while (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      if (body[0] == '-') term.sign = -term.sign;
      body = trim(body.substr(1));
    }
    for (const auto& f : split_top(body, "*", false)) term.factors.push_back(impl_->factor(f));
    impl_->terms.push_back(std::move(term));
  }
}

Model::~Model() = default;

const std::vector<std::string>& Model::parameters() const { return impl_->names; }
const std::string& Model::text() const { return impl_->text; }

std::string Model::unit(const std::string& parameter) const {
  const auto it = impl_->units.find(parameter);
  return it == impl_->units.end() ? std::string() : it->second;
}

// One plug-in over the whole time grid, at the times as handed over in
// single precision (`t`: the grid, or the grid shifted in double and rounded
// once), into `out`. A plug-in with a model curve in the catalogue computes
// the grid in one vectorised call (only for this build's own libraries:
// PluginCall::model_entry): the curve entries of the toolkit's closed forms,
// bit for bit their exported entries' points, and for the closed forms of
// the original nineteen their formula in double rounded once (within 1 ulp
// of float of the exact formula, catalogue::Plugin::model); the others (the
// field, dynamic and multi-dataset functions of the nineteen, the plug-ins
// with tables) are called point by point through their exported entry.
static void plugin_curve(const kelvra::PluginCall& plugin, const float* P, const float* t, std::size_t n,
                         float* out) {
  if (const catalogue::Curve curve = plugin.model_entry()) {
    curve(P, t, out, std::int64_t(n));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = plugin.entry(P, t + i);
}

void Model::evaluate(const double* values, const double* t_us, std::size_t n, double* out) const {
  for (std::size_t k = 0; k < impl_->names.size(); ++k) impl_->slots[k] = values[k];
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.0;
  std::vector<double>& term_value = impl_->term_value;
  term_value.resize(n);
  // The times rounded to single precision once per evaluation, for every
  // factor that is not shifted.
  std::vector<float>& times_f = impl_->times_f;
  times_f.resize(n);
  for (std::size_t i = 0; i < n; ++i) times_f[i] = static_cast<float>(t_us[i]);
  std::vector<float>& factor_value = impl_->curve_f;
  factor_value.resize(n);
  for (const auto& term : impl_->terms) {
    double scale = term.sign;
    for (auto& f : term.factors) {
      if (f.spin) {
        for (std::size_t a = 0; a < f.args.size(); ++a) f.spin_values[a] = f.args[a]->Eval();
      } else if (f.plugin) {
        for (std::size_t a = 0; a < f.args.size(); ++a) f.P[a] = static_cast<float>(f.args[a]->Eval());
        // A layout that asks for more values than the model passes: undefined
        // here, and the plug-in is not called.
        if (!kelvra::reads_within(f.plugin->facts(), f.P)) {
          std::fill(out, out + n, std::numeric_limits<double>::quiet_NaN());
          return;
        }
        f.shift_us = f.shift ? f.shift->Eval() : 0.0;
      } else if (f.user) {
        for (std::size_t a = 0; a < f.args.size(); ++a) f.Pd[a] = f.args[a]->Eval();
      } else if (!f.timed) {
        scale *= f.args[0]->Eval();
      }
    }
    // v = scale · f₁(t) · f₂(t) · …, multiplied in the order of the text
    // (the first product, scale · f₁, formed as the factor arrives).
    bool first = true;
    for (const auto& f : term.factors) {
      if (f.spin) {
        impl_->spin_product(f, t_us, n, first, scale);
        first = false;
        continue;
      }
      if (f.timed || f.user) {
        // An expression of t, or a user's function, in double at each time of the grid.
        std::vector<double>& v = impl_->timed_value;
        v.resize(n);
        if (f.user) {
          f.user->entry(f.Pd.data(), t_us, v.data(), long(n));
        } else {
          for (std::size_t i = 0; i < n; ++i) {
            impl_->time_us = t_us[i];
            v[i] = f.args[0]->Eval();
          }
        }
        if (first) {
          for (std::size_t i = 0; i < n; ++i) term_value[i] = scale * v[i];
        } else {
          for (std::size_t i = 0; i < n; ++i) term_value[i] *= v[i];
        }
        first = false;
        continue;
      }
      if (!f.plugin) continue;
      const float* t = times_f.data();
      if (f.shift) {
        // Each time shifted in double and rounded once, as it is handed over.
        std::vector<float>& shifted = impl_->shifted_f;
        shifted.resize(n);
        for (std::size_t i = 0; i < n; ++i) shifted[i] = static_cast<float>(t_us[i] - f.shift_us);
        t = shifted.data();
      }
      plugin_curve(*f.plugin, f.P.data(), t, n, factor_value.data());
      if (first) {
        for (std::size_t i = 0; i < n; ++i) term_value[i] = scale * double(factor_value[i]);
      } else {
        for (std::size_t i = 0; i < n; ++i) term_value[i] *= double(factor_value[i]);
      }
      first = false;
    }
    if (first) std::fill(term_value.begin(), term_value.end(), scale);
    for (std::size_t i = 0; i < n; ++i) out[i] += term_value[i];
  }
}

}  // namespace analysis::fit
