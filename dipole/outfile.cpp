#include "dipole/outfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace dipole {

int OutFile::error() const {
  if (err_) return err_;
  return direct_ ? 0 : atomic_.error();
}

bool OutFile::open(const char* name) {
  used_ = 0;
  err_ = 0;
  direct_ = nullptr;
  if (name[0] == '\0') {  // no name: nothing to create
    err_ = ENOENT;
    return false;
  }
  struct stat st;
  if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = 0;
    direct_ = std::fopen(name, "w");
    if (!direct_) err_ = errno ? errno : EIO;
    return direct_ != nullptr;
  }
  return atomic_.open(name);
}

void OutFile::write(const char* s, std::size_t n) {
  if (!direct_) {
    atomic_.write(s, n);
  } else if (err_ == 0) {
    errno = 0;
    if (std::fwrite(s, 1, n, direct_) != n) err_ = errno ? errno : EIO;
  }
}

void OutFile::flush() {
  if (used_) write(buf_, used_);
  used_ = 0;
}

void OutFile::put(const char* s, std::size_t n) {
  if (used_ + n > sizeof buf_) flush();
  if (n > sizeof buf_) {
    write(s, n);
    return;
  }
  std::memcpy(buf_ + used_, s, n);
  used_ += n;
}

bool OutFile::sync() {
  flush();
  std::FILE* f = direct_ ? direct_ : atomic_.stream();
  errno = 0;
  if (!failed() && f && std::fflush(f) != 0) err_ = errno ? errno : EIO;
  return !failed();
}

bool OutFile::commit() {
  flush();
  if (direct_) {
    errno = 0;
    if (err_ == 0 && std::fflush(direct_) != 0) err_ = errno ? errno : EIO;
    if (std::fclose(direct_) != 0 && err_ == 0) err_ = errno ? errno : EIO;
    direct_ = nullptr;
    return err_ == 0;
  }
  if (err_ != 0) {
    atomic_.abort();
    return false;
  }
  if (atomic_.commit()) return true;
  if (atomic_.error() == 0) err_ = EIO;
  return false;
}

void OutFile::abort() {
  used_ = 0;
  if (direct_) {
    std::fclose(direct_);
    direct_ = nullptr;
  } else {
    atomic_.abort();
  }
}

}  // namespace dipole
