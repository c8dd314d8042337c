// A dynamic-linker audit module that makes libX11 impossible to find, as on a machine without it.
#include <link.h>
#include <string.h>

extern "C" {

unsigned int la_version(unsigned int Version) { return Version; }

// Returning null for a name drops it from the search, so dlopen fails as for a missing library.
char* la_objsearch(const char* Name, uintptr_t* /*Cookie*/, unsigned int /*Flag*/) {
  return strstr(Name, "libX11.so") != nullptr ? nullptr : const_cast<char*>(Name);
}
}
