// The version 2 layouts not among the shared runs, written here with the HDF5
// library: the converted one (counts under raw_data_1/detector_1 linked into
// instrument/detector_1, resolution in ns, per-spectrum t0 and good bins
// from 0, no good frames) and a two-period file of the facility's own
// (counts (periods, spectra, bins), dead times for periods × spectra, good
// frames and labels per period).
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/data/metadata.h"
#include "analysis/data/run.h"
#include "analysis/data/tests/hdf5_writer.h"
#include "runtime/tests/fixture.h"

using analysis_test::Writer;

namespace {

// The converted layout: counts under raw_data_1/detector_1 and a hard link
// to them at raw_data_1/instrument/detector_1/counts, where the facility's
// own layout keeps its counts; t0 and good bins counted from 0 as written
// (last_good_bin one past the last bin); no good frames; a dead-time table
// with a calibration fit's negative entry and a NaN, kept as given.
TEST(NexusV2Layouts, ConvertedLayoutIsToldByItsFieldsNotByTheLinkedCounts) {
  kelvra::ScratchDir dir;
  const std::string path = dir.path() + "/converted.nxs";
  {
    Writer w(path);
    w.group("/raw_data_1");
    w.group("/raw_data_1/detector_1");
    w.group("/raw_data_1/instrument");
    w.group("/raw_data_1/instrument/detector_1");
    w.group("/raw_data_1/sample");
    w.data("/raw_data_1/run_number", H5T_NATIVE_INT, std::vector<int>{4711});
    w.text("/raw_data_1/title", "converted layout");
    w.text("/raw_data_1/instrument/name", "EMU");
    w.data("/raw_data_1/sample/temperature_1", H5T_NATIVE_FLOAT, std::vector<float>{1.5f});
    w.data("/raw_data_1/sample/magnetic_field_1", H5T_NATIVE_FLOAT, std::vector<float>{100.0f});
    w.data("/raw_data_1/detector_1/counts", H5T_NATIVE_INT, std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
           {3, 4});
    w.link("/raw_data_1/detector_1/counts", "/raw_data_1/instrument/detector_1/counts");
    w.data("/raw_data_1/detector_1/histogram_resolution", H5T_NATIVE_FLOAT, std::vector<float>{16.0f});  // ns
    w.data("/raw_data_1/instrument/detector_1/time_zero_bin", H5T_NATIVE_INT, std::vector<int>{0, 1, 2});
    w.data("/raw_data_1/instrument/detector_1/first_good_bin", H5T_NATIVE_INT, std::vector<int>{1, 2, 3});
    w.data("/raw_data_1/instrument/detector_1/last_good_bin", H5T_NATIVE_INT, std::vector<int>{4, 4, 3});
    w.data("/raw_data_1/instrument/detector_1/dead_time", H5T_NATIVE_DOUBLE,
           std::vector<double>{0.01, -0.0004, std::nan("")});
  }
  // h5ls -r of this file lists /raw_data_1/instrument/detector_1/counts as
  // "Dataset, same as /raw_data_1/detector_1/counts".
  const analysis::Run r = analysis::read_run(path);
  EXPECT_EQ(r.format, "nexus2");
  EXPECT_EQ(r.run_number, 4711);
  EXPECT_EQ(r.title, "converted layout");
  EXPECT_EQ(r.instrument, "EMU");
  EXPECT_EQ(r.temperature_K, 1.5);
  EXPECT_EQ(r.field_G, 100.0);
  EXPECT_DOUBLE_EQ(r.resolution_us, 0.016);
  ASSERT_EQ(r.histograms(), 3);
  ASSERT_EQ(r.bins(), 4);
  EXPECT_EQ(r.periods[0].counts[2], (std::vector<std::int64_t>{9, 10, 11, 12}));
  EXPECT_EQ(r.t0_bin, (std::vector<double>{0, 1, 2}));  // counted from 0 in the file, as stored
  EXPECT_EQ(r.first_good_bin, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(r.last_good_bin, (std::vector<int>{3, 3, 3}));  // 4 = the number of bins: up to the last
  EXPECT_FALSE(r.good_frames);
  EXPECT_EQ(r.periods[0].good_frames, 0);
  ASSERT_TRUE(r.dead_time_us);
  EXPECT_EQ((*r.dead_time_us)[1], -0.0004);
  EXPECT_TRUE(std::isnan((*r.dead_time_us)[2]));
  const std::string json = analysis::metadata_json(r, -1);
  EXPECT_NE(json.find("\"dead_time_us\":[0.01,-0.0004,null]"), std::string::npos) << json;
}

TEST(NexusV2Layouts, TwoPeriodsAreSeparateSetsOfHistograms) {
  kelvra::ScratchDir dir;
  const std::string path = dir.path() + "/periods.nxs";
  const char* det = "/raw_data_1/instrument/detector_1";
  {
    Writer w(path);
    w.group("/raw_data_1");
    w.group("/raw_data_1/instrument");
    w.group(det);
    w.group("/raw_data_1/periods");
    w.data("/raw_data_1/good_frames", H5T_NATIVE_INT, std::vector<int>{300});
    w.text("/raw_data_1/periods/labels", "Laser on;Laser off");
    w.data("/raw_data_1/periods/good_frames", H5T_NATIVE_INT, std::vector<int>{100, 200});
    std::vector<int> counts;
    for (int k = 0; k < 2 * 2 * 3; ++k) counts.push_back(k);
    w.data("/raw_data_1/instrument/detector_1/counts", H5T_NATIVE_INT, counts, {2, 2, 3});
    w.int_attribute("/raw_data_1/instrument/detector_1/counts", "first_good_bin", 2);
    w.int_attribute("/raw_data_1/instrument/detector_1/counts", "last_good_bin", 3);
    w.data("/raw_data_1/instrument/detector_1/resolution", H5T_NATIVE_INT, std::vector<int>{8000});  // ps
    w.data("/raw_data_1/instrument/detector_1/time_zero", H5T_NATIVE_FLOAT, std::vector<float>{0.012f});
    w.data("/raw_data_1/instrument/detector_1/dead_time", H5T_NATIVE_FLOAT,
           std::vector<float>{0.01f, 0.02f, 0.03f, 0.04f}, {2, 2});
  }
  const analysis::Run r = analysis::read_run(path);
  ASSERT_EQ(r.periods.size(), 2u);
  ASSERT_EQ(r.histograms(), 2);
  EXPECT_EQ(r.periods[0].counts[1], (std::vector<std::int64_t>{3, 4, 5}));
  EXPECT_EQ(r.periods[1].counts[0], (std::vector<std::int64_t>{6, 7, 8}));
  EXPECT_EQ(r.periods[0].good_frames, 100);
  EXPECT_EQ(r.periods[1].good_frames, 200);
  EXPECT_EQ(r.good_frames, 300);
  EXPECT_EQ(r.periods[0].label, "Laser on");
  EXPECT_EQ(r.periods[1].label, "Laser off");
  EXPECT_DOUBLE_EQ(r.resolution_us, 0.008);
  EXPECT_DOUBLE_EQ(r.t0_bin[0], 0.012 / 0.008 - 0.5);  // time_zero after the first bin's start, on bin centres
  EXPECT_EQ(r.first_good_bin[1], 1);
  EXPECT_EQ(r.last_good_bin[1], 2);
  ASSERT_TRUE(r.dead_time_us);
  EXPECT_EQ(*r.dead_time_us, (std::vector<double>{0.01, 0.02}));  // period 1's
}

TEST(NexusV2Layouts, PeriodLabelsAreMatchedToTheSavedPeriods) {
  // Two saved periods; the file may label a dwell period it did not save, or
  // fewer periods than it saved: the saved periods take the labels in order.
  struct Case {
    const char* labels;
    const char* first;
    const char* second;
  } cases[] = {
      {"Laser on;Laser off;dwell", "Laser on", "Laser off"},
      {"Laser on; Laser off", "Laser on", "Laser off"},
      {"Laser on", "Laser on", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.labels);
    kelvra::ScratchDir dir;
    const std::string path = dir.path() + "/labels.nxs";
    {
      Writer w(path);
      w.group("/raw_data_1");
      w.group("/raw_data_1/instrument");
      w.group("/raw_data_1/instrument/detector_1");
      w.group("/raw_data_1/periods");
      w.text("/raw_data_1/periods/labels", c.labels);
      w.data("/raw_data_1/instrument/detector_1/counts", H5T_NATIVE_INT, std::vector<int>(2 * 2 * 3, 5), {2, 2, 3});
      w.data("/raw_data_1/instrument/detector_1/resolution", H5T_NATIVE_INT, std::vector<int>{8000});  // ps
      w.data("/raw_data_1/instrument/detector_1/time_zero", H5T_NATIVE_FLOAT, std::vector<float>{0.008f});
    }
    const analysis::Run r = analysis::read_run(path);
    ASSERT_EQ(r.periods.size(), 2u);
    EXPECT_EQ(r.periods[0].label, c.first);
    EXPECT_EQ(r.periods[1].label, c.second);
  }
}

}  // namespace
