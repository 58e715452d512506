// export_rename: give a module's one exported entry its literal host name.
//
// The host finds every entry under a name such as "_KUBO_GAUSS@8". On Linux
// every linker reads the "@" in a symbol name as a version marker, so the
// entry is linked under a placeholder of the same length ("_KUBO_GAUSS_8")
// and this step rewrites the placeholder's characters in the dynamic string
// table, then rebuilds the SysV hash table that the dynamic loader searches.
//
// The step also enforces the module contract: the library must define exactly
// one global dynamic symbol, the placeholder, or the build fails.
//
// Usage: export_rename LIBRARY PLACEHOLDER NAME
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& lib, const std::string& why) {
  std::fprintf(stderr, "export_rename: %s: %s\n", lib.c_str(), why.c_str());
  std::exit(1);
}

std::uint32_t elf_hash(const char* name) {
  std::uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    h = (h << 4) + *p;
    const std::uint32_t g = h & 0xf0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

struct Image {
  std::string path;
  std::vector<unsigned char> bytes;

  template <class T>
  T* at(std::uint64_t offset, std::uint64_t count = 1) {
    if (offset > bytes.size() || count > (bytes.size() - offset) / sizeof(T))
      fail(path, "truncated or malformed ELF file");
    return reinterpret_cast<T*>(bytes.data() + offset);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: export_rename LIBRARY PLACEHOLDER NAME\n");
    return 2;
  }
  Image img{argv[1], {}};
  const std::string placeholder = argv[2];
  const std::string name = argv[3];
  if (placeholder.size() != name.size()) fail(img.path, "placeholder and name differ in length");

  {
    std::ifstream in(img.path, std::ios::binary);
    if (!in) fail(img.path, "cannot open");
    img.bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto* eh = img.at<Elf64_Ehdr>(0);
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
      eh->e_ident[EI_DATA] != ELFDATA2LSB)
    fail(img.path, "not a little-endian 64-bit ELF file");
  if (eh->e_shentsize != sizeof(Elf64_Shdr)) fail(img.path, "unexpected section header size");
  auto* sh = img.at<Elf64_Shdr>(eh->e_shoff, eh->e_shnum);

  const Elf64_Shdr *dynsym = nullptr, *hash = nullptr, *dynamic = nullptr;
  std::vector<const Elf64_Shdr*> verneed, verdef;
  for (int i = 0; i < eh->e_shnum; ++i) {
    switch (sh[i].sh_type) {
      case SHT_DYNSYM: dynsym = &sh[i]; break;
      case SHT_HASH: hash = &sh[i]; break;
      case SHT_DYNAMIC: dynamic = &sh[i]; break;
      case SHT_GNU_verneed: verneed.push_back(&sh[i]); break;
      case SHT_GNU_verdef: verdef.push_back(&sh[i]); break;
      case SHT_GNU_HASH: fail(img.path, "has a GNU hash table; link with --hash-style=sysv");
      default: break;
    }
  }
  if (!dynsym || !hash) fail(img.path, "no dynamic symbol table or no SysV hash table");
  if (dynsym->sh_link >= eh->e_shnum) fail(img.path, "bad dynamic string table link");
  const Elf64_Shdr& dynstr = sh[dynsym->sh_link];
  char* strtab = img.at<char>(dynstr.sh_offset, dynstr.sh_size);
  const std::uint64_t nsyms = dynsym->sh_size / sizeof(Elf64_Sym);
  auto* syms = img.at<Elf64_Sym>(dynsym->sh_offset, nsyms);
  auto str = [&](std::uint64_t off) -> const char* {
    if (off >= dynstr.sh_size || !std::memchr(strtab + off, '\0', dynstr.sh_size - off))
      fail(img.path, "string offset outside the dynamic string table");
    return strtab + off;
  };

  // Exactly one defined global symbol, and it is the placeholder.
  std::uint64_t entry = 0;
  for (std::uint64_t i = 1; i < nsyms; ++i) {
    const int bind = ELF64_ST_BIND(syms[i].st_info);
    if (syms[i].st_shndx == SHN_UNDEF || bind == STB_LOCAL) continue;
    if (placeholder != str(syms[i].st_name))
      fail(img.path, std::string("exports a second symbol: ") + str(syms[i].st_name));
    if (entry) fail(img.path, "exports the entry twice");
    entry = i;
  }
  if (!entry) fail(img.path, "does not export " + placeholder);

  // The linker may share string tails; no other name may live inside ours.
  const std::uint64_t first = syms[entry].st_name, last = first + placeholder.size();
  auto check_ref = [&](std::uint64_t off) {
    if (off > first && off <= last) fail(img.path, "another name shares the entry's characters");
  };
  for (std::uint64_t i = 1; i < nsyms; ++i)
    if (i != entry) check_ref(syms[i].st_name);
  if (dynamic) {
    auto* d = img.at<Elf64_Dyn>(dynamic->sh_offset, dynamic->sh_size / sizeof(Elf64_Dyn));
    for (std::uint64_t i = 0; i < dynamic->sh_size / sizeof(Elf64_Dyn) && d[i].d_tag != DT_NULL; ++i)
      if (d[i].d_tag == DT_NEEDED || d[i].d_tag == DT_SONAME || d[i].d_tag == DT_RPATH ||
          d[i].d_tag == DT_RUNPATH)
        check_ref(d[i].d_un.d_val);
  }
  for (const Elf64_Shdr* s : verneed) {
    std::uint64_t off = s->sh_offset;
    for (std::uint64_t n = 0; n < s->sh_info; ++n) {
      auto* vn = img.at<Elf64_Verneed>(off);
      check_ref(vn->vn_file);
      std::uint64_t aoff = off + vn->vn_aux;
      for (int a = 0; a < vn->vn_cnt; ++a) {
        auto* vna = img.at<Elf64_Vernaux>(aoff);
        check_ref(vna->vna_name);
        aoff += vna->vna_next;
      }
      if (!vn->vn_next) break;
      off += vn->vn_next;
    }
  }
  for (const Elf64_Shdr* s : verdef) {
    std::uint64_t off = s->sh_offset;
    for (std::uint64_t n = 0; n < s->sh_info; ++n) {
      auto* vd = img.at<Elf64_Verdef>(off);
      std::uint64_t aoff = off + vd->vd_aux;
      for (int a = 0; a < vd->vd_cnt; ++a) {
        auto* vda = img.at<Elf64_Verdaux>(aoff);
        check_ref(vda->vda_name);
        aoff += vda->vda_next;
      }
      if (!vd->vd_next) break;
      off += vd->vd_next;
    }
  }

  std::memcpy(strtab + first, name.data(), name.size());

  // Rebuild the SysV hash table: nbucket, nchain, buckets, chains.
  auto* h = img.at<std::uint32_t>(hash->sh_offset, 2);
  const std::uint32_t nbucket = h[0], nchain = h[1];
  if (nbucket == 0 || nchain != nsyms) fail(img.path, "hash table does not match the symbol table");
  auto* table = img.at<std::uint32_t>(hash->sh_offset, 2ull + nbucket + nchain);
  std::uint32_t* bucket = table + 2;
  std::uint32_t* chain = bucket + nbucket;
  std::fill(bucket, bucket + nbucket, 0u);
  std::fill(chain, chain + nchain, 0u);
  for (std::uint32_t i = 1; i < nchain; ++i) {
    const std::uint32_t b = elf_hash(str(syms[i].st_name)) % nbucket;
    chain[i] = bucket[b];
    bucket[b] = i;
  }

  const std::string tmp = img.path + ".renaming";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(img.bytes.data()), static_cast<std::streamsize>(img.bytes.size()));
    if (!out) fail(img.path, "cannot write " + tmp);
  }
  struct stat st {};
  if (::stat(img.path.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
  if (std::rename(tmp.c_str(), img.path.c_str()) != 0) fail(img.path, "cannot replace the library");
  return 0;
}
