// dipole_width: the nuclear dipolar field width σ (μs⁻¹) at muon sites of a
// crystal, at one site or over a grid of sites in the home cell.
//
// Host inputs, read in this order:
//   "A" "B" "C"             lattice constants, Å
//   "alpha" "beta" "gamma"  cell angles, degrees
//   "flag"                  1: single site; anything else: scan
//   "mux" "muy" "muz"       the site, fractional (single site only)
//   "IPrRes"                1: print a result line for every scanned site
//   "fname" "infname"       output file name; title written as its first line
//   "INDEX"                 read, no effect
//   "numat"                 N, home-cell atoms (0 … 312)
//   "NI" "GAM" "POSX" "POSY" "POSZ"   N values each: I, γ (rad s⁻¹ T⁻¹), position
//   "Scan"                  scan only: 1 fixes x, 2 fixes y, 3 fixes z, 4 none
//   "ScanPos"               scan only: once per fixed axis, its coordinate
// Nothing is handed back; the results are console lines and the output file.
//
// A scanned coordinate starts at 0 and is advanced by repeated
// single-precision addition of 0.01, so it runs 0, 0.01, …, 0.9999993 (101
// values) rather than k/100. The volume scan keeps the smallest σ as a single-
// precision value and replaces it only by a σ strictly below it (σ compared in
// double), so of equal values the first site found stays.
//
// Module-level state persists between calls: a value the host does not
// deliver keeps the previous call's value, and so does the scan-axis
// selection. A refused call (its console line names the input and the limit)
// changes none of it and creates no file.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dipole/dipole.h"
#include "host/kelvradll.h"

namespace {

using dipole::AtomTable;
using dipole::kMaxHomeAtoms;
using dipole::kTableSize;

constexpr int kLine = 255;    // console lines and host strings
constexpr int kSteps = 101;   // values of a scanned coordinate
constexpr int kPlanarSites = kSteps * kSteps;                    // 10201
constexpr int kVolumeSites = kSteps * kSteps * kSteps;           // 1030301
constexpr float kStartMinimum = 1e7f;

// Everything read from the host. A call reads into a copy and keeps it only
// once every check has passed.
struct Inputs {
  float A, B, C, alpha, beta, gamma;
  int flag;
  float x, y, z;  // the site: "mux"/"muy"/"muz", or the fixed "ScanPos" coordinate
  int IPrRes;
  char fname[kLine];
  char infname[kLine];
  int INDEX;
  int numat;
  float NI[kMaxHomeAtoms], GAM[kMaxHomeAtoms], POSX[kMaxHomeAtoms], POSY[kMaxHomeAtoms], POSZ[kMaxHomeAtoms];
  int Scan;
};

// The output file, written through one fixed buffer: the volume scan writes
// about a million records, and one fwrite per buffer keeps that cheap.
struct OutFile {
  std::FILE* f;
  char buf[1 << 18];
  std::size_t used;
  bool failed;
  int err;
};

struct State {
  Inputs in;
  Inputs staged;
  AtomTable table;
  float M[9];
  float TX[kTableSize], TY[kTableSize], TZ[kTableSize];  // block atoms, Cartesian Å
  double sigma;
  float xc, yc, zc;
  bool print_every;
  int progress;
  float minimum, minx, miny, minz;
  bool stepped[3];  // x, y, z: stepped (true) or held at "ScanPos" (false)
  char name[kLine + 1];  // "fname" without trailing blanks
  char line[kLine];
  OutFile out;
};

State g;

// ---- console lines ---------------------------------------------------------

int trimmed_length(const char* s, int n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return n;
}

// A fixed-point field of w columns with d decimals, right-aligned, the way a
// Fortran Fw.d edit writes it: the leading zero of a magnitude below 1 is
// dropped when the field has no room for it ("-0.500" → "-.500" in 5
// columns), and a value that still does not fit, or is not finite, fills the
// field with asterisks.
void put_fixed(char* dst, int w, int d, double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 1e15) {
    std::memset(dst, '*', w);
    return;
  }
  char tmp[48];
  int n = std::snprintf(tmp, sizeof tmp, "%.*f", d, v);
  const char* s = tmp;
  if (n > w) {
    if (tmp[0] == '0' && tmp[1] == '.') {
      s = tmp + 1;
      --n;
    } else if (tmp[0] == '-' && tmp[1] == '0' && tmp[2] == '.') {
      tmp[1] = '-';
      s = tmp + 1;
      --n;
    }
  }
  if (n > w) {
    std::memset(dst, '*', w);
    return;
  }
  std::memset(dst, ' ', w - n);
  std::memcpy(dst + (w - n), s, n);
}

int put_text(int pos, const char* s) {
  const int n = static_cast<int>(std::strlen(s));
  std::memcpy(g.line + pos, s, n);
  return pos + n;
}

// "  Minimum Sigma = " σ(F11.3) " at (" x(F5.3) "," y "," z ")", blank-filled to 255.
void RESULTLINE(double sigma, float x, float y, float z) {
  std::memset(g.line, ' ', kLine);
  int pos = put_text(0, "  Minimum Sigma = ");
  put_fixed(g.line + pos, 11, 3, sigma);
  pos = put_text(pos + 11, " at (");
  put_fixed(g.line + pos, 5, 3, x);
  pos = put_text(pos + 5, ",");
  put_fixed(g.line + pos, 5, 3, y);
  pos = put_text(pos + 5, ",");
  put_fixed(g.line + pos, 5, 3, z);
  put_text(pos + 5, ")");
}

void PRINTLINE() { MODULE_PRINT(g.line, kLine); }

void PROGRESS(int total) {
  const float pct = static_cast<float>(double(g.progress) / double(total) * 100.0);
  std::memset(g.line, ' ', kLine);
  const int pos = put_text(0, "% completed ");
  put_fixed(g.line + pos, 5, 1, pct);
  PRINTLINE();
}

// One message line, cut at 255 characters.
__attribute__((format(printf, 1, 2))) void MESSAGE(const char* fmt, ...) {
  char tmp[4 * kLine];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  if (n < 0) n = 0;
  if (n > kLine) n = kLine;
  std::memset(g.line, ' ', kLine);
  std::memcpy(g.line, tmp, n);
  PRINTLINE();
}

// ---- output file -----------------------------------------------------------

void out_flush() {
  OutFile& o = g.out;
  if (o.used && !o.failed && std::fwrite(o.buf, 1, o.used, o.f) != o.used) {
    o.failed = true;
    o.err = errno;
  }
  o.used = 0;
}

void out_put(const char* s, std::size_t n) {
  OutFile& o = g.out;
  if (o.used + n > sizeof o.buf) out_flush();
  std::memcpy(o.buf + o.used, s, n);
  o.used += n;
}

bool out_open() {
  OutFile& o = g.out;
  o.used = 0;
  o.failed = false;
  o.err = 0;
  errno = 0;
  o.f = std::fopen(g.name, "w");
  if (!o.f) {
    o.failed = true;
    o.err = errno;
  }
  return o.f != nullptr;
}

// Pushes everything written so far to the system, so that a file that cannot
// take data is noticed before any site is computed.
bool out_sync() {
  out_flush();
  if (!g.out.failed && std::fflush(g.out.f) != 0) {
    g.out.failed = true;
    g.out.err = errno;
  }
  return !g.out.failed;
}

bool out_close() {
  OutFile& o = g.out;
  if (!o.f) return false;
  out_sync();
  if (std::fclose(o.f) != 0 && !o.failed) {
    o.failed = true;
    o.err = errno;
  }
  o.f = nullptr;
  return !o.failed;
}

void report_write_failure(const char* consequence) {
  MESSAGE("dipole_width: writing the output file \"%s\" failed (%s); %s", g.name, std::strerror(g.out.err),
          consequence);
}

// A scan record: a leading blank, then σ (shortest text that reads back to the
// same double) and the coordinates (shortest text that reads back to the same
// single), separated by blanks.
char* put_number(char* p, char* end, double v) { return std::to_chars(p, end, v).ptr; }
char* put_number(char* p, char* end, float v) { return std::to_chars(p, end, v).ptr; }

void RECORD(bool cartesian) {
  char rec[256];
  char* const end = rec + sizeof rec;
  char* p = rec;
  *p++ = ' ';
  p = put_number(p, end, g.sigma);
  const float v[6] = {g.in.x, g.in.y, g.in.z, g.xc, g.yc, g.zc};
  const int nv = cartesian ? 6 : 3;
  for (int i = 0; i < nv; ++i) {
    *p++ = ' ';
    p = put_number(p, end, v[i]);
  }
  *p++ = '\n';
  out_put(rec, static_cast<std::size_t>(p - rec));
}

// ---- reading and checking the inputs -----------------------------------------

__attribute__((format(printf, 1, 2))) void REFUSE(const char* fmt, ...) {
  char tmp[4 * kLine];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  MESSAGE("dipole_width: %s; nothing computed, no file written", tmp);
}

// Reads the inputs into g.staged, starting from the values the module holds,
// so a value the host does not deliver stays as it was. Returns false, after
// one console line, for an input the module cannot work with; reading stops
// there.
bool READINPUTS(void* params) {
  Inputs& s = g.staged;
  s = g.in;
  for (int n = 0; n < kMaxHomeAtoms; ++n) {
    s.NI[n] = g.table.NI[n];
    s.GAM[n] = g.table.GAM[n];
    s.POSX[n] = g.table.POSX[n];
    s.POSY[n] = g.table.POSY[n];
    s.POSZ[n] = g.table.POSZ[n];
  }
  s.numat = g.table.numat;

  host::get_real(params, "A", &s.A);
  host::get_real(params, "B", &s.B);
  host::get_real(params, "C", &s.C);
  host::get_real(params, "alpha", &s.alpha);
  host::get_real(params, "beta", &s.beta);
  host::get_real(params, "gamma", &s.gamma);
  const dipole::CellAngles ang = dipole::CELLANGLES(s.alpha, s.beta, s.gamma);
  if (ang.sg == 0.0f) {
    REFUSE("\"gamma\" = %g gives sin(gamma) = 0, a flat cell; gamma must lie strictly between 0 and 180 degrees",
           double(s.gamma));
    return false;
  }
  if (ang.radicand < 0.0) {
    REFUSE("\"alpha\" = %g, \"beta\" = %g, \"gamma\" = %g cannot close a cell "
           "(1 - cos2a - cos2b - cos2g + 2 cosa cosb cosg = %.3g must not be negative)",
           double(s.alpha), double(s.beta), double(s.gamma), ang.radicand);
    return false;
  }
  host::get_int(params, "flag", &s.flag);
  if (s.flag == 1) {
    host::get_real(params, "mux", &s.x);
    host::get_real(params, "muy", &s.y);
    host::get_real(params, "muz", &s.z);
  }
  host::get_int(params, "IPrRes", &s.IPrRes);
  host::get_string(params, "fname", s.fname, kLine);
  host::get_string(params, "infname", s.infname, kLine);
  host::get_int(params, "INDEX", &s.INDEX);
  host::get_int(params, "numat", &s.numat);
  if (s.numat < 0) {
    REFUSE("\"numat\" = %d is negative; it counts the home-cell atoms, 0 to %d", s.numat, kMaxHomeAtoms);
    return false;
  }
  if (s.numat > kMaxHomeAtoms) {
    REFUSE("\"numat\" = %d exceeds the %d home-cell atoms whose 64 copies fit the %d-entry atom table", s.numat,
           kMaxHomeAtoms, kTableSize);
    return false;
  }
  host::get_real_array(params, "NI", s.NI, &s.numat);
  host::get_real_array(params, "GAM", s.GAM, &s.numat);
  host::get_real_array(params, "POSX", s.POSX, &s.numat);
  host::get_real_array(params, "POSY", s.POSY, &s.numat);
  host::get_real_array(params, "POSZ", s.POSZ, &s.numat);
  for (int n = 0; n < s.numat; ++n) {
    const double I = s.NI[n];
    // The spin factor divides by I(I + 1): zero for I = 0 (and I = -1).
    if (I * (I + 1) == 0.0) {
      REFUSE("\"NI\"(%d) = %g has I(I+1) = 0, a nucleus without a dipolar moment; every nucleus needs I > 0", n + 1,
             I);
      return false;
    }
  }
  if (s.flag != 1) {
    host::get_int(params, "Scan", &s.Scan);
    if (s.Scan < 1 || s.Scan > 4) {
      REFUSE("\"Scan\" = %d is not a scan mode; it must be 1 (x fixed), 2 (y fixed), 3 (z fixed) or 4 (volume)",
             s.Scan);
      return false;
    }
    const bool on[3] = {s.Scan != 1, s.Scan != 2, s.Scan != 3};
    float* coord[3] = {&s.x, &s.y, &s.z};
    for (int a = 0; a < 3; ++a)
      if (!on[a]) host::get_real(params, "ScanPos", coord[a]);
  }
  return true;
}

void COMMIT() {
  const Inputs& s = g.staged;
  g.in = s;
  for (int n = 0; n < s.numat; ++n) {
    g.table.NI[n] = s.NI[n];
    g.table.GAM[n] = s.GAM[n];
    g.table.POSX[n] = s.POSX[n];
    g.table.POSY[n] = s.POSY[n];
    g.table.POSZ[n] = s.POSZ[n];
  }
  g.table.numat = s.numat;
  if (s.flag != 1) {
    g.stepped[0] = s.Scan != 1;
    g.stepped[1] = s.Scan != 2;
    g.stepped[2] = s.Scan != 3;
  }
  g.print_every = s.IPrRes == 1;
  const int n = trimmed_length(s.fname, kLine);
  std::memcpy(g.name, s.fname, n);
  g.name[n] = '\0';
}

// ---- sites and scans ---------------------------------------------------------

void SITE() {
  g.sigma = dipole::DEPOLCALC(g.table, g.TX, g.TY, g.TZ, g.M, g.in.x, g.in.y, g.in.z, &g.xc, &g.yc, &g.zc);
}

// One scanned site: σ, its console line or progress, its record; false once
// the file has stopped taking data.
bool SCANSITE(int period, int total, bool volume) {
  SITE();
  if (g.print_every) {
    RESULTLINE(g.sigma, g.in.x, g.in.y, g.in.z);
    PRINTLINE();
  } else {
    ++g.progress;
    if (g.progress % period == 0) PROGRESS(total);
  }
  RECORD(volume);
  if (volume && g.sigma < double(g.minimum)) {
    g.minimum = static_cast<float>(g.sigma);
    g.minx = g.in.x;
    g.miny = g.in.y;
    g.minz = g.in.z;
  }
  return !g.out.failed;
}

// Advances a scanned coordinate by 0.01 in single precision.
void STEP(float* c) { *c = static_cast<float>(double(*c) + double(0.01f)); }

bool PLANAR(float* outer, float* inner) {
  *outer = 0.0f;
  for (int i = 0; i < kSteps; ++i) {
    *inner = 0.0f;
    for (int j = 0; j < kSteps; ++j) {
      if (!SCANSITE(1000, kPlanarSites, false)) return false;
      STEP(inner);
    }
    STEP(outer);
  }
  return true;
}

bool VOLUME() {
  g.in.x = 0.0f;
  for (int i = 0; i < kSteps; ++i) {
    g.in.y = 0.0f;
    for (int j = 0; j < kSteps; ++j) {
      g.in.z = 0.0f;
      for (int k = 0; k < kSteps; ++k) {
        if (!SCANSITE(10000, kVolumeSites, true)) return false;
        STEP(&g.in.z);
      }
      STEP(&g.in.y);
    }
    STEP(&g.in.x);
  }
  RESULTLINE(g.minimum, g.minx, g.miny, g.minz);
  PRINTLINE();
  return true;
}

}  // namespace

void command_entry(void* params, void* /*results: nothing is handed back*/) {
  g.progress = 0;
  g.minimum = kStartMinimum;
  if (!READINPUTS(params)) return;
  COMMIT();

  dipole::ATOMBLOCK(&g.table);
  dipole::GETF2C(g.M, g.in.A, g.in.B, g.in.C, g.in.alpha, g.in.beta, g.in.gamma);
  dipole::CARTBLOCK(g.M, g.table, g.TX, g.TY, g.TZ);
  g.minimum = kStartMinimum;
  g.minx = g.miny = g.minz = 0.0f;

  const bool single = g.in.flag == 1;
  bool file_ok = out_open();
  if (file_ok) {
    out_put(" ", 1);
    out_put(g.in.infname, static_cast<std::size_t>(trimmed_length(g.in.infname, kLine)));
    out_put("\n", 1);
    file_ok = out_sync();
  }
  if (!file_ok) {
    MESSAGE("dipole_width: cannot write the output file \"%s\" (%s); %s", g.name, std::strerror(g.out.err),
            single ? "sigma is shown on the console only" : "no scan computed");
    if (g.out.f) out_close();
    if (!single) return;
  }

  if (single) {
    SITE();
    RESULTLINE(g.sigma, g.in.x, g.in.y, g.in.z);
    PRINTLINE();
    if (!file_ok) return;
    out_put(" ", 1);
    out_put(g.line, kLine);
    out_put("\n", 1);
    if (!out_close()) report_write_failure("the file is incomplete");
    return;
  }

  const int on = int(g.stepped[0]) + int(g.stepped[1]) + int(g.stepped[2]);
  float* coord[3] = {&g.in.x, &g.in.y, &g.in.z};
  bool ok = true;
  if (on == 3) {
    ok = VOLUME();
  } else if (on == 2) {
    const int outer = g.stepped[0] ? 0 : 1;
    const int inner = g.stepped[2] ? 2 : 1;
    ok = PLANAR(coord[outer], coord[inner]);
  }
  if (!ok) {
    report_write_failure("scan stopped");
    out_close();
    return;
  }
  if (!out_close()) report_write_failure("the file is incomplete");
}
