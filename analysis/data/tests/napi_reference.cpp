#include "analysis/data/tests/napi_reference.h"

#include <napi.h>

#include <cstring>
#include <optional>
#include <vector>

#include "analysis/data/nexus_layouts.h"
#include "analysis/data/readers.h"
#include "analysis/data/typed_fields.h"

namespace analysis::reference {

namespace {

static_assert(TypedFields::kChar == NX_CHAR && TypedFields::kFloat32 == NX_FLOAT32 && TypedFields::kInt32 == NX_INT32 &&
              TypedFields::kUint64 == NX_UINT64 && TypedFields::kMostRanks == NX_MAXRANK);

class NapiFields : public TypedFields {
 public:
  explicit NapiFields(const std::string& path) : TypedFields(path) {
    NXMDisableErrorReporting();
    if (NXopen(path.c_str(), NXACC_READ, &h_) != NX_OK) {
      h_ = nullptr;
      data_error(path, "cannot be opened by the NeXus library (a damaged or truncated file?)");
    }
  }
  ~NapiFields() override {
    if (h_) NXclose(&h_);
  }
  NapiFields(const NapiFields&) = delete;
  NapiFields& operator=(const NapiFields&) = delete;

  bool has(const std::string& path) override {
    if (NXopenpath(h_, path.c_str()) != NX_OK) return false;
    NXclosedata(h_);
    return true;
  }

 protected:
  bool select(const std::string& path, int* type, std::vector<std::int64_t>* dims) override {
    if (NXopenpath(h_, path.c_str()) != NX_OK) return false;
    int rank = 0;
    std::int64_t d[NX_MAXRANK] = {};
    if (NXgetinfo64(h_, &rank, d, type) != NX_OK || rank < 1 || rank > NX_MAXRANK) {
      NXclosedata(h_);
      return false;
    }
    dims->assign(d, d + rank);
    return true;
  }
  bool read_selected(char* out) override {
    const bool ok = NXgetdata(h_, out) == NX_OK;
    NXclosedata(h_);
    return ok;
  }
  std::optional<std::vector<char>> attribute_bytes(const std::string& path, const char* name, int* type) override {
    if (NXopenpath(h_, path.c_str()) != NX_OK) return std::nullopt;
    std::optional<std::vector<char>> result;
    NXname attr;
    int length = 0, t = 0;
    NXinitattrdir(h_);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    while (NXgetnextattr(h_, attr, &length, &t) == NX_OK) {
#pragma GCC diagnostic pop
      if (std::strcmp(attr, name) != 0) continue;
      if (t == NX_CHAR || length < 1 || length > kLongestAttribute) break;
      std::vector<char> raw(std::size_t(length) * 8 + 8);
      int len = length, tt = t;
      if (NXgetattr(h_, attr, raw.data(), &len, &tt) == NX_OK) {
        raw.resize(std::size_t(length) * std::size_t(size_of(t)));
        *type = t;
        result = std::move(raw);
      }
      break;
    }
    NXclosedata(h_);
    return result;
  }

 private:
  NXhandle h_ = nullptr;
};

}  // namespace

Run read_nexus1_through_napi(const std::string& path, double seconds) {
  return read_in_child(
      path, "HDF4",
      [&] {
        NapiFields nx(path);
        Run run;
        run.format = "nexus1";
        run.file = path;
        read_nexus_v1(nx, &run);
        return run;
      },
      seconds);
}

}  // namespace analysis::reference
