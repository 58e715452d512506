#include "kelvra/loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#ifndef TOOLKIT_MODULE_DIR
#define TOOLKIT_MODULE_DIR "modules"
#endif

namespace kelvra {

std::string module_dir() {
  const char* env = std::getenv("KELVRA_MODULE_DIR");
  return env && *env ? env : TOOLKIT_MODULE_DIR;
}

std::string module_path(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  std::string file(name);
  if (file.size() < 3 || file.compare(file.size() - 3, 3, ".so") != 0) file += ".so";
  return module_dir() + "/" + file;
}

std::string module_name(std::string_view name) {
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.size() >= 3 && name.substr(name.size() - 3) == ".so") name.remove_suffix(3);
  return std::string(name);
}

std::string entry_name(std::string_view module) {
  const std::string name = module_name(module);
  if (name == "quadratic") return "_MYFUNC@8";
  std::string entry = "_";
  for (char c : name) entry += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return entry + "@8";
}

Library::Library(const std::string& path) : path_(path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* err = ::dlerror();
    throw std::runtime_error("cannot load " + path + ": " + (err ? err : "unknown error"));
  }
}

Library::~Library() {
  if (handle_) ::dlclose(handle_);
}

Library::Library(Library&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = nullptr;
}

Library& Library::operator=(Library&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(path_, other.path_);
  return *this;
}

void* Library::symbol(const std::string& name) const {
  ::dlerror();
  void* sym = ::dlsym(handle_, name.c_str());
  if (!sym) throw std::runtime_error(path_ + " has no entry " + name);
  return sym;
}

Plugin::Plugin(std::string_view name)
    : library(module_path(name)), entry(reinterpret_cast<PluginEntry>(library.symbol(entry_name(name)))) {}

}  // namespace kelvra
