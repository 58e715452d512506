// A crystal's atoms and the dipolar field of their nuclear moments at the
// muon, for one draw of the moment directions and of the powder orientation.
//
// For each atom i the vector d from the atom to the muon, r = |d| and
// u = d/r, q = r³·a·b·c; a moment direction m is drawn isotropically
// (θ = π·u₁ accepted with probability sin θ, then φ = 2π·u₃), and with
// cos α = u·m, sin α = √|1 − cos²α| and v = u × m the field
//   S += (μ·10.1·cos α/q)·u + (μ·5.05·sin α/q)·(v/sin α)
// is added. 5.05 G is the dipolar field at 1 Å of one nuclear magneton.
// Both parts keep the magnitude 5.05·μ·√(1 + 3cos²α)/q of the dipole field
// 5.05·μ·(3(m·u)u − m)/q; the transverse part points along u × m instead of
// across u in the (u, m) plane, which leaves its statistics unchanged since
// the azimuth of m about u is uniform. The sum is then turned to an
// isotropic direction (a powder: cos Θ = 1 − 2u₄, Φ = 2π·u₅) and "HL" is
// added along z. π is 3.14159 throughout.
//
// Every named quantity (d, r², r, u, q, θ, φ, m, cos α, sin α, v, S, M,
// cos Θ, sin Θ, Φ and the components) is held in single precision; each
// right-hand side is evaluated in double and rounded once when assigned.
//
// Draws, in order: two per θ attempt and one for φ for each atom, then two
// for the powder orientation.
#ifndef MONTECARLO_LATTICE_LATTICE_FIELD_H
#define MONTECARLO_LATTICE_LATTICE_FIELD_H

namespace mc {

constexpr int kMaxAtoms = 100;
constexpr float kPiDipole = 3.14159f;  // π inside the dipolar sum

// Lattice lengths a, b, c (Å) and n atoms (none when n ≤ 0): positions in
// lattice units and moments in nuclear magnetons.
struct Crystal {
  float a = 0, b = 0, c = 0;
  int n = 0;
  float x[kMaxAtoms] = {}, y[kMaxAtoms] = {}, z[kMaxAtoms] = {}, mu[kMaxAtoms] = {};
};

// The squares Bx², By², Bz² of the field at the muon position (lattice units).
void lattice_field(const Crystal& xtal, const float muon[3], float HL, float B2[3]);

}  // namespace mc

#endif
