#include "dipole/outfile.h"

#include <cerrno>
#include <cstring>

namespace dipole {

int OutFile::error() const {
  return err_ ? err_ : atomic_.error();
}

bool OutFile::open(const char* name) {
  used_ = 0;
  err_ = 0;
  if (name[0] == '\0') {  // no name: nothing to create
    err_ = ENOENT;
    return false;
  }
  return atomic_.open(name);  // a device or pipe is written in place there
}

void OutFile::write(const char* s, std::size_t n) {
  atomic_.write(s, n);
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
  std::FILE* f = atomic_.stream();
  errno = 0;
  if (!failed() && f && std::fflush(f) != 0) err_ = errno ? errno : EIO;
  return !failed();
}

bool OutFile::commit() {
  flush();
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
  atomic_.abort();
}

}  // namespace dipole
