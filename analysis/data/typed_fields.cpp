#include "analysis/data/typed_fields.h"

#include <cstring>
#include <type_traits>

#include "analysis/data/readers.h"

namespace analysis {

namespace {

template <class T, class Out>
void fill(const std::vector<char>& raw, std::vector<Out>* out) {
  const std::size_t n = raw.size() / sizeof(T);
  out->resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    T v;
    std::memcpy(&v, raw.data() + k * sizeof(T), sizeof(T));
    if constexpr (std::is_same_v<T, float> && std::is_same_v<Out, double>)
      (*out)[k] = widen(v);
    else
      (*out)[k] = Out(v);
  }
}

}  // namespace

void too_many_values(const std::string& file, const std::string& path, std::uint64_t n, std::size_t most) {
  data_error(file, path + " declares " + std::to_string(n) + " values, more than the " + std::to_string(most) +
                       " a run file holds there (a damaged file?)");
}

int TypedFields::size_of(int type) {
  switch (type) {
    case kInt8: case kUint8: case kChar: return 1;
    case kInt16: case kUint16: return 2;
    case kInt32: case kUint32: case kFloat32: return 4;
    case kInt64: case kUint64: case kFloat64: return 8;
    default: return 0;
  }
}

bool TypedFields::reals(const std::string& path, std::vector<double>* out, std::vector<std::int64_t>* dims,
                        std::size_t most) {
  std::vector<char> raw;
  int type = 0;
  std::vector<std::int64_t> d;
  if (!read(path, &raw, &type, &d, most)) return false;
  if (dims) *dims = d;
  return convert(raw, type, out, path);
}

bool TypedFields::integers(const std::string& path, std::vector<std::int64_t>* out, std::vector<std::int64_t>* dims,
                           std::size_t most) {
  std::vector<char> raw;
  int type = 0;
  if (!read(path, &raw, &type, dims, most)) return false;
  switch (type) {
    case kInt32: fill<std::int32_t>(raw, out); return true;
    case kUint32: fill<std::uint32_t>(raw, out); return true;
    case kInt16: fill<std::int16_t>(raw, out); return true;
    case kUint16: fill<std::uint16_t>(raw, out); return true;
    case kInt64: fill<std::int64_t>(raw, out); return true;
    default: data_error(file_, path + " holds no whole numbers (NeXus type " + std::to_string(type) + ")");
  }
}

std::string TypedFields::text(const std::string& path) {
  std::vector<char> raw;
  int type = 0;
  std::vector<std::int64_t> d;
  if (!read(path, &raw, &type, &d, kLongestText)) return "";
  if (type != kChar) {
    std::vector<double> v;
    if (convert(raw, type, &v, path) && !v.empty()) return number_text(v[0]);
    return "";
  }
  std::string s(raw.begin(), raw.end());
  s = s.substr(0, s.find('\0'));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::optional<double> TypedFields::attribute(const std::string& path, const char* name) {
  int type = 0;
  const std::optional<std::vector<char>> raw = attribute_bytes(path, name, &type);
  if (!raw) return std::nullopt;
  std::vector<double> v;
  if (convert(*raw, type, &v, path) && !v.empty()) return v[0];
  return std::nullopt;
}

bool TypedFields::convert(const std::vector<char>& raw, int type, std::vector<double>* out, const std::string& path) {
  switch (type) {
    case kFloat32: fill<float>(raw, out); return true;
    case kFloat64: fill<double>(raw, out); return true;
    case kInt8: fill<std::int8_t>(raw, out); return true;
    case kUint8: fill<std::uint8_t>(raw, out); return true;
    case kInt16: fill<std::int16_t>(raw, out); return true;
    case kUint16: fill<std::uint16_t>(raw, out); return true;
    case kInt32: fill<std::int32_t>(raw, out); return true;
    case kUint32: fill<std::uint32_t>(raw, out); return true;
    case kInt64: fill<std::int64_t>(raw, out); return true;
    case kUint64: fill<std::uint64_t>(raw, out); return true;
    default: data_error(file_, path + " holds no numbers (NeXus type " + std::to_string(type) + ")");
  }
}

bool TypedFields::read(const std::string& path, std::vector<char>* raw, int* type, std::vector<std::int64_t>* dims,
                       std::size_t most) {
  std::vector<std::int64_t> d;
  if (!select(path, type, &d) || d.empty() || d.size() > std::size_t(kMostRanks)) return false;
  std::uint64_t n = 1;
  for (std::int64_t e : d) {
    if (e < 0 || e > (std::int64_t(1) << 31)) data_error(file_, path + " declares an extent of " + std::to_string(e));
    n *= std::uint64_t(e);
    if (n > most) too_many_values(file_, path, n, most);  // n < 2^62 here: no overflow on the way
  }
  *dims = d;
  const int size = size_of(*type);
  if (size == 0) data_error(file_, path + " has a NeXus type this reader does not know (" + std::to_string(*type) + ")");
  raw->assign(n * std::size_t(size), '\0');
  if (n > 0 && !read_selected(raw->data())) data_error(file_, path + " cannot be read (a damaged file?)");
  return true;
}

}  // namespace analysis
