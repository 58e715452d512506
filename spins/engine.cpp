/*
 * Computes the muon polarisation of a spin system as a constant plus damped cosine and sine lines,
 * found by diagonalising instead of stepping in time. lines() has prepare() check the system and
 * build the part of H that no field direction changes, then for each direction adds the field
 * term, picks probes and a starting state, and reads frequencies and amplitudes from the
 * eigenbasis of H, or of the Liouvillian when a spin relaxes. merge() then sums coinciding lines.
 * Prepared keeps a pointer to the caller's System and is only read once built, so threads share
 * it. dense_reference() reuses the same H, probes and states but steps ρ, so it tests the line
 * extraction, not the Hamiltonian.
 */
#include "spins/engine.h"

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <thread>

namespace spins {

namespace {

using cd = std::complex<double>;
using Matrix = Eigen::MatrixXcd;

constexpr double kTwoPi = 6.283185307179586476925;
// (µ₀/4π) ħ in rad µs⁻¹ for γ in rad µs⁻¹ G⁻¹ and r in Å:
// 10⁻⁷ · 1.054571817·10⁻³⁴ · (10¹⁰)² / (10⁻¹⁰)³ rad s⁻¹ = 1054.5718176 rad µs⁻¹.
constexpr double kDipolar = 1054.5718176461564;
// e · 1 barn · 1 atomic unit of field gradient (E_h/(e a₀²) = 9.7173624292·10²¹ V m⁻²) / h,
// in MHz (CODATA 2018).
constexpr double kQuadrupoleMHz = 234.96477815245763;
// ħ/k_B in µs K.
constexpr double kHbarOverKb = 7.638232582257738e-06;

// S_x, S_y, S_z of one spin in the basis m = I, I − 1, …, −I.
struct SpinMatrices {
  Matrix S[3];
};

// Here d is the multiplicity 2I + 1. S_x and S_y are put together from the ladder elements as (S₊
// + S₋)/2 and (S₊ − S₋)/2i, so both are Hermitian by construction.
SpinMatrices spin_matrices(int d) {
  const double I = (d - 1) / 2.0;
  SpinMatrices m;
  for (auto& s : m.S) s = Matrix::Zero(d, d);
  for (int k = 0; k < d; ++k) {
    const double mk = I - k;
    m.S[2](k, k) = mk;
    if (k + 1 < d) {
      // <m+1|S₊|m> with m = I − (k+1): S₊ takes index k+1 to k.
      const double mm = I - (k + 1);
      // For I = 1 and k = 0, mm = 0 and the element is √2, so S_x gets 0.7071 on both sides of the
      // diagonal; for spin ½ it is 1 and S_x gets 0.5.
      const double plus = std::sqrt(I * (I + 1) - mm * (mm + 1));
      m.S[0](k, k + 1) += 0.5 * plus;
      m.S[0](k + 1, k) += 0.5 * plus;
      m.S[1](k, k + 1) += cd(0, -0.5 * plus);
      m.S[1](k + 1, k) += cd(0, 0.5 * plus);
    }
  }
  return m;
}

Vec3 normalised(Vec3 v, const char* what) {
  const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Written as !(r > 0) so that a NaN component is refused too; the second test catches infinities
  // and squares that overflow.
  if (!(r > 0) || !std::isfinite(r)) throw SystemError(std::string(what) + " is not a direction (zero or not finite)");
  for (double& x : v) x /= r;
  return v;
}

// Two unit vectors perpendicular to b̂ and to each other.
void perpendicular(const Vec3& b, Vec3& e1, Vec3& e2) {
  // The helper axis must not be nearly parallel to b̂, or the cross product would vanish. With
  // |b_x| < 0.9 its length is at least √0.19 ≈ 0.44, and with y as the helper at least 0.9.
  const Vec3 a = std::abs(b[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 c{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  e1 = normalised(c, "a perpendicular");
  // b̂ × e1 is already of unit length, so it needs no normalising. For b̂ = z this gives e1 = −y
  // and e2 = x, and e1, e2, b̂ are right-handed.
  e2 = {b[1] * e1[2] - b[2] * e1[1], b[2] * e1[0] - b[0] * e1[2], b[0] * e1[1] - b[1] * e1[0]};
}

// One direction pair the muon is started along (n) and measured along (m),
// with its weight in the average.
struct Probe {
  Vec3 n, m;
  // Within one orientation the weights sum to 1, or to cos(phase) in the exact zero-field average.
  double w;
};

// What is fixed for a system: the spins' matrices, the layout of the product
// space and the orientation-independent part of H.
struct Prepared {
  // Not owned: the System has to outlive this struct, since the field, the relaxation rates and
  // the temperature are read through it later.
  const System* system = nullptr;
  std::vector<int> d;
  // How far the basis index moves when spin i goes to its next m. The last spin varies fastest:
  // multiplicities {2, 3, 2} give strides {6, 2, 1}.
  std::vector<std::size_t> stride;
  std::size_t D = 1;
  std::vector<SpinMatrices> S;
  // Couplings, dipolar and quadrupole terms in rad µs⁻¹; the field term is left to hamiltonian(),
  // which works on a copy.
  Matrix H_int;
  bool dissipative = false;
  double scale = 1;  // a size of H (rad µs⁻¹), for the degeneracy tolerance
};

// The position of spin i's m value within basis state a, 0 being m = +I. With strides {6, 2, 1}
// state 7 has the digits 1, 0, 1.
int digit(const Prepared& p, std::size_t a, std::size_t i) { return int((a / p.stride[i]) % std::size_t(p.d[i])); }

// H += scale · (op acting on spin i).
void add_single(const Prepared& p, Matrix& H, std::size_t i, const Matrix& op, cd scale) {
  const int di = p.d[i];
  for (std::size_t a = 0; a < p.D; ++a) {
    const int da = digit(p, a, i);
    // The index with spin i's digit set to zero. Adding q strides then reaches the states that
    // differ from a in this spin alone, so a column costs d_i steps and not D.
    const std::size_t base = a - std::size_t(da) * p.stride[i];
    for (int q = 0; q < di; ++q) {
      const cd v = op(q, da);
      if (v != cd(0)) H(Eigen::Index(base + std::size_t(q) * p.stride[i]), Eigen::Index(a)) += scale * v;
    }
  }
}

// H += Σ_αβ T_αβ S_iα S_jβ (i ≠ j), T in rad µs⁻¹.
void add_pair(const Prepared& p, Matrix& H, std::size_t i, std::size_t j, const Mat3& T) {
  // The operator is first summed over all nine tensor entries in the small space of the two spins,
  // so the pass over the full space runs once and not once per entry.
  const int di = p.d[i], dj = p.d[j];
  // M[(q, r), (qa, ra)] = Σ T_αβ S_iα(q, qa) S_jβ(r, ra)
  Matrix Mi = Matrix::Zero(di * dj, di * dj);
  for (int al = 0; al < 3; ++al)
    for (int be = 0; be < 3; ++be) {
      if (T[al][be] == 0) continue;
      for (int q = 0; q < di; ++q)
        for (int qa = 0; qa < di; ++qa) {
          const cd si = p.S[i].S[al](q, qa);
          if (si == cd(0)) continue;
          for (int r = 0; r < dj; ++r)
            for (int ra = 0; ra < dj; ++ra) Mi(q * dj + r, qa * dj + ra) += T[al][be] * si * p.S[j].S[be](r, ra);
        }
    }
  // The same scatter as in add_single, with the digits of both spins cleared and then replaced.
  for (std::size_t a = 0; a < p.D; ++a) {
    const int qa = digit(p, a, i), ra = digit(p, a, j);
    const std::size_t base = a - std::size_t(qa) * p.stride[i] - std::size_t(ra) * p.stride[j];
    for (int q = 0; q < di; ++q)
      for (int r = 0; r < dj; ++r) {
        const cd v = Mi(q * dj + r, qa * dj + ra);
        if (v != cd(0))
          H(Eigen::Index(base + std::size_t(q) * p.stride[i] + std::size_t(r) * p.stride[j]), Eigen::Index(a)) += v;
      }
  }
}

// The order matters: multiplicities and strides must be complete before the first add_pair or
// add_single, as both find their matrix elements through digit(). Bad input ends in a SystemError,
// and the result points at s.
Prepared prepare(const System& s) {
  Prepared p;
  p.system = &s;
  // The muon has to come first because muon_times and initial_state split the space into an upper
  // and a lower half, which is the muon's m = ±½ only when its stride is the largest.
  if (s.spins.empty() || s.spins[0].multiplicity != 2) throw SystemError("the first spin must be the muon (spin ½)");
  const std::size_t n = s.spins.size();
  for (const Spin& sp : s.spins) {
    if (sp.multiplicity < 2 || sp.multiplicity > 20) throw SystemError(sp.label + ": a multiplicity 2I + 1 from 2 to 20");
    if (!std::isfinite(sp.gamma)) throw SystemError(sp.label + ": gamma is not finite");
    // Tested before multiplying, so D never exceeds the limit and the product cannot overflow.
    if (p.D * std::size_t(sp.multiplicity) > kMaxDimension)
      throw SystemError("the spins' dimension exceeds " + std::to_string(kMaxDimension) + " (the muon and ten spins ½)");
    p.D *= std::size_t(sp.multiplicity);
    p.d.push_back(sp.multiplicity);
    p.S.push_back(spin_matrices(sp.multiplicity));
    if (sp.relaxation != 0) {
      // A NaN rate passes the != 0 test above and is caught here by the negated comparison.
      if (!(sp.relaxation > 0) || !std::isfinite(sp.relaxation)) throw SystemError(sp.label + ": a relaxation rate ≥ 0");
      p.dissipative = true;
    }
  }
  // The Liouvillian has D² rows: a dimension of 16 already means a 256 × 256 matrix that is not
  // Hermitian.
  if (p.dissipative && p.D > kMaxDissipativeDimension)
    throw SystemError("with relaxation rates the spins' dimension may be at most " +
                      std::to_string(kMaxDissipativeDimension) + " (the Liouvillian is diagonalised)");
  p.stride.assign(n, 1);
  // Runs from the last spin but one down to the first; the decrement inside the test keeps the
  // unsigned index from wrapping, and a lone muon makes no pass.
  for (std::size_t i = n - 1; i-- > 0;) p.stride[i] = p.stride[i + 1] * std::size_t(p.d[i + 1]);
  p.H_int = Matrix::Zero(Eigen::Index(p.D), Eigen::Index(p.D));
  double size = 0;
  for (const Coupling& c : s.couplings) {
    if (c.i < 0 || c.j < 0 || std::size_t(c.i) >= n || std::size_t(c.j) >= n || c.i == c.j)
      throw SystemError("a coupling between spins " + std::to_string(c.i) + " and " + std::to_string(c.j) +
                        ": two different spins of the " + std::to_string(n));
    Mat3 T{};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        if (!std::isfinite(c.tensor[a][b])) throw SystemError("a coupling tensor entry is not finite");
        // Tensors are given in MHz, while H is in rad µs⁻¹ throughout. Terms are added, so a pair
        // listed twice counts twice, and also adds to its dipolar term below.
        T[a][b] = kTwoPi * c.tensor[a][b];
        size = std::max(size, std::abs(T[a][b]));
      }
    add_pair(p, p.H_int, std::size_t(c.i), std::size_t(c.j), T);
  }
  if (s.dipolar != Dipolar::none) {
    const Vec3 origin{0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        if (s.dipolar == Dipolar::muon && i != 0) continue;
        // The muon sits at the origin unless it is given a position.
        const bool pi = s.spins[i].has_position || i == 0, pj = s.spins[j].has_position;
        // A spin without a position simply takes no part in the dipolar sum. Only the muon has a
        // default place, and as j starts above i it can only ever be spin i.
        if (!pi || !pj) continue;
        const Vec3& ri = s.spins[i].has_position ? s.spins[i].position : origin;
        const Vec3& rj = s.spins[j].position;
        Vec3 r{rj[0] - ri[0], rj[1] - ri[1], rj[2] - ri[2]};
        const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (!(len > 0) || !std::isfinite(len))
          throw SystemError(s.spins[i].label + " and " + s.spins[j].label + " are at the same place");
        for (double& x : r) x /= len;
        // The tensor is w(1 − 3 r̂ r̂ᵀ) with w falling as 1/r³. For a pair along z it is diag(w,
        // w, −2w), which is why 2|w| is taken as its size.
        const double w = kDipolar * s.spins[i].gamma * s.spins[j].gamma / (len * len * len);
        Mat3 T{};
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) T[a][b] = w * ((a == b ? 1.0 : 0.0) - 3 * r[a] * r[b]);
        size = std::max(size, 2 * std::abs(w));
        add_pair(p, p.H_int, i, j, T);
      }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Spin& sp = s.spins[i];
    // A spin ½ has no quadrupole coupling, and for it the factor 2I − 1 in the divisor below would
    // be zero.
    if (!sp.has_efg || sp.quadrupole == 0 || sp.multiplicity < 3) continue;
    const double I = (sp.multiplicity - 1) / 2.0;
    // The divisor 2I(2I − 1) is 2 for I = 1 and 6 for I = 3/2.
    const double k = kTwoPi * kQuadrupoleMHz * sp.quadrupole / (2 * I * (2 * I - 1));
    Matrix Q = Matrix::Zero(sp.multiplicity, sp.multiplicity);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        if (!std::isfinite(sp.efg[a][b])) throw SystemError(sp.label + ": an EFG entry is not finite");
        // The adjoint of S_a S_b is S_b S_a, so Q is Hermitian when the gradient tensor is
        // symmetric, which the eigensolver for H relies on.
        Q += k * sp.efg[a][b] * p.S[i].S[a] * p.S[i].S[b];
        size = std::max(size, std::abs(k * sp.efg[a][b]) * I * I);
      }
    add_single(p, p.H_int, i, Q, 1.0);
  }
  // Covers only the terms gathered here; the field's share of the degeneracy tolerance comes from
  // the extreme eigenvalues in orientation_lines_into.
  p.scale = size;
  return p;
}

// H for a field of |B| = field along b̂.
Matrix hamiltonian(const Prepared& p, const Vec3& b, double field) {
  Matrix H = p.H_int;
  if (field != 0)
    for (std::size_t i = 0; i < p.d.size(); ++i) {
      // The field term is −γ B·S, so for a positive γ the state along the field lies lowest.
      const double g = -p.system->spins[i].gamma * field;
      if (g == 0) continue;
      const Matrix op = b[0] * p.S[i].S[0] + b[1] * p.S[i].S[1] + b[2] * p.S[i].S[2];
      add_single(p, H, i, op, g);
    }
  return H;
}

// The state of the spins other than the muon: the identity over their
// dimension, or with thermal electrons the product of each one's state.
// nullptr-like empty matrix for the identity.
std::vector<Matrix> rest_states(const Prepared& p, const Vec3& b, double field) {
  std::vector<Matrix> out;
  const System& s = *p.system;
  // At infinite temperature or without a field the levels are equally filled. The empty result
  // tells initial_state to use the identity, and lets orientation_lines_into skip building ρ(0).
  if (!(s.temperature_K < std::numeric_limits<double>::infinity()) || field == 0) return out;
  if (!(s.temperature_K > 0)) throw SystemError("the temperature must be above 0 K");
  bool any = false;
  for (std::size_t i = 1; i < p.d.size(); ++i) {
    const int d = p.d[i];
    // Only electrons are given a thermal population; other spins get equal weights. Entry i − 1 of
    // the result belongs to spin i, since the muon is left out.
    if (!s.spins[i].electron) {
      out.push_back(Matrix::Identity(d, d) / double(d));
      continue;
    }
    any = true;
    // The population follows from the electron's own field term alone; its couplings do not enter.
    const Matrix Hz = (-s.spins[i].gamma * field) * (b[0] * p.S[i].S[0] + b[1] * p.S[i].S[1] + b[2] * p.S[i].S[2]);
    Eigen::SelfAdjointEigenSolver<Matrix> es(Hz);
    const double beta = kHbarOverKb / s.temperature_K;
    Eigen::VectorXd e = es.eigenvalues();
    const double lo = e.minCoeff();
    Eigen::VectorXd w(d);
    // Energies are counted from the lowest level, so the largest factor is exactly 1 and the sum
    // cannot underflow to zero however low the temperature.
    for (int k = 0; k < d; ++k) w(k) = std::exp(-beta * (e(k) - lo));
    w /= w.sum();
    out.push_back(es.eigenvectors() * w.cast<cd>().asDiagonal() * es.eigenvectors().adjoint());
  }
  // Without an electron the product would be the identity over its dimension anyway, so the list
  // is emptied to take the shorter route.
  if (!any) out.clear();
  return out;
}

// σ·v without the factor ½, so that for a unit vector its eigenvalues are ±1 and a full
// polarisation reads 1.
Matrix pauli(const Vec3& v) {
  Matrix s(2, 2);
  s << cd(v[2], 0), cd(v[0], -v[1]), cd(v[0], v[1]), cd(-v[2], 0);
  return s;
}

// (σ·v ⊗ 1) X, from X's two halves of rows (the muon is the first factor).
Matrix muon_times(const Matrix& X, const Vec3& v) {
  // Rows 0 to h − 1 belong to the muon's m = +½ and the rest to −½. Mixing the two halves costs of
  // order D² steps where a full matrix product would take D³.
  const Eigen::Index h = X.rows() / 2;
  const Matrix s = pauli(v);
  Matrix out(X.rows(), X.cols());
  out.topRows(h) = s(0, 0) * X.topRows(h) + s(0, 1) * X.bottomRows(h);
  out.bottomRows(h) = s(1, 0) * X.topRows(h) + s(1, 1) * X.bottomRows(h);
  return out;
}

// ρ(0) for the muon along n, the rest in `rest` (empty: identity / D).
Matrix initial_state(const Prepared& p, const Vec3& n, const std::vector<Matrix>& rest) {
  // Either route returns a matrix of trace 1 with the muon fully polarised along n, which must be
  // a unit vector.
  const Eigen::Index D = Eigen::Index(p.D);
  if (rest.empty()) {
    Matrix I = Matrix::Identity(D, D) / double(p.D);
    return I + muon_times(I, n);
  }
  // A Kronecker product taken in spin order, so the last spin varies fastest, as the strides in
  // Prepared demand.
  Matrix r = Matrix::Ones(1, 1);
  for (const Matrix& m : rest) {
    Matrix k(r.rows() * m.rows(), r.cols() * m.cols());
    for (Eigen::Index a = 0; a < r.rows(); ++a)
      for (Eigen::Index b = 0; b < r.cols(); ++b) k.block(a * m.rows(), b * m.cols(), m.rows(), m.cols()) = r(a, b) * m;
    r = std::move(k);
  }
  const Matrix mu = 0.5 * (Matrix::Identity(2, 2) + pauli(n));
  Matrix out(D, D);
  const Eigen::Index h = D / 2;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) out.block(a * h, b * h, h, h) = mu(a, b) * r;
  return out;
}

// n turned by φ about b̂: n cos φ + (b̂ × n) sin φ.
Vec3 turned(const Vec3& n, const Vec3& b, double phase) {
  // At zero phase the measured axis equals the starting one, and orientation_lines_into can then
  // use its cosine-only route.
  if (phase == 0) return n;
  const double c = std::cos(phase), s = std::sin(phase);
  const Vec3 x{b[1] * n[2] - b[2] * n[1], b[2] * n[0] - b[0] * n[2], b[0] * n[1] - b[1] * n[0]};
  return {c * n[0] + s * x[0], c * n[1] + s * x[1], c * n[2] + s * x[2]};
}

// The probes of one orientation: the field along b̂ (crystal frame).
std::vector<Probe> probes(const System& s, const Vec3& b, bool exact_average) {
  // The phase has a meaning only in transverse field; the other experiments ignore it.
  const double phase = s.experiment == Experiment::tf ? s.phase : 0.0;
  if (exact_average) {
    // In zero field the part measured across n averages to zero (time
    // reversal makes the correlation symmetric): the phase only scales.
    const double w = std::cos(phase) / 3.0;
    return {{{1, 0, 0}, {1, 0, 0}, w}, {{0, 1, 0}, {0, 1, 0}, w}, {{0, 0, 1}, {0, 0, 1}, w}};
  }
  // In a crystal the muon starts along the field direction unless a polarisation is given; in
  // transverse field the default is a vector perpendicular to it.
  if (!s.powder) {
    Vec3 n = b;
    if (s.has_polarisation) {
      n = normalised(s.polarisation, "the polarisation");
    } else if (s.experiment == Experiment::tf) {
      Vec3 e2;
      perpendicular(b, n, e2);
    }
    const Vec3 m = s.has_measure ? normalised(s.measure, "the measured axis") : turned(n, b, phase);
    return {{n, m, 1.0}};
  }
  // A powder also averages over turns about the field. For a quadratic form in the plane that
  // average is half the sum over two perpendicular axes, so two probes give it exactly.
  if (s.experiment == Experiment::tf) {
    Vec3 e1, e2;
    perpendicular(b, e1, e2);
    return {{e1, turned(e1, b, phase), 0.5}, {e2, turned(e2, b, phase), 0.5}};
  }
  return {{b, b, 1.0}};
}

// Parallel arrays, one entry per line: line k is e^(−rate t)(c cos ωt + s sin ωt).
struct Raw {
  std::vector<double> omega, rate, c, s;
  double constant = 0;
  // Each orientation's constant, summed in orientation order at the end so
  // that the sum does not depend on how the orientations were shared out.
  std::vector<double> constants;
};

void push_line(Raw& r, double omega, double rate, double c, double s) {
  if (omega < 0) {
    omega = -omega;
    s = -s;
  }
  r.omega.push_back(omega);
  r.rate.push_back(rate);
  r.c.push_back(c);
  r.s.push_back(s);
}

// The lines of one orientation, each amplitude times `weight`.
void orientation_lines_into(const Prepared& p, const Vec3& b, double field, bool exact_average, double weight, Raw& out);

void orientation_lines(const Prepared& p, const Vec3& b, double field, bool exact_average, double weight, Raw& out) {
  // The running constant is set aside so that this orientation's share is summed from zero and
  // stored on its own; merge() later adds both.
  const double before = out.constant;
  out.constant = 0;
  orientation_lines_into(p, b, field, exact_average, weight, out);
  out.constants.push_back(out.constant);
  out.constant = before;
}

void orientation_lines_into(const Prepared& p, const Vec3& b, double field, bool exact_average, double weight, Raw& out) {
  const System& s = *p.system;
  const Matrix H = hamiltonian(p, b, field);
  const std::vector<Probe> pr = probes(s, b, exact_average);
  const std::vector<Matrix> rest = rest_states(p, b, field);
  const Eigen::Index D = Eigen::Index(p.D);
  if (!p.dissipative) {
    // The eigenvalues come in ascending order, so E(0) and E(D − 1) are the extremes that the
    // tolerance below uses.
    Eigen::SelfAdjointEigenSolver<Matrix> es(H);
    if (es.info() != Eigen::Success) throw SystemError("the eigensolver did not converge");
    const Matrix& V = es.eigenvectors();
    const Eigen::VectorXd& E = es.eigenvalues();
    Matrix Z = Matrix::Zero(D, D);
    for (const Probe& q : pr) {
      const Matrix Om = V.adjoint() * muon_times(V, q.m);
      if (rest.empty() && q.n == q.m) {
        // ρ′ = (1 + O′)/D: Z_ab = |O′_ab|²/D off the diagonal, real, so the
        // lines are cosines alone (O′ Hermitian).
        Matrix A = (Om.cwiseAbs2() / double(p.D)).cast<cd>();
        // The identity part of ρ(0) touches only the diagonal. It sums to Tr O/D, which is zero up
        // to rounding.
        A.diagonal() += Om.diagonal().real().cast<cd>() / double(p.D);
        Z += (q.w * weight) * A;
        continue;
      }
      Matrix Rho;
      if (rest.empty()) {
        // ρ(0) = (1 + σ·n ⊗ 1)/D: in the eigenbasis (1 + N′)/D.
        Rho = (q.n == q.m ? Om : Matrix(V.adjoint() * muon_times(V, q.n))) / double(p.D);
        Rho.diagonal().array() += 1.0 / double(p.D);
      } else {
        Rho = V.adjoint() * initial_state(p, q.n, rest) * V;
      }
      // Z_ab = Σ w ρ′_ab O′_ba
      Z += (q.w * weight) * Rho.cwiseProduct(Om.transpose());
    }
    // Levels closer than 64 rounding units of the largest energy count as degenerate. For energies
    // near 100 rad µs⁻¹ that is about 1.4·10⁻¹² rad µs⁻¹.
    const double tol = 64 * 2.2e-16 * std::max({p.scale, std::abs(E(0)), std::abs(E(D - 1)), 1e-300});
    for (Eigen::Index a = 0; a < D; ++a) {
      out.constant += Z(a, a).real();
      // Z is Hermitian, so the elements (a, c) and (c, a) are conjugates and add up to twice a
      // real part: only the upper triangle is visited and each amplitude is doubled.
      for (Eigen::Index c = a + 1; c < D; ++c) {
        const cd z = Z(a, c);
        // The cut scales with the orientation's weight, so refining the grid does not make more
        // lines fall below it.
        if (std::abs(z) < 1e-17 * weight) continue;
        // Not positive for c > a, as the energies ascend; push_line turns the sign of ω and of the
        // sine.
        const double w = E(a) - E(c);
        if (std::abs(w) <= tol) {
          out.constant += 2 * z.real();
        } else {
          push_line(out, w, 0.0, 2 * z.real(), 2 * z.imag());
        }
      }
    }
    return;
  }
  // Lindblad: the Liouvillian on vec(ρ) (columns stacked), vec(AρB) = (Bᵀ⊗A) vec ρ.
  const Eigen::Index D2 = D * D;
  Matrix L = Matrix::Zero(D2, D2);
  const Matrix I = Matrix::Identity(D, D);
  auto kron = [&](const Matrix& A, const Matrix& B) {
    Matrix k(A.rows() * B.rows(), A.cols() * B.cols());
    for (Eigen::Index a = 0; a < A.rows(); ++a)
      for (Eigen::Index c = 0; c < A.cols(); ++c) k.block(a * B.rows(), c * B.cols(), B.rows(), B.cols()) = A(a, c) * B;
    return k;
  };
  // The commutator −i(Hρ − ρH). The transpose without conjugation comes from the column-stacking
  // rule above.
  L += cd(0, -1) * (kron(I, H) - kron(H.transpose(), I));
  for (std::size_t i = 0; i < p.d.size(); ++i) {
    const double g = s.spins[i].relaxation;
    if (g == 0) continue;
    for (int al = 0; al < 3; ++al) {
      Matrix Sa = Matrix::Zero(D, D);
      add_single(p, Sa, i, p.S[i].S[al], 1.0);
      const Matrix S2 = Sa * Sa;
      // g(SρS − ½S²ρ − ½ρS²) for each of the three axes. On a spin ½ the three together take σ_z
      // to −¼σ_z − ¾σ_z = −σ_z, so a free spin's polarisation decays at exactly the rate g,
      // whatever its direction.
      L += g * (kron(Sa.transpose(), Sa) - 0.5 * kron(I, S2) - 0.5 * kron(S2.transpose(), I));
    }
  }
  // L is not Hermitian: its eigenvalues are complex and its eigenvectors not orthogonal, so the
  // inverse of R is needed where V† was enough before.
  Eigen::ComplexEigenSolver<Matrix> es(L);
  if (es.info() != Eigen::Success) throw SystemError("the Liouvillian's eigensolver did not converge");
  const Matrix& R = es.eigenvectors();
  const Eigen::VectorXcd& lam = es.eigenvalues();
  Eigen::PartialPivLU<Matrix> lu(R);
  const Matrix Rinv = lu.inverse();
  // Near rates where eigenvectors merge, R becomes almost singular and its inverse useless.
  // Rebuilding L from the factors exposes this, and the negated comparison below also stops a NaN.
  const double err = (R * lam.asDiagonal() * Rinv - L).norm() / std::max(L.norm(), 1e-300);
  if (!(err < 1e-8))
    throw SystemError("the Liouvillian cannot be diagonalised accurately at these rates (residual " +
                      std::to_string(err) + "); change a rate slightly");
  Eigen::VectorXcd z = Eigen::VectorXcd::Zero(D2);
  for (const Probe& q : pr) {
    const Matrix rho0 = initial_state(p, q.n, rest);
    const Matrix O = muon_times(I, q.m);
    const Eigen::Map<const Eigen::VectorXcd> v(rho0.data(), D2);
    // Tr(Oρ) is the plain product, without conjugation, of the stacked Oᵀ and the stacked ρ. The
    // maps only view rho0 and Ot, so both must stay alive while they are used.
    const Matrix Ot = O.transpose();
    const Eigen::Map<const Eigen::VectorXcd> o(Ot.data(), D2);
    // P(t) = Σ_k (oᵀ R_k)(R⁻¹_k v) e^(λ_k t)
    const Eigen::VectorXcd left = R.transpose() * o;
    const Eigen::VectorXcd right = Rinv * v;
    z += (q.w * weight) * left.cwiseProduct(right);
  }
  const double tol = 64 * 2.2e-16 * std::max(L.cwiseAbs().maxCoeff(), 1e-300);
  // Every eigenvalue is visited, both members of a conjugate pair included, so the real part is
  // taken once and not doubled as above.
  for (Eigen::Index k = 0; k < D2; ++k) {
    if (std::abs(z(k)) < 1e-17 * weight) continue;
    // Rounding can leave a rate slightly negative; it is clipped to zero when pushed, as it would
    // otherwise make the line grow with time.
    const double rate = -lam(k).real(), w = lam(k).imag();
    if (std::abs(rate) <= tol && std::abs(w) <= tol) {
      out.constant += z(k).real();
      continue;
    }
    // Re(z e^{(−r + iω)t}) = e^{−rt}(Re z cos ωt − Im z sin ωt)
    push_line(out, std::abs(w) <= tol ? 0.0 : w, std::max(rate, 0.0), z(k).real(), -z(k).imag());
  }
}

// Lines of equal frequency and rate summed (sorted by rate, then frequency).
Lines merge(Raw&& r, int orientations) {
  Lines out;
  out.constant = r.constant;
  for (double k : r.constants) out.constant += k;
  out.orientations = orientations;
  std::vector<std::size_t> order(r.omega.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable, so lines that tie are added in the order they arrived, which keeps the rounding of the
  // sums reproducible.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return r.rate[a] != r.rate[b] ? r.rate[a] < r.rate[b] : r.omega[a] < r.omega[b];
  });
  double top = 0;
  for (double w : r.omega) top = std::max(top, w);
  const double tol = 64 * 2.2e-16 * top;
  for (std::size_t k : order) {
    const std::size_t last = out.omega.size();
    // The distance is measured from the first frequency of the group, so a chain of close lines
    // cannot drift further than tol. Rates must match exactly; without relaxation they are all 0.
    if (last > 0 && out.rate[last - 1] == r.rate[k] && r.omega[k] - out.omega[last - 1] <= tol) {
      out.c[last - 1] += r.c[k];
      out.s[last - 1] += r.s[k];
      continue;
    }
    out.omega.push_back(r.omega[k]);
    out.rate.push_back(r.rate[k]);
    out.c.push_back(r.c[k]);
    out.s.push_back(r.s[k]);
  }
  return out;
}

// Only a powder in a non-zero field has to be summed over directions; without a field the three
// axes of probes() give the average exactly.
bool needs_grid(const System& s) { return s.powder && s.experiment != Experiment::zf && s.field_G != 0; }

double field_of(const System& s) {
  // Checked even in zero field, where the value is then ignored.
  if (!std::isfinite(s.field_G)) throw SystemError("the field is not finite");
  return s.experiment == Experiment::zf ? 0.0 : s.field_G;
}

}  // namespace

// Fills in only what the isotope table knows. Position, field gradient and relaxation are left for
// the caller to set, and the electron flag decides whether rest_states gives the spin a thermal
// population.
Spin spin_of(std::string_view name) {
  const Isotope* i = find_isotope(name);
  if (!i) throw SystemError("unknown isotope \"" + std::string(name) + "\" (known: " + isotope_names() + ")");
  Spin s;
  s.label = i->name;
  s.multiplicity = i->multiplicity;
  s.gamma = i->gamma;
  s.quadrupole = i->quadrupole;
  s.electron = std::string_view(i->name) == "e";
  return s;
}

// Reports a system that is too large, or a multiplicity below 1, as kMaxDimension + 1 instead of
// throwing. No spins at all give 1.
std::size_t dimension(const System& system) {
  std::size_t D = 1;
  for (const Spin& s : system.spins) {
    if (s.multiplicity < 1 || D * std::size_t(s.multiplicity) > kMaxDimension) return kMaxDimension + 1;
    D *= std::size_t(s.multiplicity);
  }
  return D;
}

// Rounds n up to a Fibonacci number, at least 21: n = 100 runs through 34, 55 and 89 to 144, while
// 233 stays 233. The largest grid returned is 832040.
int zcw_size(int n) {
  int a = 21, b = 34;
  while (a < n) {
    if (b > 1000000) throw SystemError("a powder grid of more than a million orientations");
    const int c = a + b;
    a = b;
    b = c;
  }
  return a;
}

std::vector<Vec3> zcw_directions(int n) {
  const int N = zcw_size(n);
  // The Fibonacci number two before N: the azimuths step by 2π g/N.
  int f0 = 8, f1 = 13, f2 = 21;
  while (f2 < N) {
    f0 = f1;
    f1 = f2;
    f2 = f0 + f1;
  }
  // 64 bits, because j · g reaches about 2.6·10¹¹ on the largest grid.
  const std::int64_t g = f0;
  std::vector<Vec3> out(std::size_t(N), Vec3{});
  for (int j = 0; j < N; ++j) {
    // The midpoints of N equal strips in cos θ. Such strips cover equal areas of the sphere, so
    // each direction has the same weight 1/N; for N = 21 they run from 0.952 to −0.952.
    const double c = 1.0 - (2.0 * j + 1.0) / N;
    const double sn = std::sqrt(std::max(0.0, 1.0 - c * c));
    // The remainder is taken in integers, so the azimuth stays within one turn and keeps its
    // precision for large j.
    const double phi = kTwoPi * double((std::int64_t(j) * g) % N) / double(N);
    out[std::size_t(j)] = {sn * std::cos(phi), sn * std::sin(phi), c};
  }
  return out;
}

// Three routes end in merge(): the exact zero-field powder, a crystal with one field direction,
// and a grid shared over threads. Only the last uses the orientation count.
Lines lines(const System& system, int orientations) {
  const Prepared p = prepare(system);
  const double field = field_of(system);
  Raw raw;
  if (!(system.collision_rate >= 0) || !std::isfinite(system.collision_rate))
    throw SystemError("the collision rate must be finite and ≥ 0");
  if (field == 0 && system.powder) {
    // The direction is only a filler here: with no field H does not depend on it, and the exact
    // average uses its own three axes.
    orientation_lines(p, {0, 0, 1}, 0.0, true, 1.0, raw);
    Lines out = merge(std::move(raw), 1);
    out.collision_rate = system.collision_rate;
    out.threads = std::max(1, system.threads);
    return out;
  }
  if (!needs_grid(system)) {
    // Needed in zero field too, since the muon starts along this direction unless a polarisation
    // is given.
    const Vec3 b = normalised(system.field_direction, "the field direction");
    orientation_lines(p, b, field, false, 1.0, raw);
    Lines out = merge(std::move(raw), 1);
    out.collision_rate = system.collision_rate;
    out.threads = std::max(1, system.threads);
    return out;
  }
  // Every orientation adds up to D(D − 1)/2 lines, kept until they are merged.
  const double most = double(zcw_size(orientations)) * double(p.D) * double(p.D - 1) / 2;
  // Compared in double, before the grid and the threads are made. Three spins ½ have D = 8 and 28
  // lines per orientation, so 987 orientations hold at most 27636.
  if (most > double(kMaxLines))
    throw SystemError("a grid of " + std::to_string(zcw_size(orientations)) + " orientations of this system may hold " +
                      std::to_string(std::llround(most)) + " lines, more than " + std::to_string(kMaxLines) +
                      "; take fewer orientations");
  const std::vector<Vec3> dirs = zcw_directions(orientations);
  const std::size_t N = dirs.size();
  const double w = 1.0 / double(N);
  // At least one thread and never more than there are directions, so no block is empty.
  const int threads = int(std::clamp<std::size_t>(std::size_t(std::max(system.threads, 1)), 1, N));
  // Each worker writes only to its own slot here and in errors, so no lock is needed.
  std::vector<Raw> parts(static_cast<std::size_t>(threads));
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
  auto work = [&](int k) {
    // An exception that left a std::thread would end the program, so it is stored and thrown again
    // by the caller once all threads have joined.
    try {
      // Contiguous blocks that cover the grid without gaps: 21 directions on 4 threads split at 0,
      // 5, 10, 15 and 21.
      const std::size_t lo = N * std::size_t(k) / std::size_t(threads), hi = N * std::size_t(k + 1) / std::size_t(threads);
      for (std::size_t j = lo; j < hi; ++j) orientation_lines(p, dirs[j], field, false, w, parts[std::size_t(k)]);
    } catch (...) {
      errors[std::size_t(k)] = std::current_exception();
    }
  };
  if (threads == 1) {
    work(0);
  } else {
    std::vector<std::thread> pool;
    for (int k = 1; k < threads; ++k) pool.emplace_back(work, k);
    // The calling thread takes the first block itself, so one thread fewer is started.
    work(0);
    for (auto& t : pool) t.join();
  }
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
  // Joined in orientation order: the sum does not depend on the threads.
  for (Raw& part : parts) {
    raw.constants.insert(raw.constants.end(), part.constants.begin(), part.constants.end());
    raw.omega.insert(raw.omega.end(), part.omega.begin(), part.omega.end());
    raw.rate.insert(raw.rate.end(), part.rate.begin(), part.rate.end());
    raw.c.insert(raw.c.end(), part.c.begin(), part.c.end());
    raw.s.insert(raw.s.end(), part.s.begin(), part.s.end());
  }
  Lines out = merge(std::move(raw), int(N));
  out.collision_rate = system.collision_rate;
  out.threads = std::max(1, system.threads);
  return out;
}

// Without a request the grid grows through the Fibonacci sizes until two successive curves agree
// at all the given times. A requested count is rounded up by zcw_size, and a system that needs no
// grid returns 1.
int choose_orientations(const System& system, const double* t_us, std::size_t n) {
  if (!needs_grid(system)) return 1;
  if (system.orientations > 0) return zcw_size(system.orientations);
  if (!(system.accuracy > 0)) throw SystemError("the powder accuracy must be above 0");
  std::vector<double> prev(n), cur(n);
  int a = 34, b = 55;
  evaluate(lines(system, 21), t_us, n, prev.data());
  for (;;) {
    evaluate(lines(system, a), t_us, n, cur.data());
    double diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff = std::max(diff, std::abs(cur[i] - prev[i]));
    // Returns the finer of the two grids compared, so 34 at the earliest.
    if (diff <= system.accuracy) return a;
    // Tested after the comparison, so the last grid tried has 121393 directions.
    if (a > 100000)
      throw SystemError("the powder average does not settle to " + std::to_string(system.accuracy) +
                        " within 10⁵ orientations; give orientations = N");
    // The finer curve becomes the next one's reference, so each grid is computed only once.
    std::swap(prev, cur);
    const int c = a + b;
    a = b;
    b = c;
  }
}

double lifetime_average(const Lines& l, double tau) {
  // (1/τ) P̃(1/τ) with P̃ the Laplace transform. The static lines give
  // P̃₀(u) = c₀/u + Σ (c_k a + s_k ω_k)/(a² + ω_k²), a = u + r_k; strong
  // collisions at rate ν give P̃(s) = P̃₀(s + ν)/(1 − ν P̃₀(s + ν)).
  const double nu = l.collision_rate;
  // Collisions shift the Laplace variable by ν. With a constant of 1, τ = 2 and ν = 0.5, u = 1 and
  // L = 1, and the result is 1/(1 − 0.5)/2 = 1: a polarisation that never changes is untouched by
  // collisions.
  const double u = 1.0 / tau + nu;
  double L = l.constant / u;
  for (std::size_t k = 0; k < l.size(); ++k) {
    const double a = u + l.rate[k], w = l.omega[k];
    L += (l.c[k] * a + l.s[k] * w) / (a * a + w * w);
  }
  return (L / (1 - nu * L)) / tau;
}

// The number of orientations settled on is passed back through used, which may be null.
std::vector<double> polarisation(const System& system, const std::vector<double>& t, int* used) {
  const int N = choose_orientations(system, t.data(), t.size());
  if (used) *used = N;
  std::vector<double> out(t.size());
  evaluate(lines(system, N), t.data(), t.size(), out.data());
  return out;
}

// Eigenvalues of H in rad µs⁻¹, in ascending order, for a field along b; b need not be normalised.
// Relaxation rates have no effect on them.
std::vector<double> energies(const System& system, const Vec3& b) {
  const Prepared p = prepare(system);
  Eigen::SelfAdjointEigenSolver<Matrix> es(hamiltonian(p, normalised(b, "the field direction"), field_of(system)),
                                           Eigen::EigenvaluesOnly);
  const Eigen::VectorXd& e = es.eigenvalues();
  return std::vector<double>(e.data(), e.data() + e.size());
}

// Returns n values at the times 0, dt, 2dt and so on. The collision rate is not applied, so the
// curve corresponds to lines evaluated without collisions.
std::vector<double> dense_reference(const System& system, double dt, std::size_t n, int orientations) {
  const Prepared p = prepare(system);
  if (p.dissipative) throw SystemError("the dense reference takes no relaxation");
  const double field = field_of(system);
  // The same choice between exact average, grid and single direction as in lines(), so both sum
  // over identical orientations.
  const bool exact = field == 0 && system.powder;
  std::vector<Vec3> dirs;
  if (exact) {
    dirs = {Vec3{0, 0, 1}};
  } else if (needs_grid(system)) {
    dirs = zcw_directions(orientations);
  } else {
    dirs = {normalised(system.field_direction, "the field direction")};
  }
  const Eigen::Index D = Eigen::Index(p.D);
  std::vector<double> out(n, 0.0);
  for (const Vec3& b : dirs) {
    const Matrix H = hamiltonian(p, b, field);
    // H does not change in time, so U is the exact step for any dt; a long run gathers only
    // rounding errors.
    const Matrix U = (Matrix(cd(0, -dt) * H)).exp();
    const Matrix Ud = U.adjoint();
    const std::vector<Matrix> rest = rest_states(p, b, field);
    for (const Probe& q : probes(system, b, exact)) {
      Matrix rho = initial_state(p, q.n, rest);
      const Matrix O = muon_times(Matrix::Identity(D, D), q.m);
      const double w = q.w / double(dirs.size());
      for (std::size_t k = 0; k < n; ++k) {
        // Tr(ρO), read before the step so that entry 0 belongs to t = 0. It is 1 there for a
        // single probe measured along its starting direction.
        out[k] += w * (rho.cwiseProduct(O.transpose())).sum().real();
        rho = U * rho * Ud;
      }
    }
  }
  return out;
}

}  // namespace spins
