// One measured run, whatever file it came from.
//
// Every reader (ISIS muon NeXus v1 and v2, PSI-BIN, the toolkit's text
// histograms) fills this one struct, so nothing downstream knows the format.
// Numbering: histograms count from 1 in everything a user sees (as facilities
// number their detectors) and from 0 in these vectors; bins count from 0, and
// every bin range is inclusive at both ends.
#ifndef ANALYSIS_DATA_RUN_H
#define ANALYSIS_DATA_RUN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include "support/error.h"

namespace analysis {

// A file that cannot be read or a reduction that cannot be done: the message
// names the file and what is wrong, in one line.
struct DataError : support::KelvraError {
  explicit DataError(const std::string& what, std::string file = {}, std::string key = {})
      : support::KelvraError(support::ErrorKind::data, what, std::move(file), 0, std::move(key)) {}
};

// One period's histograms (single-period files have one).
struct Period {
  std::vector<std::vector<std::int64_t>> counts;  // [histogram][bin]
  std::int64_t good_frames = 0;                   // 0 where the file has none
  std::string label = {};                         // the file's name for it ("Laser on"); "" when none
};

// A condition the file records as measured during the run (a PSI header's
// sensor means, an ISIS sample-environment log, a MUD independent variable):
// its mean and, where the file gives one, its spread (the standard
// deviation over the run), in `unit` as the file names it ("" when none).
struct Logged {
  std::string name, unit;
  double mean = 0;
  std::optional<double> spread;
};

struct Run {
  std::string format;  // "nexus1", "nexus2", "psibin", "mud", "text"
  std::string file;    // the path it was read from
  int run_number = 0;
  std::string title, sample, instrument;
  std::string start, end;  // as the file gives them (ISO 8601 where it does)
  std::optional<double> temperature_K, field_G;
  // Temperature and field as the file writes them where it writes text
  // (MUD: "150.47(0.06)K"); "" for files that store numbers.
  std::string temperature_text, field_text;
  // The sample's measured temperature (K) and field (G) over the run, beside
  // the nominal values above; absent where the file logs none.
  std::optional<Logged> measured_temperature, measured_field;
  std::vector<Logged> logs;  // every logged condition the file holds, in the file's order
  // The field's geometry as the file states it ("TF", "LF", "ZF"); "" where
  // it states none (PSI and MUD files say it only in their titles).
  std::string field_state;
  double resolution_us = 0;  // bin width, in time_unit (µs but for β-NMR runs)
  // The unit of every time of the run, as its file counts it: "us" for muon
  // runs, "s" for TRIUMF's β-NMR runs (BNMR and BNQR MUD files, bins of
  // milliseconds), whose resolution_us then holds seconds and whose times,
  // printed or written, are in seconds. beta_nmr says the probe is ⁸Li (or
  // another β emitter) implanted in beam pulses: no prompt peak, no muon
  // lifetime.
  std::string time_unit = "us";
  bool beta_nmr = false;
  std::vector<Period> periods;
  // The whole run's good frames as the file states them (every period's
  // together); absent where the file gives none.
  std::optional<std::int64_t> good_frames;
  std::vector<double> t0_bin;                       // per histogram, real, in bins
  std::vector<int> first_good_bin, last_good_bin;   // per histogram, inclusive
  // Per histogram, where the file has them, exactly as the file gives them:
  // calibration fits leave small negative entries for some detectors, and a
  // damaged table may hold NaN or infinities; the reduction decides what to
  // do with them, the reader never refuses a file for its table.
  std::optional<std::vector<double>> dead_time_us;
  std::optional<std::vector<int>> grouping;         // group number per histogram, where present
  std::vector<std::string> labels;                  // per histogram

  int histograms() const { return periods.empty() ? 0 : int(periods.front().counts.size()); }
  int bins() const { return histograms() == 0 ? 0 : int(periods.front().counts.front().size()); }
};

// NeXus runs (read through the HDF libraries, a few milliseconds each) are
// kept once read, up to `max_bytes` of file and counts together (256 MiB
// unless set; 0 keeps none and forgets what is kept): read_run of a file
// whose bytes are those of a kept run's file, byte for byte, gives that run
// again without the library, whatever its name. A notebook that fits one run
// again and again reads it once. Files over 64 MiB are never kept.
void keep_runs(std::size_t max_bytes);

// Reads any supported file; the format is told from the file's bytes, not its
// name. Throws DataError.
Run read_run(const std::string& path);

// The same from bytes already in memory (PSI-BIN, MUD and text histograms; the
// NeXus formats are read through their library from a path). `name` stands
// for the file in messages and in Run::file.
Run read_run_bytes(std::string_view bytes, const std::string& name);

// "nexus1", "nexus2", "psibin", "mud", "text", or "" for none of them, from
// the first bytes of a file.
std::string detect_format(std::string_view head);

}  // namespace analysis

#endif
