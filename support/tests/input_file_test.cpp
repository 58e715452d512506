// The bounded reader of named input files: a regular file within its limit
// is read whole; anything else is refused by what it is, before a byte is
// read, with a reason that follows the file's name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/tests/fixture.h"
#include "support/input_file.h"

namespace {

TEST(InputFile, ReadsRegularFilesWithinTheLimitAndRefusesTheRest) {
  kelvra::ScratchDir dir;
  std::ofstream("ten.txt", std::ios::binary) << std::string("0123456789");
  std::ofstream("empty.txt");
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  std::filesystem::create_directory("folder");
  std::filesystem::create_symlink("ten.txt", "link.txt");
  struct Case {
    const char* path;
    std::uint64_t limit;
    const char* why;  // "" for read
    const char* bytes;
  } cases[] = {
      {"ten.txt", 10, "", "0123456789"},
      {"link.txt", 10, "", "0123456789"},  // a link to a regular file is that file
      {"empty.txt", 10, "", ""},
      {"ten.txt", 9, "is larger than 9 bytes", ""},
      {"fifo", 10, "is a FIFO (named pipe), not a regular file", ""},
      {"/dev/zero", 10, "is a device, not a regular file", ""},
      {"folder", 10, "is a folder, not a file", ""},
      {"missing.txt", 10, "cannot be read: No such file or directory", ""},
      {"", 10, "is an empty file name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes = "left over";
    EXPECT_EQ(support::read_input_file(c.path, c.limit, &bytes), c.why);
    EXPECT_EQ(bytes, c.bytes);
  }
  std::string head;
  EXPECT_EQ(support::read_input_head("ten.txt", 4, &head), "");
  EXPECT_EQ(head, "0123");
  EXPECT_EQ(support::read_input_head("ten.txt", 64, &head), "");
  EXPECT_EQ(head, "0123456789");
  EXPECT_EQ(support::read_input_head("fifo", 64, &head), "is a FIFO (named pipe), not a regular file");
  std::uint64_t size = 0;
  EXPECT_EQ(support::check_input_file("ten.txt", &size), "");
  EXPECT_EQ(size, 10u);
}

TEST(InputFile, SizesAreShownInTheirLargestWholeUnit) {
  EXPECT_EQ(support::size_text(4u << 20), "4 MiB");
  EXPECT_EQ(support::size_text(std::uint64_t(2) << 30), "2 GiB");
  EXPECT_EQ(support::size_text(3072), "3 KiB");
  EXPECT_EQ(support::size_text(3073), "3073 bytes");
}

}  // namespace
