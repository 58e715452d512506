// NeXus version 1 files written here with the NeXus library (HDF4): a
// two-period run (histogram_data_1 and _2), one whose dead times are marked
// as not measured, one with no counts at all, and one of unusual fields
// (padded texts, numbers of other types, a linked data set, a data set
// standing before a group of its name). Each is read by the HDF4 reading
// program and compared, field by field, with the NeXus library's reading of
// the same file (the reading the toolkit had before the program).
#include <gtest/gtest.h>
#include <napi.h>

#include <string>
#include <vector>

#include "analysis/data/readers.h"
#include "analysis/data/run.h"
#include "analysis/data/tests/napi_reference.h"
#include "runtime/tests/fixture.h"

namespace {

class Writer {
 public:
  explicit Writer(const std::string& path) { NXopen(path.c_str(), NXACC_CREATE4, &h_); }
  ~Writer() { NXclose(&h_); }
  void open(const char* name, const char* cls) {
    NXmakegroup(h_, name, cls);
    NXopengroup(h_, name, cls);
  }
  void close() { NXclosegroup(h_); }
  void reopen(const char* name, const char* cls) { NXopengroup(h_, name, cls); }
  // A data set, left open for attributes until the next one.
  template <class T>
  void data(const char* name, int type, const std::vector<T>& v, std::vector<int> dims = {}) {
    if (dims.empty()) dims = {int(v.size())};
    NXmakedata(h_, name, type, int(dims.size()), dims.data());
    NXopendata(h_, name);
    NXputdata(h_, v.data());
  }
  void text(const char* name, const std::string& s) {
    int n = int(s.size());
    NXmakedata(h_, name, NX_CHAR, 1, &n);
    NXopendata(h_, name);
    NXputdata(h_, s.data());
    NXclosedata(h_);
  }
  void int_attribute(const char* name, int v) { NXputattr(h_, name, &v, 1, NX_INT32); }
  template <class T>
  void attribute(const char* name, int type, T v) { NXputattr(h_, name, &v, 1, type); }
  void done() { NXclosedata(h_); }
  // A data set `name` here standing for the data set open now.
  void link_here(const char* name, NXlink* target) { NXmakenamedlink(h_, name, target); }
  NXlink id() {
    NXlink l;
    NXgetdataID(h_, &l);
    return l;
  }

 private:
  NXhandle h_ = nullptr;
};

void write_run(const std::string& path, int periods, bool counts, int dead_times_available) {
  Writer w(path);
  w.open("run", "NXentry");
  w.data("number", NX_INT32, std::vector<int>{99});
  w.done();
  w.text("title", "two periods");
  w.open("instrument", "NXinstrument");
  w.text("name", "EMU");
  w.open("detector", "NXdetector");
  w.data("deadtimes", NX_FLOAT32, std::vector<float>{0.01f, 0.02f});
  w.int_attribute("available", dead_times_available);
  w.done();
  w.close();
  w.open("beam", "NXbeam");
  w.data("frames", NX_INT32, std::vector<int>{1234});
  w.done();
  w.close();
  w.close();
  for (int p = 1; p <= periods; ++p) {
    const std::string name = "histogram_data_" + std::to_string(p);
    w.open(name.c_str(), "NXdata");
    if (counts) {
      w.data("counts", NX_INT32, std::vector<int>{p, 2 * p, 3 * p, 4 * p, 5 * p, 6 * p}, {2, 3});
      w.int_attribute("t0_bin", 2);
      w.int_attribute("first_good_bin", 2);
      w.int_attribute("last_good_bin", 3);
      w.done();
    }
    w.data("resolution", NX_INT32, std::vector<int>{8000});  // ps
    w.done();
    w.close();
  }
  w.close();
}

TEST(NexusV1Layouts, TwoPeriodsAreSeparateSetsOfHistograms) {
  kelvra::ScratchDir dir;
  const std::string path = dir.path() + "/two.nxs";
  write_run(path, 2, true, 1);
  const analysis::Run r = analysis::read_run(path);
  EXPECT_EQ(r.format, "nexus1");
  EXPECT_EQ(r.run_number, 99);
  EXPECT_EQ(r.title, "two periods");
  EXPECT_EQ(r.instrument, "EMU");
  ASSERT_EQ(r.periods.size(), 2u);
  EXPECT_EQ(r.periods[0].counts[1], (std::vector<std::int64_t>{4, 5, 6}));
  EXPECT_EQ(r.periods[1].counts[0], (std::vector<std::int64_t>{2, 4, 6}));
  EXPECT_EQ(r.good_frames, 1234);             // the run's frames
  EXPECT_EQ(r.periods[1].good_frames, 0);     // each period's share is not in the file
  EXPECT_DOUBLE_EQ(r.resolution_us, 0.008);
  EXPECT_EQ(r.t0_bin, (std::vector<double>{1, 1}));  // bins counted from 1 in the file
  EXPECT_EQ(r.first_good_bin, (std::vector<int>{1, 1}));
  EXPECT_EQ(r.last_good_bin, (std::vector<int>{2, 2}));
  ASSERT_TRUE(r.dead_time_us);
  EXPECT_EQ(*r.dead_time_us, (std::vector<double>{0.01, 0.02}));
  EXPECT_FALSE(r.temperature_K);
}

// Red/green runs as ISIS writes them: one histogram_data_1 whose counts hold
// periods × detectors spectra (counts#number = 4 for 2 detectors), period 1's
// first, and the period count in /run/switching_states.
void write_red_green(const std::string& path) {
  Writer w(path);
  w.open("run", "NXentry");
  w.data("number", NX_INT32, std::vector<int>{7});
  w.done();
  w.data("switching_states", NX_INT32, std::vector<int>{2});
  w.done();
  w.open("instrument", "NXinstrument");
  w.open("detector", "NXdetector");
  w.data("number", NX_INT32, std::vector<int>{2});
  w.done();
  w.data("deadtimes", NX_FLOAT32, std::vector<float>{0.01f, -0.002f, 0.03f, 0.04f});  // periods × detectors
  w.int_attribute("available", 1);
  w.done();
  w.close();
  w.close();
  w.open("histogram_data_1", "NXdata");
  w.data("counts", NX_INT32, std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {4, 3});
  w.int_attribute("number", 4);
  w.int_attribute("t0_bin", 2);
  w.done();
  w.data("resolution", NX_INT32, std::vector<int>{16000});  // ps
  w.done();
  w.close();
  w.close();
}

TEST(NexusV1Layouts, SwitchingStatesSplitTheSpectraIntoPeriods) {
  kelvra::ScratchDir dir;
  const std::string path = dir.path() + "/redgreen.nxs";
  write_red_green(path);
  const analysis::Run r = analysis::read_run(path);
  ASSERT_EQ(r.periods.size(), 2u);
  ASSERT_EQ(r.histograms(), 2);
  EXPECT_EQ(r.periods[0].counts[0], (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(r.periods[0].counts[1], (std::vector<std::int64_t>{4, 5, 6}));
  EXPECT_EQ(r.periods[1].counts[0], (std::vector<std::int64_t>{7, 8, 9}));
  EXPECT_EQ(r.periods[1].counts[1], (std::vector<std::int64_t>{10, 11, 12}));
  EXPECT_EQ(r.t0_bin, (std::vector<double>{1, 1}));
  ASSERT_TRUE(r.dead_time_us);  // period 1's, the negative entry kept
  EXPECT_EQ(*r.dead_time_us, (std::vector<double>{0.01, -0.002}));
}

TEST(NexusV1Layouts, DeadTimesMarkedUnavailableAreLeftOut) {
  kelvra::ScratchDir dir;
  const std::string path = dir.path() + "/nodt.nxs";
  write_run(path, 1, true, 0);
  EXPECT_FALSE(analysis::read_run(path).dead_time_us);
}

TEST(NexusV1Layouts, AFileWithoutCountsIsRefused) {
  kelvra::ScratchDir dir;
  const std::string path = dir.path() + "/empty.nxs";
  write_run(path, 1, false, 1);
  try {
    analysis::read_run(path);
    ADD_FAILURE() << "read without error";
  } catch (const analysis::DataError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": has no /run/histogram_data_1/counts (a required field of this NeXus layout)");
  }
}

// Fields as no facility writes them but the NeXus library reads: texts with
// white space around them and after a NUL, numbers of other types (a number
// where text is expected, a real run number, 16-bit counts, a real t0), a
// data set linked under another name, and a data set "instrument" standing
// before the group "instrument", which hides the group (the first entry of a
// name is the one a path leads to).
void write_unusual(const std::string& path) {
  Writer w(path);
  w.open("run", "NXentry");
  w.data("number", NX_FLOAT64, std::vector<double>{4711.9});
  w.done();
  w.text("title", "  \tLaser on, 5 K \r\n");
  w.text("start_time", std::string("2001-02-03 04:05:06\0junk", 24));
  w.data("instrument", NX_INT32, std::vector<int>{1});
  w.done();
  w.open("instrument", "NXinstrument");
  w.text("name", "HIDDEN");
  w.open("beam", "NXbeam");
  w.data("frames", NX_INT32, std::vector<int>{555});
  w.done();
  w.close();
  w.close();
  w.open("sample", "NXsample");
  w.data("name", NX_INT32, std::vector<int>{42});
  w.done();
  w.data("temperature", NX_FLOAT32, std::vector<float>{1.7f});
  w.done();
  w.close();
  w.open("logs", "NXlog");
  w.data("field", NX_FLOAT64, std::vector<double>{100.5});
  NXlink field = w.id();
  w.done();
  w.close();
  w.reopen("sample", "NXsample");
  w.link_here("magnetic_field", &field);
  w.close();
  w.open("histogram_data_1", "NXdata");
  w.data("counts", NX_INT16, std::vector<std::int16_t>{3, 1, 4, 1, 5, 9}, {2, 3});
  w.attribute("t0_bin", NX_FLOAT32, 2.0f);
  w.attribute("first_good_bin", NX_INT16, std::int16_t(3));
  w.done();
  w.data("resolution", NX_FLOAT64, std::vector<double>{12500.0});  // ps
  w.done();
  w.data("grouping", NX_INT32, std::vector<int>{2, 1});
  w.done();
  w.close();
  w.close();
}

TEST(NexusV1Layouts, UnusualFieldsReadAsTheirValues) {
  kelvra::ScratchDir dir;
  const std::string path = dir.path() + "/unusual.nxs";
  write_unusual(path);
  const analysis::Run r = analysis::read_run(path);
  EXPECT_EQ(r.run_number, 4711);  // a real run number truncated
  EXPECT_EQ(r.title, "Laser on, 5 K");
  EXPECT_EQ(r.start, "2001-02-03 04:05:06");
  EXPECT_EQ(r.instrument, "");  // the group is hidden by the data set
  EXPECT_FALSE(r.good_frames);  // and so are its beam's frames
  EXPECT_EQ(r.sample, "42");
  EXPECT_EQ(r.temperature_K, 1.7);  // the decimal written, not 1.70000005
  EXPECT_EQ(r.field_G, 100.5);      // through the link
  ASSERT_EQ(r.histograms(), 2);
  EXPECT_EQ(r.periods[0].counts[1], (std::vector<std::int64_t>{1, 5, 9}));
  EXPECT_DOUBLE_EQ(r.resolution_us, 0.0125);
  EXPECT_EQ(r.t0_bin, (std::vector<double>{1, 1}));
  EXPECT_EQ(r.first_good_bin, (std::vector<int>{2, 2}));
  EXPECT_EQ(r.last_good_bin, (std::vector<int>{2, 2}));  // none given: the last bin
  EXPECT_EQ(r.grouping, (std::vector<int>{2, 1}));
  EXPECT_FALSE(r.dead_time_us);
}

// The HDF4 reading program against the NeXus library's reading (in a forked
// child, as the toolkit read these files before): the same Run, every field
// and every count, or the same refusal, for every v1 file at hand.
TEST(NexusV1Layouts, TheReadingProgramReadsAsTheNeXusLibrary) {
  kelvra::ScratchDir dir;
  const std::string d = dir.path();
  write_run(d + "/two.nxs", 2, true, 1);
  write_run(d + "/one.nxs", 1, true, 1);
  write_run(d + "/nodt.nxs", 1, true, 0);
  write_run(d + "/empty.nxs", 1, false, 1);
  write_red_green(d + "/redgreen.nxs");
  write_unusual(d + "/unusual.nxs");
  const std::string src = TOOLKIT_SOURCE_DIR;
  const struct {
    std::string path;
    char answer;  // 'R' a run, 'E' a refusal
  } files[] = {
      {src + "/data/runs/32482.NXS", 'R'},
      {src + "/analysis/data/fuzz/nexus1_fuzz_corpus/one_period.nxs", 'R'},
      {src + "/analysis/data/fuzz/nexus1_fuzz_corpus/two_periods.nxs", 'R'},
      {d + "/two.nxs", 'R'}, {d + "/one.nxs", 'R'}, {d + "/nodt.nxs", 'R'}, {d + "/redgreen.nxs", 'R'},
      {d + "/unusual.nxs", 'R'}, {d + "/empty.nxs", 'E'},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    std::string program, library;
    try {
      program = "R" + analysis::encode_run(analysis::read_nexus(f.path, "nexus1", 10));
    } catch (const analysis::DataError& e) {
      program = std::string("E") + e.what();
    }
    try {
      library = "R" + analysis::encode_run(analysis::reference::read_nexus1_through_napi(f.path, 10));
    } catch (const analysis::DataError& e) {
      library = std::string("E") + e.what();
    }
    EXPECT_EQ(program.substr(0, 1), std::string(1, f.answer)) << program.substr(0, 200);
    EXPECT_EQ(program.size(), library.size());
    EXPECT_TRUE(program == library) << "the two readings differ";
  }
}

}  // namespace
