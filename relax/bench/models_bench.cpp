// One 2000-point curve (t = 0 … 30 µs) of each closed-form plug-in added
// beside the original nineteen, through its exported entry one point at a
// time (as the host program calls it). The original kubo_gauss and
// cos_expdamp curves are the references of the same run: read each result as
// a ratio to them. The *_curve_path_* rows are the same curves through the
// catalogue's curve entry (one vectorised call for the grid, as the fitter
// calls it), to be read as a ratio to the row of the same plug-in. The
// *_libm_loop_* rows are the references of the three Bessel forms' curve
// entries: their point formulas as they were with the C library's j0 and exp
// (copies kept here), in the same kind of loop over the grid.
#include <benchmark/benchmark.h>
#include <math.h>  // j0 (POSIX)

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "relax/catalogue.h"
#include "runtime/loader.h"

namespace {

constexpr int kPoints = 2000;

std::array<float, kPoints> curve_times() {
  std::array<float, kPoints> t{};
  for (int i = 0; i < kPoints; ++i) t[i] = float(30.0 * i / (kPoints - 1));
  return t;
}

void curve(benchmark::State& state, const char* name, std::vector<float> P) {
  kelvra::Plugin p(name);
  const std::array<float, kPoints> times = curve_times();
  float sum = 0;
  for (auto _ : state) {
    for (const float& t : times) sum += p.entry(P.data(), &t);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void curve_path(benchmark::State& state, const char* name, std::vector<float> P) {
  const catalogue::Plugin* p = catalogue::find(name);
  if (!p || !p->curve) {
    state.SkipWithError("no curve entry");
    return;
  }
  const std::array<float, kPoints> times = curve_times();
  std::array<float, kPoints> out{};
  for (auto _ : state) {
    p->curve(P.data(), times.data(), out.data(), kPoints);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

// The Bessel point formulas with the C library's j0 and exp.
float libm_bessel_damped(const float* P, const float* X) {
  const double t = *X;
  const double J = ::j0(std::fabs(double(P[1]) * t + double(P[2])));
  const double D = std::exp(-(double(P[3]) * t));
  return static_cast<float>(J * D * double(P[0]) + double(P[4]));
}

float libm_internal_bessel(const float* P, const float* X) {
  const double t = *X;
  const double J = ::j0(std::fabs(double(P[1]) * t + double(P[2])));
  const double T = J * std::exp(-(double(P[3]) * t));
  const double L = std::exp(-(double(P[4]) * t));
  const double G = (2.0 * T + L) / 3.0;
  return static_cast<float>(G * double(P[0]) + double(P[5]));
}

float libm_internal_bessel_fraction(const float* P, const float* X) {
  const double t = *X;
  const double a = P[1];
  const double T = ::j0(std::fabs(double(P[2]) * t + double(P[3]))) * std::exp(-(double(P[4]) * t));
  const double L = std::exp(-(double(P[5]) * t));
  const double G = a * T + (1.0 - a) * L;
  return static_cast<float>(G * double(P[0]) + double(P[6]));
}

template <float (*f)(const float*, const float*)>
void libm_loop(benchmark::State& state, std::vector<float> P) {
  const std::array<float, kPoints> times = curve_times();
  std::array<float, kPoints> out{};
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kPoints; ++i) out[i] = f(P.data(), times.data() + i);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

#define MODEL_LIBM_LOOP(name, ...)                                                                           \
  void BM_relax_model_curve_libm_loop_##name(benchmark::State& state) { libm_loop<&libm_##name>(state, {__VA_ARGS__}); } \
  BENCHMARK(BM_relax_model_curve_libm_loop_##name)->Unit(benchmark::kMicrosecond)

#define MODEL_CURVE_PATH(name, ...)                                                                 \
  void BM_relax_model_curve_path_##name(benchmark::State& state) { curve_path(state, #name, {__VA_ARGS__}); } \
  BENCHMARK(BM_relax_model_curve_path_##name)->Unit(benchmark::kMicrosecond)

#define MODEL_CURVE(name, ...)                                                                 \
  void BM_relax_model_curve_##name(benchmark::State& state) { curve(state, #name, {__VA_ARGS__}); } \
  BENCHMARK(BM_relax_model_curve_##name)->Unit(benchmark::kMicrosecond)

#define MODEL_CURVE_AND_PATH(name, ...) \
  MODEL_CURVE(name, __VA_ARGS__);       \
  MODEL_CURVE_PATH(name, __VA_ARGS__)

// References: two of the original plug-ins.
MODEL_CURVE(kubo_gauss, 1, 0.7f, 0.01f);
MODEL_CURVE(cos_expdamp, 0.25f, 13.55f, 0.1f, 0.3f, 0.01f);

// Each closed form through its exported entry and through its curve entry.
MODEL_CURVE_AND_PATH(kubo_lorentz_standard, 1, 0.7f, 0.01f);
MODEL_CURVE_AND_PATH(combined_lg_kt, 1, 0.5f, 0.2f, 0.01f);
MODEL_CURVE_AND_PATH(stretched_kt, 1, 0.5f, 1.4f, 0.01f);
MODEL_CURVE_AND_PATH(gauss_broadened_kt, 1, 0.5f, 0.3f, 0.01f);
MODEL_CURVE_AND_PATH(abragam, 1, 0.5f, 2.0f, 0.01f);
MODEL_CURVE_AND_PATH(keren, 1, 0.5f, 2.0f, 30.0f, 0.01f);
MODEL_CURVE_AND_PATH(spin_glass, 1, 0.5f, 2.0f, 0.4f, 0.01f);
MODEL_CURVE_AND_PATH(cos_stretched, 0.25f, 13.55f, 0.1f, 0.3f, 0.7f, 0.01f);
MODEL_CURVE_AND_PATH(bessel_damped, 0.25f, 13.55f, 0.1f, 0.3f, 0.01f);
MODEL_LIBM_LOOP(bessel_damped, 0.25f, 13.55f, 0.1f, 0.3f, 0.01f);
MODEL_CURVE_AND_PATH(internal_field_gauss, 0.25f, 13.55f, 0.1f, 0.3f, 0.05f, 0.01f);
MODEL_CURVE_AND_PATH(internal_field_lorentz, 0.25f, 13.55f, 0.1f, 0.3f, 0.05f, 0.01f);
MODEL_CURVE_AND_PATH(internal_bessel, 0.25f, 13.55f, 0.1f, 0.3f, 0.05f, 0.01f);
MODEL_LIBM_LOOP(internal_bessel, 0.25f, 13.55f, 0.1f, 0.3f, 0.05f, 0.01f);
MODEL_CURVE_AND_PATH(skewed_gauss, 0.25f, 85.1f, 0.1f, 0.9f, 2.1f, 0.01f);
MODEL_CURVE_AND_PATH(fmuf, 0.25f, 1.42f, 0.05f, 0.01f);
MODEL_CURVE_AND_PATH(gauss_decay, 0.25f, 0.3f, 0.01f);
MODEL_CURVE_AND_PATH(internal_field_gk, 0.25f, 0.6667f, 13.55f, 0.9f, 0.07f, 0.8f, 0.01f);
MODEL_CURVE_AND_PATH(noakes_kalvius_dynamic_tf, 0.25f, 85.1f, 0.3f, 0.5f, 0.3f, 2.0f, 0.01f);
MODEL_CURVE_AND_PATH(polynomial, 0.5f, 0.25f, -0.11f, 0.03f, 0.002f, 0, 0, 0, 0, 0, 0);
MODEL_CURVE_AND_PATH(internal_bessel_fraction, 0.25f, 0.6667f, 13.55f, 0.1f, 0.3f, 0.05f, 0.01f);
MODEL_LIBM_LOOP(internal_bessel_fraction, 0.25f, 0.6667f, 13.55f, 0.1f, 0.3f, 0.05f, 0.01f);
MODEL_CURVE_AND_PATH(internal_field_fraction, 0.25f, 0.6667f, 13.55f, 0.1f, 0.3f, 0.05f, 0.01f);
MODEL_CURVE_AND_PATH(internal_field_ll, 0.25f, 0.6667f, 13.55f, 0.3f, 0.05f, 0.01f);
MODEL_CURVE_AND_PATH(mu_minus_exp_tf, 0.25f, 2.197f, 0.3f, 0.2f, 0.1f, 13.55f);
MODEL_CURVE_AND_PATH(noakes_kalvius_dynamic_zf, 0.25f, 0.3f, 0.5f, 2.0f, 0.01f);
MODEL_CURVE_AND_PATH(noakes_kalvius_tf, 0.25f, 85.1f, 0.3f, 0.5f, 0.3f, 0.01f);
MODEL_CURVE_AND_PATH(rd_aniso_hf, 0.25f, 0.5f, 0.3f, 0.01f);

}  // namespace
