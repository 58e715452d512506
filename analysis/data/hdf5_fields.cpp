// HDF5 files read with the HDF5 library itself: data sets and attributes
// opened by path, read in the library's native conversions.
#include <hdf5.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/data/fields.h"
#include "analysis/data/nexus_layouts.h"
#include "analysis/data/read_budget.h"
#include "analysis/data/readers.h"

namespace analysis {

namespace {

// Closes an HDF5 identifier when it goes out of scope.
struct Id {
  hid_t id = H5I_INVALID_HID;
  herr_t (*close)(hid_t) = nullptr;
  Id(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
  ~Id() {
    if (id >= 0 && close) close(id);
  }
  Id(Id&& o) noexcept : id(o.id), close(o.close) { o.id = H5I_INVALID_HID; }
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  bool ok() const { return id >= 0; }
};


class H5Fields : public Fields {
 public:
  explicit H5Fields(const std::string& path) : path_(path) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported as DataError, not printed
    file_ = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file_ < 0) data_error(path, "cannot be opened by the HDF5 library (a damaged or truncated file?)");
  }
  ~H5Fields() override { H5Fclose(file_); }

  bool has(const std::string& path) override {
    // Every step of the path must exist before the next can be asked for.
    std::size_t at = 0;
    while (at != std::string::npos) {
      at = path.find('/', at + 1);
      const std::string step = path.substr(0, at);
      if (H5Lexists(file_, step.c_str(), H5P_DEFAULT) <= 0) return false;
    }
    return true;
  }

  bool reals(const std::string& path, std::vector<double>* out, std::vector<std::int64_t>* dims = nullptr,
             std::size_t most = kMostCounts) override {
    std::vector<std::int64_t> d;
    Id set = open(path, &d);
    if (!set.ok()) return false;
    if (dims) *dims = d;
    Id type(H5Dget_type(set.id), H5Tclose);
    const H5T_class_t cls = H5Tget_class(type.id);
    if (cls != H5T_INTEGER && cls != H5T_FLOAT) data_error(path_, path + " holds no numbers");
    const std::size_t n = count(d, path, most);
    out->assign(n, 0.0);
    // Single precision is read as such and widened by its shortest decimal.
    if (cls == H5T_FLOAT && H5Tget_size(type.id) == 4) {
      std::vector<float> f(n);
      if (n && read_set(set.id, path, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, f.data()) < 0) unreadable(path);
      for (std::size_t k = 0; k < n; ++k) (*out)[k] = widen(f[k]);
      return true;
    }
    if (n && read_set(set.id, path, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out->data()) < 0) unreadable(path);
    return true;
  }

  bool integers(const std::string& path, std::vector<std::int64_t>* out, std::vector<std::int64_t>* dims,
                std::size_t most = kMostCounts) override {
    Id set = open(path, dims);
    if (!set.ok()) return false;
    Id type(H5Dget_type(set.id), H5Tclose);
    if (H5Tget_class(type.id) != H5T_INTEGER) data_error(path_, path + " holds no whole numbers");
    const std::size_t n = count(*dims, path, most);
    // The counts as read and as split into histograms, held from the
    // process's budget until this file is read (the object goes with it).
    counts_.release();
    counts_ = ReadBudget::process().reserve(n * 2 * sizeof(std::int64_t));
    out->assign(n, 0);
    if (n && read_set(set.id, path, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, out->data()) < 0) unreadable(path);
    return true;
  }

  std::string text(const std::string& path) override {
    std::vector<std::int64_t> d;
    Id set = open(path, &d);
    if (!set.ok()) return "";
    Id type(H5Dget_type(set.id), H5Tclose);
    if (H5Tget_class(type.id) != H5T_STRING) {
      std::vector<double> v;
      if (!reals(path, &v, nullptr, kMostScalar) || v.empty()) return "";
      return number_text(v[0]);
    }
    std::string s;
    if (H5Tis_variable_str(type.id) > 0) {
      Id space(H5Dget_space(set.id), H5Sclose);
      std::vector<char*> p(std::max<std::size_t>(count(d, path, kMostScalar), 1), nullptr);
      Id mem(H5Tcopy(H5T_C_S1), H5Tclose);
      H5Tset_size(mem.id, H5T_VARIABLE);
      if (read_set(set.id, path, mem.id, H5S_ALL, H5S_ALL, H5P_DEFAULT, p.data()) < 0) unreadable(path);
      if (p[0]) s = p[0];
      H5Dvlen_reclaim(mem.id, space.id, H5P_DEFAULT, p.data());
    } else {
      const std::size_t size = H5Tget_size(type.id);
      const std::size_t n = std::max<std::size_t>(count(d, path, kLongestText), 1);
      if (size == 0) unreadable(path);
      if (size > kLongestText || size * n > kLongestText) too_many_values(path_, path, std::uint64_t(size) * n, kLongestText);
      std::vector<char> buf(size * n + 1, '\0');
      if (read_set(set.id, path, type.id, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf.data()) < 0) unreadable(path);
      s.assign(buf.data(), strnlen(buf.data(), size));  // the first string of the set
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  std::vector<std::string> texts(const std::string& path) override {
    std::vector<std::int64_t> d;
    Id set = open(path, &d);
    if (!set.ok()) return {};
    Id type(H5Dget_type(set.id), H5Tclose);
    if (H5Tget_class(type.id) != H5T_STRING) return {};
    const std::size_t n = count(d, path, kLongestText);
    if (n == 0 || n > 1 << 16) return {};  // far beyond any number of periods
    std::vector<std::string> out;
    if (H5Tis_variable_str(type.id) > 0) {
      Id space(H5Dget_space(set.id), H5Sclose);
      std::vector<char*> p(n, nullptr);
      Id mem(H5Tcopy(H5T_C_S1), H5Tclose);
      H5Tset_size(mem.id, H5T_VARIABLE);
      if (read_set(set.id, path, mem.id, H5S_ALL, H5S_ALL, H5P_DEFAULT, p.data()) < 0) unreadable(path);
      for (char* c : p) out.emplace_back(c ? c : "");
      H5Dvlen_reclaim(mem.id, space.id, H5P_DEFAULT, p.data());
    } else {
      const std::size_t size = H5Tget_size(type.id);
      if (size == 0) unreadable(path);
      if (size > kLongestText || size * n > kLongestText) too_many_values(path_, path, std::uint64_t(size) * n, kLongestText);
      std::vector<char> buf(size * n + 1, '\0');
      if (read_set(set.id, path, type.id, H5S_ALL, H5S_ALL, H5P_DEFAULT, buf.data()) < 0) unreadable(path);
      for (std::size_t k = 0; k < n; ++k) out.emplace_back(buf.data() + k * size, strnlen(buf.data() + k * size, size));
    }
    for (std::string& s : out)
      while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return out;
  }

  std::optional<double> attribute(const std::string& path, const char* name) override {
    if (!has(path) || H5Aexists_by_name(file_, path.c_str(), name, H5P_DEFAULT) <= 0) return std::nullopt;
    Id attr(H5Aopen_by_name(file_, path.c_str(), name, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!attr.ok()) return std::nullopt;
    Id type(H5Aget_type(attr.id), H5Tclose);
    const H5T_class_t cls = H5Tget_class(type.id);
    if (cls != H5T_INTEGER && cls != H5T_FLOAT) return std::nullopt;
    if (!sane_number_type(type.id)) return std::nullopt;
    Id space(H5Aget_space(attr.id), H5Sclose);
    const hssize_t n = H5Sget_simple_extent_npoints(space.id);
    if (n < 1 || std::size_t(n) > kMostScalar) return std::nullopt;
    std::vector<double> v(static_cast<std::size_t>(n));
    if (H5Aread(attr.id, H5T_NATIVE_DOUBLE, v.data()) < 0) return std::nullopt;
    return v[0];
  }

  std::string text_attribute(const std::string& path, const char* name) override {
    if (!has(path) || H5Aexists_by_name(file_, path.c_str(), name, H5P_DEFAULT) <= 0) return "";
    Id attr(H5Aopen_by_name(file_, path.c_str(), name, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!attr.ok()) return "";
    Id type(H5Aget_type(attr.id), H5Tclose);
    if (H5Tget_class(type.id) != H5T_STRING || H5Tis_variable_str(type.id) > 0) return "";
    const std::size_t size = H5Tget_size(type.id);
    Id space(H5Aget_space(attr.id), H5Sclose);
    if (size == 0 || size > 4096 || H5Sget_simple_extent_npoints(space.id) != 1) return "";  // a unit's name, not a text
    std::vector<char> buf(size + 1, '\0');
    if (H5Aread(attr.id, type.id, buf.data()) < 0) return "";
    return std::string(buf.data(), strnlen(buf.data(), size));
  }

  std::vector<std::string> children(const std::string& path) override {
    std::vector<std::string> out;
    if (!has(path)) return out;
    Id group(H5Gopen2(file_, path.c_str(), H5P_DEFAULT), H5Gclose);
    if (!group.ok()) return out;
    H5G_info_t info;
    if (H5Gget_info(group.id, &info) < 0 || info.nlinks > (1u << 16)) return out;  // far beyond any log list
    H5Literate(group.id, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr,
                [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
                  static_cast<std::vector<std::string>*>(data)->emplace_back(name);
                  return 0;
                },
                &out);
    return out;
  }

 private:
  Id open(const std::string& path, std::vector<std::int64_t>* dims) {
    if (!has(path)) return Id(H5I_INVALID_HID, nullptr);
    Id set(H5Dopen2(file_, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!set.ok()) return set;
    Id space(H5Dget_space(set.id), H5Sclose);
    const int rank = H5Sget_simple_extent_ndims(space.id);
    if (rank < 0 || rank > 32) data_error(path_, path + " has an unreadable shape");
    hsize_t d[32] = {};
    H5Sget_simple_extent_dims(space.id, d, nullptr);
    dims->assign(d, d + rank);
    if (rank == 0) dims->assign(1, 1);  // a scalar
    return set;
  }
  // The values the extents declare, refused past `most` (each extent is
  // checked first, so the product cannot overflow on the way).
  std::size_t count(const std::vector<std::int64_t>& dims, const std::string& path, std::size_t most) const {
    std::uint64_t n = 1;
    for (std::int64_t x : dims) {
      if (x < 0) data_error(path_, path + " declares an extent of " + std::to_string(x));
      if (x == 0) return 0;
      if (std::uint64_t(x) > most) too_many_values(path_, path, std::uint64_t(x), most);
      n *= std::uint64_t(x);
      if (n > most) too_many_values(path_, path, n, most);
    }
    return std::size_t(n);
  }
  // A stored integer or real whose bits lie inside its 1, 2, 4 or 8 bytes:
  // the library's conversions trust the precision, offset and (for reals)
  // the sign, exponent and mantissa positions as the file gives them, and
  // read past the value's bytes when they do not fit.
  static bool sane_number_type(hid_t type) {
    const std::size_t size = H5Tget_size(type);
    if (size != 1 && size != 2 && size != 4 && size != 8) return false;
    const std::size_t bits = 8 * size, precision = H5Tget_precision(type);
    const int offset = H5Tget_offset(type);
    if (precision == 0 || offset < 0 || precision > bits || std::size_t(offset) + precision > bits) return false;
    if (H5Tget_class(type) != H5T_FLOAT) return true;
    std::size_t spos = 0, epos = 0, esize = 0, mpos = 0, msize = 0;
    if (H5Tget_fields(type, &spos, &epos, &esize, &mpos, &msize) < 0) return false;
    return spos < precision && esize > 0 && msize > 0 && epos + esize <= precision && mpos + msize <= precision &&
           esize < 64 && H5Tget_ebias(type) < (std::size_t(1) << esize);
  }

  // H5Dread, after checking that the data set's storage holds what its
  // extents and type declare: the HDF5 library copies a compact data set's
  // values from a buffer of the size the file gives it (none at all in a
  // damaged file: a fault inside the library), and reads a contiguous one at
  // an offset and length the file gives, which must lie inside the file.
  // Variable-length texts are stored as references and are left to the library.
  herr_t read_set(hid_t set, const std::string& path, hid_t mem, hid_t mspace, hid_t fspace, hid_t plist, void* buf) {
    Id type(H5Dget_type(set), H5Tclose);
    Id space(H5Dget_space(set), H5Sclose);
    Id create(H5Dget_create_plist(set), H5Pclose);
    if (!type.ok() || !space.ok() || !create.ok()) unreadable(path);
    const hssize_t n = H5Sget_simple_extent_npoints(space.id);
    const std::size_t size = H5Tget_size(type.id);
    if (n < 0 || size == 0) unreadable(path);
    const H5T_class_t cls = H5Tget_class(type.id);
    if ((cls == H5T_INTEGER || cls == H5T_FLOAT) && !sane_number_type(type.id))
      data_error(path_, path + " has a damaged number type (its bits lie outside its bytes)");
    if (H5Tis_variable_str(type.id) <= 0 && cls != H5T_VLEN) {
      const std::uint64_t declared = std::uint64_t(n) * size;  // n ≤ 2^25 and size small: checked by the callers
      const H5D_layout_t layout = H5Pget_layout(create.id);
      const std::uint64_t stored = H5Dget_storage_size(set);
      H5D_space_status_t status = H5D_SPACE_STATUS_ERROR;
      if (H5Dget_space_status(set, &status) < 0) unreadable(path);
      if (layout == H5D_COMPACT && stored != declared)
        data_error(path_, path + " stores " + std::to_string(stored) + " bytes for values of " +
                              std::to_string(declared) + " (a damaged file?)");
      if (layout == H5D_CONTIGUOUS && status != H5D_SPACE_STATUS_NOT_ALLOCATED) {
        const haddr_t at = H5Dget_offset(set);
        hsize_t file_size = 0;
        if (H5Fget_filesize(file_, &file_size) < 0) unreadable(path);
        if (stored < declared || at == HADDR_UNDEF || at > file_size || file_size - at < stored)
          data_error(path_, path + " stores its values outside the file (a damaged file?)");
      }
    }
    return H5Dread(set, mem, mspace, fspace, plist, buf);
  }
  [[noreturn]] void unreadable(const std::string& path) const {
    data_error(path_, path + " cannot be read (a damaged file?)");
  }

  std::string path_;
  hid_t file_ = H5I_INVALID_HID;
  ReadBudget::Reservation counts_;
};

}  // namespace

std::unique_ptr<Fields> open_hdf5(const std::string& path) { return std::make_unique<H5Fields>(path); }

Run read_nexus2_in_this_process(const std::string& path) {
  Run run;
  run.format = "nexus2";
  run.file = path;
  // The NeXus library finds each path by walking the groups' entries, some
  // milliseconds apiece in a version 2 file; HDF5 opens paths directly.
  const std::unique_ptr<Fields> h5 = open_hdf5(path);
  read_nexus_v2(*h5, &run);
  return run;
}

}  // namespace analysis
