// Spin rotation of one field segment.
//
// A unit spin along the frame's z axis, rotated by α (right-handed) about a
// field with polar angle θ and azimuth φ in that frame (Rodrigues' formula):
//   x = ½ sin2θ cosφ (1 − cosα) + sinθ sinφ sinα
//   y = ½ sin2θ sinφ (1 − cosα) − sinθ cosφ sinα
//   z = sin²θ cosα + cos²θ
#ifndef MONTECARLO_COMMON_SPIN_H
#define MONTECARLO_COMMON_SPIN_H

namespace mc {

double precess_x(double theta, double phi, double alpha);
double precess_y(double theta, double phi, double alpha);
double precess_z(double theta, double alpha);

// Azimuth of the field component (p, q) in a frame's x–y plane, in (−π, π]:
// arctan(q/p) moved to the quadrant of (p, q). p = 0 gives ±π/2 by the sign of
// q; q = 0 with p < 0 gives π; p = q = 0 (no transverse field, where the
// rotation does not depend on φ) gives 0 instead of 0/0.
double azimuth(double p, double q);

// Polar angle arccos(axial/magnitude). A zero field is taken along the axis
// (θ = 0), and the ratio is clamped to [−1, 1] against rounding.
double polar(double axial, double magnitude);

// The image of the frame's z axis, (precess_x, precess_y, precess_z), for a
// field (axial, p, q) in that frame; each trigonometric value is taken once
// and the three components are the expressions above, in their order.
void precess(double axial, double p, double q, double magnitude, double cos_a, double sin_a, double out[3]);

// One field segment: S ← R(B, α)·S with α = |B|·2π·0.01355342·dwell. Each of
// the three basis directions is rotated in the frame whose polar axis it is
// (x: axes relabelled (y, z, x); y: (z, x, y); z: standard), and the results
// are mapped back and combined in the order written.
void rotate_spin(double S[3], double Bx, double By, double Bz, double alpha);

}  // namespace mc

#endif
