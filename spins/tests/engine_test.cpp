// The engine against closed forms of the literature or derived by hand
// (each one's derivation or source beside it).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "spins/engine.h"

namespace {

using namespace spins;
constexpr double kTwoPi = 6.283185307179586476925;

Spin muon() {
  Spin s;
  s.label = "mu";
  s.gamma = kGammaMu;
  return s;
}
Spin nucleus(const char* name) { return spin_of(name); }
Coupling isotropic(int i, int j, double A) {
  Coupling c;
  c.i = i;
  c.j = j;
  for (int k = 0; k < 3; ++k) c.tensor[k][k] = A;
  return c;
}
std::vector<double> grid(double t1, int n) {
  std::vector<double> t(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) t[std::size_t(i)] = t1 * i / (n - 1);
  return t;
}
// γ/2π magnitudes in MHz/G.
const double kNuMu = kGammaMu / kTwoPi, kNuE = -kGammaElectron / kTwoPi;

// A bare muon in a field B along z, started along x: the spin precesses
// about B as dS/dt = γ S × B, so P_x = cos γBt and P_y = −sin γBt; started
// along z (longitudinal), P_z = 1.
struct LarmorCase {
  double field;
  Vec3 n, m;
  int kind;  // 0: cos, 1: −sin, 2: 1
};
class Larmor : public ::testing::TestWithParam<LarmorCase> {};
TEST_P(Larmor, PrecessesAtGammaB) {
  const LarmorCase c = GetParam();
  System s;
  s.spins = {muon()};
  s.experiment = Experiment::tf;
  s.field_G = c.field;
  s.powder = false;
  s.has_polarisation = s.has_measure = true;
  s.polarisation = c.n;
  s.measure = c.m;
  const auto t = grid(10.0, 501);
  const auto P = polarisation(s, t);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double w = kGammaMu * c.field * t[i];
    const double want = c.kind == 0 ? std::cos(w) : c.kind == 1 ? -std::sin(w) : 1.0;
    ASSERT_NEAR(P[i], want, 1e-12) << "t = " << t[i];
  }
}
// A powder in a transverse field: every orientation of an isotropic muon
// precesses alike, so the grid's average (n averaged about B̂ too) is cos γBt;
// muonium's likewise is its crystal curve.
TEST(LarmorPowder, TransverseFieldPowderOfAnIsotropicSystemIsItsCrystal) {
  System s;
  s.spins = {muon()};
  s.experiment = Experiment::tf;
  s.field_G = 300;
  const auto t = grid(5.0, 301);
  std::vector<double> P(t.size());
  evaluate(lines(s, 55), t.data(), t.size(), P.data());
  for (std::size_t i = 0; i < t.size(); ++i) ASSERT_NEAR(P[i], std::cos(kGammaMu * 300 * t[i]), 1e-12);
  // A detector phase φ: measured along n cos φ + (B̂ × n) sin φ, cos(γBt + φ).
  for (bool powder : {true, false}) {
    s.phase = 0.7;
    s.powder = powder;
    evaluate(lines(s, 55), t.data(), t.size(), P.data());
    for (std::size_t i = 0; i < t.size(); ++i) ASSERT_NEAR(P[i], std::cos(kGammaMu * 300 * t[i] + 0.7), 1e-12);
  }
  s.phase = 0;
  s.powder = true;
  s.spins.push_back(nucleus("e"));
  s.couplings = {isotropic(0, 1, 4463.302)};
  s.field_G = 1500;
  const auto u = grid(0.002, 301);
  std::vector<double> a(u.size()), b(u.size());
  evaluate(lines(s, 55), u.data(), u.size(), a.data());
  s.powder = false;
  s.field_direction = {0.3, -0.4, 0.866};
  evaluate(lines(s, 1), u.data(), u.size(), b.data());
  for (std::size_t i = 0; i < u.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-11);
}

INSTANTIATE_TEST_SUITE_P(Fields, Larmor,
                         ::testing::Values(LarmorCase{100, {1, 0, 0}, {1, 0, 0}, 0}, LarmorCase{2000, {1, 0, 0}, {1, 0, 0}, 0},
                                           LarmorCase{100, {1, 0, 0}, {0, 1, 0}, 1}, LarmorCase{100, {0, 0, 1}, {0, 0, 1}, 2}));

// Isotropic muonium, H/h = A S_µ·S_e: triplet and singlet A apart, and in
// zero field P(t) = ½ + ½ cos 2πAt (powder and crystal alike).
TEST(Muonium, ZeroFieldIsHalfPlusHalfCosine) {
  for (double A : {4463.302, 100.0}) {
    for (bool powder : {true, false}) {
      System s;
      s.spins = {muon(), nucleus("e")};
      s.couplings = {isotropic(0, 1, A)};
      s.powder = powder;
      const auto t = grid(2.0 / A * 7.3, 401);
      const auto P = polarisation(s, t);
      for (std::size_t i = 0; i < t.size(); ++i)
        ASSERT_NEAR(P[i], 0.5 + 0.5 * std::cos(kTwoPi * A * t[i]), 1e-11) << "A " << A << " t " << t[i];
    }
  }
}

// Breit–Rabi, H/h = −ν_µ S_µz + ν_e S_ez + A S_µ·S_e (ν = |γ|B/2π):
// |↑↑⟩ at A/4 + (ν_e − ν_µ)/2, |↓↓⟩ at A/4 − (ν_e − ν_µ)/2, and the mixed
// pair at −A/4 ± ½√(A² + (ν_e + ν_µ)²), |+⟩ = s|↑↓⟩ + c|↓↑⟩ with
// c² = ½(1 + x/√(1 + x²)), x = B/B₀, B₀ = A/(ν_e + ν_µ). The muon's flips
// connect |↑↑⟩ with |±⟩ (weights c², s²) and |↓↓⟩ with |±⟩ (s², c²), so in a
// transverse field P_x = ½[c²(cos ω_{a+}t + cos ω_{b−}t) + s²(cos ω_{a−}t + cos ω_{b+}t)],
// and in a longitudinal one P_z = (1 + 2x²)/(2(1 + x²)) + cos(ω_{+−}t)/(2(1 + x²)).
struct BreitRabi {
  double Ea, Eb, Ep, Em, c2, s2, x;
  BreitRabi(double A, double B) {
    const double ne = kNuE * B, nm = kNuMu * B, root = std::sqrt(A * A + (ne + nm) * (ne + nm));
    Ea = A / 4 + (ne - nm) / 2;
    Eb = A / 4 - (ne - nm) / 2;
    Ep = -A / 4 + root / 2;
    Em = -A / 4 - root / 2;
    x = B * (kNuE + kNuMu) / A;
    c2 = 0.5 * (1 + x / std::sqrt(1 + x * x));
    s2 = 1 - c2;
  }
};

TEST(Muonium, TransverseFieldHasTheFourBreitRabiFrequencies) {
  const double A = 4463.302;
  for (double x : {0.3, 1.0, 3.0}) {
    const double B = x * A / (kNuE + kNuMu);
    const BreitRabi br(A, B);
    System s;
    s.spins = {muon(), nucleus("e")};
    s.couplings = {isotropic(0, 1, A)};
    s.experiment = Experiment::tf;
    s.field_G = B;
    s.powder = false;
    const Lines l = lines(s, 1);
    const double want[4] = {kTwoPi * std::abs(br.Ea - br.Ep), kTwoPi * std::abs(br.Eb - br.Em),
                            kTwoPi * std::abs(br.Ea - br.Em), kTwoPi * std::abs(br.Eb - br.Ep)};
    const double amp[4] = {br.c2 / 2, br.c2 / 2, br.s2 / 2, br.s2 / 2};
    // Each line of weight is one of the four, with its weight.
    int found = 0;
    for (std::size_t k = 0; k < l.size(); ++k) {
      if (std::abs(l.c[k]) < 1e-12) continue;
      bool match = false;
      for (int q = 0; q < 4; ++q)
        if (std::abs(l.omega[k] - want[q]) <= 1e-9 * want[q]) {
          EXPECT_NEAR(l.c[k], amp[q], 1e-12) << "x " << x << " line " << q;
          match = true;
          ++found;
        }
      EXPECT_TRUE(match) << "x " << x << ": a line at " << l.omega[k] << " rad/µs";
      EXPECT_NEAR(l.s[k], 0.0, 1e-12);
    }
    EXPECT_EQ(found, 4) << "x " << x;
    EXPECT_NEAR(l.constant, 0.0, 1e-12);
    const auto t = grid(0.004, 301);
    const auto P = polarisation(s, t);
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double want_p = 0.5 * (br.c2 * (std::cos(want[0] * t[i]) + std::cos(want[1] * t[i])) +
                                   br.s2 * (std::cos(want[2] * t[i]) + std::cos(want[3] * t[i])));
      ASSERT_NEAR(P[i], want_p, 1e-11) << "x " << x << " t " << t[i];
    }
  }
}

TEST(Muonium, LongitudinalFieldDecouplesAlongTheBreitRabiCurve) {
  const double A = 4463.302;
  for (double x : {0.0, 0.2, 1.0, 2.5, 10.0}) {
    const double B = x * A / (kNuE + kNuMu);
    const BreitRabi br(A, B);
    for (bool powder : {true, false}) {
      System s;
      s.spins = {muon(), nucleus("e")};
      s.couplings = {isotropic(0, 1, A)};
      s.experiment = Experiment::lf;
      s.field_G = B;
      s.powder = powder;
      s.orientations = 21;  // isotropic: every orientation alike
      const Lines l = lines(s, 21);
      const double x2 = br.x * br.x;
      EXPECT_NEAR(l.constant, (1 + 2 * x2) / (2 * (1 + x2)), 1e-12) << "x " << x;
      const auto t = grid(0.003, 201);
      std::vector<double> P(t.size());
      evaluate(l, t.data(), t.size(), P.data());
      const double w = kTwoPi * (br.Ep - br.Em);
      for (std::size_t i = 0; i < t.size(); ++i)
        ASSERT_NEAR(P[i], (1 + 2 * x2) / (2 * (1 + x2)) + std::cos(w * t[i]) / (2 * (1 + x2)), 1e-11) << "x " << x;
      // Over the muon's life the oscillation averages to its Lorentzian share.
      const double tau = kMuonLifetimeUs;
      EXPECT_NEAR(lifetime_average(l), (1 + 2 * x2) / (2 * (1 + x2)) + 1 / (2 * (1 + x2)) / (1 + w * w * tau * tau), 1e-12);
    }
  }
}

// Electrons in their thermal state: the electron's Zeeman term
// +|γ_e|B S_z puts a fraction f↓ = (1 + tanh(ħ|γ_e|B/2k_BT))/2 down. A muon
// with an electron up (|↑↑⟩) stays put; with one down (|↑↓⟩ = s|+⟩ + c|−⟩)
// P_z = 1 − (1 − cos ω_{+−}t)/(1 + x²).
TEST(Muonium, ThermalElectronWeightsTheTwoStartingStates) {
  const double A = 4463.302, B = 1000, T = 0.1;
  const BreitRabi br(A, B);
  System s;
  s.spins = {muon(), nucleus("e")};
  s.couplings = {isotropic(0, 1, A)};
  s.experiment = Experiment::lf;
  s.field_G = B;
  s.powder = false;
  s.temperature_K = T;
  const double hbar = (6.62607015e-34 / 6.283185307179586), kB = 1.380649e-23;
  const double we = -kGammaElectron * B * 1e6;  // rad/s
  const double down = 0.5 * (1 + std::tanh(hbar * we / (2 * kB * T)));
  const auto t = grid(0.003, 201);
  const auto P = polarisation(s, t);
  const double w = kTwoPi * (br.Ep - br.Em);
  for (std::size_t i = 0; i < t.size(); ++i)
    ASSERT_NEAR(P[i], (1 - down) + down * (1 - (1 - std::cos(w * t[i])) / (1 + br.x * br.x)), 1e-11);
}

// Lindblad: Γ Σ_α (S_α ρ S_α − ½{S_α², ρ}) on a spin ½ takes each
// component of the Bloch vector at rate Γ (each of the two other axes'
// terms gives Γ/2), so a precessing muon gives P_x = e^(−Γt) cos γBt and a
// longitudinal one P_z = e^(−Γt).
TEST(Lindblad, DampedPrecessionIsExponentiallyDamped) {
  for (double gamma : {0.3, 2.0}) {
    for (Experiment e : {Experiment::tf, Experiment::lf}) {
      System s;
      s.spins = {muon()};
      s.spins[0].relaxation = gamma;
      s.experiment = e;
      s.field_G = 150;
      s.powder = false;
      const auto t = grid(8.0, 301);
      const auto P = polarisation(s, t);
      for (std::size_t i = 0; i < t.size(); ++i) {
        const double osc = e == Experiment::tf ? std::cos(kGammaMu * 150 * t[i]) : 1.0;
        ASSERT_NEAR(P[i], std::exp(-gamma * t[i]) * osc, 1e-10) << "Γ " << gamma << " t " << t[i];
      }
    }
  }
}

// A muon and a fluorine at r, dipolar: H = ω_d[S·I − 3(S·r̂)(I·r̂)],
// ω_d = (µ₀/4π)ħγ_µγ_F/r³. Along the bond (r̂ = z): H = ω_d[−2S_zI_z +
// ½(S₊I₋ + S₋I₊)], |↑↑⟩ stationary, |↑↓⟩ ↔ |↓↑⟩ at ω_d, so P_z = ½(1 + cos ω_d t).
// The powder (Brewer et al., PRB 33, 7813 (1986), the µ–F pair):
// P(t) = ⅙[1 + cos ω_d t + 2 cos(ω_d t/2) + 2 cos(3ω_d t/2)].
TEST(Dipolar, MuonFluorinePairAgreesWithItsClosedForms) {
  const double r = 1.17;
  // 10⁻⁷ T m/A · ħ · γ_µ γ_F, γ in rad s⁻¹ T⁻¹ (the table's rad µs⁻¹ G⁻¹ × 10¹⁰), r in m, in rad/µs
  const double gmu = kGammaMu * 1e10, gF = find_isotope("F19")->gamma * 1e10;
  const double wd = 1e-7 * (6.62607015e-34 / 6.283185307179586) * gmu * gF / std::pow(r * 1e-10, 3) * 1e-6;
  for (bool powder : {false, true}) {
    System s;
    s.spins = {muon(), nucleus("F19")};
    s.spins[1].has_position = true;
    s.spins[1].position = {0, 0, r};
    s.powder = powder;
    const auto t = grid(20.0, 801);
    const auto P = polarisation(s, t);
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double x = wd * t[i];
      const double want = powder ? (1 + std::cos(x) + 2 * std::cos(x / 2) + 2 * std::cos(1.5 * x)) / 6
                                 : 0.5 * (1 + std::cos(x));
      ASSERT_NEAR(P[i], want, 1e-12) << (powder ? "powder" : "crystal") << " t " << t[i];
    }
  }
}

// Quadrupolar levels of an axial EFG: E_m = eQV_zz/(4I(2I − 1)) [3m² − I(I + 1)],
// each twice (the uncoupled muon), eQV/h from CODATA 2018 e, h and the
// atomic unit of field gradient, 9.7173624292·10²¹ V/m².
TEST(Quadrupole, AxialGradientGivesTheTextbookLevels) {
  for (const char* name : {"N14", "Cu63", "Al27", "Nb93"}) {
    System s;
    s.spins = {muon(), nucleus(name)};
    s.spins[1].has_efg = true;
    const double Vzz = 0.37;
    s.spins[1].efg = {Vec3{-Vzz / 2, 0, 0}, Vec3{0, -Vzz / 2, 0}, Vec3{0, 0, Vzz}};
    const double I = (s.spins[1].multiplicity - 1) / 2.0;
    const double eQV_h_MHz = 1.602176634e-19 * s.spins[1].quadrupole * 1e-28 * Vzz * 9.7173624292e21 / 6.62607015e-34 / 1e6;
    std::vector<double> want;
    for (int k = 0; k < s.spins[1].multiplicity; ++k) {
      const double m = I - k;
      const double E = kTwoPi * eQV_h_MHz / (4 * I * (2 * I - 1)) * (3 * m * m - I * (I + 1));
      want.push_back(E);
      want.push_back(E);
    }
    std::sort(want.begin(), want.end());
    const auto E = energies(s, {0, 0, 1});
    ASSERT_EQ(E.size(), want.size());
    for (std::size_t k = 0; k < E.size(); ++k) EXPECT_NEAR(E[k], want[k], 1e-12 * std::abs(want.back())) << name;
  }
}

// A muoniated radical (muon, electron, proton; isotropic A_µ, A_p) in a
// longitudinal field: the muon–proton flip-flop resonance (Δ₀) lies where
// the high-field Breit–Rabi levels |↑_e ↑_µ ↓_p⟩ and |↑_e ↓_µ ↑_p⟩ cross,
// B = ½[(A_µ − A_p)/(ν_µ − ν_p) − (A_µ + A_p)/ν_e] (ν = |γ|/2π in MHz/G;
// Kiefl et al., Hyperfine Interact. 32, 707 (1986)), first order in A/ν_eB;
// the next order is of A³/(ν_eB)² ≈ 0.01 MHz, 1 G here, the tolerance 3 G.
TEST(Radical, AvoidedLevelCrossingSitsAtTheBreitRabiCrossing) {
  const double Amu = 300, Ap = 60;
  const double nup = find_isotope("H1")->gamma / kTwoPi;
  const double want = 0.5 * ((Amu - Ap) / (kNuMu - nup) - (Amu + Ap) / kNuE);
  System s;
  s.spins = {muon(), nucleus("e"), nucleus("H1")};
  s.couplings = {isotropic(0, 1, Amu), isotropic(1, 2, Ap)};
  s.experiment = Experiment::lf;
  s.powder = false;
  double best = 0, lowest = 2;
  std::vector<double> scan;
  for (double B = want - 80; B <= want + 80; B += 0.25) {
    s.field_G = B;
    const double p = lifetime_average(lines(s, 1));
    if (p < lowest) {
      lowest = p;
      best = B;
    }
    scan.push_back(p);
  }
  EXPECT_NEAR(best, want, 3.0);
  // A dip: well below the polarisation on either side of the scan.
  EXPECT_LT(lowest, scan.front() - 0.02);
  EXPECT_LT(lowest, scan.back() - 0.02);
}

// The engine (one diagonalisation, the lines) and the dense reference
// (U = exp(−iHΔt) by Padé, ρ stepped) are two computations of one thing:
// they agree for a crystal of quadrupolar, anisotropically coupled spins in
// an oblique field.
TEST(Engine, AgreesWithTheDenseStepping) {
  System s;
  s.spins = {muon(), nucleus("N14"), nucleus("e"), nucleus("H1")};
  s.spins[1].has_position = true;
  s.spins[1].position = {0.3, -0.2, 1.1};
  s.spins[1].has_efg = true;
  s.spins[1].efg = {Vec3{0.1, 0.05, 0.0}, Vec3{0.05, -0.3, 0.02}, Vec3{0.0, 0.02, 0.2}};
  s.spins[3].has_position = true;
  s.spins[3].position = {-1.0, 0.4, 0.5};
  Coupling hf = isotropic(0, 2, 50);
  hf.tensor[0][1] = hf.tensor[1][0] = 7;
  hf.tensor[2][2] += -12;
  s.couplings = {hf, isotropic(2, 3, 20)};
  s.experiment = Experiment::lf;
  s.field_G = 35;
  s.powder = false;
  s.field_direction = {0.3, 0.5, 0.8};
  s.has_polarisation = true;
  s.polarisation = {0.6, 0.0, 0.8};
  const double dt = 0.002;
  const std::size_t n = 400;
  const auto ref = dense_reference(s, dt, n);
  std::vector<double> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = double(i) * dt;
  const auto P = polarisation(s, t);
  for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(P[i], ref[i], 1e-9) << "t " << t[i];
}

// The ZCW grid: equal weights that integrate low-order functions of the
// direction to the grid's accuracy (⟨z²⟩ = ⅓, ⟨x⟩ = 0), sizes Fibonacci.
TEST(Powder, GridIsFibonacciAndIntegratesTheSphere) {
  EXPECT_EQ(zcw_size(1), 21);
  EXPECT_EQ(zcw_size(100), 144);
  EXPECT_EQ(zcw_size(233), 233);
  for (int n : {233, 1597}) {
    const auto d = zcw_directions(n);
    double z2 = 0, x = 0, y2 = 0;
    for (const Vec3& v : d) {
      EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-14);
      z2 += v[2] * v[2];
      y2 += v[1] * v[1];
      x += v[0];
    }
    EXPECT_NEAR(z2 / n, 1.0 / 3, 1.0 / n / n * 4);
    EXPECT_NEAR(y2 / n, 1.0 / 3, 2.0 / n);
    EXPECT_NEAR(x / n, 0.0, 2.0 / n);
  }
}

// The grid chosen for an accuracy reaches it: F–µ–F in a weak longitudinal
// field (no closed form) against a grid 50 times finer.
TEST(Powder, GridChosenForAccuracyReachesIt) {
  System s;
  s.spins = {muon(), nucleus("F19"), nucleus("F19")};
  s.spins[1].has_position = s.spins[2].has_position = true;
  s.spins[1].position = {0, 0, 1.17};
  s.spins[2].position = {0.2, 0, -1.15};
  s.experiment = Experiment::lf;
  s.field_G = 8;
  const auto t = grid(12.0, 241);
  for (double acc : {1e-2, 1e-3}) {
    s.accuracy = acc;
    int used = 0;
    const auto P = polarisation(s, t, &used);
    std::vector<double> ref(t.size());
    evaluate(lines(s, used * 50), t.data(), t.size(), ref.data());
    double err = 0;
    for (std::size_t i = 0; i < t.size(); ++i) err = std::max(err, std::abs(P[i] - ref[i]));
    EXPECT_LE(err, acc) << "grid " << used;
    EXPECT_GT(used, 21);
  }
}

// Splitting the orientations over threads changes no bit.
TEST(Powder, ThreadsChangeNothing) {
  System s;
  s.spins = {muon(), nucleus("F19"), nucleus("H1")};
  s.spins[1].has_position = s.spins[2].has_position = true;
  s.spins[1].position = {0, 0, 1.2};
  s.spins[2].position = {1.0, 0.5, -0.7};
  s.experiment = Experiment::tf;
  s.field_G = 40;
  const auto t = grid(5.0, 101);
  std::vector<double> a(t.size()), b(t.size());
  evaluate(lines(s, 377), t.data(), t.size(), a.data());
  s.threads = 5;
  evaluate(lines(s, 377), t.data(), t.size(), b.data());
  for (std::size_t i = 0; i < t.size(); ++i) ASSERT_EQ(a[i], b[i]);
  // The time grid shared out too (enough lines and times to take threads).
  const auto u = grid(5.0, 5000);
  std::vector<double> c(u.size()), d(u.size());
  s.threads = 1;
  evaluate(lines(s, 987), u.data(), u.size(), c.data());
  s.threads = 3;
  const Lines l3 = lines(s, 987);
  ASSERT_GT(l3.size() * u.size(), 3000000u);
  evaluate(l3, u.data(), u.size(), d.data());
  for (std::size_t i = 0; i < u.size(); ++i) ASSERT_EQ(c[i], d[i]) << i;
}

// What the engine refuses.
TEST(Engine, RefusesWhatItCannotTake) {
  System s;
  s.spins = {muon()};
  for (int k = 0; k < 11; ++k) s.spins.push_back(nucleus("H1"));
  EXPECT_THROW(lines(s, 1), SystemError);  // 4096 > 2048
  s.spins = {muon(), nucleus("H1")};
  s.couplings = {isotropic(0, 2, 1.0)};
  EXPECT_THROW(lines(s, 1), SystemError);  // no spin 2
  s.couplings.clear();
  s.spins[1].has_position = true;
  s.spins[1].position = {0, 0, 0};
  EXPECT_THROW(lines(s, 1), SystemError);  // on the muon
  s.spins[1].has_position = false;
  s.powder = false;
  s.experiment = Experiment::lf;
  s.field_G = 10;
  s.field_direction = {0, 0, 0};
  EXPECT_THROW(lines(s, 1), SystemError);
  s.field_direction = {0, 0, 1};
  for (int k = 0; k < 4; ++k) s.spins.push_back(nucleus("H1"));
  s.spins[1].relaxation = 1.0;
  EXPECT_THROW(lines(s, 1), SystemError);  // 64 > 32 with a Liouvillian
  s.spins[1].relaxation = 0;
  s.powder = true;
  EXPECT_THROW(lines(s, 10946), SystemError);  // 10946 · 64 · 63/2 lines > 2·10⁷, refused before any is made
}

}  // namespace

namespace {

// The two ways of summing the lines: phasor steps over an even grid of
// 128 times or more, the sine and cosine of each point otherwise. A damped
// and an undamped system on an even grid against the same times with one
// moved by a hair (which takes the pointwise path).
TEST(Evaluate, PhasorStepsAgreeWithPointwiseSines) {
  for (bool damped : {false, true}) {
    System s;
    Spin mu;
    mu.gamma = kGammaMu;
    if (damped) mu.relaxation = 0.7;
    Spin e;
    e.gamma = kGammaElectron;
    s.spins = {mu, e};
    Coupling c;
    for (int k = 0; k < 3; ++k) c.tensor[k][k] = 120.0;
    c.tensor[0][2] = c.tensor[2][0] = 15.0;
    s.couplings = {c};
    s.experiment = Experiment::tf;
    s.field_G = 30;
    s.powder = false;
    const Lines l = lines(s, 1);
    std::vector<double> even(3000), moved(3000), a(3000), b(3000);
    for (std::size_t i = 0; i < even.size(); ++i) even[i] = moved[i] = 0.001 * double(i) + 0.5;
    moved[1500] += 1e-9;
    evaluate(l, even.data(), even.size(), a.data());
    evaluate(l, moved.data(), moved.size(), b.data());
    // Both round ωt once per point or per step: they may differ by a few ulp of ωt.
    double wmax = 0;
    for (double w : l.omega) wmax = std::max(wmax, w);
    const double tol = 1e-13 + 1e-15 * wmax * even.back();
    for (std::size_t i = 0; i < even.size(); ++i) {
      if (i == 1500) continue;
      ASSERT_NEAR(a[i], b[i], tol) << (damped ? "damped " : "") << i;
    }
  }
}

}  // namespace

namespace {

// Strong collisions on muonium in zero field, P₀ = ½ + ½cos ωt: the renewal
// equation's Laplace transform is P̃(s) = P̃₀(u)/(1 − νP̃₀(u)), u = s + ν,
// P̃₀(u) = (2u² + ω²)/(2u(u² + ω²)), so P̃ = N(u)/Q(u) with N = 2u² + ω² and
// Q = 2u³ − 2νu² + 2ω²u − νω²: P(t) = Σ_k N(u_k)/Q′(u_k) e^((u_k − ν)t) over
// the roots of the cubic Q (Cardano's formula, two Newton steps), and the
// lifetime average Σ_k N(u_k)/Q′(u_k) / (τ(1/τ − u_k + ν)).
TEST(Collisions, MuoniumFollowsTheRenewalEquationsClosedForm) {
  using C = std::complex<double>;
  const double A = 1.0, w = kTwoPi * A;
  for (double nu : {0.5, 3.0, 20.0}) {
    // u³ + a u² + b u + c with a = −ν, b = ω², c = −νω²/2; u = y − a/3.
    const double a = -nu, b = w * w, c = -nu * w * w / 2;
    const double p = b - a * a / 3, q = 2 * a * a * a / 27 - a * b / 3 + c;
    const C disc = std::sqrt(C(q * q / 4 + p * p * p / 27));
    C Cb = std::pow(-q / 2 + disc, 1.0 / 3);
    if (std::abs(Cb) < 1e-12) Cb = std::pow(-q / 2 - disc, 1.0 / 3);
    const C unit[3] = {1.0, C(-0.5, std::sqrt(3.0) / 2), C(-0.5, -std::sqrt(3.0) / 2)};
    C roots[3];
    for (int k = 0; k < 3; ++k) {
      const C Ck = Cb * unit[k];
      C u = Ck - p / (3.0 * Ck) - a / 3;
      for (int it = 0; it < 2; ++it) u -= (2.0 * u * u * u - 2 * nu * u * u + 2 * w * w * u - nu * w * w) /
                                          (6.0 * u * u - 4 * nu * u + 2 * w * w);
      roots[k] = u;
    }
    auto residue = [&](C u) { return (2.0 * u * u + w * w) / (6.0 * u * u - 4 * nu * u + 2 * w * w); };
    System s;
    s.spins = {muon(), nucleus("e")};
    s.couplings = {isotropic(0, 1, A)};
    s.collision_rate = nu;
    const auto t = grid(10.0, 401);
    const auto P = polarisation(s, t);
    // The grid makes ωh ≤ 0.02, νh ≤ 0.01: the extrapolated error goes as h⁴.
    double err = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      C want = 0;
      for (const C& u : roots) want += residue(u) * std::exp((u - nu) * t[i]);
      err = std::max(err, std::abs(P[i] - want.real()));
    }
    EXPECT_LT(err, 5e-9) << "ν " << nu;
    std::printf("strong collisions, ν = %g: largest error %.2g\n", nu, err);
    const double tau = kMuonLifetimeUs;
    C avg = 0;
    for (const C& u : roots) avg += residue(u) / (tau * (1 / tau - u + nu));
    EXPECT_NEAR(lifetime_average(lines(s, 1)), avg.real(), 1e-12) << "ν " << nu;
  }
}

}  // namespace
