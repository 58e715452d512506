#include "runtime/loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "relax/catalogue.h"

#ifndef TOOLKIT_MODULE_DIR
#define TOOLKIT_MODULE_DIR "modules"
#endif

namespace kelvra {

namespace {
std::string& chosen_dir() {
  static std::string dir;
  return dir;
}

std::string exe_dir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return std::filesystem::path(buf).parent_path().string();
}
}  // namespace

void use_module_dir(std::string dir) { chosen_dir() = std::move(dir); }
const char* compiled_module_dir() { return TOOLKIT_MODULE_DIR; }

std::string module_dir() {
  if (!chosen_dir().empty()) return chosen_dir();
  const char* env = std::getenv("KELVRA_MODULE_DIR");
  if (env && *env) return env;
  const std::string here = exe_dir();
  if (!here.empty()) {
    std::error_code ec;
    const std::filesystem::path beside = (std::filesystem::path(here) / ".." / "modules").lexically_normal();
    if (std::filesystem::is_directory(beside, ec)) return beside.string();
  }
  return TOOLKIT_MODULE_DIR;
}

bool own_module_dir() {
  const char* env = std::getenv("KELVRA_MODULE_DIR");
  const std::string chosen = !chosen_dir().empty() ? chosen_dir() : env && *env ? std::string(env) : std::string();
  if (chosen.empty()) return true;
  std::error_code ec;
  return std::filesystem::equivalent(chosen, TOOLKIT_MODULE_DIR, ec) && !ec;
}

std::string find_module(std::string_view name) {
  const std::string path = module_path(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (name.find('/') != std::string_view::npos) throw std::runtime_error("no module file " + path);
    throw std::runtime_error("no module \"" + std::string(name) + "\" in " + module_dir() + " (no file " + path + ")");
  }
  return path;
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
  if (const catalogue::Plugin* plugin = catalogue::find(name)) return std::string(plugin->entry);
  std::string entry = "_";
  for (char c : name) entry += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return entry + "@8";
}

namespace {

// Copies a T out of the file image at `offset` if it lies wholly inside.
template <class T>
bool read_at(const std::vector<unsigned char>& image, std::uint64_t offset, T* out) {
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(out, image.data() + offset, sizeof(T));
  return true;
}

ModuleKind not_a_module(std::string* why, const std::string& text) {
  if (why) *why = text;
  return ModuleKind::NotAModule;
}

}  // namespace

ModuleKind module_kind(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return not_a_module(why, "cannot be read");
  // Modules are small; anything past 1 GiB is not one of ours.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > (std::streamoff(1) << 30)) return not_a_module(why, "cannot be read as a module");
  in.seekg(0, std::ios::beg);
  std::vector<unsigned char> image(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(image.data()), size)) return not_a_module(why, "cannot be read");

  ElfW(Ehdr) eh;
  if (!read_at(image, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
    return not_a_module(why, "is not an ELF shared library");
#if __SIZEOF_POINTER__ == 8
  const unsigned char own_class = ELFCLASS64;
#else
  const unsigned char own_class = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const unsigned char own_order = ELFDATA2LSB;
#else
  const unsigned char own_order = ELFDATA2MSB;
#endif
  if (eh.e_ident[EI_CLASS] != own_class || eh.e_ident[EI_DATA] != own_order)
    return not_a_module(why, "is built for another kind of machine");
  if (eh.e_type != ET_DYN) return not_a_module(why, "is not a shared library");
  if (eh.e_phentsize != sizeof(ElfW(Phdr))) return not_a_module(why, "has a damaged program header table");

  std::vector<ElfW(Phdr)> segments;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    ElfW(Phdr) ph;
    if (!read_at(image, std::uint64_t(eh.e_phoff) + std::uint64_t(i) * sizeof ph, &ph))
      return not_a_module(why, "has a damaged program header table");
    segments.push_back(ph);
  }
  const ElfW(Phdr)* dynamic = nullptr;
  for (const ElfW(Phdr)& ph : segments)
    if (ph.p_type == PT_DYNAMIC) dynamic = &ph;
  if (!dynamic) return not_a_module(why, "has no dynamic section");

  // The dynamic section names the string table by its address once loaded;
  // the loadable segment holding that address tells where it is in the file.
  std::vector<std::uint64_t> needed;
  std::uint64_t strtab_addr = 0, strtab_size = 0;
  bool have_strtab = false;
  const std::uint64_t entries = dynamic->p_filesz / sizeof(ElfW(Dyn));
  for (std::uint64_t i = 0; i < entries; ++i) {
    ElfW(Dyn) d;
    if (!read_at(image, std::uint64_t(dynamic->p_offset) + i * sizeof d, &d))
      return not_a_module(why, "has a damaged dynamic section");
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
    if (d.d_tag == DT_STRTAB) {
      strtab_addr = d.d_un.d_ptr;
      have_strtab = true;
    }
    if (d.d_tag == DT_STRSZ) strtab_size = d.d_un.d_val;
  }
  if (needed.empty()) return ModuleKind::Plugin;
  if (!have_strtab) return not_a_module(why, "has a damaged dynamic section");
  std::uint64_t strtab_offset = 0;
  bool mapped = false;
  for (const ElfW(Phdr)& ph : segments)
    if (ph.p_type == PT_LOAD && strtab_addr >= ph.p_vaddr && strtab_addr - ph.p_vaddr < ph.p_filesz) {
      strtab_offset = ph.p_offset + (strtab_addr - ph.p_vaddr);
      mapped = true;
      break;
    }
  if (!mapped || strtab_offset > image.size()) return not_a_module(why, "has a damaged dynamic section");
  // The table as far as the file holds it (the sum offset + size could wrap).
  const std::uint64_t table_end = strtab_offset + std::min<std::uint64_t>(strtab_size, image.size() - strtab_offset);
  for (std::uint64_t at : needed) {
    // A name must start inside the string table and inside the file; an
    // offset past either is damage, not a name.
    if (at >= strtab_size || at >= table_end - strtab_offset) return not_a_module(why, "has a damaged dynamic section");
    const std::uint64_t from = strtab_offset + at;
    std::uint64_t to = from;
    while (to < table_end && image[to] != 0) ++to;
    const std::string lib(reinterpret_cast<const char*>(image.data()) + from, to - from);
    if (lib == "libkelvradll.so" || lib.rfind("libkelvradll.so.", 0) == 0) return ModuleKind::Command;
  }
  return ModuleKind::Plugin;
}

const char* kind_name(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::Plugin: return "plugin";
    case ModuleKind::Command: return "command";
    case ModuleKind::NotAModule: break;
  }
  return "not a module";
}

std::string find_module_of_kind(std::string_view name_or_path, ModuleKind want) {
  std::string path;
  try {
    path = find_module(name_or_path);
  } catch (const std::runtime_error& e) {
    throw ModuleError(e.what(), false);
  }
  std::string why;
  const ModuleKind kind = module_kind(path, &why);
  if (kind == ModuleKind::NotAModule) throw ModuleError(path + " " + why, false);
  if (kind != want)
    throw ModuleError(path + (want == ModuleKind::Command ? " is a relaxation plug-in, not a command module"
                                                          : " is a command module, not a relaxation plug-in"),
                      true);
  return path;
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

// ---- Private instances, for plug-ins used on several threads at once.
//
// Why a copy rather than dlmopen(LM_ID_NEWLM): a new link-map namespace
// loads its own C library too, glibc allows only about 15 of them per
// process, and a thread pool on a large machine needs more. A copy costs a
// file copy per load and nothing after; the plug-ins import nothing but the
// C and maths libraries, which are thread-safe and shared.

Library private_library(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string tmpl = (fs::temp_directory_path(ec) / "kelvra-module-XXXXXX").string();
  if (ec) tmpl = "/tmp/kelvra-module-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder for a private copy of " + path);
  const fs::path copy = fs::path(tmpl) / fs::path(path).filename();
  fs::copy_file(path, copy, ec);
  if (ec) {
    const std::string why = ec.message();  // before remove_all reuses ec
    fs::remove_all(tmpl, ec);
    throw std::runtime_error("cannot copy " + path + " for a private instance: " + why);
  }
  try {
    Library lib(copy.string());
    fs::remove_all(tmpl, ec);
    return lib;
  } catch (...) {
    fs::remove_all(tmpl, ec);
    throw;
  }
}

Plugin::Plugin(std::string_view name, PrivateInstance)
    : library(private_library(module_path(name))),
      entry(reinterpret_cast<PluginEntry>(library.symbol(entry_name(name)))) {}

}  // namespace kelvra
