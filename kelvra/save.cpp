#include "kelvra/save.h"

#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "kelvra/cli.h"
#include "support/atomic_file.h"
#include "support/columns.h"
#include "support/input_file.h"
#include "support/output_set.h"

namespace fs = std::filesystem;

namespace kelvra {

namespace {

std::string shape_of(const std::vector<int>& extents) {
  std::string s = "[";
  for (std::size_t i = 0; i < extents.size(); ++i) s += (i ? "," : "") + std::to_string(extents[i]);
  return s + "]";
}

void append_real(std::string* out, float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", double(v));
  *out += buf;
}

// A result name as a file name: letters, digits, "._-" kept, anything else "_".
std::string file_stem(const std::string& name) {
  std::string s;
  for (char c : name) s += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c : '_';
  if (s.empty() || s[0] == '.') s = "_" + s;
  return s;
}

struct Pending {
  std::string name;  // file name inside the output folder
  std::string content;
  std::string what;  // the line printed once the set is saved
};

std::vector<Pending> pending_files(const std::string& out_dir, const std::vector<Result>& results) {
  std::vector<Pending> files;
  std::set<std::string> taken;
  auto file_for = [&](const std::string& stem) {
    std::string candidate = stem + ".txt";
    for (int k = 2; taken.count(candidate); ++k) candidate = stem + "-" + std::to_string(k) + ".txt";
    taken.insert(candidate);
    return candidate;
  };
  for (const Result& r : results) {
    const std::string f = file_for(file_stem(r.name));
    files.push_back({f, format_result(r), "saved " + r.name + " " + shape_of(r.extents) + " to " + out_dir + "/" + f});
  }
  // 1-D arrays of one length side by side, in the order handed back.
  std::map<int, std::vector<const Result*>> by_length;
  for (const Result& r : results)
    if (r.extents.size() == 1 && r.extents[0] > 0 && r.values.size() >= std::size_t(r.extents[0]))
      by_length[r.extents[0]].push_back(&r);
  for (const auto& [length, group] : by_length) {
    if (group.size() < 2) continue;
    std::string names;
    for (const Result* r : group) names += (names.empty() ? "" : " ") + r->name;
    support::ColumnHeader header;
    header.metadata = {{"written by", "kelvra run"}, {"rows", std::to_string(length)}};
    for (const Result* r : group) header.columns.push_back(r->name);
    std::string content = support::format_column_header(header);
    for (int i = 0; i < length; ++i) {
      for (std::size_t k = 0; k < group.size(); ++k) {
        if (k) content += ' ';
        append_real(&content, group[k]->values[std::size_t(i)]);
      }
      content += '\n';
    }
    const std::string f = file_for("columns-" + std::to_string(length));
    files.push_back({f, content, "saved " + names + " as columns [" + std::to_string(length) + "] to " + out_dir + "/" + f});
  }
  return files;
}

// True for a file an earlier `kelvra run` saved: "*.txt" whose column header
// (support/columns.h) says kelvra run wrote it, or whose first line is an
// array's header in the earlier form, "# NAME [extents]". Only words a
// refusal: a folder is replaced only when its set listed every file.
bool is_result_file(const fs::path& p) {
  const std::string name = p.filename().string();
  if (name.size() < 5 || name.compare(name.size() - 4, 4, ".txt") != 0) return false;
  std::string head;
  if (!support::read_input_head(p.string(), 4096, &head).empty()) return false;
  const std::string_view start(head);
  support::ColumnHeader header;
  if (support::parse_column_header(start, &header)) {
    const std::string* by = header.find("written by");
    if (by && *by == "kelvra run") return true;
  }
  const std::string line(start.substr(0, start.find('\n')));
  if (line.size() == start.size()) return false;  // no complete first line
  const auto open = line.rfind(" [");
  if (line.rfind("# ", 0) != 0 || open == std::string::npos || open < 2 || line.back() != ']') return false;
  const std::string extents = line.substr(open + 2, line.size() - open - 3);
  return !extents.empty() && std::all_of(extents.begin(), extents.end(), [](char c) {
    return c == ',' || std::isdigit(static_cast<unsigned char>(c));
  });
}

}  // namespace

std::string format_result(const Result& r) {
  // A column file (support/columns.h): a 1-D array is one column named by
  // the array; more dimensions have n1 columns, NAME_1 … NAME_n1.
  constexpr int kMostNamedColumns = 1000;
  support::ColumnHeader header;
  header.metadata = {{"written by", "kelvra run"}, {"array", r.name + " " + shape_of(r.extents)}};
  if (r.extents.size() >= 2 && r.extents[0] > 1 && r.extents[0] <= kMostNamedColumns)
    for (int i = 1; i <= r.extents[0]; ++i) header.columns.push_back(r.name + "_" + std::to_string(i));
  else
    header.columns.push_back(r.name);
  std::string out = support::format_column_header(header);
  std::size_t total = r.extents.empty() ? 0 : 1;
  for (int e : r.extents) total *= static_cast<std::size_t>(std::max(e, 0));
  total = std::min(total, r.values.size());
  if (total == 0) return out;
  const std::size_t n1 = r.extents.size() == 1 ? 1 : static_cast<std::size_t>(r.extents[0]);
  const std::size_t n2 = r.extents.size() >= 3 ? static_cast<std::size_t>(r.extents[1]) : 0;
  for (std::size_t line = 0; line * n1 < total; ++line) {
    if (n2 && line && line % n2 == 0) out += '\n';
    for (std::size_t i = 0; i < n1 && line * n1 + i < total; ++i) {
      if (i) out += ' ';
      append_real(&out, r.values[line * n1 + i]);
    }
    out += '\n';
  }
  return out;
}

std::vector<std::string> save_results(const std::string& who, const std::string& out_dir,
                                      const std::vector<Result>& results) {
  const std::vector<Pending> files = pending_files(out_dir, results);
  try {
    // One set (support/output_set.h): checked, staged beside the folder,
    // listed, synced and swapped in whole.
    support::OutputSet set(out_dir, is_result_file);
    for (const Pending& f : files) {
      support::AtomicFile out;
      if (out.open(set.path(f.name).c_str())) {
        out.write(f.content.data(), f.content.size());
        if (out.commit()) continue;
      }
      failure(who, "cannot write " + out_dir + "/" + f.name + ": " + std::strerror(out.error()) + "; no result file written");
    }
    set.commit();
  } catch (const support::OutputSetError& e) {
    failure(who, e.what());
  }
  std::vector<std::string> lines;
  for (const Pending& f : files) lines.push_back(f.what);
  return lines;
}

}  // namespace kelvra
