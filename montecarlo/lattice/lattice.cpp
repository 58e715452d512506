// mc_lattice: the muSR measurement of the static simulators with the field of
// a crystal's nuclear dipoles.
//
//   "N", "PW", "HL", "D", "RUNNO" as in mc_dynamic_gauss
//   "Xtalfilename"    crystal file (255 characters, blank-padded)
//   "XM", "YM", "ZM"  muon position in the crystal file's lattice units
//
// For every muon each of the n moments μᵢ (nuclear magnetons) points in a fresh
// isotropic direction m, and the fields 5.05·μ·(3(m·u)u − m)/q, q = r³·a·b·c,
// are summed at the muon; the sum is turned to an isotropic direction (a
// powder) and "HL" is added along z. One atom gives |B| = 5.05·μ·√(1+3cos²α)/q,
// between 5.05·μ/q and 10.1·μ/q; no atom gives "HL" alone (Sz = 1 when
// "HL" ≠ 0, and also when "HL" = 0, where the zero field counts as one along z).
//
// The crystal file is read in free format: values separated by blanks, tabs or
// commas; a record continues over lines until its values are read; values left
// on the line that completes a record are ignored.
//   record 1: a b c          lattice lengths (Å)
//   record 2: n              number of atoms, up to 100 (n <= 0: no atoms)
//   records 3..n+2: x y z μ  atom position (lattice units) and moment
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/kelvradll.h"
#include "montecarlo/common/mc.h"
#include "montecarlo/lattice/lattice_field.h"

namespace {

constexpr mc::Traits kTraits = {
    .module = "mc_lattice",
    .cap = 28.0f,
    .time_bin = mc::TimeBinRule::Truncate,
    .pi = double(mc::kPiF),
    .field_width_scale = double(5.196152f),
    .field_entry = mc::FieldEntry::PlusOne,
    .log_site_time = false,
    .field = {.extension = ".FLD", .records = 2000, .label_offset = 1, .label_double = false,
              .error_column = true, .empty_error = 0.1f, .zero_first_count = true},
    .progress_keep_blanks = true,
    .unit10 = false,
};

constexpr int kMaxAtoms = 100;
constexpr float kFieldWidth = 5.0f;  // G: sets the field-bin width, reported in the log
constexpr int kNameLength = 255;

struct Crystal {
  float a = 0, b = 0, c = 0;
  int n = 0;
  float x[kMaxAtoms] = {}, y[kMaxAtoms] = {}, z[kMaxAtoms] = {}, mu[kMaxAtoms] = {};
};

struct Storage {
  mc::Inputs in;
  char name[kNameLength + 1] = {};  // as read, blank-padded
  char path[kNameLength + 1] = {};  // trailing blanks removed
  float XM = 0, YM = 0, ZM = 0;
  Crystal xtal;
};
Storage g;

// ---------------------------------------------------------------------------
// Free-format reading of the crystal file, one character at a time, so that
// nothing depends on line length.
struct Reader {
  std::FILE* f = nullptr;
  bool line_start = true;  // the last character consumed ended a line
};

bool separator(int c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// Starts a record on a fresh line: whatever is left on the current one is surplus.
void begin_record(Reader& r) {
  if (r.line_start) return;
  int c;
  while ((c = std::getc(r.f)) != EOF && c != '\n') {
  }
  r.line_start = true;
}

// The next value of the record, continuing on following lines. False at end of file.
bool next_token(Reader& r, char* buf, int cap, bool* too_long) {
  int c;
  for (;;) {
    c = std::getc(r.f);
    if (c == EOF) return false;
    if (c == '\n') {
      r.line_start = true;
      continue;
    }
    if (!separator(c)) break;
  }
  r.line_start = false;
  int len = 0;
  *too_long = false;
  while (c != EOF && c != '\n' && !separator(c)) {
    if (len < cap - 1) buf[len++] = char(c);
    else *too_long = true;
    c = std::getc(r.f);
  }
  if (c == '\n') r.line_start = true;
  buf[len] = '\0';
  return true;
}

bool parse_real(char* tok, float* v) {
  for (char* p = tok; *p; ++p)
    if (*p == 'd' || *p == 'D') *p = 'e';  // a double-precision exponent, 1.5d0
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(tok, &end);
  if (end == tok || *end != '\0' || !std::isfinite(d) || std::fabs(d) > 3.4e38) return false;
  *v = float(d);
  return true;
}

bool parse_int(const char* tok, int* v) {
  char* end = nullptr;
  errno = 0;
  const long long i = std::strtoll(tok, &end, 10);
  if (end == tok || *end != '\0' || errno != 0 || i < INT32_MIN || i > INT32_MAX) return false;
  *v = int(i);
  return true;
}

// What a read of one value found.
enum class Got { Value, End, Bad };

Got read_real(Reader& r, float* v, char* tok) {
  bool too_long = false;
  if (!next_token(r, tok, 64, &too_long)) return Got::End;
  return !too_long && parse_real(tok, v) ? Got::Value : Got::Bad;
}

Got read_int(Reader& r, int* v, char* tok) {
  bool too_long = false;
  if (!next_token(r, tok, 64, &too_long)) return Got::End;
  return !too_long && parse_int(tok, v) ? Got::Value : Got::Bad;
}

bool crystal_problem(Got got, const char* what, int record, const char* tok) {
  if (got == Got::Value) return false;
  if (got == Got::End)
    mc::refuse("crystal file \"%s\" ends before %s (record %d)", g.path, what, record);
  else
    mc::refuse("crystal file \"%s\": \"%s\" in record %d is not a valid %s", g.path, tok, record, what);
  return true;
}

// Reads the crystal into g.xtal; on a problem prints one refusal and returns false.
bool read_crystal() {
  Reader r;
  r.f = std::fopen(g.path, "r");
  if (!r.f) {
    mc::refuse("crystal file \"%s\" cannot be opened (%s)", g.path, std::strerror(errno));
    return false;
  }
  Crystal& x = g.xtal;
  char tok[64];
  bool ok = true;
  begin_record(r);
  ok = !crystal_problem(read_real(r, &x.a, tok), "lattice length a", 1, tok) &&
       !crystal_problem(read_real(r, &x.b, tok), "lattice length b", 1, tok) &&
       !crystal_problem(read_real(r, &x.c, tok), "lattice length c", 1, tok);
  if (ok) {
    begin_record(r);
    ok = !crystal_problem(read_int(r, &x.n, tok), "integer atom count n", 2, tok);
  }
  if (ok && x.n > kMaxAtoms) {
    mc::refuse("crystal file \"%s\" announces n = %d atoms, more than the %d the atom tables hold", g.path, x.n,
               kMaxAtoms);
    ok = false;
  }
  // A count of zero or below announces no atom records: none are read, and
  // the muon then sees "HL" alone.
  for (int i = 0; ok && i < x.n; ++i) {
    begin_record(r);
    const int rec = i + 3;
    ok = !crystal_problem(read_real(r, &x.x[i], tok), "atom x position", rec, tok) &&
         !crystal_problem(read_real(r, &x.y[i], tok), "atom y position", rec, tok) &&
         !crystal_problem(read_real(r, &x.z[i], tok), "atom z position", rec, tok) &&
         !crystal_problem(read_real(r, &x.mu[i], tok), "atom moment", rec, tok);
  }
  if (std::ferror(r.f) && ok) {
    mc::refuse("crystal file \"%s\" could not be read (%s)", g.path, std::strerror(errno));
    ok = false;
  }
  std::fclose(r.f);
  return ok;
}

// The dipolar sum must be finite and representable: the lattice volume may
// not vanish, the muon may not sit on an atom, and the largest field any set
// of moment directions can give (Σ 10.1·|μ|/|q|) must stay below 10^9 G.
bool check_geometry() {
  const Crystal& x = g.xtal;
  if (x.n <= 0) return true;
  const double abc = double(x.a) * double(x.b) * double(x.c);
  if (!(abc != 0.0)) {
    mc::refuse("crystal file \"%s\": lattice lengths %.9g, %.9g, %.9g have a zero product, which the dipolar sum "
               "divides by",
               g.path, double(x.a), double(x.b), double(x.c));
    return false;
  }
  double bound = std::fabs(double(g.in.HL));
  for (int i = 0; i < x.n; ++i) {
    const float dx = float(double(g.XM) - double(x.x[i]));
    const float dy = float(double(g.YM) - double(x.y[i]));
    const float dz = float(double(g.ZM) - double(x.z[i]));
    const float r2 = float((double(dy) * dy + double(dx) * dx) + double(dz) * dz);
    if (r2 == 0.0f) {
      mc::refuse("muon position (\"XM\", \"YM\", \"ZM\") = (%.9g, %.9g, %.9g) coincides with atom %d of \"%s\"; "
                 "the dipolar field there is undefined",
                 double(g.XM), double(g.YM), double(g.ZM), i + 1, g.path);
      return false;
    }
    const double r = std::sqrt(double(r2));
    bound += 10.1 * std::fabs(double(x.mu[i])) / std::fabs(r * r * r * abc);
  }
  if (!(bound <= 1.0e9)) {
    mc::refuse("muon position (\"XM\", \"YM\", \"ZM\") = (%.9g, %.9g, %.9g) is so close to an atom of \"%s\" that "
               "the dipolar field can exceed 1e9 G",
               double(g.XM), double(g.YM), double(g.ZM), g.path);
    return false;
  }
  return true;
}

mc::Outcome lattice_muon() {
  const mc::Inputs& in = g.in;
  const float tp = mc::truncated_gauss(float(6.0 * double(in.PW)), float(3.0 * double(in.PW)),
                                       float(double(in.PW) * double(in.PW)));
  float td;
  do {
    td = mc::exp_deviate(mc::kMuonLifetime);
  } while (double(td) + double(tp) > double(kTraits.cap));
  float Bx2, By2, Bz2;
  const Crystal& x = g.xtal;
  mc::lattice_field(x.x, x.y, x.z, x.mu, x.a, x.b, x.c, g.XM, g.YM, g.ZM, x.n, in.HL, &Bx2, &By2, &Bz2);
  float mag = 0;
  const float Sz = mc::static_sz(Bx2, By2, Bz2, td, &mag);
  mc::Outcome o;
  o.field_bin = mc::field_bin(mag, kFieldWidth);
  o.w = mc::detect(Sz, in.D, mc::sin_third(), kTraits.pi);
  o.time_bin = mc::time_bin(td, tp);
  return o;
}

void extra_log(std::FILE* f) {
  std::fprintf(f, "CRYSTAL FILE =  %s\n", g.path);
  std::fprintf(f, "MUON POSITION = %.9g %.9g %.9g\n", double(g.XM), double(g.YM), double(g.ZM));
  std::fprintf(f, "ATOM POS\n");
  const Crystal& x = g.xtal;
  for (int i = 0; i < x.n; ++i)
    std::fprintf(f, "%.9g %.9g %.9g %.9g\n", double(x.x[i]), double(x.y[i]), double(x.z[i]), double(x.mu[i]));
}

}  // namespace

void command_entry(void* params, void* results) {
  mc::Inputs& in = g.in;
  host::get_int(params, "N", &in.N);
  host::get_real(params, "PW", &in.PW);
  host::get_real(params, "HL", &in.HL);
  host::get_real(params, "D", &in.D);
  host::get_int(params, "RUNNO", &in.RUNNO);
  std::memset(g.name, ' ', kNameLength);
  g.name[kNameLength] = '\0';
  host::get_string(params, "Xtalfilename", g.name, kNameLength);
  host::get_real(params, "XM", &g.XM);
  host::get_real(params, "YM", &g.YM);
  host::get_real(params, "ZM", &g.ZM);
  in.HW = kFieldWidth;
  in.TH = 0;

  std::memcpy(g.path, g.name, sizeof g.path);
  for (int i = kNameLength - 1; i >= 0 && (g.path[i] == ' ' || g.path[i] == '\0'); --i) g.path[i] = '\0';

  mc::begin(kTraits, in);
  mc::trace_text(99, mc::run_tag());
  const float position[3] = {g.XM, g.YM, g.ZM};
  mc::trace_reals(99, position, 3);
  mc::trace_int(99, in.N);
  mc::trace_real(99, in.PW);
  mc::trace_real(99, in.HL);
  mc::trace_real(99, in.D);
  mc::trace_int(99, in.RUNNO);
  mc::trace_line(99, g.name);

  if (!read_crystal()) return;
  char record[200];
  std::snprintf(record, sizeof record, "%.9g %.9g %.9g %d", double(g.xtal.a), double(g.xtal.b), double(g.xtal.c),
                g.xtal.n);
  mc::trace_line(99, record);

  if (!mc::check_N_and_D(in) || !mc::check_PW(in) || !mc::check_HL(in)) return;
  if (!std::isfinite(g.XM) || !std::isfinite(g.YM) || !std::isfinite(g.ZM)) {
    mc::refuse("muon position (\"XM\", \"YM\", \"ZM\") = (%.9g, %.9g, %.9g) is not finite", double(g.XM),
               double(g.YM), double(g.ZM));
    return;
  }
  if (!check_geometry()) return;

  // Seed = 2·tick + 1 in wrapping 32-bit arithmetic: always odd.
  const std::uint32_t seed = 2u * mc::clock_tick() + 1u;
  mc::start(seed, kFieldWidth);
  mc::muon_loop(lattice_muon);
  mc::finish(results, extra_log);
}
