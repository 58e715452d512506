// Running the built `kelvra` as a user runs it, for the host program's tests:
// a child process with its exit status, standard output and standard error.
#ifndef KELVRA_TESTS_RUN_KELVRA_H
#define KELVRA_TESTS_RUN_KELVRA_H

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kelvra_test {

const std::string kExe = KELVRA_EXE;
const std::string kProbe = KELVRA_TESTMODULE_DIR "/kelvra_probe.so";
const std::string kTestModules = KELVRA_TESTMODULE_DIR;

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
  int err_lines() const { return int(std::count(err.begin(), err.end(), '\n')); }
};

// How the child is constrained: a file-size limit (bytes, 0 for none), and
// whether passing it ends the child by SIGXFSZ (the default) or makes the
// write fail with EFBIG.
// An address-space limit (bytes, 0 for none) and a guard that kills the
// child after `kill_after_s` seconds (0 for none; a generous bound against a
// hang, never a measure of speed: a killed child has status 128 + SIGALRM).
struct Limits {
  long file_size = 0;
  bool ignore_xfsz = false;
  long address_space = 0;
  unsigned kill_after_s = 0;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs kelvra with `args` in the current directory. The environment is this
// process's without KELVRA_MODULE_DIR, plus `env`.
inline Outcome kelvra(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      Limits limits = {}) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KELVRA_MODULE_DIR=", 18) != 0) envs.push_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> envp, argv;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {kExe};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string out_file = ".kelvra-stdout", err_file = ".kelvra-stderr";
  Outcome o;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (limits.file_size > 0) {
      const rlimit lim{rlim_t(limits.file_size), rlim_t(limits.file_size)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (limits.address_space > 0) {
      const rlimit lim{rlim_t(limits.address_space), rlim_t(limits.address_space)};
      ::setrlimit(RLIMIT_AS, &lim);
    }
    ::signal(SIGXFSZ, limits.ignore_xfsz ? SIG_IGN : SIG_DFL);
    if (limits.kill_after_s > 0) ::alarm(limits.kill_after_s);  // kept across execve
    ::execve(kExe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid > 0) {
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  o.out = slurp(out_file);
  o.err = slurp(err_file);
  std::filesystem::remove(out_file);
  std::filesystem::remove(err_file);
  return o;
}

// A column file's rows: the text after its '#' header lines.
inline std::string rows_of(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == '#') {
    const std::size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return text.substr(at);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Everything below `dir` (hidden entries too), for checking what a run left.
inline std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelvra_test

#endif
