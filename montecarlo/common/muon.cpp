#include "montecarlo/common/muon.h"

#include <cmath>
#include <cstring>

#include "montecarlo/common/random.h"
#include "montecarlo/common/spin.h"

namespace mc {

Model derive(const Traits& traits, const Inputs& in, float field_width) {
  Model m;
  m.traits = &traits;
  m.in = &in;
  m.sin3 = float(std::sin(double(in.D)) / 3.0);
  m.three_pw = float(3.0 * double(in.PW));
  m.six_pw = float(6.0 * double(in.PW));
  m.pw2 = float(double(in.PW) * double(in.PW));
  m.three_hw = float(3.0 * double(in.HW));
  m.six_hw = float(6.0 * double(in.HW));
  m.hw2 = float(double(in.HW) * double(in.HW));
  m.five_hw = float(5.0 * double(in.HW));
  m.ten_hw = float(10.0 * double(in.HW));
  m.width = float(double(field_width) * traits.field_width_scale / 1000.0);
  return m;
}

float arrival(const Model& m) { return truncated_gauss(m.six_pw, m.three_pw, m.pw2); }

float decay_time(const Model& m, float tp) {
  float td;
  do {
    td = exp_deviate(kMuonLifetime);
  } while (double(td) + double(tp) > double(m.traits->cap));
  return td;
}

namespace {

// One field of the dynamic model: three components cut at 3·"HW", "HL" on z.
double dynamic_field(const Model& m, double B[3]) {
  B[0] = truncated_gauss(m.six_hw, m.three_hw, m.hw2);
  B[1] = truncated_gauss(m.six_hw, m.three_hw, m.hw2);
  B[2] = double(truncated_gauss(m.six_hw, m.three_hw, m.hw2)) + double(m.in->HL);
  return std::sqrt(B[0] * B[0] + B[1] * B[1] + B[2] * B[2]);
}

}  // namespace

Outcome simulate_muon(const Model& m, MuonDetail* detail) {
  const Inputs& in = *m.in;
  const float tp = arrival(m);
  const float td = decay_time(m, tp);
  bool last = false;
  float ts = exp_deviate(in.TH);
  if (ts > td) {
    ts = td;
    last = true;
  }
  float elapsed = ts;
  double B[3];
  double mag = dynamic_field(m, B);
  double alpha = mag * kOmegaPerGauss * double(ts);
  float sum = float(mag);
  int count = 1;
  if (detail) std::memcpy(detail->B1, B, sizeof B);
  double S[3];
  precess(B[2], B[0], B[1], mag, std::cos(alpha), std::sin(alpha), S);
  while (!last) {
    ts = exp_deviate(in.TH);
    // A dwell below half a unit of the last place of `elapsed` does not move
    // it; the guard ends the history even if every dwell were that short.
    if (double(elapsed) + double(ts) > double(td) || count + 1 >= kSegmentGuard) {
      ts = float(double(td) - double(elapsed));
      last = true;
    }
    elapsed = float(double(elapsed) + double(ts));
    mag = dynamic_field(m, B);
    alpha = mag * kOmegaPerGauss * double(ts);
    sum = float(double(sum) + mag);
    count += 1;
    rotate_spin(S, B[0], B[1], B[2], alpha);
  }
  Outcome o;
  o.w = detect(S[2], in.D, m.sin3, m.traits->pi);
  o.time_bin = time_bin(*m.traits, td, tp);
  const float mean = float(double(sum) / double(count));
  o.field_bin = field_bin(*m.traits, m.width, mean, in.HW);
  if (detail) {
    detail->tp = tp;
    detail->td = td;
    std::memcpy(detail->S, S, sizeof S);
    detail->segments = count;
    detail->mean_field = mean;
  }
  return o;
}

float static_sz(float Bx2, float By2, float Bz2, float td, float* magnitude) {
  const float B2 = float((double(Bx2) + double(By2)) + double(Bz2));
  const float mag = float(std::sqrt(double(B2)));
  if (magnitude) *magnitude = mag;
  // A zero field leaves c² = 0/0; it is a field along z, which keeps Sz = 1.
  const float c2 = B2 > 0.0f ? float(double(Bz2) / double(B2)) : 1.0f;
  return float((1.0 - double(c2)) * std::cos(double(mag) * double(kOmegaPerGaussF) * double(td)) + double(c2));
}

Outcome static_outcome(const Model& m, float Bx2, float By2, float Bz2, float tp, float td, float* Sz,
                       float* magnitude) {
  float mag = 0;
  const float sz = static_sz(Bx2, By2, Bz2, td, &mag);
  Outcome o;
  o.field_bin = field_bin(*m.traits, m.width, mag, m.in->HW);
  o.w = detect(sz, m.in->D, m.sin3, m.traits->pi);
  o.time_bin = time_bin(*m.traits, td, tp);
  if (Sz) *Sz = sz;
  if (magnitude) *magnitude = mag;
  return o;
}

Outcome simulate_static_muon(const Model& m, StaticField kind, MuonDetail* detail) {
  const Inputs& in = *m.in;
  const float tp = arrival(m);
  const float td = decay_time(m, tp);
  float B[3];
  for (int c = 0; c < 3; ++c)
    B[c] = kind == StaticField::Lorentz ? lorentz_deviate(in.HW) : truncated_gauss(m.ten_hw, m.five_hw, m.hw2);
  B[2] = float(double(B[2]) + double(in.HL));
  const float Bx2 = float(double(B[0]) * B[0]), By2 = float(double(B[1]) * B[1]), Bz2 = float(double(B[2]) * B[2]);
  float Sz = 0, mag = 0;
  const Outcome o = static_outcome(m, Bx2, By2, Bz2, tp, td, &Sz, &mag);
  if (detail) {
    detail->tp = tp;
    detail->td = td;
    for (int c = 0; c < 3; ++c) detail->B1[c] = B[c];
    detail->S[0] = detail->S[1] = 0;
    detail->S[2] = Sz;
    detail->segments = 1;
    detail->mean_field = mag;
  }
  return o;
}

}  // namespace mc
