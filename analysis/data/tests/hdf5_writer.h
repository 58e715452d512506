// A small HDF5 file written field by field, for version 2 NeXus layouts
// (and damaged ones) that no shared run has.
#ifndef ANALYSIS_DATA_TESTS_HDF5_WRITER_H
#define ANALYSIS_DATA_TESTS_HDF5_WRITER_H

#include <hdf5.h>

#include <string>
#include <vector>

namespace analysis_test {

class Writer {
 public:
  explicit Writer(const std::string& path) { f_ = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT); }
  ~Writer() { H5Fclose(f_); }
  void group(const char* path) { H5Gclose(H5Gcreate2(f_, path, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)); }
  template <class T>
  void data(const char* path, hid_t type, const std::vector<T>& v, std::vector<hsize_t> dims = {}) {
    if (dims.empty()) dims = {v.size()};
    const hid_t space = H5Screate_simple(int(dims.size()), dims.data(), nullptr);
    const hid_t set = H5Dcreate2(f_, path, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
    H5Dclose(set);
    H5Sclose(space);
  }
  // A data set of `dims` whose values are never written: chunked, so the
  // file holds no storage for it and every value reads as the fill value 0.
  // A few kilobytes of file may so declare billions of values.
  void declared(const char* path, hid_t type, std::vector<hsize_t> dims, std::vector<hsize_t> chunk) {
    const hid_t space = H5Screate_simple(int(dims.size()), dims.data(), nullptr);
    const hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(plist, int(chunk.size()), chunk.data());
    const hid_t set = H5Dcreate2(f_, path, type, space, H5P_DEFAULT, plist, H5P_DEFAULT);
    H5Dclose(set);
    H5Pclose(plist);
    H5Sclose(space);
  }
  void text(const char* path, const std::string& s) {
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, s.size());
    const hsize_t one = 1;
    const hid_t space = H5Screate_simple(1, &one, nullptr);
    const hid_t set = H5Dcreate2(f_, path, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, s.data());
    H5Dclose(set);
    H5Sclose(space);
    H5Tclose(type);
  }
  // A second name for an existing data set (a hard link).
  void link(const char* existing, const char* name) { H5Lcreate_hard(f_, existing, f_, name, H5P_DEFAULT, H5P_DEFAULT); }
  void int_attribute(const char* path, const char* name, int v) {
    const hid_t set = H5Dopen2(f_, path, H5P_DEFAULT);
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t a = H5Acreate2(set, name, H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_INT, &v);
    H5Aclose(a);
    H5Sclose(space);
    H5Dclose(set);
  }

 private:
  hid_t f_;
};

}  // namespace analysis_test

#endif
