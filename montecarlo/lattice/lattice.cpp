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
// The crystal file's format is in crystal.h.
#include <cmath>
#include <cstring>

#include "host/kelvradll.h"
#include "montecarlo/common/checks.h"
#include "montecarlo/common/muon.h"
#include "montecarlo/common/random.h"
#include "montecarlo/common/run.h"
#include "montecarlo/common/trace.h"
#include "montecarlo/lattice/crystal.h"
#include "montecarlo/lattice/lattice_field.h"
#include "host/refuse.h"
#include "support/console.h"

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

constexpr float kFieldWidth = 5.0f;  // G: sets the field-bin width, reported in the log
constexpr int kNameLength = 255;

struct Storage {
  char name[kNameLength + 1] = {};  // as read, blank-padded
  char path[kNameLength + 1] = {};  // trailing blanks removed
  float muon[3] = {0, 0, 0};        // "XM", "YM", "ZM"
  mc::Crystal xtal;
  char why[400] = {};
};
Storage g;

void refuse(const char* why) { host::refuse(kTraits.module, support::Consequence::nothing_handed_back, "%s", why); }

mc::Outcome lattice_muon(const mc::Model& m) {
  const float tp = mc::arrival(m);
  const float td = mc::decay_time(m, tp);
  float B2[3];
  mc::lattice_field(g.xtal, g.muon, m.in->HL, B2);
  return mc::static_outcome(m, B2[0], B2[1], B2[2], tp, td);
}

void extra_log(std::FILE* f) {
  std::fprintf(f, "CRYSTAL FILE =  %s\n", g.path);
  std::fprintf(f, "MUON POSITION = %.9g %.9g %.9g\n", double(g.muon[0]), double(g.muon[1]), double(g.muon[2]));
  std::fprintf(f, "ATOM POS\n");
  const mc::Crystal& x = g.xtal;
  for (int i = 0; i < x.n; ++i)
    std::fprintf(f, "%.9g %.9g %.9g %.9g\n", double(x.x[i]), double(x.y[i]), double(x.z[i]), double(x.mu[i]));
}

}  // namespace

void command_entry(void* params, void* results) {
  mc::Inputs& in = mc::inputs();
  host::get_int(params, "N", &in.N);
  host::get_real(params, "PW", &in.PW);
  host::get_real(params, "HL", &in.HL);
  host::get_real(params, "D", &in.D);
  host::get_int(params, "RUNNO", &in.RUNNO);
  std::memset(g.name, ' ', kNameLength);
  g.name[kNameLength] = '\0';
  host::get_string(params, "Xtalfilename", g.name, kNameLength);
  host::get_real(params, "XM", &g.muon[0]);
  host::get_real(params, "YM", &g.muon[1]);
  host::get_real(params, "ZM", &g.muon[2]);
  in.HW = kFieldWidth;
  in.TH = 0;

  std::memcpy(g.path, g.name, sizeof g.path);
  for (int i = kNameLength - 1; i >= 0 && (g.path[i] == ' ' || g.path[i] == '\0'); --i) g.path[i] = '\0';

  mc::begin(kTraits);
  mc::trace_line(99, mc::names().tag);
  mc::trace_reals(99, g.muon, 3);
  mc::trace_int(99, in.N);
  mc::trace_real(99, in.PW);
  mc::trace_real(99, in.HL);
  mc::trace_real(99, in.D);
  mc::trace_int(99, in.RUNNO);
  mc::trace_line(99, g.name);

  if (!mc::read_crystal(g.path, g.xtal, g.why, sizeof g.why)) return refuse(g.why);
  char record[200];
  std::snprintf(record, sizeof record, "%.9g %.9g %.9g %d", double(g.xtal.a), double(g.xtal.b), double(g.xtal.c),
                g.xtal.n);
  mc::trace_line(99, record);

  if (!mc::check_N_and_D(kTraits, in) || !mc::check_PW(kTraits, in) || !mc::check_HL(kTraits, in)) return;
  if (!std::isfinite(g.muon[0]) || !std::isfinite(g.muon[1]) || !std::isfinite(g.muon[2])) {
    host::refuse(kTraits.module, support::Consequence::nothing_handed_back,
                    "muon position (\"XM\", \"YM\", \"ZM\") = (%.9g, %.9g, %.9g) is not finite", double(g.muon[0]),
                    double(g.muon[1]), double(g.muon[2]));
    return;
  }
  if (!mc::check_geometry(g.xtal, g.path, g.muon, in.HL, g.why, sizeof g.why)) return refuse(g.why);
  int threads = 1;
  if (!mc::check_RUNNO(kTraits, in) || !mc::thread_count(kTraits, &threads)) return;

  // Seed = 2·tick + 1 in wrapping 32-bit arithmetic: always odd.
  const std::uint32_t tick = mc::clock_tick();
  const std::uint32_t seed = 2u * tick + 1u;
  mc::start(kTraits, kFieldWidth);
  mc::print_seed(seed, tick, threads);
  mc::simulate(lattice_muon, seed, threads);
  mc::finish(results, extra_log);
}
