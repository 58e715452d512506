// The volume scan over threads. Each worker claims the next plane, computes
// it into one of a ring of fixed slots and marks it ready; the calling thread
// takes the planes in order, so the file and the console lines come out
// exactly as a serial scan writes them. A worker never overtakes the caller
// by more than the ring holds, so the storage is fixed whatever the speed of
// the output.
#include "dipole/volume.h"

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/env.h"

namespace dipole {

namespace {

constexpr int kSlots = kMaxThreads + 4;
Plane g_slots[kSlots];

}  // namespace

void STEPVALUES(float v[kSteps + 1]) {
  float c = 0.0f;
  for (int k = 0; k <= kSteps; ++k) {
    v[k] = c;
    c = static_cast<float>(double(c) + double(0.01f));
  }
}

void VOLUMEPLANE(const ScanBlock& b, const float v[kSteps + 1], int i, Plane* out) {
  float xs[kSteps], ys[kSteps];
  for (int k = 0; k < kSteps; ++k) xs[k] = v[i];
  char* p = out->text;
  for (int j = 0; j < kSteps; ++j) {
    for (int k = 0; k < kSteps; ++k) ys[k] = v[j];
    const int s0 = j * kSteps;
    SIGMAROW(b, xs, ys, v, kSteps, out->sigma + s0, out->xc + s0, out->yc + s0, out->zc + s0);
    for (int k = 0; k < kSteps; ++k) {
      const int s = s0 + k;
      const float rec[6] = {v[i], v[j], v[k], out->xc[s], out->yc[s], out->zc[s]};
      p = PUTRECORD(p, out->sigma[s], rec, 6);
    }
  }
  out->len = p - out->text;
}

int VOLUMESCAN(const ScanBlock& b, const float v[kSteps + 1], int threads,
               bool (*consume)(int i, const Plane& plane, void* ctx), void* ctx) {
  if (threads < 1) threads = 1;
  if (threads > kMaxThreads) threads = kMaxThreads;
  if (threads == 1) {
    for (int i = 0; i < kSteps; ++i) {
      VOLUMEPLANE(b, v, i, &g_slots[0]);
      if (!consume(i, g_slots[0], ctx)) return i + 1;
    }
    return kSteps;
  }

  std::mutex mu;
  std::condition_variable cv;
  int next = 0;      // the next plane to claim
  int consumed = 0;  // planes the caller has taken
  bool ready[kSteps] = {};
  bool stop = false;
  auto work = [&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (stop || next >= kSteps) return;
      const int i = next++;
      // Slot i % kSlots is free once plane i - kSlots has been taken.
      cv.wait(lock, [&] { return stop || i - consumed < kSlots; });
      if (stop) return;
      lock.unlock();
      VOLUMEPLANE(b, v, i, &g_slots[i % kSlots]);
      lock.lock();
      ready[i] = true;
      cv.notify_all();
    }
  };
  // A thread the system will not start leaves the work to those that did;
  // with none at all, the plane loop runs here (the exception must not
  // escape into the host).
  std::thread pool[kMaxThreads];
  int started = 0;
  for (int t = 0; t < threads; ++t) {
    try {
      pool[t] = std::thread(work);
      ++started;
    } catch (const std::system_error&) {
      break;
    }
  }
  if (started == 0) return VOLUMESCAN(b, v, 1, consume, ctx);
  int taken = 0;
  for (int i = 0; i < kSteps; ++i) {
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return ready[i]; });
    }
    const bool more = consume(i, g_slots[i % kSlots], ctx);
    taken = i + 1;
    {
      std::lock_guard<std::mutex> lock(mu);
      consumed = i + 1;
      if (!more) stop = true;
    }
    cv.notify_all();
    if (!more) break;
  }
  for (int t = 0; t < started; ++t) pool[t].join();
  return taken;
}

int SCANTHREADS() {
  // A speed setting only (every count gives the same file): a value that is
  // not a count falls back to the cores, one above the ring's threads is capped.
  int n = 0;
  if (support::env_count("DIPOLE_THREADS", LONG_MAX, &n) == support::EnvCount::ok)
    return n > kMaxThreads ? kMaxThreads : n;
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores == 0) return 1;
  return cores > unsigned(kMaxThreads) ? kMaxThreads : int(cores);
}

}  // namespace dipole
