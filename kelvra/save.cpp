#include "kelvra/save.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "kelvra/cli.h"
#include "support/atomic_file.h"
#include "support/columns.h"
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

// "NAME.tmp-PID" (a file's temporary), or with `base` given "BASEPID" and
// "BASEPID-old" (a staging folder): what an interrupted save leaves.
bool is_temporary(const std::string& name, const std::string& base, long* pid) {
  const std::string mark = base.empty() ? ".tmp-" : base;
  const auto at = name.rfind(mark);
  if (at == std::string::npos || at + mark.size() >= name.size()) return false;
  std::string digits = name.substr(at + mark.size());
  if (!base.empty() && digits.size() > 4 && digits.compare(digits.size() - 4, 4, "-old") == 0)
    digits.resize(digits.size() - 4);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
      digits.size() > 9)
    return false;
  *pid = std::stol(digits);
  return true;
}

// True for a file kelvra saved: "*.txt" whose first line is an array's
// header, "# NAMES [extents]" with the extents digits and commas, or whose
// column header (support/columns.h) says kelvra run wrote it.
bool is_result_file(const fs::directory_entry& e) {
  std::error_code ec;
  const std::string name = e.path().filename().string();
  if (!e.is_regular_file(ec) || name.size() < 5 || name.compare(name.size() - 4, 4, ".txt") != 0) return false;
  std::ifstream in(e.path(), std::ios::binary);
  char head[4096];
  in.read(head, sizeof head);
  const std::string_view start(head, std::size_t(in.gcount()));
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

// Checks the output folder can be replaced as a whole; throws when not.
void check_replaceable(const std::string& who, const std::string& out_dir, const fs::path& target,
                       const std::vector<Pending>& files) {
  std::error_code ec;
  for (const Pending& f : files)
    if (fs::is_directory(target / f.name, ec))
      failure(who, "cannot write " + out_dir + "/" + f.name + ": a folder is in the way; no result file written");
  const fs::path here = fs::weakly_canonical(fs::current_path(ec), ec);
  const fs::path there = fs::weakly_canonical(target, ec);
  const auto mismatch = std::mismatch(there.begin(), there.end(), here.begin(), here.end());
  if (mismatch.first == there.end())
    failure(who, "cannot save into " + out_dir + ": it holds the current folder; give a folder of its own");
  // The files an earlier set listed (support/output_set.h) are its own.
  std::set<std::string> listed{support::kSetList};
  std::ifstream list(target / support::kSetList);
  for (std::string name; std::getline(list, name);) listed.insert(name);
  for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    long pid;
    const std::string name = it->path().filename().string();
    if (listed.count(name) || is_result_file(*it) || is_temporary(name, "", &pid)) continue;
    failure(who, "cannot save into " + out_dir + ": it holds " + in_quotes(name) +
                     ", which kelvra did not save; give a new or empty folder (nothing saved)");
  }
  if (ec) failure(who, "cannot read the output folder " + out_dir + ": " + ec.message());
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
  std::error_code ec;
  fs::path target = fs::absolute(out_dir, ec).lexically_normal();
  if (target.has_parent_path() && target.filename().empty()) target = target.parent_path();
  const bool exists = fs::exists(target, ec);
  if (exists && !fs::is_directory(target, ec))
    failure(who, "cannot create the output folder " + out_dir + ": a file of that name is in the way");
  if (exists) check_replaceable(who, out_dir, target, files);
  // The set is staged, swapped in whole and locked by the one owner of
  // output sets (support/output_set.h), as every other command's results.
  try {
    support::OutputSet set(out_dir, [](const fs::path& p) {
      std::error_code rec;
      long pid;
      return is_result_file(fs::directory_entry(p, rec)) || is_temporary(p.filename().string(), "", &pid);
    });
    for (const Pending& f : files) {
      support::AtomicFile out;
      if (out.open(set.path(f.name).c_str())) {
        out.write(f.content.data(), f.content.size());
        if (out.commit()) continue;
      }
      failure(who, "cannot write " + out_dir + "/" + f.name + ": " + std::strerror(out.error()) +
                       "; no result file written");
    }
    set.commit();
  } catch (const support::OutputSetError& e) {
    failure(who, one_line(e.what()) + "; no result file written");
  }

  std::vector<std::string> lines;
  for (const Pending& f : files) lines.push_back(f.what);
  return lines;
}

}  // namespace kelvra
