// A platform that reserves address space but refuses every commit, for running the real program
// on a platform that fails check 1.
#include <sys/mman.h>

#include "platform/win32.h"

// cppcheck-suppress constParameter ; Win32's signature
LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD /*flProtect*/) {
  if (flAllocationType != MEM_RESERVE || lpAddress != NULL) return NULL;
  void* Base = mmap(nullptr, dwSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return Base == MAP_FAILED ? NULL : Base;
}

BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T /*dwSize*/, DWORD /*dwFreeType*/) {
  // The region's size is the program's own constant; unmapping a little more than was mapped would
  // only reach pages that the kernel left unmapped beside it.
  return munmap(lpAddress, 0x101000) == 0 ? TRUE : FALSE;
}
