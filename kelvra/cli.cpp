#include "kelvra/cli.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "runtime/loader.h"
#include "host/text.h"
#include "support/output_set.h"

namespace kelvra {

void usage_error(const std::string& who, const std::string& text) { throw CliError(ErrorKind::usage, who + ": " + text); }
void failure(const std::string& who, const std::string& text, ErrorKind kind) {
  throw CliError(kind, who + ": " + text);
}

std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

Args::Args(std::string who, int argc, char** argv) : who_(std::move(who)) {
  for (int k = 1; k < argc; ++k) words_.emplace_back(argv[k] ? argv[k] : "");
}

bool Args::option(const std::string& name, std::string* value) {
  if (done()) return false;
  const std::string& arg = words_[i_];
  if (arg == name) {
    if (i_ + 1 >= words_.size()) usage_error(who_, "option " + name + " needs a value");
    *value = words_[i_ + 1];
    i_ += 2;
    return true;
  }
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
    *value = arg.substr(name.size() + 1);
    ++i_;
    return true;
  }
  return false;
}

bool Args::flag(const std::string& name) {
  if (done() || words_[i_] != name) return false;
  ++i_;
  return true;
}

bool Args::help() { return flag("--help") || flag("-h"); }

bool Args::wants_help() const {
  return std::any_of(words_.begin(), words_.end(), [](const std::string& w) { return w == "--help" || w == "-h"; });
}

bool Args::at_option() const {
  if (done()) return false;
  const std::string& arg = words_[i_];
  if (arg.size() < 2 || arg[0] != '-') return false;
  if (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.') return false;
  // "-inf,0.5" is a list of numbers, "-x,0,1" an option.
  std::vector<float> v;
  std::string bad;
  return !parse_list(arg, &v, parse_real, &bad) || v.empty();
}

void Args::unknown_option() const {
  usage_error(who_, "unknown option " + in_quotes(peek()) + " (see " + who_ + " --help)");
}

void Args::unexpected() const {
  usage_error(who_, "unexpected " + in_quotes(peek()) + " (see " + who_ + " --help)");
}

void Args::file(std::string* file) {
  const std::string& w = peek();
  if (!w.empty() && w[0] == '-' && w != "-") unknown_option();
  if (!file->empty()) usage_error(who_, "one FILE only (" + in_quotes(*file) + " and " + in_quotes(w) + " given)");
  *file = next();
}

std::string fit_file_key(const std::string& name) {
  std::string key = name.rfind("--", 0) == 0 ? name.substr(2) : name;
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

const OptionSpec* CommandTable::find(const std::string& word) const {
  for (const OptionSpec& o : options) {
    if (o.name == word) return &o;
    for (const std::string& a : o.aliases)
      if (a == word) return &o;
  }
  return nullptr;
}

std::string CommandTable::help() const {
  std::string out = usage + "\n" + about;
  if (!options.empty()) out += "\n";
  constexpr std::size_t kColumn = 21;  // where the option's help starts
  for (const OptionSpec& o : options) {
    std::string head = "  " + o.name + (o.value.empty() ? "" : " " + o.value);
    std::string text = o.help;
    if (!o.default_text.empty()) text += " (default " + o.default_text + ")";
    if (!o.aliases.empty()) {
      text += "; also spelled";
      for (std::size_t k = 0; k < o.aliases.size(); ++k) text += (k ? ", " : " ") + o.aliases[k];
    }
    if (head.size() + 1 > kColumn) {
      out += head + "\n" + std::string(kColumn, ' ');
    } else {
      head.resize(kColumn, ' ');
      out += head;
    }
    // The help wrapped at word ends to 80 columns, its own line breaks kept.
    std::size_t col = kColumn, i = 0;
    bool first = true;
    while (i < text.size()) {
      if (text[i] == '\n') {
        out += "\n" + std::string(kColumn, ' ');
        col = kColumn, first = true, ++i;
        continue;
      }
      std::size_t end = text.find_first_of(" \n", i);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(i, end - i);
      if (!first && col + 1 + word.size() > 80) {
        out += "\n" + std::string(kColumn, ' ');
        col = kColumn, first = true;
      }
      if (!first) out += ' ', ++col;
      out += word;
      col += word.size();
      first = false;
      i = end < text.size() && text[end] == ' ' ? end + 1 : end;
    }
    out += "\n";
  }
  if (!after.empty()) out += "\n" + after;
  return out;
}

bool ParsedOptions::has(const std::string& name) const {
  for (const auto& g : given_)
    if (g.first == name) return true;
  return false;
}

const std::string& ParsedOptions::text(const std::string& name) const {
  static const std::string kNone;
  for (auto it = given_.rbegin(); it != given_.rend(); ++it)
    if (it->first == name) return it->second;
  return kNone;
}

std::vector<std::string> ParsedOptions::all(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& g : given_)
    if (g.first == name) out.push_back(g.second);
  return out;
}

void ParsedOptions::set(const std::string& name, std::string value) { given_.emplace_back(name, std::move(value)); }

bool take_table_option(Args& args, const CommandTable& table, ParsedOptions* out) {
  if (args.done()) return false;
  const std::string& word = args.peek();
  const std::size_t eq = word.find('=');
  const OptionSpec* o = table.find(eq == std::string::npos ? word : word.substr(0, eq));
  if (!o) return false;
  const std::string typed = eq == std::string::npos ? word : word.substr(0, eq);
  if (o->kind == OptionKind::Flag) {
    if (eq != std::string::npos) usage_error(args.who(), "option " + typed + " takes no value");
    args.next();
    out->set(o->name, "");
    return true;
  }
  std::string value;
  if (!args.option(typed, &value)) return false;
  if (o->kind == OptionKind::Folder && value.empty()) usage_error(args.who(), "option " + typed + " needs a folder");
  if (o->kind == OptionKind::Choice && std::find(o->choices.begin(), o->choices.end(), value) == o->choices.end()) {
    std::string words;
    for (std::size_t k = 0; k < o->choices.size(); ++k)
      words += (k == 0 ? "" : k + 1 < o->choices.size() ? ", " : o->choices.size() == 2 ? " nor " : " or ") +
               in_quotes(o->choices[k]);
    usage_error(args.who(), o->name + " " + in_quotes(value) + " is " + (o->choices.size() == 2 ? "neither " : "none of ") + words);
  }
  out->set(o->name, std::move(value));
  return true;
}

void refuse_file_as_out(const std::string& who, const std::string& out, const std::vector<std::string>& extensions,
                        const std::string& where) {
  std::string ext;
  const std::size_t dot = out.rfind('.'), slash = out.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) ext = out.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (ext.empty() || std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) return;
  usage_error(who, "--out " + in_quotes(out) + ": --out names a folder; give --out DIR (" + where + ")");
}

void refuse_other_set(const std::string& who, const std::string& dir, const std::vector<std::string>& own) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::absolute(dir, ec).lexically_normal();
  const fs::path self = folder.has_filename() ? folder : folder.parent_path();
  if (fs::exists(self.parent_path() / support::kSetList, ec))
    failure(who, "cannot write into " + dir + ": it would lie inside " + self.parent_path().string() +
                     ", the results of another kelvra command, which its next run replaces whole; give a folder "
                     "outside it (nothing written)");
  std::ifstream list(self / support::kSetList);
  for (std::string name; std::getline(list, name);)
    if (!name.empty() && std::find(own.begin(), own.end(), name) == own.end())
      failure(who, "cannot write into " + dir + ": it holds " + in_quotes(name) + ", which " + who +
                       " did not write; give a new or empty folder (nothing written)");
}

bool modules_option(Args& args) {
  std::string dir;
  if (!args.option("--modules", &dir)) return false;
  if (dir.empty()) usage_error(args.who(), "option --modules needs a folder");
  use_module_dir(dir);
  return true;
}

OptionSpec modules_spec() {
  return {"--modules", OptionKind::Folder, "DIR", "", "the module folder (see kelvra --help)"};
}

void use_modules(const ParsedOptions& parsed) {
  if (parsed.has("--modules")) use_module_dir(parsed.text("--modules"));
}

LoadedModule load_module(const std::string& who, const std::string& arg, ModuleKind want) {
  if (arg.empty()) usage_error(who, "the module name is empty");
  std::string path;
  try {
    path = find_module_of_kind(arg, want);
  } catch (const ModuleError& e) {
    const char* hint = want == ModuleKind::Command ? "; evaluate it with kelvra eval" : "; run it with kelvra run";
    failure(who, one_line(e.what()) + (e.wrong_kind ? hint : ""));
  }
  try {
    Library lib(path);
    void* entry = lib.symbol(entry_name(path));
    return LoadedModule{path, module_name(path), std::move(lib), entry};
  } catch (const std::runtime_error& e) {
    failure(who, one_line(e.what()));
  }
}

// The items of a typed list ("1,2,3", "1 2 3", "@FILE").
static std::vector<std::string> list_items(const std::string& who, const std::string& what, std::string text) {
  if (text.rfind("@", 0) == 0) text = read_number_file(who, what, text.substr(1));
  std::vector<std::string> items;
  std::string bad;
  if (!split_list(text, &items, &bad)) usage_error(who, what + " " + in_quotes(text) + " has " + bad);
  return items;
}

std::vector<float> parse_reals(const std::string& who, const std::string& what, std::string text) {
  const std::vector<std::string> items = list_items(who, what, std::move(text));
  std::vector<float> out;
  out.reserve(items.size());
  for (const std::string& item : items) {
    float v;
    if (!parse_real(item, &v)) usage_error(who, what + ": " + in_quotes(item) + " is not a number");
    out.push_back(v);
  }
  return out;
}

std::vector<double> parse_doubles(const std::string& who, const std::string& what, std::string text) {
  const std::vector<std::string> items = list_items(who, what, std::move(text));
  std::vector<double> out;
  out.reserve(items.size());
  for (const std::string& item : items) out.push_back(parse_number(who, what, item));
  return out;
}

float parse_finite(const std::string& who, const std::string& what, const std::string& text) {
  float v;
  if (!parse_real(text, &v) || !std::isfinite(v)) usage_error(who, what + " " + in_quotes(text) + " is not a finite time");
  return v;
}

double parse_number(const std::string& who, const std::string& what, const std::string& text) {
  double v;
  if (!parse_double(text, &v) || !std::isfinite(v)) usage_error(who, what + " " + in_quotes(text) + " is not a finite number");
  return v;
}

long parse_count(const std::string& who, const std::string& what, const std::string& text, long low, long high) {
  std::int32_t v;
  if (!parse_int(text, &v) || v < low || v > high)
    usage_error(who, what + " " + in_quotes(text) + " is not a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
  return v;
}

std::string read_number_file(const std::string& who, const std::string& name, const std::string& path) {
  // A number file holds at most a few million values; anything larger is
  // not one, and a number typed with more characters than this is not a number.
  constexpr long long kMaxBytes = 1LL << 28;
  constexpr std::size_t kMaxToken = 400;
  if (path.empty()) usage_error(who, in_quotes(name) + " has \"@\" with no file name after it");
  const std::string where = "@" + path + " for " + in_quotes(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) usage_error(who, "cannot read " + where + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) usage_error(who, "cannot read " + where + ": it is a folder");
  if (!S_ISREG(st.st_mode)) usage_error(who, "cannot read " + where + ": it is not a regular file");
  if (st.st_size > kMaxBytes)
    usage_error(who, "cannot read " + where + ": it is larger than " + std::to_string(kMaxBytes) + " bytes");
  std::ifstream in(path, std::ios::binary);
  if (!in) usage_error(who, "cannot read " + where + ": " + std::strerror(errno));
  std::string text, token;
  long item = 0;
  char c;
  auto finish = [&]() {
    if (token.empty()) return;
    ++item;
    float v;
    if (token.size() > kMaxToken || !parse_real(token, &v)) {
      std::string shown = token.size() > 40 ? token.substr(0, 40) + "..." : token;
      for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
      usage_error(who, where + ": item " + std::to_string(item) + ", " + in_quotes(shown) + ", is not a number");
    }
    if (!text.empty()) text += ' ';
    text += token;
    token.clear();
  };
  while (in.get(c)) {
    if (is_blank(c)) {
      finish();
    } else {
      token += c;
      if (token.size() > kMaxToken) finish();  // refused at once, not after reading on
    }
  }
  finish();
  if (in.bad()) usage_error(who, "cannot read " + where);
  return text;
}

}  // namespace kelvra
