// The volume scan's grid, computed plane by plane on several threads and
// handed to the caller plane by plane in grid order.
#ifndef DIPOLE_VOLUME_H
#define DIPOLE_VOLUME_H

#include "dipole/dipole.h"
#include "dipole/format.h"

namespace dipole {

inline constexpr int kSteps = 101;                   // values of a scanned coordinate
inline constexpr int kPlaneSites = kSteps * kSteps;  // sites of one plane
inline constexpr int kMaxThreads = 16;

// The 102 values a scanned coordinate passes through: 0 advanced by 0.01 in
// single precision again and again (0, 0.01, …, 0.9999993, then the value
// after the last step), not k/100.
void STEPVALUES(float v[kSteps + 1]);

// One plane x = v[i] of the volume grid, y outer and z inner: σ, the
// Cartesian site coordinates, and the plane's scan records (σ, x, y, z, xc,
// yc, zc) as text, in site order.
struct Plane {
  double sigma[kPlaneSites];
  float xc[kPlaneSites], yc[kPlaneSites], zc[kPlaneSites];
  char text[kPlaneSites * kMaxRecord];
  long len;
};

// Computes plane i of the grid whose coordinate values are v.
void VOLUMEPLANE(const ScanBlock& b, const float v[kSteps + 1], int i, Plane* out);

// Runs the planes i = 0 … 100 on `threads` threads (1 … kMaxThreads; one
// thread computes on the calling thread and starts none) and calls
// consume(i, plane, ctx) on the calling thread for each plane in order; the
// scan stops after a plane for which consume returns false. Every value is
// the one a serial scan gives: each site is computed on its own. Returns the
// number of planes consumed.
int VOLUMESCAN(const ScanBlock& b, const float v[kSteps + 1], int threads,
               bool (*consume)(int i, const Plane& plane, void* ctx), void* ctx);

// Threads for a scan: $DIPOLE_THREADS when it holds a whole number from 1
// up (more than kMaxThreads counts as kMaxThreads), else the machine's cores
// up to kMaxThreads.
int SCANTHREADS();

}  // namespace dipole

#endif
