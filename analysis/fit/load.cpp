#include "analysis/fit/load.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <limits>
#include <map>

#include "analysis/data/grouping.h"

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

}  // namespace

Series reduce_block(const FitProblem& f, std::size_t which, const RunOverride& in, RunFacts* facts, double* fewest) {
  const DataSelection& d = f.data[which];
  const std::string& path = block_file(f, which, in);
  const int line = f.line_in(d, "file");
  Run run;
  std::vector<Run> added(d.added_files.size());
  try {
    run = read_run(path);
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
      *facts = RunFacts{path,    run.run_number,           run.temperature_K,  run.field_G,
                        run.title, run.measured_temperature, run.measured_field, run.logs};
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
