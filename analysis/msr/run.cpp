// kelvra fit FILE.msr: the set-up translated in memory, written as a fit file
// into a private temporary folder, fitted through the ordinary fit path, and
// the results written back next to the fit's own files. Nothing is left in
// the set-up's folder, and a refused set-up leaves nothing anywhere.
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/output.h"
#include "analysis/fit/run.h"
#include "analysis/msr/msr.h"

namespace analysis::msr {

namespace {

namespace fs = std::filesystem;

// A folder of our own under the system's temporary folder, removed on leaving.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::random_device rd;
    for (int k = 0; k < 100; ++k) {
      const fs::path p = fs::temp_directory_path() / ("kelvra-msr-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
      std::error_code ec;
      if (fs::create_directory(p, ec)) {
        path = p;
        return;
      }
    }
    throw std::runtime_error("cannot make a temporary folder in " + fs::temp_directory_path().string());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string now() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

analysis::fit::FitProblem read_as_fit_file(const std::string& msr_path, const TranslateOptions& options,
                                        Translation* translation) {
  TranslateOptions absolute = options;
  absolute.relative_to.clear();
  const Translation t = translate(read_setup(msr_path), absolute);
  // Read from memory; the name only words a message, mapped to the msr's lines.
  const std::string toml = msr_path + ".toml";
  analysis::fit::FitProblem f;
  try {
    f = analysis::fit::read_fit_text(t.toml, toml);
  } catch (const analysis::fit::FitFileError& e) {
    throw MsrError(map_message(t, toml, msr_path, e.what()));
  }
  const auto to_msr = [&](int& line) { line = msr_line_of(t, line); };
  f.path = msr_path;
  for (auto& [key, line] : f.lines.entries()) to_msr(line);
  if (translation) *translation = t;
  return f;
}

int run_setup(const std::string& msr_path, const RunOptions& options) {
  const Setup setup = read_setup(msr_path);
  TranslateOptions to;
  to.data_dirs = options.data_dirs;
  to.profile_errors = options.profile_errors;
  const Translation t = translate(setup, to);
  const std::string stem = fs::path(msr_path).stem().string();
  const std::string dir = options.out_dir.empty() ? stem : options.out_dir;

  // The input is never changed: the output folder must not be its own.
  const std::string back = dir + "/" + fs::path(msr_path).filename().string();
  if (fs::weakly_canonical(back) == fs::weakly_canonical(msr_path))
    throw MsrError(msr_path, 0, "--out " + dir + " is the set-up's own folder; its copy with the results would replace it");

  TempFolder tmp;
  const std::string toml = (tmp.path / (stem + ".toml")).string();
  {
    std::ofstream out(toml);
    out << t.toml;
    if (!out) throw std::runtime_error("cannot write " + toml);
  }
  analysis::fit::RunOptions ro;
  ro.out_dir = dir;
  ro.console = options.console;
  ro.cancelled = options.cancelled;
  int code = 0;
  try {
    code = analysis::fit::run_fit_file(toml, ro);
  } catch (const analysis::fit::FitFileError& e) {
    throw MsrError(map_message(t, toml, msr_path, e.what()));
  }

  // The fit's own files are written; the translation and the set-up with
  // its results join them.
  const std::string kept = dir + "/" + stem + ".toml";
  analysis::fit::write_file(kept, t.toml);
  std::ifstream in(dir + "/fit.json");
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(in);
  j["fit_file"] = kept;
  j["msr_file"] = msr_path;
  analysis::fit::write_file(dir + "/fit.json", j.dump(2) + "\n");
  std::map<std::string, Fitted> fitted;
  for (auto& [name, p] : j["parameters"].items()) {
    Fitted f;
    f.value = p["value"].is_number() ? p["value"].get<double>() : NAN;
    f.error = p["error"].is_number() ? p["error"].get<double>() : NAN;
    f.fixed = p["fixed"].get<bool>();
    if (p.contains("lower_error")) f.lower_error = p["lower_error"].is_number() ? p["lower_error"].get<double>() : NAN;
    if (p.contains("upper_error")) f.upper_error = p["upper_error"].is_number() ? p["upper_error"].get<double>() : NAN;
    fitted[name] = f;
  }
  Statistic st;
  st.likelihood = j["statistic"] == "likelihood";
  st.chi2 = j["chi2"].get<double>();
  st.ndf = j["ndf"].get<int>();
  st.date = now();
  analysis::fit::write_file(back, write_back(setup, t, fitted, st));
  std::fprintf(options.console, "written: %s (the set-up with its results), %s (its translation)\n", back.c_str(),
               kept.c_str());
  return code;
}

}  // namespace analysis::msr
