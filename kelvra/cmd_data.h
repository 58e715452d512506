// The kelvra subcommands over measured runs: info, histograms, asymmetry.
// Each takes the subcommand's words (argv[0] is the subcommand itself) and
// returns the exit status: 0 done, 1 the data could not be read or reduced,
// 2 a wrong command line. Errors are one line on standard error, and nothing
// is written unless the whole run succeeded.
#ifndef KELVRA_CMD_DATA_H
#define KELVRA_CMD_DATA_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/data/run.h"
#include "support/atomic_file.h"

int cmd_info(int argc, char** argv);
int cmd_histograms(int argc, char** argv);
int cmd_asymmetry(int argc, char** argv);

namespace kelvra::datacli {

// A wrong command line: exit 2.
struct Usage {
  std::string line;
};

// Runs a subcommand's body and turns its failures into one line and a status.
template <class Body>
int guarded(const std::string& who, Body body) {
  try {
    return body();
  } catch (const Usage& u) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", who.c_str(), u.line.c_str());
    return 2;
  } catch (const analysis::DataError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
    return 1;
  }
}

// The words after the subcommand, taken option by option ("--out DIR" or "--out=DIR").
class Args {
 public:
  Args(int argc, char** argv) : words_(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0)) {}
  bool done() const { return i_ >= words_.size(); }
  const std::string& peek() const { return words_[i_]; }
  bool help() const {
    for (const std::string& w : words_)
      if (w == "--help" || w == "-h") return true;
    return false;
  }
  bool take(const std::string& name, std::string* value) {
    const std::string& w = words_[i_];
    if (w == name) {
      if (i_ + 1 >= words_.size()) throw Usage{"option " + name + " needs a value"};
      *value = words_[i_ + 1];
      i_ += 2;
      return true;
    }
    if (w.size() > name.size() && w.compare(0, name.size(), name) == 0 && w[name.size()] == '=') {
      *value = w.substr(name.size() + 1);
      ++i_;
      return true;
    }
    return false;
  }
  bool flag(const std::string& name) {
    if (words_[i_] != name) return false;
    ++i_;
    return true;
  }
  // The word as the one FILE of the command line; an unknown option or a
  // second FILE is a wrong command line.
  void file(const std::string& who, std::string* file) {
    const std::string& w = words_[i_];
    if (!w.empty() && w[0] == '-' && w != "-") throw Usage{"unknown option \"" + w + "\" (see " + who + " --help)"};
    if (!file->empty()) throw Usage{"one FILE only (\"" + *file + "\" and \"" + w + "\" given)"};
    *file = w;
    ++i_;
  }

 private:
  std::vector<std::string> words_;
  std::size_t i_ = 0;
};

// A subcommand's frame: its words, --help answered with `help`, failures
// turned into one line and a status.
template <class Body>
int run_command(int argc, char** argv, const std::string& who, const char* help, Body body) {
  return guarded(who, [&]() {
    Args args(argc, argv);
    if (args.help()) {
      std::fputs(help, stdout);
      return 0;
    }
    return body(args);
  });
}

// A whole number typed on the command line, within [lo, hi].
inline long whole(const std::string& option, const std::string& text, long lo, long hi) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end || errno == ERANGE || v < lo || v > hi)
    throw Usage{option + " \"" + text + "\" is not a whole number from " + std::to_string(lo) + " to " +
                std::to_string(hi)};
  return v;
}

// A finite real typed on the command line.
inline double real(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end || errno == ERANGE || !(v == v) || v - v != 0)
    throw Usage{option + " \"" + text + "\" is not a finite number"};
  return v;
}

// Writes `content` to `dir`/`name` (the folder made if needed) through a
// temporary that replaces the file only once complete. Throws on failure.
inline std::string write_output(const std::string& dir, const std::string& name, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw analysis::DataError("cannot make the folder " + dir + ": " + ec.message());
  const std::string path = (std::filesystem::path(dir) / name).string();
  support::AtomicFile out;
  if (!out.open(path.c_str())) throw analysis::DataError("cannot write " + path + ": " + std::strerror(out.error()));
  out.write(content.data(), content.size());
  if (!out.commit()) throw analysis::DataError("cannot write " + path + ": " + std::strerror(out.error()));
  return path;
}

// `content` to standard output, or to dir/name when a folder was given.
inline void emit(const std::string& dir, const std::string& name, const std::string& content, const std::string& what) {
  if (dir.empty()) {
    std::fwrite(content.data(), 1, content.size(), stdout);
    if (std::fflush(stdout) != 0) throw analysis::DataError("cannot write to standard output");
    return;
  }
  const std::string path = write_output(dir, name, content);
  std::printf("wrote %s (%s)\n", path.c_str(), what.c_str());
}

}  // namespace kelvra::datacli

#endif
