// What the target that runs the tests cannot do, decided when the build is configured.
#ifndef TESTS_POSIX_TARGET_H
#define TESTS_POSIX_TARGET_H

#include <stdio.h>
#include <string.h>
#include <unistd.h>

// Each is the reason that the tests resting on it skip on this target, or null where they apply.
#ifdef PROTECTION_TEST_QEMU_USER
// qemu-user 7.2 fails mincore over a range that holds a PROT_NONE page, and with a page size of
// its own (-p) it would fill the vector at the host's page size instead.
constexpr const char* NoResidency = "qemu-user cannot report residency: its mincore fails over PROT_NONE pages";
// qemu-user accepts these limits and applies none of them, lest its own allocations fail.
constexpr const char* NoMemoryLimits = "qemu-user accepts RLIMIT_AS and RLIMIT_DATA but does not apply them";
// The guest's signal mask is qemu's to keep: /proc shows the mask of qemu's own host process.
constexpr const char* NoGuestSignalMask = "qemu-user keeps the guest's signal mask itself, out of /proc's sight";
// qemu-user emulates no ptrace, and ends a guest that dies of a signal by raising it itself.
constexpr const char* NoTracing = "qemu-user emulates no ptrace, and raises a guest's fatal signal itself";
// qemu-user's POWER target (7.2) reports a store into a PROT_NONE page as SEGV_MAPERR; the skip is
// taken only where the probe finds it.
constexpr const char* NoAccessFaultCode = "qemu-user reports a store into a PROT_NONE page as SEGV_MAPERR";
#else
constexpr const char* NoResidency = nullptr;
constexpr const char* NoMemoryLimits = nullptr;
constexpr const char* NoGuestSignalMask = nullptr;
constexpr const char* NoTracing = nullptr;
constexpr const char* NoAccessFaultCode = nullptr;
#endif

// Those that depend on the pages that qemu-user was asked to give the program (QEMU_PAGESIZE).
// qemu-user 7.2 with pages larger than the host's fills a file mapping past the file's end with
// zeros, where a kernel raises a bus error.
inline const char* NoBusErrorPastAFilesEnd() {
#ifdef PROTECTION_TEST_QEMU_USER
  if (sysconf(_SC_PAGESIZE) > 4096) return "qemu-user with pages larger than the host's maps zeros past a file's end";
#endif
  return nullptr;
}
// qemu-user 7.2 with 64 KiB pages leaves an accountable (not MAP_NORESERVE) read/write span out of
// the /proc/self/maps that it shows the program.
inline const char* NoMapsOfCommits() {
#ifdef PROTECTION_TEST_QEMU_USER
  if (sysconf(_SC_PAGESIZE) >= 65536)
    return "qemu-user with 64 KiB pages leaves committed spans out of /proc/self/maps";
#endif
  return nullptr;
}

// qemu-user 7.2 shows the host's /proc/self/smaps; later ones make up their own, whose VmFlags
// never name the commit charge ("ac"). A kernel charges at least the stack and the heap.
inline const char* NoCommitCharges() {
#ifdef PROTECTION_TEST_QEMU_USER
  FILE* Smaps = fopen("/proc/self/smaps", "r");
  if (Smaps == nullptr) return "qemu-user shows no /proc/self/smaps";
  bool Charged = false;
  char Line[512];
  while (!Charged && fgets(Line, sizeof(Line), Smaps) != nullptr) {
    Charged = strncmp(Line, "VmFlags:", 8) == 0 && strstr(Line, " ac") != nullptr;
  }
  fclose(Smaps);
  if (!Charged) return "this qemu-user makes up /proc/self/smaps, with no commit charge for any mapping";
#endif
  return nullptr;
}

#endif
