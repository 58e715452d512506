// t0 from the data: the centre of the prompt peak.
//
// At a continuous source (PSI, TRIUMF) the positrons of muons that stop
// outside the sample and decay at once, and the beam's own positrons, arrive
// at the muon's time of arrival and stand as a narrow peak above the flat
// background of uncorrelated events; its centre is t0. The peak is fitted,
// over a window a few of its widths wide, by a Gaussian on a flat
// background, B + A·exp(−(i − c)²/(2w²)), by weighted least squares (weights
// 1/max(n, 1), the Poisson variance), so c comes to a fraction of a bin.
//
// At a pulsed source (ISIS) every muon of a pulse arrives within the pulse's
// width (about 80 ns, several bins); the counts rise with the pulse and fall
// with the muon lifetime, with no prompt peak to find. The file's t0 is the
// facility's calibration and stands.
#ifndef ANALYSIS_DATA_T0_H
#define ANALYSIS_DATA_T0_H

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/data/run.h"

namespace analysis {

struct PromptPeak {
  bool found = false;
  double centre = 0;      // bin, counted from 0 (real)
  double width = 0;       // the Gaussian's standard deviation, in bins
  double height = 0;      // counts per bin above the background
  double background = 0;  // counts per bin
  std::string why;        // when not found: what was missing
  // The peak's height over its background (infinite on no background).
  double over_background() const;
};

// The prompt peak of one histogram's counts.
PromptPeak find_prompt_peak(const std::vector<double>& counts);

// True for runs from a pulsed source (the ISIS NeXus formats, and TRIUMF's
// β-NMR runs, whose beam comes in pulses of seconds), whose t0 cannot be
// found from the data.
bool pulsed_source(const Run& run);

// Histogram h's (counted from 0) counts summed over the run's periods.
std::vector<double> summed_counts(const Run& run, int h);

// t0 of histogram h (counted from 0) from its prompt peak. Throws DataError
// "FILE: ..." for a pulsed source or a histogram without a prompt peak.
double t0_from_data(const Run& run, int h);

// Every listed histogram's t0, the file's and the data's: what `kelvra t0`
// prints. Histograms count from 1.
struct T0Report {
  std::string file, format;
  bool pulsed = false;
  std::vector<int> histograms;
  std::vector<std::string> labels;
  std::vector<double> t0_file;
  std::vector<PromptPeak> peaks;  // empty for a pulsed source
  std::string note;               // for a pulsed source: why the file's t0 stands
};
// Throws DataError for a histogram the run does not have.
T0Report t0_report(const Run& run, const std::vector<int>& histograms);
// Keys: file, format, source ("continuous" or "pulsed"), histograms, labels,
// t0_file, t0_data (null where no peak was found, and for a pulsed source),
// peak_over_background, peak_width_bins (null likewise), note.
std::string t0_json(const T0Report& report);
// Why the file's t0 stands for a pulsed source, in one sentence: ISIS's
// muon pulses, and a β-NMR run's beam pulse.
extern const char* const kPulsedT0Note;
extern const char* const kBetaNmrT0Note;
const char* pulsed_t0_note(const Run& run);

}  // namespace analysis

#endif
