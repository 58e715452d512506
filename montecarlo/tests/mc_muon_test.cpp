// One muon of each model against a reference written out here from the
// model's description: the same uniform stream, consumed in the documented
// order (arrival, decay, dwell times, field components, moment directions,
// powder orientation), with the spin carried by Rodrigues' rotation in
// double precision. A draw taken out of turn, one too many or too few, or a
// segment cut at the wrong moment moves every later quantity and shows here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "montecarlo/common/muon.h"
#include "montecarlo/common/random.h"
#include "montecarlo/common/spin.h"
#include "montecarlo/tests/mc_spin_reference.h"
#include "montecarlo/lattice/lattice_field.h"

namespace {

constexpr double kPi = 3.141592653589793;

mc::Traits traits_for(float cap, mc::TimeBinRule rule, double pi, mc::FieldEntry entry, double width_scale) {
  mc::Traits t{};
  t.module = "mc_muon_test";
  t.cap = cap;
  t.time_bin = rule;
  t.pi = pi;
  t.field_width_scale = width_scale;
  t.field_entry = entry;
  t.log_site_time = true;
  t.field = {".DAT", 5000, 0, true, false, 0.0f, false};
  return t;
}

std::array<double, 3> rotate(const std::array<double, 3>& v, const std::array<double, 3>& k, double a) {
  const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  const std::array<double, 3> kxv = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = v[i] * std::cos(a) + kxv[i] * std::sin(a) + k[i] * kv * (1.0 - std::cos(a));
  return out;
}

// Gaussian cut to [−3σ, 3σ) by rejection: X = 6σ·u₁, kept when u₂ ≤ exp(−(X − 3σ)²/(2σ²)).
float reference_gauss(float six, float three, float var) {
  for (;;) {
    const float X = float(double(six) * mc::uniform());
    const float E = float(std::exp(-(double(X) - three) * (double(X) - three) * 0.5 / var));
    if (mc::uniform() <= E) return float(double(X) - three);
  }
}

float reference_exp(float tau) { return float(-double(tau) * std::log(1.0 - double(mc::uniform()))); }

TEST(McSpin, RotationIsBitForBitTheStraightforwardForm) {
  // Random fields in every octant, on the axes and in the coordinate planes
  // (where the azimuth rule takes its special branches), random angles and
  // spins: each trigonometric value taken once gives the same bits.
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<double> U(-60.0, 60.0), A(-40.0, 40.0);
  for (int i = 0; i < 200000; ++i) {
    double B[3] = {U(rng), U(rng), U(rng)};
    if (i % 7 == 1) B[i % 3] = 0.0;
    if (i % 11 == 2) B[(i + 1) % 3] = B[(i + 2) % 3] = 0.0;
    if (i % 13 == 3) B[i % 3] = -B[(i + 1) % 3];
    double S[3] = {U(rng), U(rng), U(rng)};
    double R[3] = {S[0], S[1], S[2]};
    const double alpha = A(rng);
    mc::rotate_spin(S, B[0], B[1], B[2], alpha);
    mc_test::reference_rotate_spin(R, B[0], B[1], B[2], alpha);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(S[k], R[k]) << "case " << i << " component " << k;
    // The first segment's spin, from the standard frame alone.
    const double mag = std::sqrt(B[0] * B[0] + B[1] * B[1] + B[2] * B[2]);
    const double th = mc::polar(B[2], mag), ph = mc::azimuth(B[0], B[1]);
    double F[3];
    mc::precess(B[2], B[0], B[1], mag, std::cos(alpha), std::sin(alpha), F);
    ASSERT_EQ(F[0], mc::precess_x(th, ph, alpha)) << "case " << i;
    ASSERT_EQ(F[1], mc::precess_y(th, ph, alpha)) << "case " << i;
    ASSERT_EQ(F[2], mc::precess_z(th, alpha)) << "case " << i;
  }
}

TEST(McDeviates, GaussianAcceptanceIsTheTestWrittenOut) {
  // Every attempt's threshold E = float(exp(−y)) for a grid of u1 (every 7th
  // of the 2^23 values) under the samplers' (range, offset, variance)
  // triples, against the draws u2 = (k + ½)·2^-23 on either side of E, where
  // a bound that cuts too close would show.
  struct Case {
    float A, B, C;
  };
  const Case cases[] = {{6.0f, 3.0f, 1.0f}, {10.0f, 5.0f, 1.0f}, {0.3f, 0.15f, 0.0025f}, {300.0f, 150.0f, 2500.0f}};
  long long compared = 0;
  for (const Case& c : cases) {
    for (int k = 0; k < (1 << 23); k += 7) {
      const float u1 = (float(k) + 0.5f) * 0x1p-23f;
      const double dx = double(float(double(c.A) * u1)) - double(c.B);
      const float E = float(std::exp(-(dx * dx) * 0.5 / double(c.C)));
      const int k0 = int(std::floor(double(E) * 0x1p23 - 0.5));
      for (int j = k0 - 2; j <= k0 + 2; ++j) {
        if (j < 0 || j >= (1 << 23)) continue;
        const float u2 = (float(j) + 0.5f) * 0x1p-23f;
        ASSERT_EQ(mc::gauss_accepts(dx * dx, 0.5 / double(c.C), c.C, u2), u2 <= E) << "A=" << c.A << " u1 index " << k << " u2 index " << j;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 4LL * 1000000);
}

struct DynamicCase {
  const char* name;
  float PW, HW, HL, D, TH;
};

TEST(McMuonOrder, DynamicMuonMatchesTheReferenceHistory) {
  const DynamicCase cases[] = {
      {"many short segments", 0.05f, 5.0f, 0.0f, 1.5707964f, 0.3f},
      {"few segments in a longitudinal field", 0.02f, 2.0f, 30.0f, 1.0f, 4.0f},
      {"mostly one segment", 0.1f, 10.0f, -5.0f, 2.5f, 500.0f},
  };
  for (const DynamicCase& c : cases) {
    const mc::Traits t = traits_for(27.0f, mc::TimeBinRule::Nearest, kPi, mc::FieldEntry::Truncate, double(5.196152f));
    mc::Inputs in;
    in.N = 1;
    in.PW = c.PW;
    in.HW = c.HW;
    in.HL = c.HL;
    in.D = c.D;
    in.TH = c.TH;
    const mc::Model model = mc::derive(t, in, in.HW);
    mc::set_seed(20240601u);
    const float six_pw = float(6.0 * c.PW), three_pw = float(3.0 * c.PW), pw2 = float(double(c.PW) * c.PW);
    const float six_hw = float(6.0 * c.HW), three_hw = float(3.0 * c.HW), hw2 = float(double(c.HW) * c.HW);
    const double gamma = 2 * kPi * 0.01355342;
    const double width = double(float(double(c.HW) * double(5.196152f) / 1000.0));
    const float s3 = float(std::sin(double(c.D)) / 3.0);
    for (int muon = 0; muon < 40; ++muon) {
      const std::string row = std::string(c.name) + ", muon " + std::to_string(muon);
      const std::uint32_t before = mc::seed();
      mc::MuonDetail d;
      const mc::Outcome o = mc::simulate_muon(model, &d);
      const std::uint32_t after = mc::seed();

      mc::set_seed(before);
      const float tp = reference_gauss(six_pw, three_pw, pw2);
      float td;
      do td = reference_exp(2.19714f);
      while (double(td) + tp > 27.0);
      std::array<double, 3> S = {0, 0, 1};
      float elapsed = 0, sum = 0;
      int segments = 0;
      bool last = false;
      while (!last) {
        float ts = reference_exp(c.TH);
        if (segments == 0 ? ts > td : double(elapsed) + ts > td) {
          ts = segments == 0 ? td : float(double(td) - elapsed);
          last = true;
        }
        elapsed = float(double(elapsed) + ts);
        const double Bx = reference_gauss(six_hw, three_hw, hw2);
        const double By = reference_gauss(six_hw, three_hw, hw2);
        const double Bz = double(reference_gauss(six_hw, three_hw, hw2)) + c.HL;
        const double mag = std::sqrt(Bx * Bx + By * By + Bz * Bz);
        sum = float(double(sum) + mag);
        ++segments;
        S = rotate(S, {Bx / mag, By / mag, Bz / mag}, mag * gamma * ts);
      }
      EXPECT_EQ(mc::seed(), after) << row << ": draws consumed";
      mc::set_seed(after);
      EXPECT_EQ(d.tp, tp) << row;
      EXPECT_EQ(d.td, td) << row;
      EXPECT_EQ(d.segments, segments) << row;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(d.S[i], S[i], 1e-9) << row << " spin component " << i;
      const float mean = float(double(sum) / segments);
      EXPECT_EQ(d.mean_field, mean) << row;
      // Outcome: nearest time bin, nearest weights, truncated field bin.
      EXPECT_EQ(o.time_bin, int(std::floor((double(td) + tp + 4.0) / double(0.016f) + 0.5))) << row;
      const double F = double(float(c.D / (kPi * kPi) * (c.D + d.S[2] * s3)));
      const double R = double(float(c.D / (kPi * kPi) * (c.D - d.S[2] * s3)));
      EXPECT_EQ(o.w.forward, int(std::floor(10000 * F + 0.5))) << row;
      EXPECT_EQ(o.w.backward, int(std::floor(10000 * R + 0.5))) << row;
      const int k = int(mean / width);
      EXPECT_EQ(o.field_bin, k < 4999 ? k : -1) << row;
    }
  }
}

struct StaticCase {
  const char* name;
  mc::StaticField kind;
  float cap;
  mc::FieldEntry entry;
  double width_scale;
  float HW, HL;
};

TEST(McMuonOrder, StaticMuonMatchesTheReference) {
  const StaticCase cases[] = {
      {"Lorentzian", mc::StaticField::Lorentz, 28.0f, mc::FieldEntry::TruncateCut433, 50.0 * double(1.73205078f),
       2.0f, 0.0f},
      {"Lorentzian in a field", mc::StaticField::Lorentz, 28.0f, mc::FieldEntry::TruncateCut433,
       50.0 * double(1.73205078f), 0.5f, 20.0f},
      {"Gaussian cut at 5 sigma", mc::StaticField::Gauss5, 27.0f, mc::FieldEntry::PlusOne, double(5.196152f), 5.0f,
       0.0f},
      {"Gaussian in a field", mc::StaticField::Gauss5, 27.0f, mc::FieldEntry::PlusOne, double(5.196152f), 1.0f,
       -12.0f},
  };
  const float pi = 3.14159274f;
  const float gamma = float(2.0 * double(pi) * double(0.01355342f));
  for (const StaticCase& c : cases) {
    const mc::Traits t = traits_for(c.cap, mc::TimeBinRule::Truncate, double(pi), c.entry, c.width_scale);
    mc::Inputs in;
    in.N = 1;
    in.PW = 0.05f;
    in.HW = c.HW;
    in.HL = c.HL;
    in.D = 1.5707964f;
    const mc::Model model = mc::derive(t, in, in.HW);
    mc::set_seed(777u);
    const float width = float(double(c.HW) * c.width_scale / 1000.0);
    for (int muon = 0; muon < 200; ++muon) {
      const std::string row = std::string(c.name) + ", muon " + std::to_string(muon);
      const std::uint32_t before = mc::seed();
      mc::MuonDetail d;
      const mc::Outcome o = mc::simulate_static_muon(model, c.kind, &d);
      const std::uint32_t after = mc::seed();

      mc::set_seed(before);
      const float tp = reference_gauss(float(6.0 * in.PW), float(3.0 * in.PW), float(double(in.PW) * in.PW));
      float td;
      do td = reference_exp(2.19714f);
      while (double(td) + tp > c.cap);
      float B[3];
      for (float& b : B) {
        if (c.kind == mc::StaticField::Lorentz) {
          b = float(std::tan(double(pi) * mc::uniform()) * c.HW);
        } else {
          // Cut to [−5σ, 5σ): range 10σ, offset 5σ.
          const float ten = float(10.0 * c.HW), five = float(5.0 * c.HW), var = float(double(c.HW) * c.HW);
          for (;;) {
            const float X = float(double(ten) * mc::uniform());
            const float E = float(std::exp(-(double(X) - five) * (double(X) - five) * 0.5 / var));
            if (mc::uniform() <= E) {
              b = float(double(X) - five);
              break;
            }
          }
        }
      }
      B[2] = float(double(B[2]) + c.HL);
      EXPECT_EQ(mc::seed(), after) << row << ": draws consumed";
      mc::set_seed(after);
      EXPECT_EQ(d.tp, tp) << row;
      EXPECT_EQ(d.td, td) << row;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(float(d.B1[i]), B[i]) << row << " field component " << i;
      const float bx2 = float(double(B[0]) * B[0]), by2 = float(double(B[1]) * B[1]), bz2 = float(double(B[2]) * B[2]);
      const float b2 = float(double(bx2) + by2 + bz2);
      const float mag = float(std::sqrt(double(b2)));
      const float c2 = float(double(bz2) / b2);
      const float sz = float((1.0 - c2) * std::cos(double(mag) * gamma * td) + c2);
      EXPECT_EQ(float(d.S[2]), sz) << row;
      // Truncated time bin: bin i holds [tᵢ, tᵢ + 0.016).
      EXPECT_EQ(o.time_bin, int((double(td) + tp + 4.0) / double(0.016f))) << row;
      int k = int(double(mag) / width);
      if (c.entry == mc::FieldEntry::PlusOne) k += 1;
      if (c.entry == mc::FieldEntry::TruncateCut433 && !(mag <= 433.0 * c.HW)) k = -1;
      EXPECT_EQ(o.field_bin, k >= 0 && k < 4999 ? k : -1) << row;
    }
  }
}

struct Atom {
  float x, y, z, mu;
};

struct LatticeCase {
  const char* name;
  float a, b, c;
  std::vector<Atom> atoms;
  int n;  // the announced count; n ≤ 0 takes no atom
  float XM, YM, ZM, HL;
};

TEST(McLatticeField, MatchesTheDipoleSumDrawnInOrder) {
  const LatticeCase cases[] = {
      {"one proton", 2.0f, 2.0f, 2.0f, {{0, 0, 0, 2.79f}}, 1, 1.0f, 0.0f, 0.0f, 0.0f},
      {"one moment off axis, longitudinal field", 3.1f, 2.7f, 4.3f, {{0.1f, -0.2f, 0.3f, 1.3f}}, 1, 0.6f, 0.45f,
       -0.35f, 7.5f},
      {"cubic cell of eight", 3.0f, 3.0f, 3.0f,
       {{0, 0, 0, 2.79f}, {1, 0, 0, 2.79f}, {0, 1, 0, 2.79f}, {1, 1, 0, 2.79f}, {0, 0, 1, 2.79f}, {1, 0, 1, 2.79f},
        {0, 1, 1, 2.79f}, {1, 1, 1, 2.79f}},
       8, 0.5f, 0.37f, 0.61f, -3.0f},
      {"no atoms", 3.0f, 3.0f, 3.0f, {}, 0, 0.5f, 0.5f, 0.5f, 25.0f},
      {"negative count", 3.0f, 3.0f, 3.0f, {{0, 0, 0, 2.79f}}, -4, 0.5f, 0.5f, 0.5f, 25.0f},
  };
  const double pi = double(3.14159f);
  for (const LatticeCase& c : cases) {
    mc::Crystal xtal;
    xtal.a = c.a;
    xtal.b = c.b;
    xtal.c = c.c;
    xtal.n = c.n;
    for (size_t i = 0; i < c.atoms.size(); ++i) {
      xtal.x[i] = c.atoms[i].x;
      xtal.y[i] = c.atoms[i].y;
      xtal.z[i] = c.atoms[i].z;
      xtal.mu[i] = c.atoms[i].mu;
    }
    const float *x = xtal.x, *y = xtal.y, *z = xtal.z, *mu = xtal.mu;
    const float muon[3] = {c.XM, c.YM, c.ZM};
    mc::set_seed(4321u);
    for (int draw = 0; draw < 300; ++draw) {
      const std::string row = std::string(c.name) + ", draw " + std::to_string(draw);
      const std::uint32_t before = mc::seed();
      float B2[3];
      mc::lattice_field(xtal, muon, c.HL, B2);
      const float bx2 = B2[0], by2 = B2[1], bz2 = B2[2];
      const std::uint32_t after = mc::seed();

      mc::set_seed(before);
      float S[3] = {0, 0, 0};
      double exact[3] = {0, 0, 0};  // the dipole field 5.05·μ·(3(m·u)u − m)/q, in double
      for (int i = 0; i < c.n; ++i) {
        const float d[3] = {float(double(c.XM) - x[i]), float(double(c.YM) - y[i]), float(double(c.ZM) - z[i])};
        const float r = float(std::sqrt(double(float((double(d[1]) * d[1] + double(d[0]) * d[0]) + double(d[2]) * d[2]))));
        float u[3];
        for (int k = 0; k < 3; ++k) u[k] = float(double(d[k]) / r);
        const float q = float(double(r) * r * r * c.a * c.b * c.c);
        float theta;
        do theta = float(pi * mc::uniform());
        while (!(std::sin(double(theta)) >= mc::uniform()));
        const float phi = float(2.0 * pi * mc::uniform());
        const float m[3] = {float(std::sin(double(theta)) * std::cos(double(phi))),
                            float(std::sin(double(theta)) * std::sin(double(phi))), float(std::cos(double(theta)))};
        const float ca = float((double(u[0]) * m[0] + double(u[1]) * m[1]) + double(u[2]) * m[2]);
        const float sa = float(std::sqrt(std::fabs(1.0 - double(ca) * ca)));
        const float v[3] = {float(double(u[1]) * m[2] - double(m[1]) * u[2]),
                            float(double(m[0]) * u[2] - double(u[0]) * m[2]),
                            float(double(u[0]) * m[1] - double(m[0]) * u[1])};
        for (int k = 0; k < 3; ++k) S[k] = float(double(S[k]) + (double(mu[i]) * 10.1 * ca / q) * u[k]);
        if (sa != 0.0f)
          for (int k = 0; k < 3; ++k) S[k] = float(double(S[k]) + (double(mu[i]) * 5.05 * sa / q) * (double(v[k]) / sa));
        for (int k = 0; k < 3; ++k) exact[k] += 5.05 * mu[i] * (3.0 * ca * u[k] - m[k]) / q;
      }
      const float M = float(std::sqrt(double(S[2]) * S[2] + (double(S[0]) * S[0] + double(S[1]) * S[1])));
      const float cT = float(1.0 - 2.0 * mc::uniform());
      const float sT = float(std::sqrt(1.0 - double(cT) * cT));
      const float Ph = float(2.0 * pi * mc::uniform());
      const float Bx = float(double(M) * sT * std::cos(double(Ph)));
      const float By = float(double(M) * sT * std::sin(double(Ph)));
      const float Bz = float(double(M) * cT + c.HL);
      EXPECT_EQ(mc::seed(), after) << row << ": draws consumed";
      mc::set_seed(after);
      EXPECT_EQ(bx2, float(double(Bx) * Bx)) << row;
      EXPECT_EQ(by2, float(double(By) * By)) << row;
      EXPECT_EQ(bz2, float(double(Bz) * Bz)) << row;
      if (c.n == 1) {
        // One atom: the summed field has the dipole field's magnitude.
        const double mag = std::sqrt(exact[0] * exact[0] + exact[1] * exact[1] + exact[2] * exact[2]);
        EXPECT_NEAR(M, mag, 2e-6 * mag) << row;
      }
      if (c.n <= 0) {
        EXPECT_EQ(bx2, 0.0f) << row;
        EXPECT_EQ(by2, 0.0f) << row;
        EXPECT_EQ(bz2, c.HL * c.HL) << row;
      }
    }
  }
}

}  // namespace
