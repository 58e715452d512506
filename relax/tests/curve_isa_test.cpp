// The curve loops of five plug-ins that use every function of
// relax/common/vecmath.h (cos_stretched: cos, pow, exp; keren: sin, exp and
// the selected series; skewed_gauss: Dawson's three forms; spin_glass: sqrt
// and selects; internal_bessel_fraction: j0's two forms, sincos, exp), compiled here as the build compiles the catalogue's curve
// entries (-O3 -fopenmp-simd -fno-math-errno -fno-trapping-math, flattened)
// once for each instruction set the catalogue's copies are made for. The
// catalogue runs only the copy the machine picks; these run all that the
// machine can, each against the same source compiled alone for one point:
// every lane of every width must give the point's bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#define relax_entry static inline cos_stretched_point
#include "relax/cos_stretched/cos_stretched.cpp"
#undef relax_entry
#define relax_entry static inline keren_point
#include "relax/keren/keren.cpp"
#undef relax_entry
#define relax_entry static inline skewed_gauss_point
#include "relax/skewed_gauss/skewed_gauss.cpp"
#undef relax_entry
#define relax_entry static inline spin_glass_point
#include "relax/spin_glass/spin_glass.cpp"
#undef relax_entry
#define relax_entry static inline internal_bessel_fraction_point
#include "relax/internal_bessel_fraction/internal_bessel_fraction.cpp"
#undef relax_entry

#include "relax/tests/support.h"

namespace {

using relax_test::bits;
using Point = float (*)(const float*, const float*);

// One point with nothing to vectorise across.
template <Point f>
__attribute__((noinline)) float alone(const float* P, float t) {
  return f(P, &t);
}

#define CURVE_COPY(fname, ...)                                                                         \
  template <Point f>                                                                                   \
  __attribute__((__VA_ARGS__ flatten)) void fname(const float* __restrict P, const float* __restrict t, \
                                                  float* __restrict out, std::int64_t n) {             \
    _Pragma("omp simd") for (std::int64_t i = 0; i < n; ++i) out[i] = f(P, t + i);                    \
  }
CURVE_COPY(curve_baseline, )
CURVE_COPY(curve_avx2, target("avx2"), )
CURVE_COPY(curve_avx512, target("avx512f"), )

struct Plugin {
  const char* name;
  Point point;
  void (*baseline)(const float*, const float*, float*, std::int64_t);
  void (*avx2)(const float*, const float*, float*, std::int64_t);
  void (*avx512)(const float*, const float*, float*, std::int64_t);
  float (*one)(const float*, float);
  std::vector<float> P;
};

#define PLUGIN(name, ...) \
  Plugin { #name, &name##_point, &curve_baseline<&name##_point>, &curve_avx2<&name##_point>, \
           &curve_avx512<&name##_point>, &alone<&name##_point>, {__VA_ARGS__} }

TEST(RelaxCurveCopies, EveryInstructionSetGivesThePointsBits) {
  const Plugin plugins[] = {
      PLUGIN(cos_stretched, 0.25f, 13.55f, 0.1f, 0.3f, 0.7f, 0.01f),
      PLUGIN(keren, 1.f, 0.5f, 2.0f, 30.0f, 0.01f),
      PLUGIN(skewed_gauss, 0.25f, 85.1f, 0.1f, 0.9f, 2.1f, 0.01f),
      PLUGIN(spin_glass, 1.f, 0.5f, 2.0f, 0.4f, 0.01f),
      PLUGIN(internal_bessel_fraction, 0.25f, 0.6667f, 13.55f, 0.1f, 0.3f, 0.05f, 0.01f),
  };
  // 3001 times over −50 … 10⁴ µs (ω·t up to 1.4·10⁵ rad, every branch of the
  // selected forms, J₀'s argument on both sides of 8, exp down to
  // underflow), t = 0 among them.
  std::vector<float> t;
  for (int i = -1000; i <= 2000; ++i) t.push_back(i < 0 ? 0.05f * float(i) : float(std::pow(10.0, 4.0 * i / 2000.0)) - 1.0f);
  const bool has_avx2 = __builtin_cpu_supports("avx2");
  const bool has_avx512 = __builtin_cpu_supports("avx512f");
  int checked = 0;
  for (const Plugin& p : plugins) {
    struct Copy {
      const char* isa;
      bool runs;
      void (*curve)(const float*, const float*, float*, std::int64_t);
    };
    for (const Copy c : {Copy{"baseline", true, p.baseline}, Copy{"avx2", has_avx2, p.avx2},
                         Copy{"avx512f", has_avx512, p.avx512}}) {
      if (!c.runs) continue;
      std::vector<float> out(t.size(), -1.0f);
      c.curve(p.P.data(), t.data(), out.data(), std::int64_t(t.size()));
      int wrong = 0;
      for (std::size_t k = 0; k < t.size(); ++k) {
        const float v = p.one(p.P.data(), t[k]);
        if (std::isnan(v) && std::isnan(out[k])) continue;
        if (bits(v) != bits(out[k]) && ++wrong <= 3)
          ADD_FAILURE() << p.name << " " << c.isa << " at t = " << t[k] << ": curve " << out[k] << ", point " << v;
      }
      EXPECT_EQ(wrong, 0) << p.name << " " << c.isa;
      ++checked;
    }
  }
  EXPECT_GE(checked, 5);
}

}  // namespace
