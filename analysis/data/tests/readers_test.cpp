// Each reader against an independent reading of the shared runs, the
// text histograms written and read back, and format detection by bytes.
//
// Where the reference values come from:
//   32482.NXS         `nxdir 32482.NXS -p PATH -l 100` (nexus-tools). nxdir
//                     prints the [32,1500] counts as 32 rows of 375
//                     consecutive values: row r is histogram r/4 + 1 from bin
//                     (r % 4)·375.
//   HIFI00180594.nxs  `h5dump -d /raw_data_1/... -s START -c COUNT` (hdf5-tools).
//   *.bin (GPS)       Python `struct.unpack_from('<...', bytes, offset)` at the
//                     offsets of the PSI-BIN header.
//   000100.msr (MUD)  Python struct, once by hand: walk the sections
//                     (`size, sec, inst = unpack_from('<III', b, pos)`,
//                     pos += size), the histogram headers' 12 words
//                     `unpack_from('<12I', b, pos + 12)` and title, and the
//                     packed data unpacked run by run (`<HB` count and bin
//                     size, then the bins). Each histogram's unpacked sum
//                     equals the header's own event count, an independent
//                     check of the unpacking.
#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/data/helicity.h"
#include "analysis/data/readers.h"
#include "analysis/data/run.h"
#include "analysis/data/t0.h"
#include "analysis/data/text_histograms.h"

namespace {

std::string run_path(const std::string& name) { return std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/" + name; }

std::vector<std::int64_t> slice(const std::vector<std::int64_t>& v, std::size_t from, std::size_t n) {
  return std::vector<std::int64_t>(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(from + n));
}
using Counts = std::vector<std::int64_t>;

TEST(NexusV1, MusrRunMatchesNxdir) {
  const analysis::Run r = analysis::read_run(run_path("32482.NXS"));
  EXPECT_EQ(r.format, "nexus1");
  EXPECT_EQ(r.run_number, 32482);
  EXPECT_EQ(r.title, "Temperature = 300 K, Magnetic Field = 20 Gauss, Sample = CAS");
  EXPECT_EQ(r.sample, "CASO4.2H2O");
  EXPECT_EQ(r.instrument, "MUSR");
  EXPECT_EQ(r.start, "1999-11-19 10:45:26");
  EXPECT_EQ(r.end, "1999-11-22 02:33:06");
  EXPECT_EQ(r.temperature_K, 300.0);
  EXPECT_EQ(r.field_G, 20.0);
  ASSERT_EQ(r.periods.size(), 1u);
  EXPECT_EQ(r.periods[0].good_frames, 5000);
  ASSERT_EQ(r.histograms(), 32);
  ASSERT_EQ(r.bins(), 1500);
  EXPECT_DOUBLE_EQ(r.resolution_us, 0.016);  // resolution = 16000 picosecond
  const auto& c = r.periods[0].counts;
  EXPECT_EQ(slice(c[0], 0, 12), (Counts{0, 0, 0, 0, 21, 15, 16, 11, 26, 24, 13, 11}));        // row 0
  EXPECT_EQ(slice(c[0], 36, 5), (Counts{26, 83, 306, 688, 1244}));                            // row 0
  EXPECT_EQ(slice(c[0], 375, 3), (Counts{175, 177, 170}));                                    // row 1
  EXPECT_EQ(slice(c[1], 0, 8), (Counts{0, 0, 0, 0, 14, 23, 21, 29}));                          // row 4
  EXPECT_EQ(slice(c[7], 4, 5), (Counts{27, 22, 19, 27, 22}));                                 // row 28
  // counts#t0_bin=40, first_good_bin=49, last_good_bin=1500 (= length: bins
  // counted from 1 in the file) and corrected_time = -0.624 -0.608 ... for bins
  // 0, 1, ...: t0 39 gives (0 - 39)·0.016 = -0.624.
  for (int h = 0; h < 32; ++h) {
    EXPECT_EQ(r.t0_bin[std::size_t(h)], 39.0);
    EXPECT_EQ(r.first_good_bin[std::size_t(h)], 48);
    EXPECT_EQ(r.last_good_bin[std::size_t(h)], 1499);
  }
  EXPECT_NEAR((0 - r.t0_bin[0]) * r.resolution_us, -0.624, 1e-12);
  EXPECT_NEAR((1 - r.t0_bin[0]) * r.resolution_us, -0.608, 1e-12);
  ASSERT_TRUE(r.dead_time_us);
  EXPECT_NEAR((*r.dead_time_us)[0], 0.0301721, 1e-7);
  EXPECT_NEAR((*r.dead_time_us)[1], 0.0328327, 1e-7);
  EXPECT_NEAR((*r.dead_time_us)[31], 0.0307327, 1e-7);
  ASSERT_TRUE(r.grouping);
  for (int h = 0; h < 32; ++h) EXPECT_EQ((*r.grouping)[std::size_t(h)], h < 16 ? 1 : 2);
  EXPECT_EQ(r.labels.front(), "1");
  EXPECT_EQ(r.labels.back(), "32");
}

TEST(NexusV2, HifiRunMatchesH5dump) {
  const analysis::Run r = analysis::read_run(run_path("HIFI00180594.nxs"));
  EXPECT_EQ(r.format, "nexus2");
  EXPECT_EQ(r.run_number, 180594);
  EXPECT_EQ(r.title, "Quartz T=290 F=-2");
  EXPECT_EQ(r.sample, "Quartz");
  EXPECT_EQ(r.instrument, "HIFI");
  EXPECT_EQ(r.start, "2023-06-26T15:04:46");
  EXPECT_EQ(r.end, "2023-06-26T15:09:00");
  EXPECT_EQ(r.temperature_K, 290.0);
  EXPECT_EQ(r.field_G, -2.0);
  ASSERT_EQ(r.periods.size(), 1u);  // counts DATASPACE (1, 64, 2048)
  EXPECT_EQ(r.periods[0].good_frames, 10109);  // periods/good_frames
  EXPECT_EQ(r.good_frames, 10109);             // raw_data_1/good_frames
  EXPECT_EQ(r.periods[0].label, "Period 1");   // periods/labels, STRSIZE 8
  ASSERT_EQ(r.histograms(), 64);
  ASSERT_EQ(r.bins(), 2048);
  EXPECT_DOUBLE_EQ(r.resolution_us, 0.016);
  const auto& c = r.periods[0].counts;
  EXPECT_EQ(slice(c[0], 0, 16), (Counts{86, 120, 204, 262, 275, 335, 345, 360, 352, 363, 334, 375, 343, 338, 348, 346}));
  EXPECT_EQ(slice(c[1], 0, 4), (Counts{74, 125, 188, 239}));
  EXPECT_EQ(slice(c[31], 500, 6), (Counts{5, 12, 11, 10, 15, 11}));
  EXPECT_EQ(slice(c[63], 0, 12), (Counts{43, 78, 139, 162, 219, 266, 248, 251, 257, 239, 255, 237}));
  EXPECT_EQ(slice(c[63], 2040, 8), (Counts(8, 0)));
  // corrected_time (0..4) = -0.02945 -0.01345 0.00255 0.01855 0.03455 and
  // (2047) = 32.7225: bin centres less time_zero = 0.03745 us.
  const double want[] = {-0.02945, -0.01345, 0.00255, 0.01855, 0.03455};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR((i - r.t0_bin[0]) * r.resolution_us, want[i], 1e-9) << i;
  // h5dump shows single-precision values to 6 significant digits.
  EXPECT_NEAR((2047 - r.t0_bin[0]) * r.resolution_us, 32.7225, 1e-4);
  EXPECT_EQ(r.first_good_bin[5], 8);    // first_good_bin = 9 (from 1)
  EXPECT_EQ(r.last_good_bin[5], 2047);  // last_good_bin = 2048
  ASSERT_TRUE(r.dead_time_us);
  EXPECT_NEAR((*r.dead_time_us)[0], 0.00419008, 1e-8);
  EXPECT_NEAR((*r.dead_time_us)[63], 0.00391675, 1e-8);
  ASSERT_TRUE(r.grouping);
  for (int h = 0; h < 64; ++h) EXPECT_EQ((*r.grouping)[std::size_t(h)], h < 32 ? 1 : 2);
  // Sample-environment logs: h5dump of selog/Temp_Sample/value 290.816
  // (units "K"), value_spread 0.02; Beamlog_Energy/value 800 ("MeV").
  ASSERT_TRUE(r.measured_temperature);
  EXPECT_EQ(r.measured_temperature->name, "Temp_Sample");
  EXPECT_EQ(r.measured_temperature->unit, "K");
  EXPECT_EQ(r.measured_temperature->mean, 290.816);
  EXPECT_EQ(r.measured_temperature->spread, 0.02);
  EXPECT_FALSE(r.measured_field);  // Field_Main is the main magnet's, not the sample's
  const auto energy = std::find_if(r.logs.begin(), r.logs.end(), [](const auto& g) { return g.name == "Beamlog_Energy"; });
  ASSERT_NE(energy, r.logs.end());
  EXPECT_EQ(energy->mean, 800.0);  // selog/Beamlog_Energy/value, "MeV"
  EXPECT_EQ(energy->unit, "MeV");
}

TEST(PsiBin, GpsRunsMatchStructReading) {
  struct Case {
    const char* file;
    int run;
    double temperature;
    float measured[2], spread[2];  // float32 at 716 + 4i and 738 + 4i (struct.unpack_from('<2f'))
    const char* start;
    const char* end;
    const char* title;
  } cases[] = {
      {"deltat_pta_gps_3110.bin", 3110, 4.5, {4.50103f, 4.70474f}, {0.06204f, 0.0625f}, "2006-10-13T20:59:48", "2006-10-13T21:43:42", "Y124 TF150G 4.5K (ab)"},
      {"deltat_pta_gps_3111.bin", 3111, 6.0, {5.99695f, 6.34824f}, {0.07952f, 0.07373f}, "2006-10-13T21:46:44", "2006-10-13T22:30:39", "Y124 TF150G 6.0K (ab)"},
      {"deltat_pta_gps_3112.bin", 3112, 8.0, {8.00433f, 8.52125f}, {0.07511f, 0.06675f}, "2006-10-13T22:33:19", "2006-10-13T23:17:43", "Y124 TF150G 8.0K (ab)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    const analysis::Run r = analysis::read_run(run_path(k.file));
    EXPECT_EQ(r.format, "psibin");
    EXPECT_EQ(r.run_number, k.run);                 // int16 at 6
    EXPECT_EQ(r.temperature_K, k.temperature);      // "4.500K" at 148
    EXPECT_EQ(r.field_G, 150.0);                    // "150.000G" at 158
    EXPECT_EQ(r.field_text, "150.000G");
    char text[16];
    std::snprintf(text, sizeof text, "%.3fK", k.temperature);  // "4.500K" at 148, blanks cut
    EXPECT_EQ(r.temperature_text, text);
    // Two sensors' means and deviations; the other two slots read 0.
    ASSERT_EQ(r.logs.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(r.logs[std::size_t(i)].name, "T" + std::to_string(i + 1));
      EXPECT_EQ(float(r.logs[std::size_t(i)].mean), k.measured[i]);
      EXPECT_EQ(float(*r.logs[std::size_t(i)].spread), k.spread[i]);
    }
    ASSERT_TRUE(r.measured_temperature);
    EXPECT_EQ(float(r.measured_temperature->mean), k.measured[0]);
    EXPECT_FALSE(r.measured_field);  // the header logs no field
    EXPECT_EQ(r.sample, "Y-1248");                  // at 138
    EXPECT_EQ(r.start, k.start);                    // "13-OCT-06" at 218, "20:59:48" at 236
    EXPECT_EQ(r.end, k.end);                        // at 227 and 244
    EXPECT_EQ(r.title, k.title);                    // comment at 860
    ASSERT_EQ(r.histograms(), 5);                   // int16 at 30
    ASSERT_EQ(r.bins(), 8192);                      // int16 at 28
    EXPECT_DOUBLE_EQ(r.resolution_us, 0.000625);    // float at 1012 is 0; TDC code 3: 0.078125 ns · 2^3
    EXPECT_EQ(r.t0_bin, (std::vector<double>{256, 251, 249, 249, 250}));          // int16 at 458 + 2i
    EXPECT_EQ(r.first_good_bin, (std::vector<int>{264, 259, 257, 257, 258}));     // at 490 + 2i
    EXPECT_EQ(r.last_good_bin, (std::vector<int>{8100, 8100, 8191, 8191, 8191})); // at 522 + 2i: 8192 = bins
    EXPECT_EQ(r.labels, (std::vector<std::string>{"Forw", "Back", "Up", "Down", "Righ"}));  // at 948 + 4i
    EXPECT_FALSE(r.dead_time_us);
    EXPECT_FALSE(r.grouping);
    EXPECT_EQ(r.periods[0].good_frames, 0);
    for (const auto& h : r.periods[0].counts) EXPECT_EQ(h.back(), 0);  // the last word of every histogram
  }
  // Histogram i at 1024 + 4·i·2·4096: sums of unpack_from('<8192i') and bins 240..259 of Forw.
  const analysis::Run r = analysis::read_run(run_path("deltat_pta_gps_3110.bin"));
  const std::int64_t sums[] = {2482848, 6770250, 10047817, 9768739, 1462619};
  for (int h = 0; h < 5; ++h) {
    const auto& c = r.periods[0].counts[std::size_t(h)];
    EXPECT_EQ(std::accumulate(c.begin(), c.end(), std::int64_t(0)), sums[h]) << h;
  }
  EXPECT_EQ(slice(r.periods[0].counts[0], 240, 20),
            (Counts{23, 30, 18, 27, 28, 32, 37, 32, 40, 53, 53, 64, 80, 139, 272, 1478, 9307, 40870, 71566, 43806}));
  EXPECT_EQ(r.periods[0].counts[4][248], 2773);
}

// deltat_pta_gpd_0423.bin: struct.unpack_from at the header offsets gives
// run 423 (6), 8192 bins and 2 histograms (28, 30), t0 160 200 (458), first
// good bins 165 205 (490), last good bins 8192 8192 (522), labels
// "Back" "Forw" (948), bin width 0 at 1012 (so from the TDC code).
TEST(PsiBin, GpdRunMatchesStructReading) {
  const analysis::Run r = analysis::read_run(run_path("deltat_pta_gpd_0423.bin"));
  EXPECT_EQ(r.run_number, 423);
  EXPECT_EQ(r.sample, "FeSe");
  ASSERT_EQ(r.histograms(), 2);
  ASSERT_EQ(r.bins(), 8192);
  EXPECT_DOUBLE_EQ(r.resolution_us, 0.00125);
  EXPECT_EQ(r.t0_bin, (std::vector<double>{160, 200}));
  EXPECT_EQ(r.first_good_bin, (std::vector<int>{165, 205}));
  EXPECT_EQ(r.last_good_bin, (std::vector<int>{8191, 8191}));
  EXPECT_EQ(r.labels, (std::vector<std::string>{"Back", "Forw"}));
  EXPECT_EQ(r.temperature_K, 5.0);
  EXPECT_EQ(r.field_G, 100.0);
}

TEST(Mud, TriumfRunMatchesStructReading) {
  const analysis::Run r = analysis::read_run(run_path("000100.msr"));
  EXPECT_EQ(r.format, "mud");
  EXPECT_EQ(r.run_number, 100);
  EXPECT_EQ(r.title, "MgB12H12 No2 ZF T=150");
  EXPECT_EQ(r.sample, "MgB12H12_No2");
  EXPECT_EQ(r.instrument, "M20 LAMPF");  // area and apparatus
  EXPECT_EQ(r.temperature_text, "150.47(0.06)K");
  EXPECT_EQ(r.field_text, "0.132(0.024)G");
  EXPECT_EQ(r.temperature_K, 150.47);
  EXPECT_EQ(r.field_G, 0.132);
  // The texts are measured means with their deviations in brackets.
  ASSERT_TRUE(r.measured_temperature && r.measured_field);
  EXPECT_EQ(r.measured_temperature->mean, 150.47);
  EXPECT_EQ(r.measured_temperature->spread, 0.06);
  EXPECT_EQ(r.measured_field->mean, 0.132);
  EXPECT_EQ(r.measured_field->spread, 0.024);
  EXPECT_EQ(r.logs.size(), 2u);
  // timeBegin 0x49f30187, timeEnd 0x49f30f3e: datetime.utcfromtimestamp.
  EXPECT_EQ(r.start, "2009-04-25T12:26:47Z");
  EXPECT_EQ(r.end, "2009-04-25T13:25:18Z");
  ASSERT_EQ(r.periods.size(), 1u);
  EXPECT_FALSE(r.good_frames);
  ASSERT_EQ(r.histograms(), 4);
  ASSERT_EQ(r.bins(), 12800);
  EXPECT_DOUBLE_EQ(r.resolution_us, 781250e-9);  // fsPerBin 781250
  EXPECT_EQ(r.labels, (std::vector<std::string>{"Back", "Forw", "Up", "Down"}));
  // t0_bin 430 and goodBin1 435/440/439/439, goodBin2 12800, counted from 1;
  // t0_ps 335547 = 429.5 bins of 781.25 ps: the centre of bin 429 from 0.
  EXPECT_EQ(r.t0_bin, (std::vector<double>(4, 429)));
  EXPECT_EQ(r.first_good_bin, (std::vector<int>{434, 439, 438, 438}));
  EXPECT_EQ(r.last_good_bin, (std::vector<int>(4, 12799)));
  const std::int64_t events[] = {12186451, 9456481, 4513268, 3955490};
  for (int h = 0; h < 4; ++h) {
    const auto& c = r.periods[0].counts[std::size_t(h)];
    EXPECT_EQ(std::accumulate(c.begin(), c.end(), std::int64_t(0)), events[h]) << h;
  }
  EXPECT_EQ(slice(r.periods[0].counts[0], 429, 4), (Counts{2875, 4652, 5160, 5126}));
  EXPECT_EQ(slice(r.periods[0].counts[1], 429, 4), (Counts{542, 1405, 2424, 3006}));
  EXPECT_EQ(slice(r.periods[0].counts[3], 0, 5), (Counts(5, 0)));
  EXPECT_EQ(r.periods[0].counts[0][12799], 56);
  EXPECT_EQ(r.periods[0].counts[2][12799], 22);
}

// The fuzz corpus's small MUD file, built with Python struct (sections packed
// as '<III' cores): histogram 1 packed in runs of every kind (3 empty bins;
// 2 of 1 byte: 7, 9; 2 of 2 bytes: 300, 2; 1 of 4 bytes: 70000), histogram 2
// as 8 plain 2-byte bins 0..7; t0_bin 5, good bins 6..8, fsPerBin 781250.
TEST(Mud, EveryPackingOfTheBins) {
  const analysis::Run r =
      analysis::read_run(std::string(TOOLKIT_SOURCE_DIR) + "/analysis/data/fuzz/mud_fuzz_corpus/small_packed.msr");
  ASSERT_EQ(r.histograms(), 2);
  EXPECT_EQ(r.periods[0].counts[0], (Counts{0, 0, 0, 7, 9, 300, 2, 70000}));
  EXPECT_EQ(r.periods[0].counts[1], (Counts{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(r.t0_bin, (std::vector<double>{4, 4}));
  EXPECT_EQ(r.first_good_bin, (std::vector<int>{5, 5}));
  EXPECT_EQ(r.last_good_bin, (std::vector<int>{7, 7}));
  EXPECT_EQ(r.temperature_K, 10.0);
  EXPECT_EQ(r.field_G, 50.0);
}

// A small MUD file built here section by section, as the MUD programmer's
// guide lays them out: every section a '<III' core (size with the core, type,
// instance), the run description's five words and twelve strings (a 16-bit
// length and the bytes), each histogram's header of twelve words and title,
// its data as a byte count and 4-byte bins. TRIUMF's β-NMR runs name their
// area "BNMR" or "BNQR" (method "TD-bNMR") and store 10 ms bins as
// 10000000 in the bin-width field; read as femtoseconds that is 0.01 µs.
std::string mud_run(const std::string& area, const std::string& method, std::uint32_t fs_per_bin,
                    std::uint32_t t0_bin, std::uint32_t t0_ps,
                    const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& count =
                        [](std::uint32_t h, std::uint32_t i) { return 1000 * h + i; },
                    const std::vector<std::string>& titles = {"F+", "F-", "B+", "B-"}) {
  auto u32 = [](std::string* s, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) *s += char((v >> (8 * k)) & 0xff);
  };
  std::string out;
  auto section = [&](std::uint32_t type, std::uint32_t instance, const std::string& body) {
    u32(&out, std::uint32_t(12 + body.size())), u32(&out, type), u32(&out, instance);
    out += body;
  };
  auto text = [](std::string* s, const std::string& t) {
    *s += char(t.size() & 0xff), *s += char(t.size() >> 8);
    *s += t;
  };
  section(0x01010003, 0x02010000, std::string(4, '\0'));  // the run's group (time differential)
  std::string desc;
  for (std::uint32_t w : {1234u, 45001u, 1600000000u, 1600000600u, 600u}) u32(&desc, w);
  for (const std::string& t : {std::string("8Li in Pt"), std::string("TRIUMF"), area, method, std::string("BNMR"),
                               std::string("20"), std::string("Pt film"), std::string(""), std::string("MUSR"),
                               std::string("tester"), std::string("300.0(0.1)K"), std::string("65000.0(1.0)G")})
    text(&desc, t);
  section(0x01020001, 0, desc);
  for (std::uint32_t h = 1; h <= 4; ++h) {
    std::string head;
    for (std::uint32_t w : {0x01020002u, 80u, 20u, 4u, fs_per_bin, t0_ps, t0_bin, 1u, 20u, 0u, 0u, 100u * h})
      u32(&head, w);
    text(&head, titles[h - 1]);
    section(0x01020002, h, head);
    std::string data;
    u32(&data, 80);
    for (std::uint32_t i = 0; i < 20; ++i) u32(&data, count(h, i));
    section(0x01020003, h, data);
  }
  section(0x01010004, 0, "");
  return out;
}

TEST(Mud, BetaNmrRunsCountTimeInSeconds) {
  struct Case {
    const char* area;
    const char* method;
    bool beta_nmr;
    const char* unit;
    double width;  // in the unit
  } cases[] = {
      {"BNMR", "TD-bNMR", true, "s", 0.01},  // 10000000 ns per bin
      {"BNQR", "TD-bNQR", true, "s", 0.01},
      {"ISAC", "TD-bNMR", true, "s", 0.01},  // told by the method alone
      {"M20", "TD-uSR", false, "us", 0.01},  // 10000000 fs = 0.01 µs
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.area);
    const analysis::Run r = analysis::read_run_bytes(mud_run(k.area, k.method, 10000000, 0, 12000), "45001.msr");
    EXPECT_EQ(r.beta_nmr, k.beta_nmr);
    EXPECT_EQ(r.time_unit, k.unit);
    EXPECT_DOUBLE_EQ(r.resolution_us, k.width);
    ASSERT_EQ(r.histograms(), 4);
    EXPECT_EQ(r.bins(), 20);
    EXPECT_EQ(r.labels, (std::vector<std::string>{"F+", "F-", "B+", "B-"}));
    EXPECT_EQ(r.periods[0].counts[2][5], 3005);
    // t0_ps 12000 over 10 ns bins is bin 1.2, the centre of bin 0.7 from 0,
    // for a muon run; a beam pulse's run has no t0 in picoseconds.
    EXPECT_NEAR(r.t0_bin[0], k.beta_nmr ? 0.0 : 1.2 - 0.5, 1e-12);
  }
  // A header's own t0 bin (counted from 1) holds for a beta-NMR run too.
  EXPECT_EQ(analysis::read_run_bytes(mud_run("BNMR", "TD-bNMR", 10000000, 3, 0), "r.msr").t0_bin[1], 2.0);
}

TEST(Mud, BetaNmrRunsHaveNoPromptPeak) {
  const analysis::Run r = analysis::read_run_bytes(mud_run("BNMR", "TD-bNMR", 10000000, 0, 0), "45001.msr");
  EXPECT_TRUE(analysis::pulsed_source(r));
  const analysis::T0Report report = analysis::t0_report(r, {1, 2});
  EXPECT_TRUE(report.pulsed);
  EXPECT_TRUE(report.peaks.empty());
  EXPECT_NE(report.note.find("beta-NMR"), std::string::npos) << report.note;
  EXPECT_NE(analysis::t0_json(report).find("\"source\": \"pulsed\""), std::string::npos);
  try {
    analysis::t0_from_data(r, 0);
    ADD_FAILURE() << "a t0 from a beta-NMR run's counts";
  } catch (const analysis::DataError& e) {
    EXPECT_NE(std::string(e.what()).find("no prompt peak"), std::string::npos) << e.what();
  }
}

// Forward counters 1.3 times as efficient as backward, asymmetry 0.1 of the
// + helicity: F± = 1.3·10⁴(1 ± 0.1), B± = 10⁴(1 ∓ 0.1). Each helicity's
// asymmetry carries the efficiency, the combination does not. References by
// hand (python3 math): r = √(14300·11000/(9000·11700)) = 11/9, (r − 1)/(r + 1)
// = 0.1, σ = r√(Σ1/N)/(r + 1)² = 0.0046791271375; A+ = 5300/23300 =
// 0.2274678111588, σ+ = 2√(F B (F + B))/(F + B)² = 0.0063794815768; A− =
// 700/22700 = 0.0308370044053.
TEST(BetaNmr, HelicitiesAndTheirCombination) {
  const std::uint32_t n[] = {0, 14300, 11700, 9000, 11000};
  for (const std::vector<std::string>& titles :
       {std::vector<std::string>{"F+", "F-", "B+", "B-"}, std::vector<std::string>{"r+", "r-", "l+", "l-"}}) {
    SCOPED_TRACE(titles[0]);
    const analysis::Run r = analysis::read_run_bytes(
        mud_run("BNMR", "TD-bNMR", 10000000, 0, 0, [&](std::uint32_t h, std::uint32_t i) { return i == 7 && h == 3 ? 0 : n[h]; },
                titles),
        "45001.msr");
    const analysis::HelicityAsymmetry a = analysis::helicity_asymmetry(r);
    EXPECT_EQ(a.histograms, (std::array<int, 4>{1, 2, 3, 4}));
    ASSERT_EQ(a.time.size(), 19u);  // bin 7 of B+ holds nothing
    EXPECT_EQ(a.dropped, (std::vector<double>{0.07}));
    EXPECT_DOUBLE_EQ(a.time[7], 0.08);  // seconds
    for (std::size_t k = 0; k < a.time.size(); ++k) {
      EXPECT_NEAR(a.combined[k], 0.1, 1e-14);
      EXPECT_NEAR(a.combined_error[k], 0.0046791271375, 1e-12);
      EXPECT_NEAR(a.plus[k], 0.2274678111588, 1e-12);
      EXPECT_NEAR(a.plus_error[k], 0.0063794815768, 1e-12);
      EXPECT_NEAR(a.minus[k], 0.0308370044053, 1e-12);
    }
  }
  // Labels of no helicity: refused, naming them.
  try {
    analysis::helicity_asymmetry(analysis::read_run_bytes(
        mud_run("BNMR", "TD-bNMR", 10000000, 0, 0, [](std::uint32_t, std::uint32_t) { return 5u; },
                {"Back", "Forw", "Up", "Down"}),
        "r.msr"));
    ADD_FAILURE() << "no helicity histograms, yet an asymmetry";
  } catch (const analysis::DataError& e) {
    EXPECT_NE(std::string(e.what()).find("no helicity histograms F+, F-, B+, B- (or R+, R-, L+, L-) among its "
                                         "labels (Back, Forw, Up, Down)"),
              std::string::npos)
        << e.what();
  }
}

// The corpus's beta-NMR run (make_bnmr_run.py: rate 0.75 per s, a0 0.1, a
// 4 s pulse, forward counters 1.3 times as efficient, counts drawn at the bin
// centres): the combined asymmetry scatters about the generator's truth with
// χ² per point near 1; each helicity's, biased by the efficiency, does not.
TEST(BetaNmr, TheCorpusRunReads) {
  const analysis::Run r =
      analysis::read_run(std::string(TOOLKIT_SOURCE_DIR) + "/analysis/data/fuzz/mud_fuzz_corpus/bnmr_pulsed.msr");
  EXPECT_TRUE(r.beta_nmr);
  EXPECT_EQ(r.bins(), 800);
  EXPECT_DOUBLE_EQ(r.resolution_us, 0.01);
  const analysis::HelicityAsymmetry a = analysis::helicity_asymmetry(r);
  ASSERT_EQ(a.time.size(), 800u);
  const double tau = 1.2096, pulse = 4, rate = 0.75, k = 1 / tau + rate;
  double chi2 = 0, chi2_plus = 0;
  for (std::size_t i = 0; i < a.time.size(); ++i) {
    const double t = a.time[i] + 0.005, start = t > pulse ? t - pulse : 0, L = t - start;
    const double truth = 0.1 * std::exp(-rate * start) * (-std::expm1(-k * L) / k) / (tau * -std::expm1(-L / tau));
    chi2 += std::pow((a.combined[i] - truth) / a.combined_error[i], 2);
    chi2_plus += std::pow((a.plus[i] - truth) / a.plus_error[i], 2);
  }
  EXPECT_NEAR(chi2 / 800, 1.0, 0.25);
  EXPECT_GT(chi2_plus / 800, 3.0);
}

TEST(Mud, BetaNmrTimesSurviveTheTextHistograms) {
  const analysis::Run r = analysis::read_run_bytes(mud_run("BNMR", "TD-bNMR", 10000000, 0, 0), "45001.msr");
  const std::string text = analysis::format_text_histograms(r);
  EXPECT_NE(text.find("# time_s "), std::string::npos);
  const analysis::Run back = analysis::read_run_bytes(text, "back.txt");
  EXPECT_TRUE(back.beta_nmr);
  EXPECT_EQ(back.time_unit, "s");
  EXPECT_DOUBLE_EQ(back.resolution_us, 0.01);
}

// A run through the pipe of the reading process: every field, NaN dead
// times and empty texts included, comes back as it went.
TEST(Isolation, RunCodecKeepsEveryField) {
  analysis::Run a;
  a.format = "nexus1", a.file = "x.nxs", a.run_number = -7, a.title = "t\xc3\xa9", a.sample = "";
  a.temperature_K = 1.5, a.field_text = "3 G", a.resolution_us = 0.016, a.good_frames = 300;
  a.periods = {analysis::Period{{{0, 1, 1000000}, {5, 0, 2}}, 100, "Laser on"},
               analysis::Period{{{7, 8, 9}, {0, 0, 0}}, 200, ""}};
  a.t0_bin = {1.25, 2}, a.first_good_bin = {0, 1}, a.last_good_bin = {2, 2};
  a.dead_time_us = std::vector<double>{-0.001, std::nan("")};
  a.grouping = std::vector<int>{1, 2};
  a.labels = {"F", "B"};
  a.measured_temperature = analysis::Logged{"T1", "K", 4.5, 0.06};
  a.logs = {*a.measured_temperature, analysis::Logged{"Field_Main", "G", -2, std::nullopt}};
  const std::string bytes = analysis::encode_run(a);
  const analysis::Run b = analysis::decode_run(bytes, "x.nxs");
  EXPECT_EQ(b.format, a.format);
  EXPECT_EQ(b.run_number, -7);
  EXPECT_EQ(b.title, a.title);
  EXPECT_EQ(b.temperature_K, 1.5);
  EXPECT_FALSE(b.field_G);
  EXPECT_EQ(b.field_text, "3 G");
  EXPECT_EQ(b.good_frames, 300);
  ASSERT_EQ(b.periods.size(), 2u);
  EXPECT_EQ(b.periods[0].counts, a.periods[0].counts);
  EXPECT_EQ(b.periods[1].counts, a.periods[1].counts);
  EXPECT_EQ(b.periods[0].label, "Laser on");
  EXPECT_EQ(b.periods[1].good_frames, 200);
  EXPECT_EQ(b.t0_bin, a.t0_bin);
  EXPECT_EQ(b.last_good_bin, a.last_good_bin);
  ASSERT_TRUE(b.dead_time_us);
  EXPECT_EQ((*b.dead_time_us)[0], -0.001);
  EXPECT_TRUE(std::isnan((*b.dead_time_us)[1]));
  EXPECT_EQ(b.grouping, a.grouping);
  EXPECT_EQ(b.labels, a.labels);
  ASSERT_TRUE(b.measured_temperature);
  EXPECT_EQ(b.measured_temperature->spread, 0.06);
  EXPECT_FALSE(b.measured_field);
  ASSERT_EQ(b.logs.size(), 2u);
  EXPECT_EQ(b.logs[1].name, "Field_Main");
  EXPECT_EQ(b.logs[1].mean, -2);
  EXPECT_FALSE(b.logs[1].spread);
  // Every cut of the bytes is refused, never read past.
  for (std::size_t n = 0; n < bytes.size(); n += 7) {
    SCOPED_TRACE(n);
    EXPECT_THROW(analysis::decode_run(std::string_view(bytes).substr(0, n), "x.nxs"), analysis::DataError);
  }
}

TEST(Isolation, ChildFaultsAndHangsBecomeOneRefusal) {
  auto message = [](const std::function<analysis::Run()>& read, double seconds) {
    try {
      analysis::read_in_child("f.nxs", "HDF4", read, seconds);
    } catch (const analysis::DataError& e) {
      return std::string(e.what());
    }
    return std::string("no refusal");
  };
  EXPECT_EQ(message([]() -> analysis::Run { std::raise(SIGSEGV); return {}; }, 5),
            "f.nxs: cannot be read (the HDF4 library failed: signal 11)");
  EXPECT_EQ(message([]() -> analysis::Run { std::abort(); }, 5),
            "f.nxs: cannot be read (the HDF4 library failed: signal 6)");
  EXPECT_EQ(message([]() -> analysis::Run { for (;;) pause(); }, 0.3),
            "f.nxs: cannot be read (the HDF4 library gave no answer in 0.3 s)");
  EXPECT_EQ(message([]() -> analysis::Run { analysis::data_error("f.nxs", "has no /run group"); }, 5),
            "f.nxs: has no /run group");
  // The child keeps none of the parent's descriptors (here a pipe standing
  // for another thread's read, whose reader would wait on this child too).
  int other[2];
  ASSERT_EQ(pipe(other), 0);
  const analysis::Run seen = analysis::read_in_child(
      "f.nxs", "HDF4",
      [&] {
        analysis::Run r;
        r.title = fcntl(other[1], F_GETFD) == -1 ? "closed" : "inherited";
        return r;
      },
      5);
  EXPECT_EQ(seen.title, "closed");
  close(other[0]), close(other[1]);
  // A whole run comes back whole.
  const analysis::Run r = analysis::read_in_child("f.nxs", "HDF4", [] { return analysis::read_run(run_path("000100.msr")); }, 5);
  EXPECT_EQ(r.bins(), 12800);
  EXPECT_EQ(r.periods[0].counts[1][431], 2424);
}

// The same through a started program, as NeXus v1 files are read: shell
// commands stand for a reading program that faults, hangs, refuses or
// fails.
TEST(Isolation, ReadingProgramFaultsAndHangsBecomeOneRefusal) {
  auto message = [](const std::string& command, double seconds) {
    try {
      analysis::read_with_program("f.nxs", "HDF4", {"/bin/sh", "-c", command}, seconds);
    } catch (const analysis::DataError& e) {
      return std::string(e.what());
    }
    return std::string("no refusal");
  };
  EXPECT_EQ(message("kill -SEGV $$", 5), "f.nxs: cannot be read (the HDF4 library failed: signal 11)");
  EXPECT_EQ(message("kill -ABRT $$", 5), "f.nxs: cannot be read (the HDF4 library failed: signal 6)");
  EXPECT_EQ(message("exec sleep 30", 0.3), "f.nxs: cannot be read (the HDF4 library gave no answer in 0.3 s)");
  EXPECT_EQ(message("exit 3", 5), "f.nxs: cannot be read (the HDF4 library failed: exit status 3)");
  EXPECT_EQ(message("printf 'Ef.nxs: has no /run group'", 5), "f.nxs: has no /run group");
  EXPECT_EQ(message("printf 'Fout of memory'", 5), "f.nxs: cannot be read (the HDF4 library failed: out of memory)");
  EXPECT_EQ(message("printf 'Rkelvra-run-1'", 5), "f.nxs: cannot be read (the reading process sent a garbled answer)");
  // Its standard error goes nowhere, and it keeps none of the parent's
  // descriptors (here a pipe standing for another thread's read): the
  // refusal it sends says what it saw.
  int other[2];
  ASSERT_EQ(pipe(other), 0);  // without close-on-exec
  const std::string fd = std::to_string(other[1]);
  EXPECT_EQ(message("echo noise >&2; if [ -e /proc/self/fd/" + fd + " ]; then printf Einherited; else printf Eclosed; fi", 5),
            "closed");
  close(other[0]), close(other[1]);
  EXPECT_EQ(message("/nonexistent/reader", 5).rfind("f.nxs: cannot be read (the HDF4 library failed: exit status 127)", 0), 0u);
  try {
    analysis::read_with_program("f.nxs", "HDF4", {"/nonexistent/reader"}, 5);
    ADD_FAILURE() << "started a missing program";
  } catch (const analysis::DataError& e) {
    EXPECT_EQ(std::string(e.what()),
              "f.nxs: cannot be read (the reading program /nonexistent/reader did not start: No such file or directory)");
  }
}

// A missing reading program is one line naming where it was looked for.
TEST(Isolation, AMissingReadingProgramIsSaidInOneLine) {
  const std::string musr = run_path("32482.NXS");
  analysis::keep_runs(0);  // a run kept from another test would need no program
  ASSERT_EQ(setenv("KELVRA_HDF4_READER", "/nonexistent/kelvra-hdf4-read", 1), 0);
  std::string m = "no refusal";
  try {
    analysis::read_run(musr);
  } catch (const analysis::DataError& e) {
    m = e.what();
  }
  unsetenv("KELVRA_HDF4_READER");
  EXPECT_EQ(m, musr + ": cannot be read (no HDF4 reading program /nonexistent/kelvra-hdf4-read; KELVRA_HDF4_READER "
                      "names where it is)");
  EXPECT_EQ(analysis::read_run(musr).histograms(), 32);  // the built program, found again
  analysis::keep_runs(std::size_t(256) << 20);
}

// A kept run is found by its file's bytes alone, under any name, and given
// the name asked for; a file of other bytes under a kept name is read anew.
// The reading program is made unreachable to show which reads needed it.
TEST(KeptRuns, FoundByTheFilesBytesUnderAnyName) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kelvra-kept-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string a = (dir / "a.nxs").string(), b = (dir / "b.nxs").string();
  fs::copy_file(run_path("32482.NXS"), a, fs::copy_options::overwrite_existing);
  fs::copy_file(run_path("32482.NXS"), b, fs::copy_options::overwrite_existing);
  analysis::keep_runs(0);
  analysis::keep_runs(std::size_t(256) << 20);
  const analysis::Run first = analysis::read_run(a);
  ASSERT_EQ(setenv("KELVRA_HDF4_READER", "/nonexistent/kelvra-hdf4-read", 1), 0);
  const analysis::Run again = analysis::read_run(b);  // the same bytes: no program needed
  EXPECT_EQ(again.file, b);
  analysis::Run same = again;  // every field but the name as read the first time
  same.file = first.file;
  EXPECT_EQ(analysis::encode_run(same), analysis::encode_run(first));
  // The HIFI run's bytes under the name a.nxs: read anew (through HDF5), not the kept MUSR run.
  fs::copy_file(run_path("HIFI00180594.nxs"), a, fs::copy_options::overwrite_existing);
  EXPECT_EQ(analysis::read_run(a).histograms(), 64);
  // With nothing kept, the v1 file needs its program again.
  analysis::keep_runs(0);
  EXPECT_THROW(analysis::read_run(b), analysis::DataError);
  unsetenv("KELVRA_HDF4_READER");
  analysis::keep_runs(std::size_t(256) << 20);
  fs::remove_all(dir);
}

TEST(TextHistograms, TimeColumnIsTheShortestExactDecimal) {
  const analysis::Run a = analysis::read_run(run_path("32482.NXS"));
  const std::string text = analysis::format_text_histograms(a);
  // 9 and 3 bins of 0.016 us: the decimals 0.144 and 0.048, where the
  // double product 9 * 0.016 prints as 0.14400000000000002.
  EXPECT_NE(text.find("\n0.144 "), std::string::npos);
  EXPECT_NE(text.find("\n0.048 "), std::string::npos);
  EXPECT_NE(text.find("\n23.984 "), std::string::npos);  // the last bin, 1499
  EXPECT_EQ(text.find("0000000"), std::string::npos);
  EXPECT_NE(text.find("# times: time_us is the raw bin time"), std::string::npos);
}

TEST(TextHistograms, EveryRunReadsBackAsWritten) {
  for (const char* name : {"32482.NXS", "HIFI00180594.nxs", "deltat_pta_gps_3110.bin", "000100.msr"}) {
    SCOPED_TRACE(name);
    const analysis::Run a = analysis::read_run(run_path(name));
    const std::string text = analysis::format_text_histograms(a);
    const analysis::Run b = analysis::read_run_bytes(text, "copy.txt");
    EXPECT_EQ(b.format, "text");
    EXPECT_EQ(b.file, "copy.txt");
    EXPECT_EQ(b.run_number, a.run_number);
    EXPECT_EQ(b.title, a.title);
    EXPECT_EQ(b.sample, a.sample);
    EXPECT_EQ(b.instrument, a.instrument);
    EXPECT_EQ(b.start, a.start);
    EXPECT_EQ(b.end, a.end);
    EXPECT_EQ(b.temperature_K, a.temperature_K);
    EXPECT_EQ(b.field_G, a.field_G);
    EXPECT_EQ(b.resolution_us, a.resolution_us);  // shortest round-trip text: exact
    EXPECT_EQ(b.t0_bin, a.t0_bin);
    EXPECT_EQ(b.first_good_bin, a.first_good_bin);
    EXPECT_EQ(b.last_good_bin, a.last_good_bin);
    EXPECT_EQ(b.dead_time_us, a.dead_time_us);
    EXPECT_EQ(b.grouping, a.grouping);
    EXPECT_EQ(b.labels, a.labels);
    ASSERT_EQ(b.periods.size(), a.periods.size());
    EXPECT_EQ(b.periods[0].good_frames, a.periods[0].good_frames);
    EXPECT_EQ(b.periods[0].label, a.periods[0].label);
    EXPECT_EQ(b.good_frames, a.good_frames);
    EXPECT_TRUE(b.periods[0].counts == a.periods[0].counts);
  }
}

TEST(TextHistograms, HandWrittenFileWithTwoPeriodsAndDefaults) {
  const std::string text =
      "# kelvra histograms 1\n"
      "# a free comment line\n"
      "# resolution_us: 0.5\n"
      "# periods: 2\n"
      "# good_frames: 10 20\n"
      "# period_labels: Laser on ;Laser off\n"
      "# dead_time_us: -0.002 nan\n"
      "# t0_bin: 1.5 2\n"
      "# field_G: 100\n"
      "time_us a b c d\n"
      "0 1 2 3 4\n"
      "# a comment between bins\n"
      "0.5 5 6 7 8\r\n"
      "1 9 10 11 12\n";
  const analysis::Run r = analysis::read_run_bytes(text, "hand.txt");
  ASSERT_EQ(r.periods.size(), 2u);
  ASSERT_EQ(r.histograms(), 2);
  ASSERT_EQ(r.bins(), 3);
  EXPECT_EQ(r.periods[0].counts[0], (Counts{1, 5, 9}));
  EXPECT_EQ(r.periods[0].counts[1], (Counts{2, 6, 10}));
  EXPECT_EQ(r.periods[1].counts[0], (Counts{3, 7, 11}));
  EXPECT_EQ(r.periods[1].counts[1], (Counts{4, 8, 12}));
  EXPECT_EQ(r.periods[1].good_frames, 20);
  EXPECT_EQ(r.t0_bin, (std::vector<double>{1.5, 2}));
  EXPECT_EQ(r.first_good_bin, (std::vector<int>{0, 0}));
  EXPECT_EQ(r.last_good_bin, (std::vector<int>{2, 2}));
  EXPECT_EQ(r.labels, (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(r.temperature_K);
  EXPECT_EQ(r.field_G, 100.0);
  EXPECT_EQ(r.periods[0].label, "Laser on");
  EXPECT_EQ(r.periods[1].label, "Laser off");
  ASSERT_TRUE(r.dead_time_us);  // kept as written: the reduction judges them
  EXPECT_EQ((*r.dead_time_us)[0], -0.002);
  EXPECT_TRUE(std::isnan((*r.dead_time_us)[1]));
}

// The form written now: the format as a "# key: value" line, the column
// names on the last '#' line (a name with a colon, as a period's "p1:a",
// is a name there, not a key), and a first row right after it.
TEST(TextHistograms, ColumnNamesOnTheLastHashLine) {
  const std::string text =
      "# format: kelvra histograms 1\n"
      "# resolution_us: 0.5\n"
      "# periods: 2\n"
      "# times: time_us is the raw bin time\n"
      "# time_us p1:a p1:b p2:a p2:b\n"
      "0 1 2 3 4\n"
      "0.5 5 6 7 8\n";
  const analysis::Run r = analysis::read_run_bytes(text, "new.txt");
  ASSERT_EQ(r.periods.size(), 2u);
  ASSERT_EQ(r.histograms(), 2);
  ASSERT_EQ(r.bins(), 2);  // the row after the names is a bin, not a header
  EXPECT_EQ(r.periods[0].counts[0], (Counts{1, 5}));
  EXPECT_EQ(r.periods[1].counts[1], (Counts{4, 8}));
  EXPECT_EQ(r.resolution_us, 0.5);
  EXPECT_EQ(analysis::detect_format(text), "text");
  // A file written before the form: its free comment starts with "time_us"
  // too, and the bare column line after it is the one that names the columns.
  const analysis::Run old = analysis::read_run_bytes(
      "# kelvra histograms 1\n# resolution_us: 0.5\n# time_us is the raw bin time i*dt from the first bin's start\n"
      "time_us a b\n0 1 2\n0.5 3 4\n",
      "old.txt");
  ASSERT_EQ(old.histograms(), 2);
  EXPECT_EQ(old.periods[0].counts[1], (Counts{2, 4}));
  // Names that do not start with time_us are refused as before.
  EXPECT_THROW(analysis::read_run_bytes("# format: kelvra histograms 1\n# resolution_us: 0.5\n# t a\n0 1\n", "x.txt"),
               analysis::DataError);
}

TEST(Detection, FormatIsToldByBytesNotName) {
  EXPECT_EQ(analysis::detect_format(std::string("\x0e\x03\x13\x01rest", 8)), "nexus1");
  EXPECT_EQ(analysis::detect_format("\x89HDF\r\n\x1a\n"), "nexus2");
  EXPECT_EQ(analysis::detect_format("1N\x03"), "psibin");
  EXPECT_EQ(analysis::detect_format("# kelvra histograms 1\n"), "text");
  EXPECT_EQ(analysis::detect_format("# other text\n"), "");
  // A MUD file opens with a group core (12 bytes: size, type 0x01010003,
  // instance 0x02010000); musrfit's text set-up of the same name does not.
  EXPECT_EQ(analysis::detect_format(std::string("\x44\0\0\0\x03\0\x01\x01\0\0\x01\x02", 12)), "mud");
  EXPECT_EQ(analysis::detect_format("MgB12H12 ZF T=150\n###############\nFITPARAMETER\n"), "");
  EXPECT_EQ(analysis::detect_format(""), "");
  // A PSI run under a NeXus-like name is still read as PSI-BIN.
  std::ifstream in(run_path("deltat_pta_gps_3110.bin"), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(analysis::read_run_bytes(ss.str(), "renamed.nxs").format, "psibin");
}

}  // namespace
