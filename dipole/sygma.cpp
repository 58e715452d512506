// One nucleus's contribution to the dipolar second moment at the muon.
//
// The constant 7252.225 is γμ²·(μ0/4π)² in SI units (γμ = 8.516e8 rad s⁻¹ T⁻¹,
// μ0/4π = 1e-7 T m A⁻¹), ħ = 1.05459e-34 J s, and 0.44444·I(I + 1)·Q is the
// spin factor of the powder-averaged van Vleck moment with the small-spin
// correction Q. With γ in rad s⁻¹ T⁻¹ and r⁻⁶ in m⁻⁶ the term is in s⁻².
#include "dipole/dipole.h"

namespace dipole {

double SYGMA(float gam, float ni, double r6) {
  const double I = ni;
  const float mu = static_cast<float>(double(gam) * double(1.05459e-34f));
  // I = 0 divides by zero here; the command refuses such nuclei.
  const float Q = static_cast<float>(1.0 + double(0.375f) * (I + double(0.5f)) / (I * (I + 1)));
  return double(0.44444f) * I * (I + 1) * double(7252.225f) * mu * Q * r6 * mu;
}

}  // namespace dipole
