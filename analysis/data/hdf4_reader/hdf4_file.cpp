#include "analysis/data/hdf4_reader/hdf4_file.h"

#include <hdf/hdf.h>
#include <hdf/mfhdf.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/data/nexus_layouts.h"
#include "analysis/data/readers.h"
#include "analysis/data/typed_fields.h"

namespace analysis {

namespace {

static_assert(TypedFields::kChar == DFNT_CHAR8 && TypedFields::kFloat32 == DFNT_FLOAT32 &&
              TypedFields::kFloat64 == DFNT_FLOAT64 && TypedFields::kInt8 == DFNT_INT8 &&
              TypedFields::kUint8 == DFNT_UINT8 && TypedFields::kInt16 == DFNT_INT16 &&
              TypedFields::kUint16 == DFNT_UINT16 && TypedFields::kInt32 == DFNT_INT32 &&
              TypedFields::kUint32 == DFNT_UINT32 && TypedFields::kInt64 == DFNT_INT64 &&
              TypedFields::kUint64 == DFNT_UINT64 && TypedFields::kMostRanks == H4_MAX_VAR_DIMS);

// Groups nest no deeper than this, and no more entries than this are
// indexed: a damaged file whose groups contain each other ends the walk.
constexpr int kDeepest = 16;
constexpr std::size_t kMostEntries = 100000;

class Hdf4File : public TypedFields {
 public:
  explicit Hdf4File(const std::string& path) : TypedFields(path) {
    sd_ = SDstart(path.c_str(), DFACC_READ);
    if (sd_ != FAIL) file_id_ = Hopen(path.c_str(), DFACC_READ, 0);
    if (sd_ == FAIL || file_id_ == FAIL || Vstart(file_id_) == FAIL) {
      close();
      data_error(path, "cannot be opened by the HDF4 library (a damaged or truncated file?)");
    }
    index_top();
  }
  ~Hdf4File() override { close(); }
  Hdf4File(const Hdf4File&) = delete;
  Hdf4File& operator=(const Hdf4File&) = delete;

  bool has(const std::string& path) override { return index_.count(path) != 0; }

 protected:
  bool select(const std::string& path, int* type, std::vector<std::int64_t>* dims) override {
    end_selected();
    const auto it = index_.find(path);
    if (it == index_.end() || it->second.group) return false;
    sds_ = SDselect(sd_, it->second.id);
    if (sds_ == FAIL) return false;
    follow_napi_link();
    int32 rank = 0, t = 0, nattrs = 0;
    int32 d[H4_MAX_VAR_DIMS] = {};
    std::vector<char> name(name_length(sds_) + 1);
    if (SDgetinfo(sds_, name.data(), &rank, d, &t, &nattrs) == FAIL || rank < 1 || rank > H4_MAX_VAR_DIMS) return false;
    *type = int(t);
    dims->assign(d, d + rank);
    for (int32 k = 0; k < rank; ++k) edges_[k] = d[k];
    text_.reset();
    if (t == DFNT_CHAR8 && rank == 1 && d[0] >= 0 && d[0] <= (int32(1) << 30)) {
      // As the NeXus library reads a one-dimensional text: the bytes up to
      // the first NUL with the white space at both ends cut off (a text
      // the library fails to read is empty, as there).
      std::string raw(std::size_t(d[0]), '\0');
      if (d[0] > 0 && !read_all(raw.data())) raw.clear();
      raw = raw.substr(0, raw.find('\0'));
      const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
      std::size_t b = 0, e = raw.size();
      while (b < e && space(raw[b])) ++b;
      while (e > b && space(raw[e - 1])) --e;
      text_ = raw.substr(b, e - b);
      (*dims)[0] = std::int64_t(text_->size());
    }
    return true;
  }

  bool read_selected(char* out) override {
    if (sds_ == FAIL) return false;
    if (text_) {
      std::memcpy(out, text_->data(), text_->size());
      return true;
    }
    return read_all(out);
  }

  std::optional<std::vector<char>> attribute_bytes(const std::string& path, const char* name, int* type) override {
    end_selected();
    const auto it = index_.find(path);
    // The layouts ask only data sets for attributes.
    if (it == index_.end() || it->second.group) return std::nullopt;
    sds_ = SDselect(sd_, it->second.id);
    if (sds_ == FAIL) return std::nullopt;
    follow_napi_link();
    const int32 at = SDfindattr(sds_, name);
    if (at == FAIL) return std::nullopt;
    char attr_name[H4_MAX_NC_NAME + 1] = {};
    int32 t = 0, count = 0;
    if (SDattrinfo(sds_, at, attr_name, &t, &count) == FAIL) return std::nullopt;
    if (t == DFNT_CHAR8 || count < 1 || count > kLongestAttribute) return std::nullopt;
    const int size = DFKNTsize(t);
    if (size <= 0 || size > 16) return std::nullopt;
    std::vector<char> bytes(std::size_t(count) * std::size_t(size));
    if (SDreadattr(sds_, at, bytes.data()) == FAIL) return std::nullopt;
    *type = int(t);
    bytes.resize(std::size_t(count) * std::size_t(size_of(t)));
    return bytes;
  }

 private:
  struct Entry {
    bool group;
    int32 id;  // a group's reference; a data set's index for SDselect
  };

  static std::size_t name_length(int32 sds) {
    uint16 n = 0;
    return SDgetnamelen(sds, &n) == FAIL ? H4_MAX_NC_NAME : std::size_t(n);
  }

  // The top level: every group that no other group holds (HDF4 lists them
  // once, here, rather than at each path looked up).
  void index_top() {
    // Vlone gives the number of such groups and as many as fit: one call
    // when they fit in the first guess (it scans every group each time).
    std::vector<int32> refs(1024);
    int32 n = Vlone(file_id_, refs.data(), int32(refs.size()));
    if (n > int32(refs.size())) {
      refs.resize(static_cast<std::size_t>(n));
      n = Vlone(file_id_, refs.data(), n);
    }
    for (int32 k = 0; k < n && k < int32(refs.size()); ++k) add_group("", refs[std::size_t(k)], 0);
  }

  // A group at `parent` + "/" + its name, and what it holds, unless an
  // earlier entry of that name stands there.
  void add_group(const std::string& parent, int32 ref, int depth) {
    if (depth > kDeepest || index_.size() >= kMostEntries) return;
    const int32 vg = Vattach(file_id_, ref, "r");
    if (vg == FAIL) return;
    uint16 len = 0;
    std::string name;
    if (Vgetnamelen(vg, &len) != FAIL) {
      std::vector<char> buf(std::size_t(len) + 1, '\0');
      if (Vgetname(vg, buf.data()) != FAIL) name = buf.data();
    }
    int32 target = ref;
    int32 held = vg;
    if (class_of(vg) == "NAPIlink") {
      // A group linked under another name: its target's entries.
      const int32 at = Vfindattr(vg, "NAPIlink");
      int32 t = 0, count = 0, size = 0;
      char attr_name[H4_MAX_NC_NAME + 1] = {};
      int32 tags[2] = {};
      if (at != FAIL && Vattrinfo(vg, at, attr_name, &t, &count, &size) != FAIL && t == DFNT_INT32 && count == 2 &&
          Vgetattr(vg, at, tags) != FAIL) {
        target = tags[1];
        held = Vattach(file_id_, target, "r");
      }
    }
    const std::string path = parent + "/" + name;
    if (held != FAIL && index_.emplace(path, Entry{true, target}).second) add_members(path, held, depth);
    if (held != vg && held != FAIL) Vdetach(held);
    Vdetach(vg);
  }

  void add_members(const std::string& path, int32 vg, int depth) {
    const int32 n = Vntagrefs(vg);
    if (n <= 0) return;
    std::vector<int32> tags(static_cast<std::size_t>(n)), refs(static_cast<std::size_t>(n));
    const int32 got = Vgettagrefs(vg, tags.data(), refs.data(), n);
    for (int32 k = 0; k < got && k < n; ++k) {
      const int32 tag = tags[std::size_t(k)], ref = refs[std::size_t(k)];
      if (tag == DFTAG_VG) {
        add_group(path, ref, depth + 1);
      } else if (tag == DFTAG_NDG || tag == DFTAG_SDG || tag == DFTAG_SDS) {
        if (index_.size() >= kMostEntries) return;
        const int32 index = SDreftoindex(sd_, ref);
        if (index == FAIL) continue;
        const int32 sds = SDselect(sd_, index);
        if (sds == FAIL) continue;
        std::vector<char> name(name_length(sds) + 1, '\0');
        int32 rank = 0, t = 0, nattrs = 0;
        int32 d[H4_MAX_VAR_DIMS] = {};
        if (SDgetinfo(sds, name.data(), &rank, d, &t, &nattrs) != FAIL)
          index_.emplace(path + "/" + name.data(), Entry{false, index});
        SDendaccess(sds);
      }
    }
  }

  static std::string class_of(int32 vg) {
    uint16 len = 0;
    if (Vgetclassnamelen(vg, &len) == FAIL) return "";
    std::vector<char> buf(std::size_t(len) + 1, '\0');
    if (Vgetclass(vg, buf.data()) == FAIL) return "";
    return buf.data();
  }

  // A data set linked under another name (attribute NAPIlink: its target's
  // tag and reference) stands for its target.
  void follow_napi_link() {
    const int32 at = SDfindattr(sds_, "NAPIlink");
    if (at == FAIL) return;
    char attr_name[H4_MAX_NC_NAME + 1] = {};
    int32 t = 0, count = 0;
    int32 tags[2] = {};
    if (SDattrinfo(sds_, at, attr_name, &t, &count) == FAIL || t != DFNT_INT32 || count != 2) return;
    if (SDreadattr(sds_, at, tags) == FAIL) return;
    const int32 index = SDreftoindex(sd_, tags[1]);
    if (index == FAIL) return;
    SDendaccess(sds_);
    sds_ = SDselect(sd_, index);
  }

  bool read_all(void* out) {
    int32 start[H4_MAX_VAR_DIMS] = {};
    return SDreaddata(sds_, start, nullptr, edges_, out) != FAIL;
  }

  void end_selected() {
    if (sds_ != FAIL) SDendaccess(sds_);
    sds_ = FAIL;
    text_.reset();
  }

  void close() {
    end_selected();
    if (file_id_ != FAIL) {
      Vend(file_id_);
      Hclose(file_id_);
    }
    if (sd_ != FAIL) SDend(sd_);
    file_id_ = sd_ = FAIL;
  }

  int32 sd_ = FAIL, file_id_ = FAIL, sds_ = FAIL;
  int32 edges_[H4_MAX_VAR_DIMS] = {};
  std::optional<std::string> text_;
  std::map<std::string, Entry> index_;
};

}  // namespace

Run read_nexus1_in_this_process(const std::string& path) {
  Hdf4File file(path);
  Run run;
  run.format = "nexus1";
  run.file = path;
  read_nexus_v1(file, &run);
  return run;
}

}  // namespace analysis
