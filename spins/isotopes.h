// The spins a system file may name: the muon, the electron and the nuclei
// of the table in isotopes.cpp, with their spin, gyromagnetic ratio and
// electric quadrupole moment.
//
// Units: γ in rad µs⁻¹ G⁻¹ (signed: the Zeeman term is −γ B·S, so a spin of
// positive γ precesses clockwise seen from the tip of B, as the muon does);
// the quadrupole moment Q in barn (10⁻²⁸ m²).
#ifndef SPINS_ISOTOPES_H
#define SPINS_ISOTOPES_H

#include <string>
#include <string_view>
#include <vector>

namespace spins {

// The muon's γ, 2π × 13.553882 kHz/G: the value every other part of the
// toolkit uses (analysis::kGammaMu, relax's plug-ins), so that a field
// fitted here and one fitted with gamma_mu*field are the same field.
inline constexpr double kGammaMu = 0.0851615503;
// The electron's, 2π × −2.80249514242 MHz/G (CODATA 2018; negative: its
// magnetic moment is opposite to its spin).
inline constexpr double kGammaElectron = -17.608596302295506;
// τ_µ in µs.
inline constexpr double kMuonLifetimeUs = 2.1969811;

struct Isotope {
  const char* name;     // "F19", "Cu63"; "mu" and "e" for the muon and the electron
  int multiplicity;     // 2I + 1
  double gamma;         // rad µs⁻¹ G⁻¹
  double quadrupole;    // barn; 0 for I ≤ ½
};

// The isotope of that name, or nullptr. Names are element and mass number
// either way round ("F19", "19F"), case as written in the table for the
// element ("Cu63"); "mu", "muon", "e", "electron" for those two; "H" for
// H1 and "D" for H2.
const Isotope* find_isotope(std::string_view name);

// Every name of the table, for messages.
std::string isotope_names();

}  // namespace spins

#endif
