// The spin-dynamics engine: the muon's polarisation P(t) for a muon coupled
// to up to a dozen electrons and nuclei, by exact diagonalisation of the spin
// Hamiltonian (Eigen's self-adjoint eigensolver, in double).
//
// Conventions (docs/spins.md has them with the physics):
//  - H is written as an angular frequency, H/ħ in rad µs⁻¹; times in µs,
//    fields in gauss, couplings in MHz (H/h), distances in Å.
//  - Zeeman: −Σᵢ γᵢ B·Sᵢ with signed γ (spins/isotopes.h), S dimensionless
//    (eigenvalues of S_z: −I … I).
//  - A coupling tensor T (MHz) between spins i and j adds 2π Sᵢ·T·Sⱼ; an
//    isotropic hyperfine constant A adds 2π A Sᵢ·Sⱼ, so that muonium's
//    triplet and singlet lie A apart (ZF: P(t) = ½ + ½ cos 2πAt).
//  - Dipolar, from positions: (µ₀/4π) ħ γᵢγⱼ / r³ [Sᵢ·Sⱼ − 3(Sᵢ·r̂)(Sⱼ·r̂)].
//  - Quadrupolar, from an EFG tensor V (atomic units, E_h/(e a₀²)):
//    2π · 234.9647… MHz · Q[b] / (2I(2I − 1)) · S·V·S, i.e. eQ/(2I(2I−1)ħ) S·V·S.
//  - The muon starts fully polarised along n and the polarisation is measured
//    along m: P(t) = Tr[ρ(t) σ_µ·m], ρ(0) = ½(1 + σ_µ·n) ⊗ ρ_rest, where
//    ρ_rest is the identity over the other spins' dimension (infinite
//    temperature) unless a temperature is given: then each electron is in the
//    thermal state of its own Zeeman term, exp(−ħH_Z/k_BT)/Z.
//  - A spin's relaxation rate Γ adds the Lindblad dissipator
//    Γ Σ_α (S_α ρ S_α − ½{S_α², ρ}) (α = x, y, z): a lone spin-½'s
//    polarisation then decays as e^(−Γt).
//
// Experiments and the powder average: in zero field the orientation average
// is exact with one diagonalisation (P averaged over the crystal's
// orientations is ⅓ Σ_α P along e_α, since rotating the crystal is rotating
// n = m). In a longitudinal field n = m = B̂; in a transverse field n = m ⊥ B̂;
// a powder then averages over the field's direction in the crystal on a ZCW
// grid (Fibonacci N, cos β at the middles of N equal slices), the transverse
// case exactly over n's angle about B̂ (½ of the two axes ⊥ B̂). A single
// crystal gives B̂, n and m in the crystal's frame.
#ifndef SPINS_ENGINE_H
#define SPINS_ENGINE_H

#include <array>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "spins/isotopes.h"

namespace spins {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// A system the engine cannot take (too large a dimension, a coupling to a
// spin that does not exist, a zero direction).
struct SystemError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Spin {
  std::string label;      // "mu", "F19", "e" (for messages)
  int multiplicity = 2;   // 2I + 1
  double gamma = 0;       // rad µs⁻¹ G⁻¹, signed
  double quadrupole = 0;  // barn
  bool electron = false;  // takes the thermal state at a finite temperature
  bool has_position = false;
  Vec3 position{};  // Å
  bool has_efg = false;
  Mat3 efg{};  // atomic units
  double relaxation = 0;  // Lindblad rate Γ, µs⁻¹
};

// The spin of an isotope of the table (spins/isotopes.h), without position,
// gradient or relaxation; throws SystemError for a name not in it.
Spin spin_of(std::string_view isotope);

// 2π Sᵢ·T·Sⱼ, T in MHz (i ≠ j).
struct Coupling {
  int i = 0, j = 1;
  Mat3 tensor{};
};

enum class Experiment { zf, lf, tf };
// Which pairs with positions are coupled by their dipolar fields.
enum class Dipolar { all, muon, none };

struct System {
  std::vector<Spin> spins;  // spins[0] is the muon
  std::vector<Coupling> couplings;
  Dipolar dipolar = Dipolar::all;
  Experiment experiment = Experiment::zf;
  double field_G = 0;  // |B|; in zero field ignored
  bool powder = true;
  // Powder grid: this many orientations (a ZCW size, rounded up to the next
  // Fibonacci number), or 0: the smallest ZCW grid whose average changes by
  // less than `accuracy` from the previous size's (at any time asked for).
  int orientations = 0;
  double accuracy = 1e-3;
  // A single crystal (powder = false): directions in the crystal's frame
  // (normalised here). n defaults to B̂ (zf: z; tf: a direction ⊥ B̂), m to n.
  Vec3 field_direction{0, 0, 1};
  bool has_polarisation = false, has_measure = false;
  Vec3 polarisation{0, 0, 1}, measure{0, 0, 1};
  // tf: the polarisation is measured along n cos φ + (B̂ × n) sin φ, so that
  // a bare muon gives cos(γBt + φ), the phase convention of the precession
  // plug-ins (rad). Not with `measure`.
  double phase = 0;
  double temperature_K = std::numeric_limits<double>::infinity();
  // Threads for the powder grid's orientations (1: this thread alone).
  int threads = 1;
  // Strong collisions: at this rate ν (µs⁻¹, Poisson) the muon's
  // environment is replaced by a fresh, uncorrelated one while its
  // polarisation carries over, P(t) = e^(−νt)P₀(t) + ν∫₀ᵗ e^(−νt′)P₀(t′)P(t − t′)dt′
  // with P₀ the static polarisation (the renewal form of the dynamic
  // Kubo–Toyabe functions, for a muon hopping among equivalent sites or a
  // cluster that fluctuates as a whole). 0: static.
  double collision_rate = 0;
};

// The largest Hilbert-space dimension taken (muon and ten spins ½: 2048).
inline constexpr std::size_t kMaxDimension = 2048;
// A powder's orientations together may hold at most this many lines (each
// four doubles): the grid times D(D − 1)/2 is checked before any is made.
inline constexpr std::size_t kMaxLines = 20000000;
// With relaxation rates the Liouvillian of dimension D² is diagonalised.
inline constexpr std::size_t kMaxDissipativeDimension = 32;

// P(t) = constant + Σ_k e^(−rate_k t) (c_k cos ω_k t + s_k sin ω_k t).
struct Lines {
  double constant = 0;
  std::vector<double> omega, rate, c, s;  // ω in rad µs⁻¹, rates in µs⁻¹
  std::size_t size() const { return omega.size(); }
  int orientations = 1;  // the grid the lines come from (1: exact average or a crystal)
  double collision_rate = 0;  // ν of the strong collisions (System::collision_rate); 0: P(t) is the lines' sum
  // Threads for evaluate() (System::threads): the times are shared out in
  // stretches of 64, so the values do not depend on how many.
  int threads = 1;
};

// With strong collisions P(t) is solved from the renewal equation on an even
// grid of 0 ≤ t ≤ max t (trapezoidal rule at steps h and h/2, Richardson's
// extrapolation, then 4-point interpolation to each time), h the smaller of
// 0.02/ω_max, 0.01/ν and max t/1000; P(t < 0) is the static P₀(t). The
// grid holds at most this many steps (a SystemError beyond).
inline constexpr std::size_t kMaxCollisionSteps = 40000;

std::size_t dimension(const System& system);

// The lines of P(t) for the system with `orientations` grid points (a powder
// in a field; ignored otherwise). Throws SystemError.
Lines lines(const System& system, int orientations);

// The grid size the system asks for at these times: `orientations` rounded
// up to a ZCW size, or chosen for `accuracy` (1 when no grid is needed).
int choose_orientations(const System& system, const double* t_us, std::size_t n);

// The energies (eigenvalues of H, rad µs⁻¹, ascending) with the field along
// b̂ (crystal frame), for tests and level-crossing scans.
std::vector<double> energies(const System& system, const Vec3& field_direction);

// P at each time from the lines.
void evaluate(const Lines& lines, const double* t_us, std::size_t n, double* out);

// ∫₀^∞ P(t) e^(−t/τ) dt / τ: the polarisation averaged over the muon's
// life (the integral of an avoided-level-crossing scan).
double lifetime_average(const Lines& lines, double tau_us = kMuonLifetimeUs);

// P(t) on the grid the system asks for: choose_orientations, lines, evaluate.
std::vector<double> polarisation(const System& system, const std::vector<double>& t_us, int* orientations_used = nullptr);

// The ZCW grid: the Fibonacci number ≥ n (at least 21), and its directions
// (equal weights).
int zcw_size(int n);
std::vector<Vec3> zcw_directions(int n);

// The reference the benchmarks and a test hold the engine against: ρ
// stepped with the matrix exponential U = exp(−iHΔt) (Padé, computed once per
// orientation), at t_k = kΔt: a crystal's one orientation, a zero-field
// powder as ⅓ Σ_α, a powder in a field over the same ZCW grid of
// `orientations`. No relaxation.
std::vector<double> dense_reference(const System& system, double dt_us, std::size_t n, int orientations = 1);

}  // namespace spins

#endif
