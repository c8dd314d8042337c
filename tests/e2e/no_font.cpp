// A dynamic-linker audit module that makes libX11 find no font, as a server without one would.
#include <link.h>
#include <string.h>

extern "C" {

namespace {
void* NoFont() { return nullptr; }

// XLoadQueryFont and XQueryFont both return null, as for a font that the server does not have.
uintptr_t BindTo(uintptr_t Address, const char* Name) {
  const bool Font = strcmp(Name, "XLoadQueryFont") == 0 || strcmp(Name, "XQueryFont") == 0;
  return Font ? reinterpret_cast<uintptr_t>(&NoFont) : Address;
}
}  // namespace

unsigned int la_version(unsigned int Version) { return Version; }

// Every object's bindings pass through la_symbind, dlsym's lookups included.
unsigned int la_objopen(struct link_map* /*Map*/, Lmid_t /*Namespace*/, uintptr_t* /*Cookie*/) {
  return LA_FLG_BINDTO | LA_FLG_BINDFROM;
}

#if __ELF_NATIVE_CLASS == 64
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc names them __sym and so on.
uintptr_t la_symbind64(Elf64_Sym* Symbol, unsigned int /*Index*/, uintptr_t* /*From*/, uintptr_t* /*To*/,
                       unsigned int* /*Flags*/, const char* Name) {
  return BindTo(Symbol->st_value, Name);
}
#else
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc names them __sym and so on.
uintptr_t la_symbind32(Elf32_Sym* Symbol, unsigned int /*Index*/, uintptr_t* /*From*/, uintptr_t* /*To*/,
                       unsigned int* /*Flags*/, const char* Name) {
  return BindTo(Symbol->st_value, Name);
}
#endif
}
