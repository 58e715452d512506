#include "analysis/userfn/userfn.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "relax/catalogue.h"

extern char** environ;

namespace analysis::userfn {

namespace {

namespace fs = std::filesystem;

// A user function's source is a page of code; anything far larger is not one.
constexpr std::uintmax_t kMaxSource = 1 << 20;

[[noreturn]] void fail(const std::string& file, const std::string& what) {
  throw UserFunctionError(file + ": " + what);
}

std::string read_source(const std::string& path, const std::string& shown) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) fail(shown, "cannot be read: " + ec.message());
  if (size > kMaxSource) fail(shown, "is larger than 1 MiB; a user function's source is one function");
  std::ifstream in(path, std::ios::binary);
  std::string s(std::size_t(size), '\0');
  in.read(s.data(), std::streamsize(size));
  if (std::uintmax_t(in.gcount()) != size) fail(shown, "cannot be read");
  return s;
}

// FNV-1a, 64 bits: a cache key, not a guard against a crafted collision
// (whoever can write the cache can write the source).
std::uint64_t fnv(const std::string& bytes, std::uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// The compiler's first error (else its first line), naming the user's file
// rather than the copy compiled.
std::string first_error(const std::string& log, const std::string& copy, const std::string& user) {
  std::ifstream in(log);
  std::string first, line;
  while (std::getline(in, line)) {
    for (std::size_t at; (at = line.find(copy)) != std::string::npos;) line.replace(at, copy.size(), user);
    if (first.empty()) first = line;
    if (line.find("error") != std::string::npos) return line.substr(0, 300);
  }
  return first.substr(0, 300);
}

// Runs the compiler (no shell: the arguments as they are), its output into `log`.
int run(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -rc;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The library of a source: from the cache, or compiled into it.
std::string compiled(const std::string& path, const std::string& stem, bool cxx, const std::string& shown) {
  const std::string source = read_source(path, shown);
  const std::string compiler = cxx ? env_or("CXX", "c++") : env_or("CC", "cc");
  // $CXX may hold a launcher and flags ("ccache g++"): split at blanks.
  std::vector<std::string> argv;
  {
    std::istringstream words(compiler);
    for (std::string w; words >> w;) argv.push_back(w);
  }
  if (argv.empty()) fail(shown, "the compiler is named by an empty $CC or $CXX");
  argv.insert(argv.end(), {"-O2", "-fPIC", "-shared"});
  if (cxx) argv.push_back("-std=c++17");
  std::string key_text;
  for (const auto& a : argv) key_text += a + '\n';
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(fnv(source, fnv(key_text))));
  const fs::path folder = fs::path(cache_folder()) / "functions";
  const fs::path library = folder / (stem + "-" + key + ".so");
  std::error_code ec;
  if (fs::is_regular_file(library, ec)) return library.string();
  fs::create_directories(folder, ec);
  if (ec) fail(shown, "cannot make the cache folder " + folder.string() + ": " + ec.message());
  // Compiled under a name of this process's, then moved into place whole:
  // another process never loads half a library.
  const std::string tmp = (folder / ("." + stem + "-" + key + "." + std::to_string(::getpid()) + ".so")).string();
  const std::string log = tmp + ".log";
  // The source as read, so the library is the bytes the key names.
  const std::string copy = tmp + (cxx ? ".cpp" : ".c");
  {
    std::ofstream out(copy, std::ios::binary);
    out << source;
    if (!out) fail(shown, "cannot write into the cache folder " + folder.string());
  }
  argv.insert(argv.end(), {"-o", tmp, copy});
  const int rc = run(argv, log);
  const std::string said = first_error(log, copy, shown);
  fs::remove(copy, ec);
  fs::remove(log, ec);
 if (rc < 0) fail(shown, "the compiler " + compiler + " cannot be run: " + std::strerror(-rc));
  if (rc != 0) {
    fs::remove(tmp, ec);
    fail(shown, "does not compile (" + compiler + "): " + said);
  }
  fs::rename(tmp, library, ec);
  if (ec) fail(shown, "cannot move the compiled library into " + folder.string() + ": " + ec.message());
  return library.string();
}

struct Registry {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<Function>> by_name;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::string cache_folder() {
  if (const char* d = std::getenv("KELVRA_CACHE_DIR"); d && *d) return d;
  if (const char* d = std::getenv("XDG_CACHE_HOME"); d && *d) return std::string(d) + "/kelvra";
  if (const char* d = std::getenv("HOME"); d && *d) return std::string(d) + "/.cache/kelvra";
  return (fs::temp_directory_path() / "kelvra-cache").string();
}

const Function& load(const std::string& path) {
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(path, ec);
  if (ec || !fs::is_regular_file(file, ec)) fail(path, "no such file");
  const std::string ext = file.extension().string(), stem = file.stem().string();
  const bool library = ext == ".so";
  const bool cxx = ext == ".cpp" || ext == ".cc" || ext == ".cxx";
  if (!library && !cxx && ext != ".c") fail(path, "a user function is a C or C++ source (.c, .cc, .cpp, .cxx) or a built library (.so)");
  std::string name = stem;
  if (library && name.rfind("lib", 0) == 0) name = name.substr(3);
  bool ok = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
  for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if (!ok) fail(path, "the file's name \"" + name + "\" must serve as the function's name: letters, digits and _");
  if (::catalogue::find(name)) fail(path, name + " is the name of a plug-in; name the file otherwise");

  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  if (const auto it = r.by_name.find(name); it != r.by_name.end()) {
    if (it->second->file == file.string()) {
      // The same file: the same function, unless its bytes changed since.
      if (library || compiled(file.string(), stem, cxx, path) == it->second->library) return *it->second;
      fail(path, "changed since it was loaded into this process; its new form takes a new process");
    }
    fail(path, "a user function " + name + " is loaded already from " + it->second->file);
  }
  auto f = std::make_unique<Function>();
  f->name = name;
  f->file = file.string();
  f->library = library ? file.string() : compiled(file.string(), stem, cxx, path);
  // Kept for the process: its function may be called until the end.
  void* handle = ::dlopen(f->library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) fail(path, std::string("cannot be loaded: ") + ::dlerror());
  f->entry = reinterpret_cast<Entry>(::dlsym(handle, "kelvra_function"));
  const auto* count = static_cast<const int*>(::dlsym(handle, "kelvra_parameters"));
  const auto* names = static_cast<const char*>(::dlsym(handle, "kelvra_parameter_names"));
  if (!f->entry || !count)
    fail(path, "needs extern \"C\" kelvra_function(const double* p, const double* t_us, double* out, long n) and "
               "kelvra_parameters (the docs' user functions)");
  if (*count < 0 || *count > 1000) fail(path, "kelvra_parameters = " + std::to_string(*count) + " (0 to 1000)");
  f->parameters = *count;
  if (names) {
    std::istringstream in(std::string(names, ::strnlen(names, 4096)));
    for (std::string w; in >> w;) f->parameter_names.push_back(w);
    if (int(f->parameter_names.size()) != f->parameters)
      fail(path, "kelvra_parameter_names names " + std::to_string(f->parameter_names.size()) + " parameters, " +
                     "kelvra_parameters says " + std::to_string(f->parameters));
  }
  const Function& out = *f;
  r.by_name[name] = std::move(f);
  return out;
}

const Function* find(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  const auto it = r.by_name.find(name);
  return it == r.by_name.end() ? nullptr : it->second.get();
}

}  // namespace analysis::userfn
