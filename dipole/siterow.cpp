// σ along a row of sites: the lattice sum of DEPOLCALC with the nuclei in the
// outer loop and the sites in the inner one.
//
// Every site keeps its own sum, added term by term in table order, and every
// term is formed by the same operations as in DEPOLCALC and SYGMA: only the
// factors that do not depend on the site (the nucleus's prefactor, the
// product up to Q, and μ) are evaluated once per nucleus instead of once per
// site, keeping the left-to-right order of the product. With no contraction
// of multiplies and adds, each σ is bit for bit the value DEPOLCALC returns.
#include <cmath>

#include "dipole/dipole.h"

namespace dipole {

void NUCLEUS(float gam, float ni, double* K, double* mu) {
  const double I = ni;
  const float m = static_cast<float>(double(gam) * double(1.05459e-34f));
  const float Q = static_cast<float>(1.0 + double(0.375f) * (I + double(0.5f)) / (I * (I + 1)));
  // SYGMA's product 0.44444·I·(I + 1)·7252.225·μ·Q·r⁻⁶·μ up to Q.
  *K = double(0.44444f) * I * (I + 1) * double(7252.225f) * m * Q;
  *mu = m;
}

void SCANBLOCK(const AtomTable& t, const float TX[], const float TY[], const float TZ[], const float M[9],
               ScanBlock* b) {
  b->n = t.numat;
  b->TX = TX;
  b->TY = TY;
  b->TZ = TZ;
  for (int i = 0; i < 9; ++i) b->M[i] = M[i];
  for (int n = 0; n < t.numat; ++n) NUCLEUS(t.GAM[n], t.NI[n], &b->K[n], &b->MU[n]);
}

// Built twice, for AVX2 (four lanes) and for any x86-64 (two), and chosen at
// load by the processor: the same IEEE operations in either, so the same bits.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void SIGMAROW(const ScanBlock& b, const float x[], const float y[], const float z[], int m, double sigma[], float xc[],
              float yc[], float zc[]) {
  const double ang = 1e-10f;     // Å to m, as its single-precision value
  const float contact = 1e-14f;  // m, a nucleus exactly on the site
  double sx[kMaxRow], sy[kMaxRow], sz[kMaxRow], S[kMaxRow];
  if (m > kMaxRow) m = kMaxRow;
  for (int k = 0; k < m; ++k) {
    F2C(b.M, x[k], y[k], z[k], &xc[k], &yc[k], &zc[k]);
    sx[k] = xc[k];
    sy[k] = yc[k];
    sz[k] = zc[k];
    S[k] = 0.0;
  }
  for (int n = 0; n < b.n; ++n) {
    const double tx = b.TX[n], ty = b.TY[n], tz = b.TZ[n];
    const double K = b.K[n], mu = b.MU[n];
    for (int k = 0; k < m; ++k) {
      const float dx = static_cast<float>((tx - sx[k]) * ang);
      const float dy = static_cast<float>((ty - sy[k]) * ang);
      const float dz = static_cast<float>((tz - sz[k]) * ang);
      float r = static_cast<float>(std::sqrt(double(dx) * dx + double(dy) * dy + double(dz) * dz));
      // r == 0 becomes the contact distance, any other r stays as it is
      // (r + 0 is r): the same value as a branch, without one.
      r = r + float(r == 0.0f) * contact;
      const double inv = 1.0 / double(r);
      const double q = inv * inv;
      const double r6 = q * q * q;
      S[k] += K * r6 * mu;
    }
  }
  for (int k = 0; k < m; ++k) sigma[k] = std::sqrt(S[k]) / 1e6;
}

}  // namespace dipole
