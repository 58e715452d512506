// The calculator's output file: written through one fixed buffer, and
// replacing an earlier file of the same name only once it is complete.
//
// A regular file (or a new name) is written under a temporary name in the
// same folder, synced and renamed over the name (support::AtomicFile): a
// write that fails, or a run that is killed, leaves the earlier file exactly
// as it was. A name that exists and is not a regular file (a device such as
// /dev/null, a pipe) is written in place (AtomicFile does so): there is no
// file to keep, and a rename would replace the device itself.
#ifndef DIPOLE_OUTFILE_H
#define DIPOLE_OUTFILE_H

#include <cstddef>
#include <cstdio>

#include "support/atomic_file.h"

namespace dipole {

class OutFile {
 public:
  // False, with error() set, when the file cannot be created.
  bool open(const char* name);
  // Appends bytes; a failure is kept and shows in error().
  void put(const char* s, std::size_t n);
  // Pushes what is written so far to the system; false once anything failed.
  bool sync();
  // Completes the file; false (the earlier file kept) when any step failed.
  bool commit();
  // Drops the file: the temporary goes, an earlier file stays as it was.
  void abort();
  // The first failure, an errno value; 0 while all is well.
  int error() const;
  bool failed() const { return error() != 0; }

 private:
  void write(const char* s, std::size_t n);
  void flush();

  support::AtomicFile atomic_;
  int err_ = 0;  // a failure of a flush, or no name
  std::size_t used_ = 0;
  char buf_[1 << 18] = {};
};

}  // namespace dipole

#endif
