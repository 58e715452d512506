// Fields of a file whose library hands out each data set and attribute as
// bytes of a numbered type (HDF4, read directly or through the NeXus
// library): one set of conversions to reals, whole numbers and text, and one
// set of checks on extents and types, whichever library opens the file.
#ifndef ANALYSIS_DATA_TYPED_FIELDS_H
#define ANALYSIS_DATA_TYPED_FIELDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/data/fields.h"

namespace analysis {

class TypedFields : public Fields {
 public:
  // HDF4's number types, which the NeXus library uses as its own numbers.
  enum Type : int {
    kChar = 4, kFloat32 = 5, kFloat64 = 6, kInt8 = 20, kUint8 = 21, kInt16 = 22, kUint16 = 23,
    kInt32 = 24, kUint32 = 25, kInt64 = 26, kUint64 = 27,
  };
  // Attributes longer than this are no single number and are not read.
  static constexpr int kLongestAttribute = 64;
  // The most ranks a data set may declare.
  static constexpr int kMostRanks = 32;

  explicit TypedFields(std::string file) : file_(std::move(file)) {}

  bool reals(const std::string& path, std::vector<double>* out, std::vector<std::int64_t>* dims = nullptr,
             std::size_t most = kMostCounts) override;
  bool integers(const std::string& path, std::vector<std::int64_t>* out, std::vector<std::int64_t>* dims,
                std::size_t most = kMostCounts) override;
  std::string text(const std::string& path) override;
  std::optional<double> attribute(const std::string& path, const char* name) override;

  // Bytes per value of a type; 0 for a type this reader does not know.
  static int size_of(int type);

 protected:
  // Selects the data set at `path` for read_selected: its type and extents
  // (any rank; the ranks are checked here). False when there is no data set
  // there. A one-dimensional text is given as the NeXus library gives it:
  // up to its first NUL, without white space at either end, and its extent
  // is that text's length.
  virtual bool select(const std::string& path, int* type, std::vector<std::int64_t>* dims) = 0;
  // The selected data set whole into `out` (its extents × its type's size
  // bytes); false when the library fails to read it.
  virtual bool read_selected(char* out) = 0;
  // The values of the first attribute `name` of the object at `path`, as
  // bytes of `*type`; nothing when there is none, when it is text, or when
  // it holds no values or more than kLongestAttribute.
  virtual std::optional<std::vector<char>> attribute_bytes(const std::string& path, const char* name, int* type) = 0;

  const std::string& file() const { return file_; }

 private:
  bool read(const std::string& path, std::vector<char>* raw, int* type, std::vector<std::int64_t>* dims,
            std::size_t most);
  bool convert(const std::vector<char>& raw, int type, std::vector<double>* out, const std::string& path);

  std::string file_;
};

}  // namespace analysis

#endif
