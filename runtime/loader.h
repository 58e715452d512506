// Finding and loading modules the way a host does: by deliverable name, from
// the module folder, with the entry looked up under its literal name.
#ifndef RUNTIME_LOADER_H
#define RUNTIME_LOADER_H

#include <stdexcept>
#include <string>
#include <string_view>
#include "support/error.h"

namespace kelvra {

using PluginEntry = float (*)(const float* P, const float* X);
using CommandEntry = void (*)(void* params, void* results);

// The folder holding the built modules, the first of: the folder given with
// use_module_dir (the command line's --modules); $KELVRA_MODULE_DIR;
// <folder of this program>/../modules, if it exists (a copied build tree);
// the build's module folder (compiled_module_dir()).
std::string module_dir();
void use_module_dir(std::string dir);  // "" forgets an earlier choice
const char* compiled_module_dir();
// True when module_dir() holds this build's own modules: the folder was not
// chosen (by use_module_dir or $KELVRA_MODULE_DIR), or the one chosen is the
// build's module folder. Only then is code linked from the plug-ins' sources
// (the catalogue's curve entries) the same code as the libraries loaded.
bool own_module_dir();

// "kubo_gauss" -> "<module_dir>/kubo_gauss.so"; anything with a "/" is a path.
std::string module_path(std::string_view name_or_path);

// The deliverable name of a module path or name: ".../kubo_gauss.so" -> "kubo_gauss".
std::string module_name(std::string_view name_or_path);

// The exported entry of a deliverable: a plug-in's as its catalogue entry
// declares it (relax/catalogue.h), any other module's by the name rule
// "kubo_gauss" -> "_KUBO_GAUSS@8".
std::string entry_name(std::string_view module);

// The module file named on a command line: a path (anything with a "/") as
// given, else NAME.so in module_dir(). Throws std::runtime_error naming the
// file looked for when there is no regular file there.
std::string find_module(std::string_view name_or_path);

// What a module file is, told from the file alone without loading it: a
// command module needs the host's module library (libkelvradll.so among its
// needed libraries); a relaxation plug-in imports nothing from the host.
enum class ModuleKind { Plugin, Command, NotAModule };

// Reads the ELF dynamic section of the file at `path`. NotAModule when the
// file cannot be read or is not a shared library of this machine's kind
// (`why`, when given, then says what is wrong).
ModuleKind module_kind(const std::string& path, std::string* why = nullptr);
const char* kind_name(ModuleKind kind);  // "plugin", "command", "not a module"

// A module that cannot be had: no file (find_module's message), a file that is
// not a module ("PATH is not an ELF shared library"), or one of the other
// kind (`wrong_kind`: "PATH is a relaxation plug-in, not a command module").
// Calling an entry through the wrong shape would read the wrong arguments, so
// every caller checks the kind first.
struct ModuleError : support::KelvraError {
  ModuleError(const std::string& what, bool wrong)
      : support::KelvraError(support::ErrorKind::internal, what), wrong_kind(wrong) {}
  bool wrong_kind;
};

// find_module, then the file's kind checked against `want`; the path.
// Throws ModuleError.
std::string find_module_of_kind(std::string_view name_or_path, ModuleKind want);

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

// Asks Plugin for a private instance.
struct PrivateInstance {};

// A plug-in loaded by name with its entry resolved.
struct Plugin {
  Library library;
  PluginEntry entry;
  explicit Plugin(std::string_view name);
  // A private instance (see private_library): its own copy of the module's
  // state, for a fit running beside others on another thread.
  Plugin(std::string_view name, PrivateInstance);
  float operator()(const float* P, float t) const { return entry(P, &t); }
};

// The module at `path` loaded as an instance of its own. The dynamic loader
// hands out one instance per file, so two loads of one module share its
// static state (caches, tables); a plug-in keeps such state per process and
// is not safe to call from two threads. A copy of the file in a fresh
// temporary folder is a different file: loaded, it is a separate instance;
// the copy and its folder are removed as soon as it is loaded (the mapping
// stays). Throws std::runtime_error.
Library private_library(const std::string& path);

}  // namespace kelvra

#endif
