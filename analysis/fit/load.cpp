#include "analysis/fit/load.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <limits>
#include <map>

#include "analysis/data/grouping.h"
#include "analysis/data/readers.h"

namespace analysis::fit {

namespace {

// The fit-file key a reduction's refusal points at, with its line: the
// setting itself where the block writes it ("data[1].forward.t0", or the
// block-wide "data[1].t0"), where a group's histograms came from (its
// group, the grouping file or pair), else the setting's name under the
// block at the line of the group or block that lacks it.
std::pair<std::string, int> refused_key(const FitProblem& f, const DataSelection& d, const std::string& rel) {
  std::vector<std::string> candidates{rel};
  const std::size_t dot = rel.find('.');
  std::string group;
  if (dot != std::string::npos) {
    group = rel.substr(0, dot);
    const std::string tail = rel.substr(dot + 1);
    if (tail == "histograms" || tail == "group")
      for (const char* k : {".histograms", ".group"}) candidates.push_back(group + k);
    if (tail == "histograms" || tail == "group") candidates.insert(candidates.end(), {"pair", "grouping"});
    else candidates.push_back(tail);
  }
  for (const std::string& c : candidates)
    if (f.lines.has(d.where + "." + c)) return {d.where + "." + c, f.lines.line(d.where + "." + c)};
  return {d.where + "." + rel, f.line_in(d, group)};
}

void warn(const std::string& file, const std::vector<std::string>& notes) {
  for (const std::string& n : notes) std::fprintf(stderr, "%s: %s\n", file.c_str(), n.c_str());
}

std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// The reading processes (see NexusReaders in load.h): idle ones wait here
// for the next file; `active` counts the scopes reading a sequence.
struct Reader {
  pid_t pid = -1;
  int fd = -1;  // one socket both ways: file names in, answers out
};
struct Readers {
  std::mutex mutex;
  int active = 0;
  std::size_t live = 0, limit = 0;  // processes started and not ended; at most `limit`
  std::vector<Reader> idle;
};
Readers& readers() {
  static Readers r;
  return r;
}

void end_reader(Reader& r, bool kill) {
  if (r.fd >= 0) ::close(r.fd);  // the process reads the end of its input and leaves
  if (kill && r.pid > 0) ::kill(r.pid, SIGKILL);
  int status = 0;
  if (r.pid > 0)
    while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
  r = Reader{};
}

// A reading process serving many files (kelvra-nexus2-read without an
// argument), started as the data layer starts its one-file readers.
Reader start_reader(const std::string& path) {
  const ReadingProcess p = start_reading_program(path, {nexus2_reader_program()}, true);
  return Reader{p.pid, p.fd};
}

// Waits for `n` bytes from the process until the deadline; false when it
// ends, fails or gives no answer in time.
bool receive(int fd, char* out, std::size_t n, std::chrono::steady_clock::time_point deadline) {
  while (n > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline is checked above
    const ssize_t got = ::recv(fd, out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= std::size_t(got);
  }
  return true;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// The run of a NeXus v2 file, from a reading process: an idle one, or one
// started for it. A process that fails, ends or keeps silent for
// kHdf4Seconds is ended, and the file refused.
Run read_in_reader(const std::string& path) {
  Readers& all = readers();
  Reader r;
  {
    const std::lock_guard<std::mutex> hold(all.mutex);
    if (!all.idle.empty()) {
      r = all.idle.back();
      all.idle.pop_back();
    } else if (all.live >= all.limit) {
      r.pid = 0;  // as many processes as pay for their start: this one is read here
    } else {
      ++all.live;
    }
  }
  if (r.pid == 0) return read_run(path);
  if (r.pid < 0) {
    try {
      r = start_reader(path);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(all.mutex);
      --all.live;
      throw;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(kHdf4Seconds));
  std::string answer;
  char length[8];
  bool ok = send_all(r.fd, path + "\n") && receive(r.fd, length, 8, deadline);
  if (ok) {
    std::uint64_t size = 0;
    for (int k = 0; k < 8; ++k) size |= std::uint64_t(static_cast<unsigned char>(length[k])) << (8 * k);
    // No run file's Run comes near this (the files themselves are bounded
    // by the readers); a length beyond it is a process gone wrong.
    ok = size >= 1 && size <= (std::uint64_t(1) << 34);
    if (ok) {
      answer.resize(std::size_t(size));
      ok = receive(r.fd, answer.data(), answer.size(), deadline);
    }
  }
  if (!ok) {
    end_reader(r, true);
    {
      const std::lock_guard<std::mutex> hold(all.mutex);
      --all.live;
    }
    data_error(path, "cannot be read (the HDF5 reading process failed or gave no answer)");
  }
  {
    const std::lock_guard<std::mutex> hold(all.mutex);
    all.idle.push_back(r);
  }
  if (answer[0] == 'R') {
    Run run = decode_run(std::string_view(answer).substr(1), path);
    run.file = path;
    validate_run(run);
    return run;
  }
  if (answer[0] == 'E') throw DataError(answer.substr(1));
  data_error(path, "cannot be read (" + answer.substr(1) + ")");
}

// A run of a sequence read on several threads (a NexusReaders scope), when
// it is a NeXus v2 file with a plain name: through a reading process.
// Everything else is read in this process.
Run read_block_run(const FitProblem& f, const std::string& path, bool in_sequence) {
  bool active;
  {
    const std::lock_guard<std::mutex> hold(readers().mutex);
    active = readers().active > 0;
  }
  if (active && in_sequence && f.options.threads != 1 && path.find('\n') == std::string::npos) {
    std::string head(8, '\0');
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
      head.resize(std::fread(head.data(), 1, head.size(), file));
      std::fclose(file);
    }
    if (detect_format(head) == "nexus2") return read_in_reader(path);
  }
  return read_run(path);
}

}  // namespace

NexusReaders::NexusReaders(std::size_t runs) {
  Readers& all = readers();
  const std::lock_guard<std::mutex> hold(all.mutex);
  ++all.active;
  // A process cost some 9 ms to start when it loaded HDF5 and the libraries
  // it brings, and then reads a run in about 1.4 ms: one per five runs paid
  // for itself. The program is now linked statically (a start of 0.5 ms,
  // its first run some 5 ms), and the runs beyond the pool are each read by
  // a program started for the file, about 5 ms apiece (readers_bench.cpp).
  all.limit = std::max(all.limit, runs / 5);
}

NexusReaders::~NexusReaders() {
  Readers& all = readers();
  const std::lock_guard<std::mutex> hold(all.mutex);
  if (--all.active > 0) return;
  for (Reader& r : all.idle) end_reader(r, false);
  all.idle.clear();
  all.live = 0;
  all.limit = 0;
}

Series reduce_block(const FitProblem& f, std::size_t which, const RunOverride& in, RunFacts* facts, double* fewest) {
  const DataSelection& d = f.data[which];
  const std::string& path = block_file(f, which, in);
  const int line = f.line_in(d, "file");
  Run run;
  std::vector<Run> added(d.added_files.size());
  try {
    run = read_block_run(f, path, !in.file.empty());
    for (std::size_t k = 0; k < added.size(); ++k) added[k] = read_run(d.added_files[k]);
  } catch (const std::exception& e) {
    // A sequence's run is listed at sequence.files, not in the block.
    if (!in.file.empty() && f.sequence) throw f.error("sequence.files", path + ": " + e.what());
    throw FitFileError(f.path, line, d.where + ".file", std::string("the data cannot be used: ") + e.what());
  }
  std::vector<const Run*> runs{&run};
  for (const Run& r : added) runs.push_back(&r);
  try {
    if (facts)
      *facts = RunFacts{path,  run.run_number,           run.temperature_K,  run.field_G,
                        run.title, run.measured_temperature, run.measured_field, run.logs, run.time_unit};
    // A histogram block's model, N0·e^(−t/τμ)(1 + A) + N_bkg, holds the muon's
    // lifetime in µs; a beta-NMR run counts seconds and its probe is another.
    if (run.beta_nmr && d.kind == Block::Kind::histogram)
      throw FitFileError(f.path, f.line_in(d, "type"), d.where + ".type",
                         path + " is a beta-NMR run (times in seconds): a histogram block divides out the muon "
                                "lifetime; fit its asymmetry (type = \"asymmetry\") with pulsed_slr");
    if (d.grouping) {
      for (const auto& [side, name] : d.grouping_groups) {
        try {
          for (const Run* r : runs) check_grouping(*d.grouping, {name}, *r);
        } catch (const DataError& e) {
          // At the side's group = "NAME" when it names one, else at the
          // grouping file (the groups of its pair).
          const std::string rel = side + ".group";
          const auto [k, l] = f.lines.has(d.where + "." + rel)
                                  ? refused_key(f, d, rel)
                                  : std::pair{d.where + ".grouping", f.lines.line(d.where + ".grouping")};
          throw FitFileError(f.path, l, k, e.what());
        }
      }
    }
    try {
      if (d.kind == Block::Kind::asymmetry) {
        AsymmetryPlan plan;
        Series s = asymmetry(runs, d.asymmetry, &plan);
        // (After the asymmetry, whose refusals name the key at fault.)
        if (fewest) {
          *fewest = std::numeric_limits<double>::infinity();
          // A difference of periods forms each term's asymmetry from its own counts.
          const Periods& periods = d.asymmetry.reduction.period;
          std::vector<Periods> terms{periods.added()};
          if (periods.differenced()) terms.push_back(periods.subtracted());
          for (const Periods& p : terms)
            for (const GroupSpec* g : {&d.asymmetry.forward, &d.asymmetry.backward}) {
              ReductionSpec red = d.asymmetry.reduction;
              red.period = p;
              const Series c = group_counts(runs, *g, red);
              for (std::size_t i = 0; i < c.size(); ++i)
                if (c.time_us[i] >= d.range_first && c.time_us[i] <= d.range_last && std::isfinite(c.value[i]))
                  *fewest = std::min(*fewest, c.value[i]);
            }
        }
        warn(f.path, plan.notes);
        return s;
      }
      GroupPlan plan;
      Series s = group_counts(runs, d.group, d.asymmetry.reduction, &plan);
      const std::vector<int> negative = negative_dead_times(run, d.asymmetry.reduction, {&plan});
      if (!negative.empty())
        warn(f.path, {"warning: the file's dead-time table is negative for histograms " + histogram_list_text(negative) +
                      "; applied as given"});
      return s;
    } catch (const ReductionError& e) {
      const auto [k, l] = refused_key(f, d, e.key);
      throw FitFileError(f.path, l, k, std::string("the data cannot be used: ") + e.what());
    }
  } catch (const FitFileError&) {
    throw;
  } catch (const std::exception& e) {
    throw FitFileError(f.path, line, d.where + ".file", std::string("the data cannot be used: ") + e.what());
  }
}

std::vector<Block> load_blocks(const FitProblem& f, const Model& model, const RunOverride& run, RunFacts* facts,
                               std::vector<std::string>* warnings) {
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < f.data.size(); ++i) {
    RunFacts here;
    double fewest = std::numeric_limits<double>::quiet_NaN();
    const Series s = reduce_block(f, i, run, &here, &fewest);
    if (facts && i == 0) *facts = here;
    blocks.push_back(make_block(f, i, model, s));
    blocks.back().time_unit = here.time_unit;
    if (std::isfinite(fewest)) blocks.back().fewest_counts = fewest;
    if (blocks.back().label.empty()) blocks.back().label = std::filesystem::path(here.file).filename().string();
    // A range past the data's end is cut to the data: a slow relaxation then
    // ends where the run does, not where asked. More than one point's
    // spacing beyond the end is worth saying. (A range opening before the
    // first good bin is the usual way to say "from the start" and is not.)
    const DataSelection& d = f.data[i];
    if (warnings && s.size() >= 2) {
      const double first = s.time_us.front(), last = s.time_us.back();
      const double spacing = (last - first) / double(s.size() - 1);
      if (d.range_last > last + spacing)
        warnings->push_back(f.error(d.where + ".range",
                                    "fit range trimmed by the data: [" + short_number(d.range_first) + ", " +
                                        short_number(d.range_last) + "] µs asked, the data of " + here.file +
                                        " cover " + short_number(first) + " to " + short_number(last) + " µs",
                                    d.where)
                                .what());
    }
  }
  return blocks;
}

std::vector<std::string> check_blocks(const FitProblem& f, const Model& model, const std::vector<Block>& blocks,
                                      const std::string& run) {
  std::vector<std::string> problems;
  const std::string in_run = run.empty() ? std::string() : "run " + run + ": ";
  auto add = [&](int line, const std::string& key, const std::string& what) {
    problems.push_back(FitFileError(f.path, line, key, in_run + what).what());
  };
  int free = 0;
  for (const auto& p : f.parameters) free += !p.fixed;
  std::vector<double> start;
  for (const auto& p : f.parameters) start.push_back(p.value);
  std::size_t points = 0;
  for (std::size_t k = 0; k < blocks.size() && k < f.data.size(); ++k) {
    const Block& b = blocks[k];
    const DataSelection& d = f.data[k];
    points += b.time_us.size();
    // χ² divides by each point's error: a point without one (a bin with no
    // counts in a group) would weigh infinitely. Likelihood fits use counts.
    if (f.options.statistic == Statistic::chi2) {
      std::size_t zero = 0, first = 0;
      for (std::size_t i = 0; i < b.error.size(); ++i)
        if (!(b.error[i] > 0) && zero++ == 0) first = i;
      if (zero)
        add(f.line_in(d, "range"), d.where + ".range",
            std::to_string(zero) + " point" + (zero > 1 ? "s have" : " has") + " a zero error (the first at t = " +
                short_number(b.time_us[first]) + " µs): χ² cannot weigh it; pack more bins, shorten the range or "
                "fit the histograms by likelihood");
    }
    std::vector<double> m;
    block_model(model, b, start, b.time_us, m);
    for (std::size_t i = 0; i < m.size(); ++i)
      if (!std::isfinite(m[i])) {
        add(f.lines.line("model.asymmetry"), "model.asymmetry",
            "not finite at the start values (t = " + short_number(b.time_us[i]) + " µs in " + d.where + ")");
        break;
      }
  }
  if (free > 0 && points <= std::size_t(free)) {
    const DataSelection& d = f.data.front();
    add(f.data.size() == 1 ? f.line_in(d, "range") : f.lines.line(d.where),
        f.data.size() == 1 ? d.where + ".range" : "data",
        std::to_string(points) + " data point" + (points == 1 ? "" : "s") + " for " + std::to_string(free) +
            " free parameters: widen the range, pack fewer bins or fix parameters");
  }
  return problems;
}

AxisValue axis_value(const RunFacts& r, const std::string& against) {
  auto of = [](const Logged& g) { return AxisValue{g.mean, g.spread.value_or(0.0)}; };
  if (against == "run") return {double(r.run_number), 0.0};
  if (against.starts_with("log:")) {
    for (const Logged& g : r.logs)
      if (g.name == against.substr(4)) return of(g);
    return {};
  }
  const bool temperature = against == "temperature";
  if (const auto& m = temperature ? r.measured_temperature : r.measured_field) return of(*m);
  if (const auto& v = temperature ? r.temperature_K : r.field_G) return {*v, 0.0};
  return {};
}

}  // namespace analysis::fit
