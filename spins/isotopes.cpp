#include "spins/isotopes.h"

#include <cctype>
#include <cmath>

namespace spins {

namespace {

// rad µs⁻¹ G⁻¹ from γ in 10⁷ rad s⁻¹ T⁻¹ (the unit of the IUPAC table):
// 10⁷ rad s⁻¹ T⁻¹ = 10⁷ · 10⁻⁶ rad µs⁻¹ / 10⁴ G = 10⁻³ rad µs⁻¹ G⁻¹.
constexpr double g7(double gamma_1e7) { return gamma_1e7 * 1e-3; }

// Sources:
//  - spins and gyromagnetic ratios: R. K. Harris, E. D. Becker, S. M. Cabral
//    de Menezes, R. Goodfellow and P. Granger, "NMR nomenclature. Nuclear spin
//    properties and conventions for chemical shifts", Pure Appl. Chem. 73,
//    1795 (2001), Table 1 (γ in 10⁷ rad s⁻¹ T⁻¹, as written below);
//  - quadrupole moments: P. Pyykkö, "Year-2008 nuclear quadrupole moments",
//    Mol. Phys. 106, 1965 (2008), in barn (the table's millibarn / 1000);
//  - the muon: the toolkit's γ_µ (isotopes.h); the electron: CODATA 2018.
// A nucleus missing here can be given in a system file with its own
// spin, gamma and quadrupole.
constexpr Isotope kTable[] = {
    {"mu", 2, kGammaMu, 0.0},
    {"e", 2, kGammaElectron, 0.0},
    {"H1", 2, g7(26.7522128), 0.0},
    {"H2", 3, g7(4.10662791), 0.00286},
    {"Li6", 3, g7(3.9371709), -0.000806},
    {"Li7", 4, g7(10.3977013), -0.0400},
    {"B10", 7, g7(2.8746786), 0.08459},
    {"B11", 4, g7(8.5847044), 0.04059},
    {"C13", 2, g7(6.728284), 0.0},
    {"N14", 3, g7(1.9337792), 0.02044},
    {"N15", 2, g7(-2.71261804), 0.0},
    {"O17", 6, g7(-3.62808), -0.02558},
    {"F19", 2, g7(25.18148), 0.0},
    {"Na23", 4, g7(7.0808493), 0.104},
    {"Mg25", 6, g7(-1.63887), 0.199},
    {"Al27", 6, g7(6.9762715), 0.1466},
    {"Si29", 2, g7(-5.3190), 0.0},
    {"P31", 2, g7(10.8394), 0.0},
    {"Cl35", 4, g7(2.624198), -0.08165},
    {"Cl37", 4, g7(2.184368), -0.06435},
    {"K39", 4, g7(1.2500608), 0.0585},
    {"V51", 8, g7(7.0455117), -0.052},
    {"Mn55", 6, g7(6.6452546), 0.33},
    {"Cu63", 4, g7(7.1117890), -0.220},
    {"Cu65", 4, g7(7.60435), -0.204},
    {"Nb93", 10, g7(6.5674), -0.32},
    {"Ag107", 2, g7(-1.0889181), 0.0},
    {"Ag109", 2, g7(-1.2518634), 0.0},
    {"Sn119", 2, g7(-10.0317), 0.0},
    {"Cs133", 8, g7(3.5332539), -0.00343},
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const Isotope* find_isotope(std::string_view raw) {
  std::string name = lower(raw);
  if (name == "muon" || name == "mu+" || name == "µ" || name == "mu") name = "mu";
  if (name == "electron") name = "e";
  if (name == "h") name = "h1";
  if (name == "d") name = "h2";
  // "19f" → "f19": digits first, then the element.
  std::size_t k = 0;
  while (k < name.size() && std::isdigit(static_cast<unsigned char>(name[k]))) ++k;
  if (k > 0 && k < name.size()) name = name.substr(k) + name.substr(0, k);
  for (const Isotope& i : kTable)
    if (lower(i.name) == name) return &i;
  return nullptr;
}

std::string isotope_names() {
  std::string out;
  for (const Isotope& i : kTable) out += (out.empty() ? "" : " ") + std::string(i.name);
  return out;
}

}  // namespace spins
