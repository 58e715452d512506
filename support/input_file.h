// Reading a file a user names (a fit file, a grouping file, a column file,
// an msr set-up, a run file's first bytes) with its size known before a byte
// is read. Only a regular file is read: a FIFO would block in open() and a
// device such as /dev/zero never ends, so both are refused by what they are.
// The file is opened without blocking and checked on the open descriptor
// (fstat), so a name swapped between the check and the read cannot slip past.
//
// Each function answers "" when it read the file, else the reason, worded
// to follow the file's name ("is a FIFO, not a regular file"): the caller
// throws its own error with "PATH: " + reason, so every refusal names the file.
#ifndef SUPPORT_INPUT_FILE_H
#define SUPPORT_INPUT_FILE_H

#include <cstdint>
#include <string>

namespace support {

// A size as refusals show it: "4 MiB", "300 bytes".
std::string size_text(std::uint64_t bytes);

// Whether `path` names a regular file that can be opened for reading; its
// size in *size. Reads nothing.
std::string check_input_file(const std::string& path, std::uint64_t* size = nullptr);

// The whole of the regular file `path` into *bytes when it holds at most
// `limit` bytes; a larger file is refused before it is read ("is larger than
// 4 MiB"), and so is a file that grows while it is read.
std::string read_input_file(const std::string& path, std::uint64_t limit, std::string* bytes);

// The first `n` bytes of the regular file `path` (fewer when it is shorter).
std::string read_input_head(const std::string& path, std::size_t n, std::string* bytes);

}  // namespace support

#endif
