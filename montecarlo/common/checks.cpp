#include "montecarlo/common/checks.h"

#include <cmath>
#include <cstdint>

#include "montecarlo/common/detect.h"
#include "montecarlo/common/muon.h"
#include "host/refuse.h"
#include "support/console.h"

namespace mc {
namespace {

constexpr auto kRefused = support::Consequence::nothing_handed_back;

double largest_weight(float D, float sin3, double pi, bool forward) {
  // Weights grow monotonically with P, so the largest is at P = ±1.
  const Weights up = detect(1.0, D, sin3, pi);
  const Weights down = detect(-1.0, D, sin3, pi);
  return forward ? std::fmax(up.forward, down.forward) : std::fmax(up.backward, down.backward);
}

// Fields beyond 10^9 G (10^5 T) would overflow the single-precision squares
// of the static simulators; no measurement comes near.
constexpr double kFieldLimit = 1.0e9;

}  // namespace

bool check_N_and_D(const Traits& traits, const Inputs& in) {
  const char* module = traits.module;
  const double pi = traits.pi;
  if (!std::isfinite(in.D)) {
    host::refuse(module, kRefused, "\"D\" = %.9g is not a finite detector angle", double(in.D));
    return false;
  }
  const float sin3 = float(std::sin(double(in.D)) / 3.0);
  // The same single-precision probabilities as `detect`, before rounding to
  // integers, so that an angle too large for 32-bit weights is caught here.
  const double scale = double(in.D) / (pi * pi);
  const double F = double(float(scale * (double(in.D) + std::fabs(double(sin3)))));
  if (!(kWeightScale * F < 1.0e9)) {
    host::refuse(module, kRefused,
                    "\"D\" = %.9g gives one muon a detector weight above 10^9 weight units, beyond the 32-bit total",
                    double(in.D));
    return false;
  }
  const double most = largest_weight(in.D, sin3, pi, true) + largest_weight(in.D, sin3, pi, false);
  if (most == 0.0) {
    host::refuse(module, kRefused,
                    "\"D\" = %.9g gives both detectors weight 0 for every muon, so the total never grows",
                    double(in.D));
    return false;
  }
  if (in.N <= 0) {
    host::refuse(module, kRefused, "\"N\" = %d is not a positive target weight (weight units)", in.N);
    return false;
  }
  if (double(in.N) > double(INT32_MAX) - most) {
    host::refuse(module, kRefused,
                    "\"N\" = %d is within %.0f (the most one muon adds at \"D\" = %.9g) of the largest 32-bit total %d",
                    in.N, most, double(in.D), INT32_MAX);
    return false;
  }
  return true;
}

bool check_PW(const Traits& traits, const Inputs& in) {
  // Arrivals reach down to −3·"PW" and decays are later than arrival, so the
  // earliest time-bin index is that of 4.0 − 3·"PW" µs; it must be bin 1 or
  // later (nearest integer: ≥ 0.5 bins, truncation: ≥ 1 bin).
  const bool nearest = traits.time_bin == TimeBinRule::Nearest;
  const double edge = nearest ? 0.5 : 1.0;
  const double limit = (double(kTimeOrigin) - edge * double(kBinWidth)) / 3.0;
  const float three_pw = float(3.0 * double(in.PW));
  const double lowest = (double(kTimeOrigin) - double(three_pw)) / double(kBinWidth);
  // The arrival sampler divides by "PW"² held in single precision: a width
  // whose square underflows to 0 would reject every attempt and never finish.
  const float pw2 = float(double(in.PW) * double(in.PW));
  if (in.PW > 0.0f && !(pw2 > 0.0f)) {
    host::refuse(traits.module, kRefused,
                    "\"PW\" = %.9g us is so small that its square is 0 in single precision; the arrival sampler "
                    "could never accept",
                    double(in.PW));
    return false;
  }
  if (!(in.PW > 0.0f) || !(lowest >= edge)) {
    host::refuse(traits.module, kRefused,
                    "\"PW\" = %.9g is outside (0, %.6g] us, the pulse widths that finish and whose arrivals all fall "
                    "in the time histogram",
                    double(in.PW), limit);
    return false;
  }
  return true;
}

bool check_HW(const Traits& traits, const Inputs& in, bool gaussian) {
  if (!(in.HW > 0.0f) || !(double(in.HW) <= kFieldLimit)) {
    host::refuse(traits.module, kRefused,
                    "\"HW\" = %.9g is outside (0, 1e9] G: the field sampler needs a positive width, and the "
                    "field-bin width is \"HW\" times a positive factor",
                    double(in.HW));
    return false;
  }
  // The Gaussian field samplers divide by "HW"² held in single precision: a
  // width whose square underflows to 0 would reject every attempt. Every
  // simulator needs a field-bin width that stays above 0 in single precision.
  const float hw2 = float(double(in.HW) * double(in.HW));
  const float width = float(double(in.HW) * traits.field_width_scale / 1000.0);
  if ((gaussian && !(hw2 > 0.0f)) || !(width > 0.0f)) {
    const bool square = gaussian && !(hw2 > 0.0f);
    host::refuse(traits.module, kRefused,
                    "\"HW\" = %.9g G is so small that %s is 0 in single precision; the field could not be %s",
                    double(in.HW), square ? "its square" : "the field-bin width", square ? "sampled" : "binned");
    return false;
  }
  return true;
}

bool check_HL(const Traits& traits, const Inputs& in) {
  if (!(std::fabs(double(in.HL)) <= kFieldLimit)) {
    host::refuse(traits.module, kRefused, "\"HL\" = %.9g is outside [-1e9, 1e9] G", double(in.HL));
    return false;
  }
  return true;
}

bool check_TH(const Traits& traits, const Inputs& in) {
  if (!(in.TH > 0.0f) || !std::isfinite(in.TH)) {
    host::refuse(traits.module, kRefused,
                    "\"TH\" = %.9g is not a positive finite site time (us): the field history would never reach "
                    "the decay",
                    double(in.TH));
    return false;
  }
  const double segments = double(traits.cap) / double(in.TH);
  if (!(segments <= kMaxSegments)) {
    host::refuse(traits.module, kRefused,
                    "\"TH\" = %.9g us is below %.3g us: a muon living to the %g us decay cap would pass through "
                    "%.3g field segments, beyond the limit of %.0f per muon",
                    double(in.TH), double(traits.cap) / kMaxSegments, double(traits.cap), segments, kMaxSegments);
    return false;
  }
  return true;
}

bool check_RUNNO(const Traits& traits, const Inputs& in) {
  if (in.RUNNO < -9999 || in.RUNNO > 99999) {
    host::refuse(traits.module, kRefused,
                    "\"RUNNO\" = %d does not fit the 5-character run tag of the file names (-9999 to 99999)",
                    in.RUNNO);
    return false;
  }
  return true;
}

}  // namespace mc
