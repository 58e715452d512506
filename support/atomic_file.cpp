#include "support/atomic_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {

bool AtomicFile::open(const char* name) {
  abort();
  failed_ = false;
  err_ = 0;
  const int n = std::snprintf(name_, sizeof name_, "%s", name);
  if (n < 0 || std::size_t(n) >= sizeof name_) {
    err_ = ENAMETOOLONG;
    name_[0] = '\0';
    return false;
  }
  struct stat st;
  in_place_ = ::stat(name_, &st) == 0 && !S_ISREG(st.st_mode);
  if (in_place_) {
    errno = 0;
    f_ = std::fopen(name_, "w");
    if (!f_) err_ = errno ? errno : EIO;
    return f_ != nullptr;
  }
  std::snprintf(tmp_, sizeof tmp_, "%s.tmp-%ld", name_, long(::getpid()));
  errno = 0;
  f_ = std::fopen(tmp_, "w");
  if (!f_) {
    err_ = errno ? errno : EIO;
    tmp_[0] = '\0';
    return false;
  }
  return true;
}

void AtomicFile::write(const char* data, std::size_t n) {
  if (!f_ || failed_) return;
  errno = 0;
  if (std::fwrite(data, 1, n, f_) != n) {
    failed_ = true;
    err_ = errno ? errno : EIO;
  }
}

bool AtomicFile::commit() {
  if (!f_) return false;
  errno = 0;
  if (!failed_ && std::fflush(f_) != 0) {
    failed_ = true;
    err_ = errno ? errno : EIO;
  }
  if (!failed_ && std::ferror(f_)) {
    failed_ = true;
    err_ = EIO;
  }
  if (!failed_ && !in_place_ && ::fsync(::fileno(f_)) != 0) {
    failed_ = true;
    err_ = errno;
  }
  const int rc = std::fclose(f_);
  f_ = nullptr;
  if (!failed_ && rc != 0) {
    failed_ = true;
    err_ = errno ? errno : EIO;
  }
  if (in_place_) return !failed_;
  if (!failed_ && std::rename(tmp_, name_) != 0) {
    failed_ = true;
    err_ = errno;
  }
  if (failed_) {
    std::remove(tmp_);
    tmp_[0] = '\0';
    return false;
  }
  tmp_[0] = '\0';
  return true;
}

void AtomicFile::abort() {
  if (f_) {
    std::fclose(f_);
    f_ = nullptr;
  }
  if (tmp_[0]) std::remove(tmp_);
  tmp_[0] = '\0';
}

}  // namespace support
