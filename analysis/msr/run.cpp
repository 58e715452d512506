// kelvra fit FILE.msr: the set-up translated in memory into the fit's
// problem (its messages on the msr's lines), fitted through the ordinary
// fit path, and the results written back into a copy of it; the copy and
// the translation are staged with the fit's own files and swapped in with
// them as one set. Nothing is left in the set-up's folder, and a refused
// set-up leaves nothing anywhere.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/output.h"
#include "analysis/fit/run.h"
#include "analysis/msr/msr.h"

namespace analysis::msr {

namespace {

namespace fs = std::filesystem;

std::string now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string first_bytes(const fs::path& p, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), std::streamsize(n));
  s.resize(std::size_t(in.gcount()));
  return s;
}

}  // namespace

SetupFit fit_setup_problem(const std::string& msr_path, const TranslateOptions& options) {
  TranslateOptions absolute = options;
  absolute.relative_to.clear();
  SetupFit out;
  out.setup = read_setup(msr_path);
  out.translation = translate(out.setup, absolute);
  const Translation& t = out.translation;
  // Read from memory; the name only words a message, mapped to the msr's lines.
  const std::string toml = msr_path + ".toml";
  try {
    out.problem = analysis::fit::read_fit_text(t.toml, toml);
  } catch (const analysis::fit::FitFileError& e) {
    throw MsrError(map_message(t, toml, msr_path, e.what()));
  }
  out.problem.path = msr_path;
  for (auto& [key, line] : out.problem.lines.entries()) line = msr_line_of(t, line);
  return out;
}

analysis::fit::FitProblem read_as_fit_file(const std::string& msr_path, const TranslateOptions& options,
                                        Translation* translation) {
  SetupFit s = fit_setup_problem(msr_path, options);
  if (translation) *translation = s.translation;
  return std::move(s.problem);
}

std::string setup_output_folder(const std::string& msr_path, const std::string& out_dir) {
  const std::string dir = out_dir.empty() ? fs::path(msr_path).stem().string() : out_dir;
  // The input is never changed: the output folder must not be its own.
  const std::string back = dir + "/" + fs::path(msr_path).filename().string();
  if (fs::weakly_canonical(back) == fs::weakly_canonical(msr_path))
    throw MsrError(msr_path, 0, "--out " + dir + " is the set-up's own folder; its copy with the results would replace it");
  return dir;
}

analysis::fit::SetAdditions setup_additions(const SetupFit& s, const std::string& dir) {
  const std::string name = fs::path(s.setup.path).filename().string();
  const std::string stem = fs::path(s.setup.path).stem().string();
  analysis::fit::SetAdditions more;
  more.write = [&s, dir, name, stem](const std::string& folder, const analysis::fit::FitRun& run) {
    const analysis::fit::Result& r = run.runs.front().result;
    const std::string kept = dir + "/" + stem + ".toml";
    analysis::fit::write_file(folder + "/" + stem + ".toml", s.translation.toml);
    // fit.json names the translation it fitted and the set-up it came from.
    const std::string json = folder + "/fit.json";
    nlohmann::ordered_json j;
    {
      std::ifstream in(json);
      j = nlohmann::ordered_json::parse(in);
    }
    j["fit_file"] = kept;
    j["msr_file"] = s.setup.path;
    analysis::fit::write_file(json, j.dump(2) + "\n");
    std::map<std::string, Fitted> fitted;
    for (const auto& p : r.parameters) {
      Fitted f;
      f.value = p.value;
      f.error = p.fixed ? 0.0 : p.error;
      f.fixed = p.fixed;
      f.lower_error = p.lower_error;
      f.upper_error = p.upper_error;
      fitted[p.name] = f;
    }
    Statistic st;
    st.likelihood = r.statistic == analysis::fit::Statistic::likelihood;
    st.chi2 = r.chi2;
    st.ndf = r.ndf;
    st.date = now();
    analysis::fit::write_file(folder + "/" + name, write_back(s.setup, s.translation, fitted, st));
  };
  // Sets from before the set-up's files were staged with the fit's: the
  // set-up written back (a set-up with a STATISTIC block) and its translation.
  more.ours = [name, stem](const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    const std::string file = p.filename().string();
    if (file == stem + ".toml") return first_bytes(p, 64).rfind("# Fit file translated from the musrfit set-up", 0) == 0;
    if (file != name || classify(p.string()) != FileKind::setup) return false;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("STATISTIC --- ", 0) == 0) return true;
    return false;
  };
  return more;
}

int run_setup(const std::string& msr_path, const RunOptions& options) {
  TranslateOptions to;
  to.data_dirs = options.data_dirs;
  to.profile_errors = options.profile_errors;
  const std::string dir = setup_output_folder(msr_path, options.fit.out_dir);
  SetupFit s = fit_setup_problem(msr_path, to);
  analysis::fit::RunOptions ro = options.fit;
  ro.profile_errors = false;  // the translation says which errors (COMMANDS, or --errors over them)
  ro.out_dir = dir;
  for (const auto& note : s.translation.notes) std::fprintf(ro.console, "note: %s\n", note.c_str());
  const analysis::fit::SetAdditions more = setup_additions(s, dir);
  int code = 0;
  try {
    code = analysis::fit::run_fit_problem(s.problem, ro, dir, more);
  } catch (const analysis::fit::FitFileError& e) {
    // Its lines are the msr's already (fit_setup_problem); one message per line.
    throw MsrError(e.what());
  }
  const std::string stem = fs::path(msr_path).stem().string();
  std::fprintf(ro.console, "written: %s/%s (the set-up with its results), %s/%s.toml (its translation)\n", dir.c_str(),
               fs::path(msr_path).filename().string().c_str(), dir.c_str(), stem.c_str());
  return code;
}

}  // namespace analysis::msr
