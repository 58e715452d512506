// Physical constants shared by the fits and the spectra.
#ifndef ANALYSIS_CONSTANTS_H
#define ANALYSIS_CONSTANTS_H

namespace analysis {

// The muon gyromagnetic ratio, 2π × 13.553882 kHz/G, in rad µs⁻¹ G⁻¹.
inline constexpr double kGammaMu = 0.0851615503;
// γ_μ/2π in MHz per gauss: a precession frequency in MHz over this is a field in G.
inline constexpr double kGammaMuMHzPerG = 0.013553882;

}  // namespace analysis

#endif
