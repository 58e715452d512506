#include "analysis/plot/render_all.h"

#include "support/env.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace analysis::plot {

namespace {

struct Child {
  pid_t pid = -1;
  int pipe = -1;  // read end: the failed job's message, if any
};

// In the child: draws jobs first, first + step, ... and leaves. A failure is
// written to the pipe as "INDEX\nMESSAGE" (short: one write, not split).
[[noreturn]] void draw_share(const std::vector<RenderJob>& jobs, std::size_t first, std::size_t step, int out) {
  for (std::size_t k = first; k < jobs.size(); k += step) {
    std::string failure;
    try {
      render(jobs[k].figure, jobs[k].path);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "cannot draw " + jobs[k].path;
    }
    if (!failure.empty()) {
      std::string text = std::to_string(k) + "\n" + failure.substr(0, 2000);
      ssize_t ignored = ::write(out, text.data(), text.size());
      (void)ignored;
      _exit(1);
    }
  }
  _exit(0);
}

}  // namespace

void render_all(const std::vector<RenderJob>& jobs, int workers) {
  if (workers <= 0) workers = int(support::thread_budget());
  const std::size_t n = std::min(jobs.size(), std::size_t(workers));
  if (n <= 1) {
    for (const auto& j : jobs) render(j.figure, j.path);
    return;
  }
  std::vector<Child> children;
  std::string start_failure;
  for (std::size_t w = 0; w < n; ++w) {
    int fd[2];
    if (::pipe(fd) != 0) {
      start_failure = std::string("cannot start drawing the figures: ") + std::strerror(errno);
      break;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fd[0]);
      draw_share(jobs, w, n, fd[1]);
    }
    ::close(fd[1]);
    if (pid < 0) {
      ::close(fd[0]);
      start_failure = std::string("cannot start drawing the figures: ") + std::strerror(errno);
      break;
    }
    children.push_back({pid, fd[0]});
  }
  // Every child started is waited for, also after a failed start, so none is
  // left drawing into a folder that is about to be removed.
  std::size_t failed_job = jobs.size();
  std::string failure;
  for (const Child& c : children) {
    std::string text;
    char buf[512];
    for (;;) {
      const ssize_t got = ::read(c.pipe, buf, sizeof buf);
      if (got > 0) text.append(buf, std::size_t(got));
      else if (got < 0 && errno == EINTR) continue;
      else break;
    }
    ::close(c.pipe);
    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A message is a failure whatever the status says (a SIGCHLD set to be
    // ignored loses the status: waitpid then fails and `status` stays 0).
    if (text.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    std::size_t job = jobs.size();
    std::string message;
    const auto newline = text.find('\n');
    if (newline != std::string::npos) {
      job = std::size_t(std::strtoull(text.c_str(), nullptr, 10));
      message = text.substr(newline + 1);
    } else {
      message = WIFSIGNALED(status) ? "a figure-drawing process was killed by signal " + std::to_string(WTERMSIG(status))
                                    : "a figure-drawing process failed";
    }
    if (failure.empty() || job < failed_job) failed_job = job, failure = message;
  }
  if (!start_failure.empty() && failure.empty()) failure = start_failure;
  if (!failure.empty()) throw PlotError(failure);
}

}  // namespace analysis::plot
