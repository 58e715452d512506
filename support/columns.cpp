#include "support/columns.h"

#include <fstream>

namespace support {

const std::string* ColumnHeader::find(std::string_view key) const {
  for (const auto& [k, v] : metadata)
    if (k == key) return &v;
  return nullptr;
}

namespace {
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}
}  // namespace

std::string format_column_header(const ColumnHeader& header) {
  std::string out;
  for (const auto& [key, value] : header.metadata) out += "# " + one_line(key) + ": " + one_line(value) + "\n";
  out += "#";
  for (const std::string& name : header.columns) out += " " + name;
  out += "\n";
  return out;
}

bool parse_column_header(std::string_view text, ColumnHeader* out) {
  std::vector<std::string_view> lines;
  while (!text.empty() && text.front() == '#') {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line.substr(1));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.empty()) return false;
  ColumnHeader h;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty() || line.front() != ' ') return false;
    line.remove_prefix(1);
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) return false;
    h.metadata.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  h.columns = words(lines.back());
  *out = std::move(h);
  return true;
}

std::string written_by(std::string_view head) {
  const std::size_t end = head.find('\n');
  if (end == std::string_view::npos) return "";  // the whole first line is needed
  std::string_view line = head.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  constexpr std::string_view kKey = "# written by: ", kOld = "# kelvra ";
  if (line.substr(0, kKey.size()) == kKey) return std::string(line.substr(kKey.size()));
  // The old bare marker is exactly "# kelvra WORD", one word, no colon.
  if (line.substr(0, kOld.size()) == kOld && line.find_first_of(": ", kOld.size()) == std::string_view::npos)
    return std::string(line.substr(2));
  return "";
}

std::string written_by_file(const std::string& path) {
  // The first line is short ("# written by: kelvra asymmetry"); a longer
  // one names no writer of ours.
  std::ifstream in(path, std::ios::binary);
  std::string head(128, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  head.resize(std::size_t(in.gcount()));
  return written_by(head);
}

}  // namespace support
