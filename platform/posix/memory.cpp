// VirtualAlloc and VirtualFree on mmap: reservations of address space, commits inside them.
#include "platform/win32.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Reservation {
  char* Base;  // null when the slot is free
  size_t Size;
};

// Win32 knows each reservation's extent; mmap does not, so the layer keeps it. A fixed table
// keeps allocation out of the layer; a program that needs more reservations than this is
// refused the way Win32 refuses one that runs out of address space.
constexpr int MaxReservations = 64;
Reservation Reservations[MaxReservations];
pthread_mutex_t ReservationsLock = PTHREAD_MUTEX_INITIALIZER;

// The host's page, the unit that mmap and mprotect work in: 4, 16 or 64 KiB, never a constant.
size_t HostPageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t RoundToPages(size_t Size) { return (Size + HostPageSize() - 1) & ~(HostPageSize() - 1); }

// Returns -1 for a protection that the layer does not model.
int ProtectionFor(DWORD flProtect) {
  switch (flProtect) {
    case PAGE_NOACCESS:
      return PROT_NONE;
    case PAGE_READWRITE:
      return PROT_READ | PROT_WRITE;
    default:
      return -1;
  }
}

Reservation* FindContaining(const char* Begin, const char* End) {
  for (Reservation& Slot : Reservations) {
    if (Slot.Base != nullptr && Begin >= Slot.Base && End <= Slot.Base + Slot.Size) return &Slot;
  }
  return nullptr;
}

LPVOID Reserve(SIZE_T dwSize, int Protection) {
  const size_t Size = RoundToPages(dwSize);
  if (Size < dwSize) return NULL;
  // Reserved but uncommitted must fault when touched: PROT_NONE, which Linux charges nothing for.
  // No MAP_NORESERVE: a commit must be charged against the commit limit, and fail, as Win32's does.
  void* Base = mmap(nullptr, Size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Base == MAP_FAILED) return NULL;
  // Win32 gives a page storage when it is touched, one page at a time: no huge page of any size.
  (void)madvise(Base, Size, MADV_NOHUGEPAGE);
  if (Protection != PROT_NONE && mprotect(Base, Size, Protection) != 0) {
    munmap(Base, Size);
    return NULL;
  }

  pthread_mutex_lock(&ReservationsLock);
  Reservation* Free = nullptr;
  for (Reservation& Slot : Reservations) {
    if (Slot.Base == nullptr) {
      Free = &Slot;
      break;
    }
  }
  if (Free != nullptr) *Free = {static_cast<char*>(Base), Size};
  pthread_mutex_unlock(&ReservationsLock);

  if (Free == nullptr) {
    munmap(Base, Size);
    return NULL;
  }
  return Base;
}

// A commit only changes the protection: the pages get storage when they are first touched.
LPVOID Commit(LPVOID lpAddress, SIZE_T dwSize, int Protection) {
  // Win32 commits every page that the range touches.
  char* Address = static_cast<char*>(lpAddress);
  const size_t Offset = reinterpret_cast<uintptr_t>(Address) & (HostPageSize() - 1);
  // A size so large that the range wraps is past the end of any reservation.
  if (dwSize > SIZE_MAX - Offset - HostPageSize()) return NULL;
  char* Begin = Address - Offset;
  const size_t Length = RoundToPages(Offset + dwSize);
  if (reinterpret_cast<uintptr_t>(Begin) > UINTPTR_MAX - Length) return NULL;
  char* End = Begin + Length;

  pthread_mutex_lock(&ReservationsLock);
  const bool Reserved = dwSize != 0 && FindContaining(Begin, End) != nullptr;
  const bool Done = Reserved && mprotect(Begin, static_cast<size_t>(End - Begin), Protection) == 0;
  pthread_mutex_unlock(&ReservationsLock);
  return Done ? Begin : NULL;
}

}  // namespace

LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
  const int Protection = ProtectionFor(flProtect);
  if (Protection < 0 || dwSize == 0) return NULL;
  // The layer chooses where a reservation lies; a caller-chosen address is not modelled.
  if ((flAllocationType & MEM_RESERVE) != 0) {
    if (lpAddress != NULL || (flAllocationType & ~(MEM_RESERVE | MEM_COMMIT)) != 0) return NULL;
    return Reserve(dwSize, (flAllocationType & MEM_COMMIT) != 0 ? Protection : PROT_NONE);
  }
  if (flAllocationType == MEM_COMMIT && lpAddress != NULL) return Commit(lpAddress, dwSize, Protection);
  return NULL;
}

// cppcheck-suppress constParameter ; the signature is Win32's
BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
  if (dwFreeType != MEM_RELEASE || dwSize != 0 || lpAddress == NULL) return FALSE;

  pthread_mutex_lock(&ReservationsLock);
  Reservation* Found = nullptr;
  for (Reservation& Slot : Reservations) {
    if (Slot.Base == lpAddress) Found = &Slot;
  }
  Reservation Released = {};
  if (Found != nullptr) {
    Released = *Found;
    *Found = {};
  }
  pthread_mutex_unlock(&ReservationsLock);

  // munmap of a range that we mapped ourselves fails only on a corrupted table.
  return Released.Base != nullptr && munmap(Released.Base, Released.Size) == 0 ? TRUE : FALSE;
}
