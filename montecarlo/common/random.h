// The uniform generator of the simulators and the deviates built on it.
//
// State: one 32-bit word per thread, advanced in place by every draw as a
// linear congruential step x ← 747796405·x + 2891336453 (mod 2^32). With the
// multiplier ≡ 1 (mod 4) and an odd increment the step has the full period
// 2^32 (Hull–Dobell). The low bits of a power-of-two LCG are poorly mixed, so
// the output is not the state itself but a bijective permutation of it
// (random xorshift, multiply, xorshift: the "RXS-M-XS" output of permuted
// congruential generators). Over one period every 32-bit output occurs
// exactly once, and successive outputs pass the usual empirical batteries for
// a generator of this size.
//
// The top 23 bits k of the output give u = (k + ½)·2^-23: every value is
// exact in single precision and lies in [2^-24, 1 − 2^-24], strictly inside
// (0, 1). So `exp_deviate` never takes the logarithm of 0, and
// `lorentz_deviate` never meets u = ½ (where the tangent has its pole).
//
// Each thread draws from its own state (thread-local storage), so threads
// that simulate muons side by side each follow their own stream; a caller
// with one thread sees one sequence fixed by its seed.
#ifndef MONTECARLO_COMMON_RANDOM_H
#define MONTECARLO_COMMON_RANDOM_H

#include <cstdint>

namespace mc {

void set_seed(std::uint32_t seed);
std::uint32_t seed();
float uniform();

// The state `steps` draws after `seed` (jump-ahead in O(log steps)). Threads
// of one run start at seeds a fixed stride apart on the one 2^32 cycle, so
// their streams do not overlap while each takes fewer draws than the stride.
std::uint32_t advance(std::uint32_t seed, std::uint32_t steps);

// The clock tick that seeds a run: CLOCK_REALTIME nanoseconds and seconds
// folded into 32 bits, so two runs started within the same millisecond (even
// microsecond) differ. For reproducible runs the environment variable
// MC_SEED, when set to an integer, replaces the tick; unset, it changes
// nothing.
std::uint32_t clock_tick();

// truncated_gauss(A, B, C): rejection sampling of X = A·u on [0, A), accepted
// with probability exp(−(X − B)²/(2C)), returning X − B. With (6σ, 3σ, σ²) it
// is a Gaussian of standard deviation σ cut to [−3σ, 3σ). Two draws per attempt.
// A·u rounds to a float strictly below A (u ≤ 1 − 2^-24), and X − B is exact
// for B ≤ X < 2B, so the upper end 3σ itself is never returned.
float truncated_gauss(float A, float B, float C);

// The acceptance test of one attempt, u2 ≤ float(exp(−q·0.5/C)) with
// q = (X − B)², decided by bounds where they suffice (half_over_c = 0.5/C):
// the same answer as the test written out, without the exponential or a
// division for most attempts.
bool gauss_accepts(double q, double half_over_c, float C, float u2);

// exp_deviate(τ) = −τ·ln(1 − u): exponential with mean τ. The "draw again
// while u = 0" loop is kept for the model but never repeats with this
// generator; 1 − u ≥ 2^-24 bounds the result by 16.7·τ.
float exp_deviate(float tau);

// lorentz_deviate(w) = tan(π·u)·w with π = 3.14159274: a Cauchy deviate of
// half width w. The "draw again while u = ½" loop cannot repeat either; the
// largest |tan| reachable is about 7·10^6.
float lorentz_deviate(float w);

}  // namespace mc

#endif
