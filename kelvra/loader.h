// Finding and loading modules the way a host does: by deliverable name, from
// the module folder, with the entry looked up under its literal name.
#ifndef KELVRA_LOADER_H
#define KELVRA_LOADER_H

#include <string>
#include <string_view>

namespace kelvra {

using PluginEntry = float (*)(const float* P, const float* X);
using CommandEntry = void (*)(void* params, void* results);

// The folder holding the built modules: $KELVRA_MODULE_DIR if set, else the
// build's module folder.
std::string module_dir();

// "kubo_gauss" -> "<module_dir>/kubo_gauss.so"; anything with a "/" is a path.
std::string module_path(std::string_view name_or_path);

// The deliverable name of a module path or name: ".../kubo_gauss.so" -> "kubo_gauss".
std::string module_name(std::string_view name_or_path);

// The exported entry of a deliverable: "_KUBO_GAUSS@8"; the quadratic example
// keeps the generic "_MYFUNC@8".
std::string entry_name(std::string_view module);

// What a module file is, told from the file alone without loading it: a
// command module needs the host's module library (libkelvradll.so among its
// needed libraries); a relaxation plug-in imports nothing from the host.
enum class ModuleKind { Plugin, Command, NotAModule };

// Reads the ELF dynamic section of the file at `path`. NotAModule when the
// file cannot be read or is not a shared library of this machine's kind
// (`why`, when given, then says what is wrong).
ModuleKind module_kind(const std::string& path, std::string* why = nullptr);
const char* kind_name(ModuleKind kind);  // "plugin", "command", "not a module"

// A loaded shared library, unloaded when the object goes.
class Library {
 public:
  explicit Library(const std::string& path);  // throws std::runtime_error
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The address of a defined symbol; throws std::runtime_error when missing.
  void* symbol(const std::string& name) const;
  const std::string& path() const { return path_; }

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// A plug-in loaded by name with its entry resolved.
struct Plugin {
  Library library;
  PluginEntry entry;
  explicit Plugin(std::string_view name);
  float operator()(const float* P, float t) const { return entry(P, &t); }
};

}  // namespace kelvra

#endif
