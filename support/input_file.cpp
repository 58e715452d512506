#include "support/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace support {

namespace {

// An open descriptor closed on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

// Opens `path` for reading without blocking (a FIFO with no writer would
// otherwise hold open() forever) and checks that it is a regular file.
std::string open_regular(const std::string& path, Fd* f, std::uint64_t* size) {
  if (path.empty()) return "is an empty file name";
  f->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (f->fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return kind_of(st.st_mode);
  // Reads of a regular file do not block; clear the flag all the same so a
  // read is never cut short by it.
  const int flags = ::fcntl(f->fd, F_GETFL);
  if (flags >= 0) ::fcntl(f->fd, F_SETFL, flags & ~O_NONBLOCK);
  if (size) *size = std::uint64_t(st.st_size);
  return "";
}

// Up to `n` bytes into *bytes; "" or the reason.
std::string read_up_to(int fd, std::size_t n, std::string* bytes) {
  bytes->assign(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, bytes->data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      bytes->clear();
      return std::string("cannot be read: ") + std::strerror(errno);
    }
    if (r == 0) break;
    got += std::size_t(r);
  }
  bytes->resize(got);
  return "";
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t(1) << 30) && bytes % (std::uint64_t(1) << 30) == 0)
    return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (std::uint64_t(1) << 20) && bytes % (std::uint64_t(1) << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string check_input_file(const std::string& path, std::uint64_t* size) {
  Fd f;
  return open_regular(path, &f, size);
}

std::string read_input_file(const std::string& path, std::uint64_t limit, std::string* bytes) {
  bytes->clear();
  Fd f;
  std::uint64_t size = 0;
  if (std::string why = open_regular(path, &f, &size); !why.empty()) return why;
  if (size > limit) return "is larger than " + size_text(limit);
  // One byte past the size seen tells a file that grew since the fstat:
  // refused, as its size is no longer known.
  if (std::string why = read_up_to(f.fd, std::size_t(size) + 1, bytes); !why.empty()) return why;
  if (bytes->size() > size) {
    bytes->clear();
    return "grew while it was read";
  }
  return "";
}

std::string read_input_head(const std::string& path, std::size_t n, std::string* bytes) {
  bytes->clear();
  Fd f;
  if (std::string why = open_regular(path, &f, nullptr); !why.empty()) return why;
  return read_up_to(f.fd, n, bytes);
}

}  // namespace support
