/*
 * Reads a spin system from TOML in two stages. parse checks the structure once, keeps plain
 * settings in a System and turns each number that may vary into an Expr, a constant or a compiled
 * muParser expression. instantiate then writes one set of parameter values into the slots the
 * parsers are bound to, evaluates the expressions and fills a copy of that System. The slots
 * belong to the file and are overwritten by each call, so two calls on one SystemFile must not
 * overlap. Errors of the text are FileErrors with a line; errors of the values are SystemErrors.
 */
#include "spins/system_file.h"

#include <muParser.h>

#include <toml++/toml.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

namespace spins {

FileError::FileError(const std::string& file, int line, const std::string& key, const std::string& what)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + key + ": " + what) {}

namespace {

// Counts the [[spin]] blocks, without the muon; the dimension is limited separately in parse.
constexpr int kMaxSpins = 16;
constexpr int kMaxCouplings = 256;

// A number of the file: a constant, or an expression of the parameters.
struct Expr {
  // A default Expr is the constant 0, which is what an omitted relaxation, phase or collision rate
  // evaluates to.
  double value = 0;
  int parser = -1;  // index into Impl::parsers, -1: the constant `value`
  // The key as written in the file, such as "spin[1].position[2]", so that eval can name the
  // number that failed.
  std::string key;
};

using Vec3E = std::array<Expr, 3>;
using Mat3E = std::array<Vec3E, 3>;

// A spin as parsed: fixed holds what no parameter can change, the other members what instantiate
// evaluates and copies into a Spin.
struct SpinT {
  Spin fixed;
  bool has_position = false, has_efg = false;
  Vec3E position;
  Mat3E efg;
  Expr relaxation;
};

// A coupling as parsed. A and tensor may both be given; instantiate adds them into one tensor.
struct CouplingT {
  int i = 0, j = 1;
  Expr A;
  bool has_tensor = false;
  Mat3E tensor;
};

}  // namespace

struct SystemFile::Impl {
  std::string path;
  std::vector<std::string> names;
  std::vector<double> values;
  // Current parameter values, one per name. The parsers hold pointers to these elements, so the
  // vector must not be resized once an expression has been read. It is mutable because the const
  // instantiate writes the values here.
  mutable std::vector<double> slots;
  // Owned here and referred to by index from Expr, so an Expr can be copied freely without copying
  // a parser.
  std::vector<std::unique_ptr<mu::Parser>> parsers;
  std::vector<SpinT> spins;
  std::vector<CouplingT> couplings;
  System fixed;  // everything that is not an expression
  Expr field, temperature, collision_rate, phase;
  bool has_temperature = false;
  Vec3E field_direction, polarisation, measure;

  [[noreturn]] void fail(const toml::node& n, const std::string& key, const std::string& what) const {
    throw FileError(path, int(n.source().begin.line), key, what);
  }
  [[noreturn]] void fail(int line, const std::string& key, const std::string& what) const {
    throw FileError(path, line, key, what);
  }

  // Rejects keys outside the list, so that a misspelt key is an error at its line and not a
  // silently used default.
  void only(const toml::table& t, const std::string& where, std::initializer_list<const char*> keys) const {
    for (auto&& [k, v] : t) {
      bool known = false;
      for (const char* key : keys) known = known || k.str() == key;
      if (!known) {
        std::string list;
        for (const char* key : keys) list += (list.empty() ? "" : ", ") + std::string(key);
        fail(v, where.empty() ? std::string(k.str()) : where + "." + std::string(k.str()), "unknown key (known: " + list + ")");
      }
    }
  }

  // Reads a constant or compiles an expression. The names and slots must be complete before the
  // first call, because every parameter is bound here by address.
  Expr number(const toml::node& n, const std::string& key) {
    Expr e;
    e.key = key;
    if (auto v = n.value<double>()) {
      // TOML has literals for inf and nan, so a number that parses may still be unusable.
      if (!std::isfinite(*v)) fail(n, key, "a finite number");
      e.value = *v;
      return e;
    }
    if (!n.is_string()) fail(n, key, "a number or an expression of the parameters (a string)");
    const std::string text = *n.value<std::string>();
    auto p = std::make_unique<mu::Parser>();
    try {
      p->DefineConst("pi", 3.141592653589793238);
      for (std::size_t k = 0; k < names.size(); ++k) p->DefineVar(names[k], &slots[k]);
      p->SetExpr(text);
      // muParser compiles lazily, so this evaluation brings out syntax errors and unknown names
      // while the line is known. The result is discarded: the slots may still be 0 here, where an
      // expression such as 1/r has no finite value although it is fine later.
      p->Eval();
    } catch (const mu::Parser::exception_type& x) {
      fail(n, key, "cannot read \"" + text + "\": " + x.GetMsg());
    }
    // The index is taken before the push, so it is the position the parser is about to occupy.
    e.parser = int(parsers.size());
    parsers.push_back(std::move(p));
    return e;
  }

  Vec3E vector(const toml::node& n, const std::string& key) {
    const toml::array* a = n.as_array();
    if (!a || a->size() != 3) fail(n, key, "three numbers [x, y, z]");
    Vec3E v;
    for (std::size_t k = 0; k < 3; ++k) v[k] = number(*a->get(k), key + "[" + std::to_string(k) + "]");
    return v;
  }

  // Each row goes through vector, which adds its own index to the key: row 0, column 2 of the
  // first block's gradient is reported as "spin[1].efg[0][2]".
  Mat3E matrix(const toml::node& n, const std::string& key) {
    const toml::array* a = n.as_array();
    if (!a || a->size() != 3) fail(n, key, "three rows of three numbers");
    Mat3E m;
    for (std::size_t k = 0; k < 3; ++k) m[k] = vector(*a->get(k), key + "[" + std::to_string(k) + "]");
    return m;
  }

  // The parser reads the slots as they stand, so they must be filled first. The finiteness test
  // catches results such as a division by a parameter that is 0.
  double eval(const Expr& e) const {
    const double v = e.parser < 0 ? e.value : parsers[std::size_t(e.parser)]->Eval();
    if (!std::isfinite(v)) throw SystemError(path + ": " + e.key + " is not finite at these parameter values");
    return v;
  }
  Vec3 eval(const Vec3E& v) const { return {eval(v[0]), eval(v[1]), eval(v[2])}; }
  Mat3 eval(const Mat3E& m) const { return {eval(m[0]), eval(m[1]), eval(m[2])}; }

  // Fills one spin, with a shorter list of keys for the muon, whose multiplicity and γ the caller
  // has already set. For the others the isotope is read first and the explicit keys after it, so
  // that spin, gamma, quadrupole or electron replace the table's value.
  void spin_block(const toml::table& t, const std::string& where, SpinT& s, bool muon) {
    if (muon) {
      only(t, where, {"position", "relaxation"});
    } else {
      only(t, where, {"isotope", "spin", "gamma", "quadrupole", "electron", "position", "efg", "relaxation"});
      if (const auto* iso = t.get("isotope")) {
        if (!iso->is_string()) fail(*iso, where + ".isotope", "a name (\"F19\", \"e\")");
        const Isotope* found = find_isotope(*iso->value<std::string>());
        if (!found) fail(*iso, where + ".isotope", "unknown (known: " + isotope_names() + ")");
        // Compares the name found in the table, not the text of the file, so another spelling of
        // the muon is refused too.
        if (std::string(found->name) == "mu") fail(*iso, where + ".isotope", "the muon is spin 0, not a [[spin]] block");
        s.fixed = spin_of(found->name);
      } else {
        // Without an isotope there is no source for the multiplicity and γ, so both keys are
        // required; the quadrupole moment and the electron flag may be left out.
        if (!t.get("spin") || !t.get("gamma"))
          fail(t, where, "needs isotope = \"NAME\", or spin = I and gamma = γ/2π in MHz/G");
        s.fixed.label = where;
      }
      if (const auto* sp = t.get("spin")) {
        const auto v = sp->value<double>();
        // Works with 2I, which must be a whole number from 1 to 19: I = 1.5 gives 3 and
        // multiplicity 4, I = 1.3 gives 2.6 and is refused. A value that is not a number becomes
        // -1 and fails the same test.
        const double twice = v ? 2 * *v : -1;
        if (!v || !(twice >= 1 && twice <= 19) || twice != std::floor(twice))
          fail(*sp, where + ".spin", "a spin I of ½, 1, … 19/2");
        s.fixed.multiplicity = int(twice) + 1;
      }
      if (const auto* g = t.get("gamma")) {
        const auto v = g->value<double>();
        if (!v || !std::isfinite(*v)) fail(*g, where + ".gamma", "γ/2π in MHz/G, a number");
        // The file gives γ/2π in MHz/G and the engine takes rad µs⁻¹ G⁻¹: 0.013553882 becomes
        // about 0.08516. The sign is kept.
        s.fixed.gamma = 6.283185307179586476925 * *v;
      }
      if (const auto* q = t.get("quadrupole")) {
        const auto v = q->value<double>();
        if (!v || !std::isfinite(*v)) fail(*q, where + ".quadrupole", "Q in barn, a number");
        s.fixed.quadrupole = *v;
      }
      if (const auto* e = t.get("electron")) {
        if (!e->is_boolean()) fail(*e, where + ".electron", "true or false");
        s.fixed.electron = *e->value<bool>();
      }
      if (const auto* efg = t.get("efg")) {
        s.has_efg = true;
        s.efg = matrix(*efg, where + ".efg");
        // Has to come after isotope and spin, which settle the multiplicity; below 3 the spin is
        // ½.
        if (s.fixed.multiplicity < 3) fail(*efg, where + ".efg", "a spin ½ has no quadrupole coupling");
      }
    }
    if (const auto* p = t.get("position")) {
      s.has_position = true;
      s.position = vector(*p, where + ".position");
    }
    if (const auto* r = t.get("relaxation")) s.relaxation = number(*r, where + ".relaxation");
  }
};

// The special members are defined here because unique_ptr needs the complete Impl to destroy it.
// Moving a SystemFile hands over the pointer and leaves the Impl where it is, so the parsers'
// addresses into slots stay valid.
SystemFile::SystemFile() : impl_(std::make_unique<Impl>()) {}
SystemFile::SystemFile(SystemFile&&) noexcept = default;
SystemFile& SystemFile::operator=(SystemFile&&) noexcept = default;
SystemFile::~SystemFile() = default;

const std::string& SystemFile::path() const { return impl_->path; }
const std::vector<std::string>& SystemFile::parameters() const { return impl_->names; }
const std::vector<double>& SystemFile::values() const { return impl_->values; }

SystemFile SystemFile::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(path, 0, "file", "cannot be read");
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  // The size is tested before anything is read into memory; tellg gives -1 on failure, which the
  // first condition catches.
  if (size < 0 || std::size_t(size) > kMaxSystemFileBytes)
    throw FileError(path, 1, "file", "larger than 1 MiB; a spin system is a page of keys");
  in.seekg(0);
  std::string text(std::istreambuf_iterator<char>(in), {});
  return parse(text, path);
}

// The order of the steps matters: parameters before any number, experiment before field and phase,
// powder before the directions, and spins before the couplings that index them.
SystemFile SystemFile::parse(const std::string& text, const std::string& path) {
  // Repeated from read because text can also be passed here directly.
  if (text.size() > kMaxSystemFileBytes) throw FileError(path, 1, "file", "larger than 1 MiB");
  SystemFile f;
  Impl& m = *f.impl_;
  m.path = path;
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    throw FileError(path, int(e.source().begin.line), "syntax", std::string(e.description()));
  }
  m.only(root, "", {"parameters", "values", "experiment", "field", "powder", "orientations", "accuracy", "dipolar",
                    "temperature", "field_direction", "polarisation", "measure", "threads", "muon", "spin", "coupling",
                    "collision_rate", "phase"});
  if (const auto* p = root.get("parameters")) {
    const toml::array* a = p->as_array();
    if (!a) m.fail(*p, "parameters", "a list of names [\"r\", \"theta\"]");
    std::set<std::string> seen;
    for (std::size_t k = 0; k < a->size(); ++k) {
      const auto name = a->get(k)->value<std::string>();
      // Names must be identifiers, since they become muParser variables. The cast to unsigned char
      // is needed because isalpha is undefined for negative char values.
      bool ok = name && !name->empty() && (std::isalpha(static_cast<unsigned char>((*name)[0])) || (*name)[0] == '_');
      if (ok)
        for (char c : *name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
      if (!ok) m.fail(*a->get(k), "parameters", "a name of letters, digits and _ (not starting with a digit)");
      // number defines pi as a constant in each parser, so a variable of that name would clash.
      if (*name == "pi") m.fail(*a->get(k), "parameters", "pi is the constant π");
      if (!seen.insert(*name).second) m.fail(*a->get(k), "parameters", "\"" + *name + "\" is named twice");
      m.names.push_back(*name);
    }
    if (m.names.size() > 64) m.fail(*p, "parameters", "at most 64");
  }
  // Fixes the size of slots before number takes the address of any element.
  m.slots.assign(m.names.size(), 0.0);
  // NaN stands for "no value given"; a file's own values are tested to be finite, so the two
  // cannot be confused.
  m.values.assign(m.names.size(), std::numeric_limits<double>::quiet_NaN());
  if (const auto* v = root.get("values")) {
    const toml::table* t = v->as_table();
    if (!t) m.fail(*v, "values", "a table { name = number, ... }");
    for (auto&& [k, x] : *t) {
      // names.size() serves as "not found", as no valid index reaches it.
      std::size_t idx = m.names.size();
      for (std::size_t q = 0; q < m.names.size(); ++q)
        if (m.names[q] == k.str()) idx = q;
      if (idx == m.names.size()) m.fail(x, "values." + std::string(k.str()), "not one of the parameters");
      const auto d = x.value<double>();
      if (!d || !std::isfinite(*d)) m.fail(x, "values." + std::string(k.str()), "a finite number");
      m.values[idx] = *d;
    }
  }
  System& s = m.fixed;
  if (const auto* e = root.get("experiment")) {
    const auto v = e->value<std::string>();
    if (v && *v == "zf") s.experiment = Experiment::zf;
    else if (v && *v == "lf") s.experiment = Experiment::lf;
    else if (v && *v == "tf") s.experiment = Experiment::tf;
    else m.fail(*e, "experiment", "\"zf\", \"lf\" or \"tf\"");
  }
  if (const auto* b = root.get("field")) {
    if (s.experiment == Experiment::zf) m.fail(*b, "field", "a zero-field experiment takes no field (experiment = \"lf\" or \"tf\")");
    m.field = m.number(*b, "field");
  } else {
    // The field stays the constant 0; the key is set only so that messages have a name for it.
    m.field.key = "field";
  }
  if (const auto* p = root.get("powder")) {
    if (!p->is_boolean()) m.fail(*p, "powder", "true or false");
    s.powder = *p->value<bool>();
  }
  if (const auto* o = root.get("orientations")) {
    const auto v = o->value<std::int64_t>();
    if (!v || *v < 0 || *v > 1000000) m.fail(*o, "orientations", "a whole number from 0 (chosen for accuracy) to 10⁶");
    s.orientations = int(*v);
  }
  if (const auto* a = root.get("accuracy")) {
    const auto v = a->value<double>();
    if (!v || !(*v >= 1e-9 && *v <= 0.5)) m.fail(*a, "accuracy", "a number from 1e-9 to 0.5");
    s.accuracy = *v;
  }
  if (const auto* d = root.get("dipolar")) {
    const auto v = d->value<std::string>();
    if (v && *v == "all") s.dipolar = Dipolar::all;
    else if (v && *v == "muon") s.dipolar = Dipolar::muon;
    else if (v && *v == "none") s.dipolar = Dipolar::none;
    else m.fail(*d, "dipolar", "\"all\", \"muon\" or \"none\"");
  }
  if (const auto* t = root.get("temperature")) {
    m.has_temperature = true;
    m.temperature = m.number(*t, "temperature");
  }
  if (const auto* cr = root.get("collision_rate")) m.collision_rate = m.number(*cr, "collision_rate");
  if (const auto* ph = root.get("phase")) {
    if (s.experiment != Experiment::tf) m.fail(*ph, "phase", "a detector phase belongs to a transverse field (experiment = \"tf\")");
    // The phase and an explicit measuring direction both say how the signal is detected, so only
    // one may be given.
    if (root.get("measure")) m.fail(*ph, "phase", "give either phase or measure");
    m.phase = m.number(*ph, "phase");
  }
  if (const auto* th = root.get("threads")) {
    const auto v = th->value<std::int64_t>();
    if (!v || *v < 1 || *v > 256) m.fail(*th, "threads", "a whole number from 1 to 256");
    s.threads = int(*v);
  }
  const bool crystal = !s.powder;
  // Reads a crystal direction, or sets the z axis when the key is absent. has is raised only for a
  // direction that the file gives, so the default [0, 0, 1] can be told from one written out.
  auto direction = [&](const char* key, Vec3E& into, bool& has) {
    if (const auto* d = root.get(key)) {
      if (!crystal) m.fail(*d, key, "a powder averages over directions; give powder = false for a crystal");
      into = m.vector(*d, key);
      has = true;
    } else {
      for (std::size_t k = 0; k < 3; ++k) into[k].value = k == 2 ? 1.0 : 0.0;
    }
  };
  bool has_field_direction = false;
  direction("field_direction", m.field_direction, has_field_direction);
  direction("polarisation", m.polarisation, s.has_polarisation);
  direction("measure", m.measure, s.has_measure);

  SpinT muon;
  muon.fixed.label = "mu";
  muon.fixed.multiplicity = 2;
  muon.fixed.gamma = kGammaMu;
  if (const auto* mu = root.get("muon")) {
    if (!mu->is_table()) m.fail(*mu, "muon", "a table { position = [...], relaxation = ... }");
    m.spin_block(*mu->as_table(), "muon", muon, true);
  }
  // Must be pushed before the [[spin]] blocks: index 0 is the muon in between.
  m.spins.push_back(std::move(muon));
  if (const auto* sp = root.get("spin")) {
    const toml::array* a = sp->as_array();
    if (!a || !a->is_array_of_tables()) m.fail(*sp, "spin", "[[spin]] blocks");
    if (a->size() > kMaxSpins) m.fail(*sp, "spin", "at most " + std::to_string(kMaxSpins) + " spins besides the muon");
    for (std::size_t k = 0; k < a->size(); ++k) {
      SpinT st;
      // Blocks are numbered from 1 in messages, which is also their index in between, as the muon
      // takes 0.
      m.spin_block(*a->get(k)->as_table(), "spin[" + std::to_string(k + 1) + "]", st, false);
      m.spins.push_back(std::move(st));
    }
  }
  // The dimension is the product of the multiplicities: the muon and two spins ½ give 2·2·2 = 8.
  // Testing after every factor stops the product long before it could overflow.
  std::size_t D = 1;
  for (const SpinT& st : m.spins) {
    D *= std::size_t(st.fixed.multiplicity);
    if (D > kMaxDimension)
      m.fail(*root.get("spin"), "spin", "the spins' dimension exceeds " + std::to_string(kMaxDimension));
  }
  if (const auto* c = root.get("coupling")) {
    const toml::array* a = c->as_array();
    if (!a || !a->is_array_of_tables()) m.fail(*c, "coupling", "[[coupling]] blocks");
    if (a->size() > kMaxCouplings) m.fail(*c, "coupling", "at most " + std::to_string(kMaxCouplings));
    for (std::size_t k = 0; k < a->size(); ++k) {
      const toml::table& t = *a->get(k)->as_table();
      const std::string where = "coupling[" + std::to_string(k) + "]";
      m.only(t, where, {"between", "A", "tensor"});
      CouplingT ct;
      const auto* b = t.get("between");
      const toml::array* ba = b ? b->as_array() : nullptr;
      // The error points at the between key if there is one, otherwise at the coupling block
      // itself.
      if (!ba || ba->size() != 2) m.fail(b ? *b : static_cast<const toml::node&>(t), where + ".between", "two spin indices [i, j]");
      const auto i = ba->get(0)->value<std::int64_t>(), j = ba->get(1)->value<std::int64_t>();
      const auto n = std::int64_t(m.spins.size());
      // n counts the muon, so with two [[spin]] blocks the indices 0, 1 and 2 are valid. A spin
      // cannot be coupled to itself.
      if (!i || !j || *i < 0 || *j < 0 || *i >= n || *j >= n || *i == *j)
        m.fail(*b, where + ".between", "two different indices from 0 (the muon) to " + std::to_string(n - 1));
      ct.i = int(*i);
      ct.j = int(*j);
      if (const auto* A = t.get("A")) ct.A = m.number(*A, where + ".A");
      if (const auto* T = t.get("tensor")) {
        ct.has_tensor = true;
        ct.tensor = m.matrix(*T, where + ".tensor");
      }
      if (!t.get("A") && !t.get("tensor")) m.fail(t, where, "needs A = MHz or tensor = [[...]]");
      m.couplings.push_back(std::move(ct));
    }
  }
  return f;
}

// Builds a fresh System at each call and leaves the parsed templates unchanged, so a fit can call
// it repeatedly with new values.
System SystemFile::instantiate(const std::vector<double>& values) const {
  const Impl& m = *impl_;
  if (values.size() != m.names.size())
    throw SystemError(m.path + ": " + std::to_string(m.names.size()) + " parameters, " + std::to_string(values.size()) +
                      " values given");
  // Every expression below reads these slots, so they are written before the first eval.
  for (std::size_t k = 0; k < values.size(); ++k) m.slots[k] = values[k];
  // The copy brings along experiment, powder, grid, accuracy, dipolar and threads, which cannot be
  // expressions.
  System s = m.fixed;
  s.field_G = m.eval(m.field);
  // Left alone when the key is absent, so the System keeps its own default and is not set to 0 K.
  if (m.has_temperature) s.temperature_K = m.eval(m.temperature);
  s.collision_rate = m.eval(m.collision_rate);
  s.phase = m.eval(m.phase);
  s.field_direction = m.eval(m.field_direction);
  s.polarisation = m.eval(m.polarisation);
  s.measure = m.eval(m.measure);
  s.spins.clear();
  for (const SpinT& st : m.spins) {
    Spin sp = st.fixed;
    sp.has_position = st.has_position;
    if (st.has_position) sp.position = m.eval(st.position);
    sp.has_efg = st.has_efg;
    if (st.has_efg) sp.efg = m.eval(st.efg);
    sp.relaxation = m.eval(st.relaxation);
    s.spins.push_back(sp);
  }
  s.couplings.clear();
  for (const CouplingT& ct : m.couplings) {
    Coupling c;
    c.i = ct.i;
    c.j = ct.j;
    const double A = m.eval(ct.A);
    if (ct.has_tensor) c.tensor = m.eval(ct.tensor);
    // An isotropic coupling is A times the unit matrix: A = 10 with a diagonal tensor of 1, 2 and
    // -3 gives 11, 12 and 7.
    for (int a = 0; a < 3; ++a) c.tensor[a][a] += A;
    s.couplings.push_back(c);
  }
  return s;
}

}  // namespace spins
