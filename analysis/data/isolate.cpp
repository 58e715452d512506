// Reading through a library that damaged files can crash or hang (HDF4 under
// the NeXus v1 files, HDF5 under the v2 ones): the read runs in another process whose Run comes back
// through a pipe, so a crash, an abort or an endless loop in the library
// ends that process, not the program, and becomes one DataError.
//
// The NeXus files are read by programs of their own (hdf4_reader/ for v1,
// nexus2_reader/ for v2), started with posix_spawn: each links only its
// library, and starting it costs the
// same from a small program and from a large Python process, where a fork
// first copies the page tables of the whole process (some 5 ms for 40 MB).
// read_in_child forks instead, to run any function of this process in the
// child (the tests and benchmarks use it).
//
// Either child writes its answer to the pipe and leaves with _exit: no
// atexit handlers, no flushing of the parent's stdio buffers. Its standard
// error goes nowhere (the library's own complaints and the C library's
// "double free" reports would otherwise reach the user's terminal next to
// our one line), and the fault signals are reset to their default action,
// so a fault ends the child with that signal whatever handler the parent
// has installed (or ignores, as Python ignores SIGPIPE).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/data/readers.h"

#ifndef TOOLKIT_HDF4_READER
#define TOOLKIT_HDF4_READER "kelvra-hdf4-read"
#endif
#ifndef TOOLKIT_NEXUS2_READER
#define TOOLKIT_NEXUS2_READER "kelvra-nexus2-read"
#endif

extern char** environ;

// Present only in sanitizer builds: the hook a fuzzing engine sets to save
// the input when the sanitizer finds a fault. A fault of the library in the
// child is a refusal of that file, so the child clears it.
extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

namespace analysis {

namespace {

// A run's counts are bounded at 2^25 values (fields.h), at most 10 bytes each
// as varints: 512 MiB is beyond any answer of a file the readers accept.
constexpr std::size_t kLargestAnswer = std::size_t(512) << 20;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(std::size_t(n));
  }
}

[[noreturn]] void child(int fd, const std::function<Run()>& read) {
  for (int sig : kFaultSignals) ::signal(sig, SIG_DFL);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, 2);
  // Descriptors inherited from the parent (another thread's reading pipe
  // among them, whose reader would otherwise wait for this child too) are
  // not the child's business.
  if (fd > 3) ::close_range(3, unsigned(fd) - 1, 0);
  ::close_range(unsigned(fd) + 1, ~0u, 0);
  std::string answer;
  try {
    answer = "R" + encode_run(read());
  } catch (const DataError& e) {
    answer = std::string("E") + e.what();
  } catch (const std::exception& e) {
    answer = std::string("F") + e.what();
  } catch (...) {
    answer = "F";
  }
  write_all(fd, answer);
  ::_exit(0);
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}


// The answer of the reading process `pid` from `fd` (closed here) within
// `seconds`, the process reaped; a fault, a silence or a refusal as its one
// DataError.
Run collect(pid_t pid, int fd, const std::string& path, const std::string& library, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string answer;
  bool timed_out = false, too_long = false;
  char buf[1 << 16];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(std::min<std::int64_t>(left.count() + 1, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;  // the deadline is checked above
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child has closed its end: done or dead
    if (answer.size() + std::size_t(n) > kLargestAnswer) {
      too_long = true;
      break;
    }
    answer.append(buf, std::size_t(n));
  }
  ::close(fd);
  if (timed_out || too_long) ::kill(pid, SIGKILL);
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  const std::string failed = "cannot be read (the " + library + " library ";
  if (timed_out) data_error(path, failed + "gave no answer in " + seconds_text(seconds) + " s)");
  if (too_long) data_error(path, failed + "gave an answer larger than 512 MiB)");
  if (waited == pid && WIFSIGNALED(status))
    data_error(path, failed + "failed: signal " + std::to_string(WTERMSIG(status)) + ")");
  if (answer.empty() || (waited == pid && WIFEXITED(status) && WEXITSTATUS(status) != 0))
    data_error(path, failed + "failed: exit status " + std::to_string(waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
  if (answer[0] == 'E') throw DataError(answer.substr(1));
  if (answer[0] == 'F') data_error(path, failed + "failed: " + (answer.size() > 1 ? answer.substr(1) : "unknown error") + ")");
  if (answer[0] != 'R') data_error(path, "cannot be read (the reading process sent a garbled answer)");
  return decode_run(std::string_view(answer).substr(1), path);
}

}  // namespace

Run read_in_child(const std::string& path, const std::string& library, const std::function<Run()>& read,
                  double seconds) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) data_error(path, std::string("cannot be read (no pipe: ") + std::strerror(errno) + ")");
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(fds[0]), ::close(fds[1]);
    data_error(path, std::string("cannot be read (no reading process: ") + std::strerror(err) + ")");
  }
  if (pid == 0) {
    ::close(fds[0]);
    child(fds[1], read);
  }
  ::close(fds[1]);
  return collect(pid, fds[0], path, library, seconds);
}

ReadingProcess start_reading_program(const std::string& path, const std::vector<std::string>& args, bool serving) {
  if (args.empty()) data_error(path, "cannot be read (no reading program given)");
  int fds[2];
  const int made = serving ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : ::pipe2(fds, O_CLOEXEC);
  if (made != 0) data_error(path, std::string("cannot be read (no pipe: ") + std::strerror(errno) + ")");
  // The reading end is fds[0]; the program's end fds[1].
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attributes);
  // Standard input from the socket (a serving program) or /dev/null, the
  // answers to the pipe or socket, standard error to /dev/null, and none of
  // the parent's other descriptors (another thread's reading pipe among
  // them, whose reader would otherwise wait for this child too).
  if (serving)
    posix_spawn_file_actions_adddup2(&files, fds[1], 0);
  else
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, fds[1], 1);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : kFaultSignals) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ReadingProcess r;
  const int err = ::posix_spawn(&r.pid, args[0].c_str(), &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    data_error(path, "cannot be read (the reading program " + args[0] + " did not start: " + std::strerror(err) + ")");
  }
  r.fd = fds[0];
  return r;
}

Run read_with_program(const std::string& path, const std::string& library, const std::vector<std::string>& args,
                      double seconds) {
  const ReadingProcess r = start_reading_program(path, args, false);
  return collect(r.pid, r.fd, path, library, seconds);
}

std::string hdf4_reader_program() {
  const char* env = std::getenv("KELVRA_HDF4_READER");
  return env && *env ? env : TOOLKIT_HDF4_READER;
}

std::string nexus2_reader_program() {
  const char* env = std::getenv("KELVRA_NEXUS2_READER");
  return env && *env ? env : TOOLKIT_NEXUS2_READER;
}

}  // namespace analysis
