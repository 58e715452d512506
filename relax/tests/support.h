// Test support for the relaxation plug-ins: plug-ins loaded as a host loads
// them, parameter vectors that end at an unreadable page, and the tolerance
// tiers of the reference tables.
#ifndef RELAX_TESTS_SUPPORT_H
#define RELAX_TESTS_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/loader.h"

namespace relax_test {

// A parameter vector whose last element sits just before a page that may not
// be read: a plug-in that reads one position more than its layout implies
// faults instead of silently using whatever follows.
class GuardedVector {
 public:
  explicit GuardedVector(const std::vector<float>& values) {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = values.size() * sizeof(float);
    data_pages_ = (bytes + page_ - 1) / page_ + 1;
    base_ = ::mmap(nullptr, (data_pages_ + 1) * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    char* guard = static_cast<char*>(base_) + data_pages_ * page_;
    ::mprotect(guard, page_, PROT_NONE);
    data_ = reinterpret_cast<float*>(guard) - values.size();
    if (!values.empty()) std::memcpy(data_, values.data(), bytes);
  }
  ~GuardedVector() { ::munmap(base_, (data_pages_ + 1) * page_); }
  GuardedVector(const GuardedVector&) = delete;
  GuardedVector& operator=(const GuardedVector&) = delete;
  const float* data() const { return data_; }

 private:
  std::size_t page_ = 0, data_pages_ = 0;
  void* base_ = nullptr;
  float* data_ = nullptr;
};

// Plug-ins stay loaded for the whole test (module state persists as in a fit).
inline const kelvra::Plugin& plugin(const std::string& name) {
  static std::map<std::string, std::unique_ptr<kelvra::Plugin>> loaded;
  auto& p = loaded[name];
  if (!p) p = std::make_unique<kelvra::Plugin>(name);
  return *p;
}

// One call with the parameters in a guarded vector of exactly their length.
inline float call(const std::string& name, const std::vector<float>& P, float t) {
  GuardedVector v(P);
  return plugin(name)(v.data(), t);
}

// Distance in units in the last place between two finite floats.
inline std::int64_t ulps(float a, float b) {
  auto key = [](float x) {
    std::int32_t i;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? std::int64_t(INT32_MIN) - i : std::int64_t(i);
  };
  return std::llabs(key(a) - key(b));
}

// Tolerance tiers: the exact float the rounding steps give; a few units in
// the last place where only the rounding of one intermediate differs; an
// absolute bound for approximations (numerical integrals, quoted figures).
enum class Tier { BitExact, FewUlp, Loose };
inline constexpr std::int64_t kFewUlp = 4;

struct Expect {
  double value;
  Tier tier;
  double tol = 0.0;  // absolute, for Loose
};

inline std::string describe(const std::string& name, const std::vector<float>& P, float t) {
  std::ostringstream s;
  s.precision(9);
  s << name << "(";
  for (std::size_t i = 0; i < P.size(); ++i) s << (i ? ", " : "") << P[i];
  s << "; t = " << t << ")";
  return s.str();
}

// Checks `got` against the expectation; NaN expects NaN, ±∞ the same infinity.
inline void check(float got, const Expect& e, const std::string& row) {
  if (std::isnan(e.value)) {
    EXPECT_TRUE(std::isnan(got)) << row << ": got " << got << ", expected NaN";
    return;
  }
  switch (e.tier) {
    case Tier::BitExact:
      EXPECT_EQ(got, float(e.value)) << row;
      break;
    case Tier::FewUlp:
      EXPECT_LE(ulps(got, float(e.value)), kFewUlp) << row << ": got " << got << ", expected " << float(e.value);
      break;
    case Tier::Loose:
      EXPECT_NEAR(got, e.value, e.tol) << row;
      break;
  }
}

struct Row {
  const char* plugin;
  std::vector<float> P;
  float t;
  Expect expect;
  const char* why;
};

inline void run_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    const std::string id = describe(r.plugin, r.P, r.t) + " [" + r.why + "]";
    check(call(r.plugin, r.P, r.t), r.expect, id);
  }
}

inline const float kNaN = std::nanf("");
inline const float kInf = INFINITY;

// The bits of a float, to compare results exactly (a not-a-number too).
inline std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

}  // namespace relax_test

#endif
