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
//
// The output file replaces an earlier file of that name only once it is
// complete (dipole/outfile.h). A file that cannot be written (disk full, a
// signal, a folder that cannot take it) leaves the earlier file as it was, and
// a console line in the refusal form says so.
//
// The volume scan runs on $DIPOLE_THREADS threads (default: the machine's
// cores, at most 16), started for the scan and joined before the call
// returns; its file and console lines are the same for every thread count.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dipole/dipole.h"
#include "dipole/format.h"
#include "dipole/outfile.h"
#include "dipole/volume.h"
#include "host/kelvradll.h"
#include "support/console.h"

namespace {

using dipole::AtomTable;
using dipole::kMaxHomeAtoms;
using dipole::kSteps;
using dipole::kTableSize;
using support::Consequence;

constexpr const char* kModule = "dipole_width";
constexpr int kLine = 255;                              // console lines and host strings
constexpr int kPlanarSites = kSteps * kSteps;           // 10201
constexpr int kVolumeSites = kSteps * kSteps * kSteps;  // 1030301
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

// The module's storage, file-local, fixed in size and zero at load.
struct State {
  Inputs in;
  Inputs staged;
  AtomTable table;
  float M[9];
  float TX[kTableSize], TY[kTableSize], TZ[kTableSize];  // block atoms, Cartesian Å
  dipole::ScanBlock block;
  float steps[kSteps + 1];  // the values of a scanned coordinate
  double sigma;
  float xc, yc, zc;
  bool print_every;
  int progress;
  float minimum, minx, miny, minz;
  bool stepped[3];       // x, y, z: stepped (true) or held at "ScanPos" (false)
  char name[kLine + 1];  // "fname" without trailing blanks
  char line[kLine];
  dipole::OutFile out;
};

State g;

// ---- console lines ---------------------------------------------------------

int trimmed_length(const char* s, int n) {
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return n;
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
  dipole::PUTFIXED(g.line + pos, 11, 3, sigma);
  pos = put_text(pos + 11, " at (");
  dipole::PUTFIXED(g.line + pos, 5, 3, x);
  pos = put_text(pos + 5, ",");
  dipole::PUTFIXED(g.line + pos, 5, 3, y);
  pos = put_text(pos + 5, ",");
  dipole::PUTFIXED(g.line + pos, 5, 3, z);
  put_text(pos + 5, ")");
}

void PRINTLINE() { MODULE_PRINT(g.line, kLine); }

void PROGRESS(int total) {
  const float pct = static_cast<float>(double(g.progress) / double(total) * 100.0);
  std::memset(g.line, ' ', kLine);
  const int pos = put_text(0, "% completed ");
  dipole::PUTFIXED(g.line + pos, 5, 1, pct);
  PRINTLINE();
}

// One refusal or failure line, "dipole_width: <message>; <consequence>",
// blank-filled to 255 characters.
void vfailure(Consequence c, const char* fmt, va_list ap) {
  char msg[4 * kLine];
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  char text[kLine + 1];
  const int n = support::format_refusal(text, sizeof text, kModule, c, "%s", msg);
  std::memset(g.line, ' ', kLine);
  std::memcpy(g.line, text, n);
  PRINTLINE();
}

__attribute__((format(printf, 2, 3))) void FAILURE(Consequence c, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfailure(c, fmt, ap);
  va_end(ap);
}

// A refusal: nothing is computed and no file is touched.
__attribute__((format(printf, 1, 2))) void REFUSE(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfailure(Consequence::nothing_written, fmt, ap);
  va_end(ap);
}

// ---- output file -----------------------------------------------------------

void report_write_failure(const char* what) {
  FAILURE(Consequence::file_kept, "writing the output file \"%s\" failed (%s)%s", g.name, std::strerror(g.out.error()),
          what);
}

// ---- reading and checking the inputs -----------------------------------------

// The cell: finite positive edges, finite angles that close a cell, and a
// cell matrix that single precision can hold (edges near the float limit
// overflow the volume).
bool CHECKCELL(const Inputs& s) {
  const struct {
    const char* name;
    float v;
  } edges[] = {{"A", s.A}, {"B", s.B}, {"C", s.C}},
    angles[] = {{"alpha", s.alpha}, {"beta", s.beta}, {"gamma", s.gamma}};
  for (const auto& e : edges)
    if (!(std::isfinite(e.v) && e.v > 0.0f)) {
      REFUSE("\"%s\" = %g is not a lattice constant; the cell edges must be finite and positive (angstrom)", e.name,
             double(e.v));
      return false;
    }
  for (const auto& a : angles)
    if (!std::isfinite(a.v)) {
      REFUSE("\"%s\" = %g is not an angle; the cell angles must be finite (degrees)", a.name, double(a.v));
      return false;
    }
  const dipole::CellAngles ang = dipole::CELLANGLES(s.alpha, s.beta, s.gamma);
  if (ang.sg == 0.0f) {
    REFUSE("\"gamma\" = %g gives sin(gamma) = 0, a flat cell; gamma must lie strictly between 0 and 180 degrees",
           double(s.gamma));
    return false;
  }
  if (ang.radicand < 0.0) {
    REFUSE(
        "\"alpha\" = %g, \"beta\" = %g, \"gamma\" = %g cannot close a cell "
        "(1 - cos2a - cos2b - cos2g + 2 cosa cosb cosg = %.3g must not be negative)",
        double(s.alpha), double(s.beta), double(s.gamma), ang.radicand);
    return false;
  }
  float M[9];
  dipole::GETF2C(M, s.A, s.B, s.C, s.alpha, s.beta, s.gamma);
  for (float m : M)
    if (!std::isfinite(m)) {
      REFUSE("\"A\" = %g, \"B\" = %g, \"C\" = %g give a cell matrix beyond single precision; the cell is too large",
             double(s.A), double(s.B), double(s.C));
      return false;
    }
  return true;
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
  if (!CHECKCELL(s)) return false;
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
      REFUSE("\"NI\"(%d) = %g has I(I+1) = 0, a nucleus without a dipolar moment; every nucleus needs I > 0", n + 1, I);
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

// The console side of one scanned site: its result line, or the progress count.
void SITECONSOLE(double sigma, float x, float y, float z, int period, int total) {
  if (g.print_every) {
    RESULTLINE(sigma, x, y, z);
    PRINTLINE();
  } else {
    ++g.progress;
    if (g.progress % period == 0) PROGRESS(total);
  }
}

// A planar scan: the outer and inner coordinates step through their values,
// the third stays at "ScanPos". A row is one pass of the inner coordinate.
bool PLANAR(int outer, int inner) {
  float* coord[3] = {&g.in.x, &g.in.y, &g.in.z};
  float site[3][kSteps];
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < kSteps; ++k) site[a][k] = *coord[a];
  double sigma[kSteps];
  float xc[kSteps], yc[kSteps], zc[kSteps];
  char rec[dipole::kMaxRecord];
  for (int i = 0; i < kSteps; ++i) {
    for (int k = 0; k < kSteps; ++k) {
      site[outer][k] = g.steps[i];
      site[inner][k] = g.steps[k];
    }
    dipole::SIGMAROW(g.block, site[0], site[1], site[2], kSteps, sigma, xc, yc, zc);
    for (int k = 0; k < kSteps; ++k) {
      const float v[3] = {site[0][k], site[1][k], site[2][k]};
      SITECONSOLE(sigma[k], v[0], v[1], v[2], 1000, kPlanarSites);
      g.out.put(rec, std::size_t(dipole::PUTRECORD(rec, sigma[k], v, 3) - rec));
    }
    if (g.out.failed()) {
      *coord[outer] = g.steps[i];
      *coord[inner] = g.steps[kSteps - 1];
      return false;
    }
  }
  // Where the stepping leaves the coordinates: one step past the last value.
  *coord[outer] = g.steps[kSteps];
  *coord[inner] = g.steps[kSteps];
  return true;
}

// One plane of the volume scan, in grid order: console lines, the running
// minimum (a later site replaces it only when strictly below), the records.
bool VOLUMEPLANE(int i, const dipole::Plane& p, void*) {
  for (int s = 0; s < dipole::kPlaneSites; ++s) {
    const float x = g.steps[i], y = g.steps[s / kSteps], z = g.steps[s % kSteps];
    const double sigma = p.sigma[s];
    SITECONSOLE(sigma, x, y, z, 10000, kVolumeSites);
    if (sigma < double(g.minimum)) {
      g.minimum = static_cast<float>(sigma);
      g.minx = x;
      g.miny = y;
      g.minz = z;
    }
  }
  g.out.put(p.text, std::size_t(p.len));
  if (g.out.failed()) {
    g.in.x = g.steps[i];
    g.in.y = g.in.z = g.steps[kSteps - 1];
    return false;
  }
  return true;
}

bool VOLUME() {
  const int planes = dipole::VOLUMESCAN(g.block, g.steps, dipole::SCANTHREADS(), VOLUMEPLANE, nullptr);
  if (planes < kSteps || g.out.failed()) return false;
  g.in.x = g.in.y = g.in.z = g.steps[kSteps];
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
  bool file_ok = g.out.open(g.name);
  if (file_ok) {
    g.out.put(" ", 1);
    g.out.put(g.in.infname, static_cast<std::size_t>(trimmed_length(g.in.infname, kLine)));
    g.out.put("\n", 1);
    file_ok = g.out.sync();
  }
  if (!file_ok) {
    FAILURE(Consequence::file_kept, "cannot write the output file \"%s\" (%s), %s", g.name,
            std::strerror(g.out.error()), single ? "sigma is shown on the console only" : "no scan computed");
    g.out.abort();
    if (!single) return;
  }

  if (single) {
    SITE();
    RESULTLINE(g.sigma, g.in.x, g.in.y, g.in.z);
    PRINTLINE();
    if (!file_ok) return;
    g.out.put(" ", 1);
    g.out.put(g.line, kLine);
    g.out.put("\n", 1);
    if (!g.out.commit()) report_write_failure("");
    return;
  }

  dipole::SCANBLOCK(g.table, g.TX, g.TY, g.TZ, g.M, &g.block);
  dipole::STEPVALUES(g.steps);
  const int on = int(g.stepped[0]) + int(g.stepped[1]) + int(g.stepped[2]);
  bool ok = true;
  if (on == 3) {
    ok = VOLUME();
  } else if (on == 2) {
    const int outer = g.stepped[0] ? 0 : 1;
    const int inner = g.stepped[2] ? 2 : 1;
    ok = PLANAR(outer, inner);
  }
  if (!ok) {
    report_write_failure(", scan stopped");
    g.out.abort();
    return;
  }
  if (!g.out.commit()) report_write_failure("");
}
