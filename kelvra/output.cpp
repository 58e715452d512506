#include "kelvra/output.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kelvra/cli.h"
#include "support/atomic_file.h"

namespace kelvra {

std::string write_output(const std::string& who, const std::string& dir, const std::string& name,
                         const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) failure(who, "cannot make the folder " + dir + ": " + ec.message());
  const std::string path = (std::filesystem::path(dir) / name).string();
  support::AtomicFile out;
  if (!out.open(path.c_str())) failure(who, "cannot write " + path + ": " + std::strerror(out.error()));
  out.write(content.data(), content.size());
  if (!out.commit()) failure(who, "cannot write " + path + ": " + std::strerror(out.error()));
  return path;
}

std::string emit(const std::string& who, const std::string& dir, const std::string& name, const std::string& content,
                 const std::string& what) {
  if (dir.empty()) {
    // A failed large fwrite empties the buffer, so fflush alone can report success.
    const bool written = std::fwrite(content.data(), 1, content.size(), stdout) == content.size();
    if (!written || std::fflush(stdout) != 0 || std::ferror(stdout)) failure(who, "cannot write to standard output");
    return "";
  }
  const std::string path = write_output(who, dir, name, content);
  std::printf("wrote %s (%s)\n", path.c_str(), what.c_str());
  return path;
}

void check_figure_name(const std::string& who, const std::string& option, const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext != ".png" && ext != ".svg" && ext != ".pdf") usage_error(who, option + " " + path + ": name it .png, .svg or .pdf");
}

int parse_view_pack(const std::string& who, const std::string& text) {
  return int(parse_count(who, "--view-pack", text, 1, 1000000));
}

}  // namespace kelvra
