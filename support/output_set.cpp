#include "support/output_set.h"

#include "support/env.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace support {

namespace {

fs::path normal_target(const std::string& dir) {
  std::error_code ec;
  fs::path target = fs::absolute(dir.empty() ? "." : dir, ec).lexically_normal();
  if (target.has_parent_path() && target.filename().empty()) target = target.parent_path();
  return target;
}

bool all_digits(const std::string& s) {
  return !s.empty() && s.size() <= 9 &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// "NAME.tmp-PID": a single file's temporary (support::AtomicFile).
bool is_file_temporary(const std::string& name) {
  const auto at = name.rfind(".tmp-");
  return at != std::string::npos && all_digits(name.substr(at + 5));
}

// The staging folders of sets for `base`: ".BASE.kelvra-PID" and, left by an
// exchange done in two renames, ".BASE.kelvra-PID-old". Returns the PID.
long staging_pid(const std::string& name, const std::string& mark, bool* old) {
  if (name.rfind(mark, 0) != 0) return -1;
  std::string digits = name.substr(mark.size());
  *old = digits.size() > 4 && digits.compare(digits.size() - 4, 4, "-old") == 0;
  if (*old) digits.resize(digits.size() - 4);
  return all_digits(digits) ? std::stol(digits) : -1;
}

bool process_gone(long pid) { return pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH); }

std::string mark_for(const fs::path& target) { return "." + target.filename().string() + ".kelvra-"; }

std::set<std::string> read_list(const fs::path& folder) {
  std::set<std::string> names;
  std::ifstream in(folder / kSetList);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.insert(line);
  return names;
}

// Every entry under `folder` is on the list (as "sub/name" below the top) or
// a temporary; returns the first that is neither. A folder is replaced only
// when every file in it is one a set wrote and listed: a file that merely
// looks like a command's output (a user's saved copy, a set from before the
// lists) may be the only copy of someone's work.
std::string first_foreign(const fs::path& folder, const std::string& prefix, const std::set<std::string>& listed) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string rel = prefix + name;
    if ((prefix.empty() && name == kSetList) || is_file_temporary(name)) continue;
    if (listed.count(rel)) {
      if (it->is_directory(ec)) {
        const std::string inner = first_foreign(it->path(), rel + "/", listed);
        if (!inner.empty()) return inner;
      }
      continue;
    }
    return rel;
  }
  if (ec) return "(an entry that cannot be read: " + ec.message() + ")";
  return {};
}

void list_entries(const fs::path& folder, const std::string& prefix, std::string& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries) {
    const std::string name = e.path().filename().string();
    if (prefix.empty() && name == kSetList) continue;
    out += prefix + name + "\n";
    if (e.is_directory(ec)) list_entries(e.path(), prefix + name + "/", out);
  }
}

bool sync_path(const fs::path& p, bool directory) {
  const int fd = ::open(p.c_str(), O_RDONLY | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Syncs every file and folder under `folder` (the figures' writers do not).
// A sequence's set holds hundreds of files, each sync a wait for the disk:
// they are made on several threads at once, whose waits the file system
// serves together (one journal commit for many files).
bool sync_tree(const fs::path& folder) {
  std::error_code ec;
  std::vector<std::pair<fs::path, bool>> entries;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.emplace_back(it->path(), it->is_directory(ec));
  if (ec) return false;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    for (std::size_t k = next++; k < entries.size(); k = next++)
      if (!sync_path(entries[k].first, entries[k].second)) ok = false;
  };
  const std::size_t threads = std::min<std::size_t>({entries.size() / 8 + 1, 16, support::thread_budget()});
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads: fewer do the work
    }
  }
  work();
  for (auto& t : pool) t.join();
  return sync_path(folder, true) && ok;
}

// A figure's last bytes: a PNG ends with its IEND chunk, a PDF with %%EOF, an
// SVG with its closing tag. A writer that does not report a failed write
// (a full disk, a file-size limit) leaves a figure without them; such a set
// is not swapped in.
bool figure_complete(const fs::path& p) {
  const std::string ext = p.extension().string();
  const char* marker = ext == ".png" ? "IEND\xae\x42\x60\x82" : ext == ".pdf" ? "%%EOF" : ext == ".svg" ? "</svg>" : nullptr;
  if (!marker) return true;
  std::ifstream in(p, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff tail = std::min<std::streamoff>(size, 64);
  if (tail <= 0) return false;
  std::string end(std::size_t(tail), '\0');
  in.seekg(size - tail);
  in.read(end.data(), tail);
  return in.good() && end.find(marker) != std::string::npos;
}

// The first file under `folder` that is cut, "" when none is.
std::string first_cut(const fs::path& folder) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !figure_complete(it->path())) return it->path().lexically_relative(folder).string();
  return {};
}

// The exclusive lock of the folder a set goes into, held while it lives.
class ParentLock {
 public:
  explicit ParentLock(const fs::path& parent) : fd_(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~ParentLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  ParentLock(const ParentLock&) = delete;
  ParentLock& operator=(const ParentLock&) = delete;
  // Waits up to `seconds` for another writer to finish; false when it did
  // not, or (opened() false) when the folder cannot be opened at all.
  bool opened() const { return fd_ >= 0; }
  bool take(double seconds) {
    if (fd_ < 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  int fd_;
};

// check_replaceable without the lock (commit() holds it already).
void check_unlocked(const std::string& dir, const Recogniser& ours) {
  const fs::path target = normal_target(dir);
  std::error_code ec;
  if (!fs::exists(target, ec)) return;
  if (!fs::is_directory(target, ec))
    throw OutputSetError("cannot write into " + dir + ": a file of that name is in the way (nothing written)");
  const fs::path here = fs::weakly_canonical(fs::current_path(ec), ec);
  const fs::path there = fs::weakly_canonical(target, ec);
  if (std::mismatch(there.begin(), there.end(), here.begin(), here.end()).first == there.end())
    throw OutputSetError("cannot write into " + dir + ": it holds the current folder; give a folder of its own");
  const std::string foreign = first_foreign(target, "", read_list(target));
  if (!foreign.empty()) {
    // The recognisers read a file's first bytes: asked only of regular files
    // and folders (a FIFO would block them, a device never end).
    const fs::file_status kind = fs::status(target / foreign, ec);
    if (ours && (fs::is_regular_file(kind) || fs::is_directory(kind)) && ours(target / foreign))
      throw OutputSetError("cannot write into " + dir + ": it holds \"" + foreign +
                           "\", an output kelvra wrote but not as a listed set (a saved copy?); move it or give a new "
                           "or empty folder (nothing written)");
    throw OutputSetError("cannot write into " + dir + ": it holds \"" + foreign +
                         "\", which kelvra did not write; give a new or empty folder (nothing written)");
  }
  // Replacing the folder removes the earlier set's files, which takes
  // write permission on it and on each folder below: a write-protected
  // folder is refused before anything is made, not swapped aside and left.
  // Told by its mode (no write bit for its owner), as a user protects a
  // folder, and by access() for folders of others: root may write anywhere,
  // yet a folder its owner protected is still not to be replaced.
  auto protected_folder = [](const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) == 0 || ::access(p.c_str(), W_OK | X_OK) != 0;
  };
  std::string locked = protected_folder(target) ? "." : "";
  for (fs::recursive_directory_iterator it(target, ec), end; locked.empty() && !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec) && protected_folder(it->path()))
      locked = it->path().lexically_relative(target).string();
  if (!locked.empty())
    throw OutputSetError("cannot write into " + dir + ": " + (locked == "." ? std::string("it") : "\"" + locked + "\"") +
                         " is write-protected, so the earlier set could not be removed (nothing written)");
}

}  // namespace

// Under the lock, so that another writer's swap (and its removal of the set
// it replaced) is not seen half done.
void check_replaceable(const std::string& dir, const Recogniser& ours) {
  const fs::path parent = normal_target(dir).parent_path();
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) return check_unlocked(dir, ours);
  ParentLock lock(parent);
  if (!lock.opened()) throw OutputSetError("cannot write into " + dir + ": " + std::strerror(errno));
  if (!lock.take(60))
    throw OutputSetError("cannot write into " + dir + ": another kelvra has been writing there for a minute");
  check_unlocked(dir, ours);
}

OutputSet::OutputSet(const std::string& dir, Recogniser ours) : dir_(dir), ours_(std::move(ours)) {
  // A file-size limit should fail the write (EFBIG), not kill the process
  // halfway through a set.
  ::signal(SIGXFSZ, SIG_IGN);
  check_replaceable(dir_, ours_);
  const fs::path target = normal_target(dir_);
  const fs::path parent = target.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec || !fs::is_directory(parent, ec))
    throw OutputSetError("cannot make the folder " + parent.string() + (ec ? ": " + ec.message() : std::string()));
  parent_ = parent.string();

  // Staging folders of killed writers, for any output folder in this one
  // (".BASE.kelvra-PID"): a set for another name may never be written again.
  // One caught between the two renames of the fallback exchange still holds
  // the previous set under "-old" while its output folder is missing: that
  // set is put back, not removed.
  const std::string mark = mark_for(target);
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::size_t at = name.rfind(".kelvra-");
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 2) continue;
    bool old = false;
    const long pid = staging_pid(name, name.substr(0, at + 8), &old);
    if (pid < 0 || !process_gone(pid) || !it->is_directory(ec)) continue;
    const fs::path own = parent / name.substr(1, at - 1);
    std::error_code rec;
    if (old && !fs::exists(own, rec) && ::rename(it->path().c_str(), own.c_str()) == 0) continue;
    fs::remove_all(it->path(), rec);
  }

  staging_ = (parent / (mark + std::to_string(::getpid()))).string();
  fs::remove_all(staging_, ec);
  if (!fs::create_directory(staging_, ec))
    throw OutputSetError("cannot make a folder beside " + dir_ + ": " + (ec ? ec.message() : "it exists"));
}

OutputSet::~OutputSet() {
  if (done_) return;
  std::error_code ec;
  fs::remove_all(staging_, ec);
}

void OutputSet::commit() {
  auto give_up = [&](const std::string& text) {
    std::error_code ec;
    fs::remove_all(staging_, ec);
    done_ = true;
    throw OutputSetError(text);
  };
  const std::string cut = first_cut(staging_);
  if (!cut.empty())
    give_up("cannot write into " + dir_ + ": " + cut + " came out cut (a full disk or a file-size limit?); nothing written");
  std::string list;
  list_entries(staging_, "", list);
  {
    std::FILE* f = std::fopen(path(kSetList).c_str(), "w");
    const bool written = f && std::fwrite(list.data(), 1, list.size(), f) == list.size();
    const bool closed = f && std::fclose(f) == 0;
    if (!written || !closed) give_up("cannot write into " + dir_ + ": " + std::strerror(errno ? errno : EIO) +
                                     " (nothing written)");
  }
  if (!sync_tree(staging_)) give_up("cannot write into " + dir_ + ": the files could not be synced (nothing written)");

  ParentLock lock(parent_);
  if (!lock.opened()) give_up("cannot write into " + dir_ + ": " + std::strerror(errno) + " (nothing written)");
  if (!lock.take(60))
    give_up("cannot write into " + dir_ + ": another kelvra has been writing there for a minute (nothing written)");
  try {
    check_unlocked(dir_, ours_);  // the folder may have changed while the files were made
  } catch (const OutputSetError& e) {
    give_up(e.what());
  }
  const fs::path target = normal_target(dir_);
  std::error_code ec;
  int rc;
  if (fs::exists(target, ec)) {
    rc = ::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // No atomic exchange on this file system: the previous set moves aside
      // first (a kill between the renames is repaired by the next set, above).
      const std::string old = staging_ + "-old";
      rc = ::rename(target.c_str(), old.c_str());
      if (rc == 0) {
        rc = ::rename(staging_.c_str(), target.c_str());
        if (rc == 0) {
          fs::rename(old, staging_, ec);
        } else {
          const int saved = errno;
          ::rename(old.c_str(), target.c_str());
          errno = saved;
        }
      }
    }
  } else {
    rc = ::rename(staging_.c_str(), target.c_str());
  }
  if (rc != 0) give_up("cannot write into " + dir_ + ": " + std::strerror(errno) + " (nothing written)");
  sync_path(parent_, true);
  fs::remove_all(staging_, ec);  // the previous set, after an exchange
  done_ = true;
}

}  // namespace support
