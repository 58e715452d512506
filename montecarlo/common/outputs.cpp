#include "montecarlo/common/outputs.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

#include "host/kelvradll.h"
#include "montecarlo/common/trace.h"
#include "support/atomic_file.h"
#include "host/refuse.h"
#include "support/console.h"

namespace mc {
namespace {

// The arrays handed back, in module storage until the next run.
struct Arrays {
  float xpt[kTimeBins], ypt[kTimeBins], yerr[kTimeBins];
  float xfld[kFieldBins], yfld[kFieldBins], yerrfld[kFieldBins];
  int time_count, field_count;
};
Arrays g_arrays;
support::AtomicFile g_file;  // one output file at a time

void file_trouble(const Model& m, const char* name, const char* what, int err) {
  host::refuse(m.traits->module, support::Consequence::results_still_handed_back,
                  "could not %s output file \"%s\" (%s)", what, name, std::strerror(err));
}

// Opens the temporary of `name`. Something other than a regular file under
// the final name (a directory, say) could never be replaced, so that is a
// failure to create the file before anything is written.
std::FILE* open_output(const Model& m, const char* name) {
  struct stat st {};
  if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    file_trouble(m, name, "create", S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
    return nullptr;
  }
  if (!g_file.open(name)) {
    file_trouble(m, name, "create", g_file.error());
    return nullptr;
  }
  return g_file.stream();
}

void commit_output(const Model& m, const char* name) {
  if (!g_file.commit()) file_trouble(m, name, "write", g_file.error());
}

}  // namespace

RunNames make_names(const Traits& traits, int runno) {
  RunNames n;
  char buf[16];
  const int len = std::snprintf(buf, sizeof buf, "%5d", runno);
  if (len > 5) std::memcpy(n.tag, "*****", 6);
  else std::memcpy(n.tag, buf, 6);
  std::snprintf(n.asymmetry, sizeof n.asymmetry, "R%s.DAT", n.tag);
  std::snprintf(n.log, sizeof n.log, "R%s.LOG", n.tag);
  std::snprintf(n.field, sizeof n.field, "F%s%s", n.tag, traits.field.extension);
  return n;
}

void finish(void* results, const Model& m, const RunNames& names, const Tally& tally,
            void (*extra_log)(std::FILE*)) {
  const Traits& tr = *m.traits;
  const Inputs& in = *m.in;
  Arrays& a = g_arrays;

  // 1. Asymmetry file and "XPT", "YPT", "YERR".
  for (int i = 1; i <= kTimeBins; ++i) {
    const float t = float(double(i) * double(kBinWidth) - double(kTimeOrigin));
    const float f = float(tally.forward[i]), b = float(tally.backward[i]);
    float A = 0, E = 0;
    if (f != 0.0f && b != 0.0f) {
      const double s = double(f) + double(b);
      A = float((double(f) - double(b)) / s);
      E = float(std::sqrt(s * (4.0 * double(f)) * double(b)) / (s * s));
    }
    a.xpt[i - 1] = t;
    a.ypt[i - 1] = A;
    a.yerr[i - 1] = E;
  }
  if (std::FILE* out = open_output(m, names.asymmetry)) {
    for (int i = 0; i < kTimeBins; ++i)
      std::fprintf(out, "%.9g %.9g %.9g\n", double(a.xpt[i]), double(a.ypt[i]), double(a.yerr[i]));
    commit_output(m, names.asymmetry);
  }
  if (tr.unit10) trace_line(10, "Here2");

  // 2. Log file.
  if (std::FILE* out = open_output(m, names.log)) {
    std::fprintf(out, "FILE =  %s\n", names.tag);
    std::fprintf(out, "COUNTS =  %lld\n", static_cast<long long>(tally.total));
    std::fprintf(out, "PULSE WIDTH =  %.9g\n", double(in.PW));
    std::fprintf(out, "FIELD WIDTH =  %.9g\n", double(in.HW));
    std::fprintf(out, "LNG FIELD =  %.9g\n", double(in.HL));
    if (tr.log_site_time) std::fprintf(out, "SITE TIME =  %.9g\n", double(in.TH));
    std::fprintf(out, "DETECTOR ANGLE =  %.9g\n", double(in.D));
    if (extra_log) extra_log(out);
    commit_output(m, names.log);
  }

  // 3. Field file and "XFLD", "YFLD", "YERRFLD".
  const FieldFile& ff = tr.field;
  std::FILE* out = open_output(m, names.field);
  for (int k = 1; k <= ff.records; ++k) {
    const std::int64_t count = tally.field[k];
    const double label = double(k - ff.label_offset) * double(m.width);
    const float error = float(std::sqrt(double(count)));
    if (ff.label_double) {
      if (out) std::fprintf(out, "%.17g %lld\n", label, static_cast<long long>(count));
      a.xfld[k - 1] = float(label);
    } else {
      const float x = float(label);
      if (out) {
        if (ff.error_column)
          std::fprintf(out, "%.9g %lld %.9g\n", double(x), static_cast<long long>(count), double(error));
        else
          std::fprintf(out, "%.9g %lld\n", double(x), static_cast<long long>(count));
      }
      a.xfld[k - 1] = x;
    }
    a.yfld[k - 1] = float(count);
    a.yerrfld[k - 1] = error == 0.0f ? ff.empty_error : error;
  }
  if (out) commit_output(m, names.field);
  if (ff.zero_first_count) a.yfld[0] = 0.0f;

  // 4. Hand-backs.
  a.field_count = ff.records;
  a.time_count = kTimeBins;
  host::put_real_array(results, "XFLD", a.xfld, &a.field_count);
  host::put_real_array(results, "YFLD", a.yfld, &a.field_count);
  host::put_real_array(results, "YERRFLD", a.yerrfld, &a.field_count);
  host::put_real_array(results, "XPT", a.xpt, &a.time_count);
  host::put_real_array(results, "YPT", a.ypt, &a.time_count);
  host::put_real_array(results, "YERR", a.yerr, &a.time_count);
}

}  // namespace mc
