// fmuf: powder-averaged polarisation of a linear F–µ–F state
//   f(t) = P1 · D(t) · exp(−λ t) + P4
//   D(t) = 1/6 · [3 + cos(√3 ω_d t) + (1 − 1/√3) cos((3 − √3)/2 · ω_d t)
//                   + (1 + 1/√3) cos((3 + √3)/2 · ω_d t)]
//   P1  amplitude (data)
//   P2  ω_d = µ₀ γ_µ γ_F ħ / (4π r³), the muon–fluorine dipolar frequency at
//       the muon–fluorine distance r (rad/µs; ω_d ≈ 1.412 rad/µs for
//       r = 1.17 Å)
//   P3  λ, exponential damping rate (µs⁻¹)
//   P4  baseline (data)
// Source: J. H. Brewer, S. R. Kreitzman, D. R. Noakes, E. J. Ansaldo,
// D. R. Harshman and R. Keitel, PRB 33, 7813 (1986): the muon and two
// fluorine nuclei (spins ½) on a line with the muon in the middle, coupled by
// H/ħ = ω_d Σⱼ [S_µ·Sⱼ − 3(S_µ·n)(Sⱼ·n)], the fluorine–fluorine coupling
// neglected, averaged over the orientations of a powder.
// Limits: t = 0 gives P1 + P4 exactly; ω_d = 0 gives P1·exp(−λt) + P4;
// the time average of D is 1/2. D is even in t; the damping grows at t < 0,
// as in cos_expdamp.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

namespace {

constexpr double kSqrt3 = 1.7320508075688772935;
constexpr double kLow = 0.63397459621556135324;    // (3 − √3)/2
constexpr double kHigh = 2.3660254037844386468;    // (3 + √3)/2
constexpr double kLowWeight = 0.42264973081037423549;   // 1 − 1/√3
constexpr double kHighWeight = 1.5773502691896257645;   // 1 + 1/√3

}  // namespace

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double x = double(P[1]) * t;
  const double D = (3.0 + relax::vm::cos(kSqrt3 * x) + kLowWeight * relax::vm::cos(kLow * x) + kHighWeight * relax::vm::cos(kHigh * x)) / 6.0;
  const double E = relax::vm::exp(-(double(P[2]) * t));
  return static_cast<float>(D * E * double(P[0]) + double(P[3]));
}
