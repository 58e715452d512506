// Every kind of bad input gives one DataError that names the file and what
// is wrong, and the command line turns it into one line and exit status 1
// (2 for a wrong command line) with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/data/readers.h"
#include "analysis/data/reduction.h"
#include "analysis/data/run.h"
#include "analysis/data/tests/hdf5_writer.h"
#include "analysis/data/tests/mud_writer.h"
#include "runtime/tests/fixture.h"

namespace fs = std::filesystem;

namespace {

std::string run_path(const std::string& name) { return std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/" + name; }

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put_u32(std::string* b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) (*b)[at + std::size_t(k)] = char((v >> (8 * k)) & 0xff);
}

void put_i16(std::string* b, std::size_t at, int v) {
  (*b)[at] = char(v & 0xff);
  (*b)[at + 1] = char((v >> 8) & 0xff);
}

const std::string kText =
    "# kelvra histograms 1\n# resolution_us: 0.01\n# good_frames: 100\n# dead_time_us: 0.01 0.02\n"
    "time_us a b\n0 1 2\n0.01 3 4\n0.02 5 6\n";

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

struct ReadCase {
  const char* what;
  std::string bytes;
  const char* message;  // a part of the error
};

TEST(BadInput, ReadersRefuseWithTheFileAndTheReason) {
  const std::string gps = file_bytes(run_path("deltat_pta_gps_3110.bin"));
  std::mt19937 rng(12345);
  std::string noise(4096, '\0');
  for (char& c : noise) c = char(rng());
  noise[0] = 'x';
  std::string no_histograms = gps, many_bins = gps, huge_records = gps, bad_code = gps;
  put_i16(&no_histograms, 30, 0);
  put_i16(&many_bins, 28, 9000);          // more than a histogram's 2 records of 4096 words
  put_i16(&huge_records, 132, 30000);     // histograms far beyond the end of the file
  put_i16(&bad_code, 2, 99);              // no stored bin width and no usable TDC code
  std::string bad_t0 = gps, bad_good = gps;
  put_i16(&bad_t0, 458 + 2 * 2, 9000);    // histogram 3's t0 beyond its 8192 bins
  put_i16(&bad_good, 490, 8150);          // histogram 1's first good bin after its last
  // 000100.msr: the run group at byte 0, the run description at 0x44,
  // histogram 1's header at 0x2da (bins at 0x2ee, bytes per bin at 0x2f2)
  // and its data at 0x31c (the first packed run's bin count at 0x32c);
  // histogram 2's data at 0x5577 (from the section walk of readers_test).
  const std::string mud = file_bytes(run_path("000100.msr"));
  std::string mud_ti = mud, mud_bins = mud, mud_size = mud, mud_packed = mud, mud_zero = mud;
  put_u32(&mud_ti, 8, 0x02020000);       // a time-integral run
  put_u32(&mud_bins, 0x2ee, 0xffffffffu);
  put_u32(&mud_size, 0x2f2, 3);
  mud_packed[0x32c] = '\xff', mud_packed[0x32d] = '\xff';  // a run of 65535 bins in a histogram of 12800
  put_u32(&mud_zero, 0x44, 0);
  const std::vector<ReadCase> cases = {
      {"empty file", "", "is empty"},
      {"MUD cut inside its first group", mud.substr(0, 20), "the section at byte 0 runs past the end of the file"},
      {"MUD cut inside histogram 2's data", mud.substr(0, 0x5577 + 400), "runs past the end of the file (a truncated"},
      {"MUD cut after histogram 1's header", mud.substr(0, 0x31c), "histogram 1 has a header but no data"},
      {"MUD time-integral run", mud_ti, "is a time-integral MUD run"},
      {"MUD huge bin count", mud_bins, "the header of histogram 1 declares 4294967295 bins"},
      {"MUD three bytes per bin", mud_size, "histogram 1 has 3 bytes per bin"},
      {"MUD packed run beyond the bins", mud_packed, "histogram 1 packs more bins than the 12800"},
      {"MUD section of no bytes", mud_zero, "the section at byte 68 declares 0 bytes"},
      {"random bytes", noise, "is not a file this toolkit reads"},
      {"wrong magic", "2N" + gps.substr(2), "is not a file this toolkit reads"},
      {"PSI-BIN cut inside its header", gps.substr(0, 700), "shorter than its 1024-byte header"},
      {"PSI-BIN cut inside histogram 3", gps.substr(0, 1024 + 2 * 32768 + 100), "histogram 3 is shorter than its declared"},
      {"PSI-BIN with no histograms", no_histograms, "declares 0 histograms"},
      {"PSI-BIN bins beyond its records", many_bins, "more than the 8192 words"},
      {"PSI-BIN records beyond the file", huge_records, "histogram 2 is shorter than its declared"},
      {"PSI-BIN without bin width", bad_code, "TDC resolution code of 99"},
      {"PSI-BIN t0 outside the histogram", bad_t0, "histogram 3 has t0 9000"},
      {"PSI-BIN good bins backwards", bad_good, "histogram 1 has good bins 8150..8100"},
      {"text of another version", replaced(kText, "histograms 1", "histograms 2"), "does not start with"},
      {"text without bin width", replaced(kText, "# resolution_us: 0.01\n", ""), "no \"resolution_us\""},
      {"text row short of a column", replaced(kText, "0.01 3 4", "0.01 3"), "line 7: 2 values for 3 columns"},
      {"text without bins", kText.substr(0, kText.find("0 1 2")), "no bins"},
      {"text negative count", replaced(kText, "3 4", "3 -4"), "is not a count"},
      {"text count not whole", replaced(kText, "3 4", "3 4.5"), "is not a count"},
      {"text dead time not a number", replaced(kText, "0.01 0.02", "0.01 x"), "\"x\" is not a finite number"},
      {"text t0 list too short", replaced(kText, "\ntime_us", "\n# t0_bin: 1\ntime_us"), "has 1 entries for 2"},
      {"text good bins outside", replaced(kText, "\ntime_us", "\n# last_good_bin: 2 3\ntime_us"), "good bins 0..3 outside"},
      {"text zero bin width", replaced(kText, "0.01\n#", "0\n#"), "no usable bin width"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      analysis::read_run_bytes(c.bytes, "bad.dat");
      ADD_FAILURE() << "read without error";
    } catch (const analysis::DataError& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind("bad.dat: ", 0), 0u) << m;
      EXPECT_NE(m.find(c.message), std::string::npos) << m;
      EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
  }
}

TEST(BadInput, TruncatedNexusFilesAreRefused) {
  kelvra::ScratchDir dir;
  for (const char* name : {"32482.NXS", "HIFI00180594.nxs"}) {
    const std::string bytes = file_bytes(run_path(name));
    for (std::size_t keep : {std::size_t(16), bytes.size() / 2}) {
      const std::string path = dir.path() + "/cut-" + std::to_string(keep) + "-" + name;
      std::ofstream(path, std::ios::binary) << bytes.substr(0, keep);
      try {
        analysis::read_run(path);
        ADD_FAILURE() << path << " read without error";
      } catch (const analysis::DataError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
      }
    }
  }
}

// A version 2 file of the newer layout, two spectra of three bins, with one
// field written by `damage` (after the good ones, which it may replace).
struct NexusCase {
  const char* what;
  std::function<void(analysis_test::Writer&)> damage;
  const char* message;
};

void write_v2(const std::string& path, const NexusCase& c) {
  const char* det = "/raw_data_1/instrument/detector_1";
  analysis_test::Writer w(path);
  w.group("/raw_data_1");
  w.group("/raw_data_1/instrument");
  w.group(det);
  w.data("/raw_data_1/instrument/detector_1/counts", H5T_NATIVE_INT, std::vector<int>{1, 2, 3, 4, 5, 6}, {2, 3});
  w.data("/raw_data_1/instrument/detector_1/resolution", H5T_NATIVE_INT, std::vector<int>{8000});  // ps
  c.damage(w);
}

TEST(BadInput, NexusValuesNoBinOrRunNumberCanHoldAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const char* zero = "/raw_data_1/instrument/detector_1/time_zero";
  auto time_zero = [zero](float v) {
    return [zero, v](analysis_test::Writer& w) { w.data(zero, H5T_NATIVE_FLOAT, std::vector<float>{v}); };
  };
  auto run_number = [time_zero](double v) {
    return [time_zero, v](analysis_test::Writer& w) {
      time_zero(0.012f)(w);
      w.data("/raw_data_1/run_number", H5T_NATIVE_DOUBLE, std::vector<double>{v});
    };
  };
  const std::vector<NexusCase> cases = {
      {"run number beyond any int", run_number(1e300), "/raw_data_1/run_number holds 1000000"},
      {"run number below any int", run_number(-3e9), "/raw_data_1/run_number holds -3000000000"},
      {"run number NaN", run_number(nan), "/raw_data_1/run_number holds nan, which is no run number"},
      // t0 = time_zero / 0.008 µs − 0.5 bins, far beyond every int; the
      // first good bin, absent, defaults to the first bin after it.
      {"time_zero beyond any bin", time_zero(1e30f), "histogram 1 has t0 "},
      {"time_zero before any bin", time_zero(-1e30f), "histogram 1 has t0 -"},
  };
  kelvra::ScratchDir dir;
  for (const NexusCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path() + "/bad.nxs";
    write_v2(path, c);
    try {
      analysis::read_run(path);
      ADD_FAILURE() << "read without error";
    } catch (const analysis::DataError& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind(path + ": ", 0), 0u) << m;
      EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
  }
  // The same file with a whole run number stored as a real reads.
  write_v2(dir.path() + "/good.nxs", {"good", run_number(4711.0), ""});
  EXPECT_EQ(analysis::read_run(dir.path() + "/good.nxs").run_number, 4711);
}

struct ReduceCase {
  const char* what;
  analysis::AsymmetrySpec setup;
  const char* message;
};

analysis::AsymmetrySpec musr() {
  analysis::AsymmetrySpec s;
  s.forward.histograms = analysis::parse_histogram_list("1-16");
  s.backward.histograms = analysis::parse_histogram_list("17-32");
  s.reduction.dead_time = analysis::DeadTime::none;
  return s;
}

TEST(BadInput, ReductionsOutsideTheRunAreRefused) {
  const analysis::Run run = analysis::read_run(run_path("32482.NXS"));
  std::vector<ReduceCase> cases;
  auto add = [&](const char* what, auto change, const char* message) {
    analysis::AsymmetrySpec s = musr();
    change(s);
    cases.push_back({what, s, message});
  };
  add("histogram beyond the file", [](auto& s) { s.backward.histograms.push_back(33); },
      "names histogram 33, but the file has histograms 1 to 32");
  add("t0 beyond the histogram", [](auto& s) { s.forward.t0 = 5000; }, "t0 5000");
  add("t0 not a number", [](auto& s) { s.forward.t0 = std::nan(""); }, "t0 nan");
  add("bins beyond the histogram", [](auto& s) { s.forward.bins = analysis::BinRange{48, 1500}; },
      "bins 48:1500 lie outside histogram 1 (bins 0..1499)");
  add("bins before the histogram", [](auto& s) { s.backward.bins = analysis::BinRange{-2, 100}; },
      "bins -2:100 lie outside histogram 17");
  add("pack 0", [](auto& s) { s.reduction.pack = 0; }, "packing 0");
  add("pack beyond the bins", [](auto& s) { s.reduction.pack = 2000; }, "packing 2000 leaves no whole bin");
  add("background beyond the data", [](auto& s) { s.forward.background = analysis::BinRange{1400, 1600}; },
      "background bins 1400:1600 lie outside");
  add("negative given dead time", [](auto& s) {
    s.reduction.dead_time = analysis::DeadTime::given;
    s.reduction.dead_time_us.assign(32, 0.01);
    s.reduction.dead_time_us[4] = -0.01;
  }, "of histogram 5 is negative or not a number");
  add("dead times for too few histograms", [](auto& s) {
    s.reduction.dead_time = analysis::DeadTime::given;
    s.reduction.dead_time_us.assign(16, 0.01);
  }, "16 dead times given for 32 histograms");
  add("period beyond the file", [](auto& s) { s.reduction.period = 2; }, "period 2 asked for");
  add("alpha not positive", [](auto& s) { s.alpha = 0; }, "alpha 0");
  add("live fraction below zero", [](auto& s) { s.reduction.dead_time = analysis::DeadTime::file; },
      "the count rate is beyond what the dead time");
  for (const ReduceCase& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      analysis::asymmetry(run, c.setup);
      ADD_FAILURE() << "reduced without error";
    } catch (const analysis::DataError& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind(run.file + ": ", 0), 0u) << m;
      EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
  }
}

// The command line: status, one line on standard error, no output folder.
struct CliCase {
  std::string args;
  int status;
  const char* message;
};

// The damaged NeXus v1 files that crash or hang inside HDF4 or the NeXus
// library (made from 32482.NXS): 0x7fff at byte 18 (a double free: an
// abort, or under the address sanitizer its report and exit status 1), 512
// bytes of 0xff at 349696 (reads of memory the library never set: a SIGSEGV
// in `kelvra info`, while in other programs the heap may happen to hold
// something readable and the run reads). Each fault is refused with one
// line; the program lives on. 0x7fff at byte 178 replaces the tag of group
// /run/sample/temperature_log_1 (data descriptor 14: tag 1965, a group, ref
// 27; read with Python struct from the file's descriptor block): the NeXus
// library loops forever on the group it cannot open, while HDF4 itself
// opens every other group, so the reading program, which uses HDF4 alone,
// reads the whole run (the log is nothing the run needs).
std::string damaged_musr(const std::string& dir, std::size_t at, const std::string& with) {
  std::string b = file_bytes(run_path("32482.NXS"));
  b.replace(at, with.size(), with);
  const std::string path = dir + "/damaged-" + std::to_string(at) + ".nxs";
  std::ofstream(path, std::ios::binary) << b;
  return path;
}

TEST(BadInput, DamagedHdf4FilesAreRefusedNotFatal) {
  kelvra::ScratchDir dir;
  const std::string failed = ": cannot be read (the HDF4 library failed: ";
  const struct {
    std::string path, message;
    bool may_read;
  } cases[] = {
      {damaged_musr(dir.path(), 18, "\x7f\xff"), failed, false},
      {damaged_musr(dir.path(), 349696, std::string(512, '\xff')), failed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      const analysis::Run r = analysis::read_nexus(c.path, "nexus1", 1.0);
      if (!c.may_read) ADD_FAILURE() << "read without error";
      EXPECT_EQ(r.histograms(), 32);
    } catch (const analysis::DataError& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind(c.path + c.message, 0), 0u) << m;
      EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
  }
  analysis::Run whole = analysis::read_run(run_path("32482.NXS"));
  analysis::Run looped = analysis::read_run(damaged_musr(dir.path(), 178, "\x7f\xff"));
  looped.file = whole.file;
  EXPECT_EQ(analysis::encode_run(looped), analysis::encode_run(whole));
  EXPECT_EQ(looped.sample, "CASO4.2H2O");  // the damaged group's own group reads
// And the good file still reads after them.
  EXPECT_EQ(analysis::read_run(run_path("32482.NXS")).histograms(), 32);
}

TEST(BadInput, CommandLineExitsWithOneLineAndWritesNothing) {
  kelvra::ScratchDir dir;
  const std::string musr = run_path("32482.NXS");
  std::ofstream(dir.path() + "/noise.bin", std::ios::binary) << std::string(3000, '\x7f');
  damaged_musr(dir.path(), 18, "\x7f\xff");
  damaged_musr(dir.path(), 349696, std::string(512, '\xff'));
  std::ofstream(dir.path() + "/setup.msr") << "MgB12H12 ZF\n###########\nFITPARAMETER\n  1 Asy 0.2 0.01\n";
  std::ofstream(dir.path() + "/cut.msr", std::ios::binary) << file_bytes(run_path("000100.msr")).substr(0, 30000);
  const std::vector<CliCase> cases = {
      {"info damaged-18.nxs", 1, "damaged-18.nxs: cannot be read (the HDF4 library failed: "},
      {"histograms damaged-18.nxs", 1, "damaged-18.nxs: cannot be read (the HDF4 library failed: "},
      // In this program the damaged table is read from memory HDF4 never set
      // and the library faults (signal 11, seen in every build).
      {"info damaged-349696.nxs", 1, "damaged-349696.nxs: cannot be read (the HDF4 library failed: "},
      {"info setup.msr", 1, "setup.msr: is a text file, not a TRIUMF MUD run"},
      {"info cut.msr", 1, "cut.msr: the section at byte 21879 runs past the end of the file (a truncated file?)"},
      {"info", 2, "no FILE given"},
      {"info " + musr + " --yaml", 2, "unknown option \"--yaml\""},
      {"info noise.bin", 1, "noise.bin: is not a file this toolkit reads"},
      {"info missing.nxs", 1, "missing.nxs: cannot be read: No such file or directory"},
      {"info .", 1, ".: is a folder, not a file"},
      {"asymmetry " + musr + " --forward 1-16", 2, "both --forward and --backward are needed"},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-x", 2, "histogram list \"17-x\""},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-32 --pack 0", 2, "--pack \"0\""},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-32 --bins 5", 2, "bin range \"5\""},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-32 --dead-time some", 2, "--dead-time \"some\""},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-33 --deadtime none", 1, "names histogram 33"},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-32 --deadtime none --t0 3000", 1, "t0 3000"},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-32 --deadtime none --bins 0:1500", 1, "lie outside"},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-32 --deadtime none --background 1450:1510", 1,
       "background bins 1450:1510 lie outside"},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-32", 1, "are the good frames right?"},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-32 --deadtime none --plot a.png --view-pack 0", 2,
       "--view-pack \"0\" is not a whole number from 1"},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-32 --deadtime none --view-pack 4", 2,
       "--view-pack goes with --plot"},
      {"asymmetry " + musr + " --forward 1-16 --backward 17-32 --deadtime none --plot a.gif", 2,
       "--plot a.gif: name it .png, .svg or .pdf"},
      {"histograms " + musr + " --groups 1-16/40", 1, "names histogram 40"},
      {"histograms " + musr + " --groups 1-16//3", 2, "histogram list \"\""},
  };
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = c.args.rfind("info", 0) == 0 ? "" : " --out out";
    const std::string cmd = std::string(KELVRA_EXE) + " " + c.args + out + " >stdout.txt 2>stderr.txt";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    std::ifstream err("stderr.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(err, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists("out")) << "an output folder was made";
  }
}

}  // namespace

namespace {

// Images the NeXus v2 fuzz harness found that made the HDF5 library fault
// inside H5Dread (kept beside its seeds): a compact data set declaring 64
// values with no bytes stored (a copy from a null buffer), and a run number
// whose integer type puts its bits outside its bytes (a read past them in
// the library's conversion). Each is refused before the library reads it.
TEST(BadInput, NexusV2ImagesTheLibraryWouldFaultOnAreRefused) {
  const std::string corpus = std::string(TOOLKIT_SOURCE_DIR) + "/analysis/data/fuzz/nexus2_fuzz_corpus/";
  const std::pair<const char*, const char*> cases[] = {
      {"compact_no_storage.nxs", ": /raw_data_1/instrument/detector_1/counts stores 0 bytes for values of 256"},
      {"bits_outside_bytes.nxs", ": /raw_data_1/run_number has a damaged number type"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    try {
      analysis::read_run(corpus + name);
      ADD_FAILURE() << "read without error";
    } catch (const analysis::DataError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(corpus + name + message, 0), 0u) << e.what();
    }
  }
}

// Data sets declaring more values than the layout reads there are refused
// by their extents, before a value is allocated: counts of 2^30, a value
// read as one number (good frames) of 2^30, and dead times of more entries
// than periods × spectra. The sets are declared and never written (chunked:
// the file holds no storage for them).
TEST(BadInput, NexusV2ExtentsAreBoundedByTheLayout) {
  kelvra::ScratchDir dir;
  struct Case {
    const char* name;
    int huge;  // 0 counts, 1 good frames, 2 dead times
    const char* message;
  } cases[] = {
      {"counts.nxs", 0, "/raw_data_1/instrument/detector_1/counts declares 1073741824 values, more than the 33554432"},
      {"frames.nxs", 1, "/raw_data_1/good_frames declares 1073741824 values, more than the 64"},
      {"dead.nxs", 2, "/raw_data_1/instrument/detector_1/dead_time declares 5 values, more than the 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      analysis_test::Writer w(c.name);
      w.group("/raw_data_1");
      w.group("/raw_data_1/instrument");
      w.group("/raw_data_1/instrument/detector_1");
      const char* counts = "/raw_data_1/instrument/detector_1/counts";
      if (c.huge == 0)
        w.declared(counts, H5T_NATIVE_INT, {1, 1024, 1u << 20}, {1, 1, 1u << 16});
      else
        w.data(counts, H5T_NATIVE_INT, std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}, {2, 2, 2});  // 2 periods × 2 spectra
      if (c.huge == 1)
        w.declared("/raw_data_1/good_frames", H5T_NATIVE_INT, {1u << 30}, {1u << 16});
      w.data("/raw_data_1/instrument/detector_1/resolution", H5T_NATIVE_INT, std::vector<int>{16000});
      w.data("/raw_data_1/instrument/detector_1/time_zero", H5T_NATIVE_FLOAT, std::vector<float>{0.0f});
      if (c.huge == 2)
        w.data("/raw_data_1/instrument/detector_1/dead_time", H5T_NATIVE_FLOAT,
               std::vector<float>{0.01f, 0.01f, 0.01f, 0.01f, 0.01f});
    }
    try {
      analysis::read_run(c.name);
      ADD_FAILURE() << "read without error";
    } catch (const analysis::DataError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(std::string(c.name) + ": " + c.message, 0), 0u) << e.what();
    }
  }
}

// MUD runs whose packed histograms declare more bins than their bytes or a
// run can hold are refused from the headers, before any bin is unpacked.
TEST(BadInput, MudBinsAreBoundedByTheirBytesAndTheRun) {
  using analysis_test::MudWriter;
  MudWriter short_runs, many;
  short_runs.description(1, "short");
  short_runs.histogram(1, 10 * 65535 + 1, MudWriter::empty_runs(10));  // 30 bytes hold at most 10 runs of 65,535
  many.description(2, "many");
  for (std::uint32_t h = 1; h <= 16; ++h) many.histogram(h, 256u * 65535u, MudWriter::empty_runs(256));
  MudWriter exact;  // the largest a histogram's bytes hold: read
  exact.description(3, "exact");
  exact.histogram(1, 10 * 65535, MudWriter::empty_runs(10));
  const analysis::Run r = analysis::read_run_bytes(exact.bytes(), "exact.msr");
  ASSERT_EQ(r.bins(), 10 * 65535);
  EXPECT_EQ(r.periods[0].counts[0][12345], 0);
  const std::pair<std::string, const char*> cases[] = {
      {short_runs.bytes(), "short.msr: histogram 1 declares 655351 bins, more than its 30 packed bytes can hold"},
      {many.bytes(), "many.msr: declares 268431360 bins in its 16 histograms, more than the 16777216"},
  };
  for (const auto& [bytes, message] : cases) {
    const std::string name = std::string(message).substr(0, std::string(message).find(':'));
    SCOPED_TRACE(name);
    try {
      analysis::read_run_bytes(bytes, name);
      ADD_FAILURE() << "read without error";
    } catch (const analysis::DataError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
