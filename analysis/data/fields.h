// Named fields of a hierarchical file (NeXus through its library, or HDF5
// directly): the little the muon NeXus layouts need, so one layout reader
// serves either back end.
#ifndef ANALYSIS_DATA_FIELDS_H
#define ANALYSIS_DATA_FIELDS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace analysis {

class Fields {
 public:
  // A data set's extents are checked against what the layout reads there
  // before a byte is allocated (a 1 MB file may declare 2^31 values held as
  // fill values or compressed runs of zeros):
  // - a run's counts, all periods and spectra together: 2^25 values (256 MiB
  //   as 64-bit counts; the largest runs seen hold some 2.5 million);
  // - a value the layout reads as one number (a temperature, a frame count):
  //   a short list at most, of which the first is taken;
  // - a text: 1 MiB.
  static constexpr std::size_t kMostCounts = std::size_t(1) << 25;
  static constexpr std::size_t kMostScalar = 64;
  static constexpr std::size_t kLongestText = std::size_t(1) << 20;

  virtual ~Fields() = default;
  // True when the group or data set at `path` ("/raw_data_1/title") exists.
  virtual bool has(const std::string& path) = 0;
  // A numeric data set as doubles (single-precision values as the decimal
  // they were written as) with its extents; false when it is absent. A data
  // set declaring more than `most` values is refused (DataError naming the
  // file and the data set) before it is read.
  virtual bool reals(const std::string& path, std::vector<double>* out, std::vector<std::int64_t>* dims = nullptr,
                     std::size_t most = kMostCounts) = 0;
  // A data set of whole numbers (counts); false when absent; `most` as above.
  virtual bool integers(const std::string& path, std::vector<std::int64_t>* out, std::vector<std::int64_t>* dims,
                        std::size_t most = kMostCounts) = 0;
  // A text data set ("" when absent); a number is given as its text.
  virtual std::string text(const std::string& path) = 0;
  // Every string of a text data set (one per entry of a list of labels);
  // empty when absent. A back end that knows only single strings gives one.
  virtual std::vector<std::string> texts(const std::string& path) {
    std::string s = text(path);
    if (s.empty()) return {};
    return {s};
  }
  // A numeric attribute of a data set.
  virtual std::optional<double> attribute(const std::string& path, const char* name) = 0;
  // A text attribute ("units"), "" when absent or not text.
  virtual std::string text_attribute(const std::string& /*path*/, const char* /*name*/) { return ""; }
  // The names of a group's members in the file's order; empty when the
  // group is absent or the back end cannot list it.
  virtual std::vector<std::string> children(const std::string& /*path*/) { return {}; }

  std::optional<double> real(const std::string& path) {
    std::vector<double> v;
    if (!reals(path, &v, nullptr, kMostScalar) || v.empty()) return std::nullopt;
    return v[0];
  }
};

// The refusal of a data set declaring `n` values where at most `most` belong.
[[noreturn]] void too_many_values(const std::string& file, const std::string& path, std::uint64_t n, std::size_t most);

// An HDF5 file's fields through the HDF5 library; throws DataError when the
// file cannot be opened.
std::unique_ptr<Fields> open_hdf5(const std::string& path);

// A single-precision value as the decimal it was written as (0.03745f ->
// 0.03745), not as its binary expansion 0.0374500006...
double widen(float f);

// A number stored where text was expected, as text: a whole number without
// a fraction ("4711"), any other as std::to_string gives it.
std::string number_text(double x);

}  // namespace analysis

#endif
