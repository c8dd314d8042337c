// What the guard tests share: a page that faults when written, and a signal raised under a guard.
#ifndef TESTS_POSIX_GUARD_HELPERS_H
#define TESTS_POSIX_GUARD_HELPERS_H

#include <signal.h>
#include <sys/mman.h>

#include "platform/win32.h"

// One page of address space with no access, mapped once for the whole test program.
inline BYTE* NoAccessPage() {
  static void* Page = mmap(nullptr, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return static_cast<BYTE*>(Page);
}

// Raises Signal inside an armed guard; true when the guard took it.
inline bool GuardTakes(int Signal) {
  GuardFrame Frame;
  if (ArmGuard(Frame, EXCEPTION_EXECUTE_HANDLER)) {
    (void)raise(Signal);
    // cppcheck-suppress unreachableCode ; raise returns when the signal is ignored or handled
    DisarmGuard(&Frame);
    return false;
  }
  return true;
}

#endif
