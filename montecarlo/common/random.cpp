#include "montecarlo/common/random.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "montecarlo/common/model.h"

namespace mc {
namespace {

constexpr std::uint32_t kMultiplier = 747796405u;
constexpr std::uint32_t kIncrement = 2891336453u;

// Initial-exec: the word sits at a fixed offset from the thread pointer, so a
// draw costs what it did as a plain global (a few bytes of the static TLS
// reserve that the loader keeps for libraries opened later).
thread_local std::uint32_t t_state __attribute__((tls_model("initial-exec"))) = 1;

}  // namespace

void set_seed(std::uint32_t seed) { t_state = seed; }
std::uint32_t seed() { return t_state; }

float uniform() {
  t_state = t_state * kMultiplier + kIncrement;
  const std::uint32_t s = t_state;
  std::uint32_t w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
  w = (w >> 22u) ^ w;
  return (float(w >> 9) + 0.5f) * 0x1p-23f;
}

std::uint32_t advance(std::uint32_t seed, std::uint32_t steps) {
  // x_n = A·x + C with (A, C) the n-fold composition of the step, built by
  // squaring (Brown, "Random number generation with arbitrary strides").
  std::uint32_t acc_mult = 1, acc_plus = 0, mult = kMultiplier, plus = kIncrement;
  while (steps > 0) {
    if (steps & 1u) {
      acc_mult *= mult;
      acc_plus = acc_plus * mult + plus;
    }
    plus = (mult + 1u) * plus;
    mult *= mult;
    steps >>= 1;
  }
  return acc_mult * seed + acc_plus;
}

std::uint32_t clock_tick() {
  if (const char* env = std::getenv("MC_SEED")) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(env, &end, 0);
    if (end != env && *end == '\0' && errno == 0) return std::uint32_t(static_cast<unsigned long long>(v));
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const std::uint64_t ns = std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
  return std::uint32_t(ns ^ (ns >> 32));
}

bool gauss_accepts(double q, double half_over_c, float C, float u2) {
  // The test is u2 ≤ E with E = float(e) and e the library's exp(−y),
  // y = −(−q·0.5/C) as the model writes it (e within 2^-52 of the true
  // value). Rounding to nearest is monotone and u2 is a float, so u2 ≤ e
  // implies u2 ≤ E, and e below the float under u2 (at most u2·(1 − 2^-22))
  // implies E < u2. For y ≥ 0 the series bounds
  //   1 − y + y²/2 − y³/6  ≤  exp(−y)  ≤  1/(1 + y + y²/2)
  // decide all but a thin band around e. They are evaluated at
  // y' = q·(0.5/C), within 6·10^-16·y of y: for y ≤ 64 that moves exp(−y) by
  // under 4·10^-14, and the margins of 10^-12 cover it and the rounding of
  // the bounds many times over.
  const double v = double(u2);
  const double y = q * half_over_c;
  if (y >= 0.0 && y <= 64.0) {
    const double y2 = y * y;
    const bool yes = v <= ((1.0 - y) + 0.5 * y2) - y2 * y * (1.0 / 6.0) - 1e-12;
    const bool no = v * ((1.0 + y) + 0.5 * y2) * (1.0 - 0x1p-22) > 1.0 + 1e-12;
    if (yes | no) return yes;
  }
  return u2 <= float(std::exp(-q * 0.5 / double(C)));
}

float truncated_gauss(float A, float B, float C) {
  const double half_over_c = 0.5 / double(C);  // for the bounds only
  for (;;) {
    const float u1 = uniform();
    const float X = float(double(A) * u1);
    const double dx = double(X) - double(B);
    const float u2 = uniform();
    if (gauss_accepts(dx * dx, half_over_c, C, u2)) return float(dx);
  }
}

float exp_deviate(float tau) {
  float u;
  do {
    u = uniform();
  } while (u == 0.0f);
  return float(-double(tau) * std::log(1.0 - double(u)));
}

float lorentz_deviate(float w) {
  float u;
  do {
    u = uniform();
  } while (u == 0.5f);
  return float(std::tan(double(kPiF) * u) * double(w));
}

}  // namespace mc
