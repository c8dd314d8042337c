// A preloaded library that makes /dev/null impossible to open, as in a bare chroot; with NO_MEMFD
// set, a file in memory too, so that nothing can stand in for a closed standard descriptor.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

namespace {

using OpenFunction = int (*)(const char*, int, ...);

int OpenUnlessNull(const char* Name, const char* Path, int Flags, va_list Rest) {
  if (strcmp(Path, "/dev/null") == 0) {
    errno = ENOENT;
    return -1;
  }
  const mode_t Mode = (Flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(Rest, mode_t) : 0;
  return reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, Name))(Path, Flags, Mode);
}

}  // namespace

extern "C" {

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's names are reserved ones
int open(const char* Path, int Flags, ...) {
  va_list Rest;
  va_start(Rest, Flags);
  const int Opened = OpenUnlessNull("open", Path, Flags, Rest);
  va_end(Rest);
  return Opened;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's names are reserved ones
int open64(const char* Path, int Flags, ...) {
  va_list Rest;
  va_start(Rest, Flags);
  const int Opened = OpenUnlessNull("open64", Path, Flags, Rest);
  va_end(Rest);
  return Opened;
}

int memfd_create(const char* Name, unsigned int Flags) {
  if (getenv("NO_MEMFD") != nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return reinterpret_cast<int (*)(const char*, unsigned int)>(dlsym(RTLD_NEXT, "memfd_create"))(Name, Flags);
}
}
