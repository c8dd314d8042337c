// What the kernel says about a range of our address space: residency and protection.
#ifndef TESTS_POSIX_MAPPING_H
#define TESTS_POSIX_MAPPING_H

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

// The host's page, the unit that the kernel maps and protects in: 4, 16 or 64 KiB. The layout's
// Win32PageSize is 4 KiB everywhere.
inline size_t HostPageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Size rounded up to whole host pages.
inline size_t RoundToHostPages(size_t Size) { return (Size + HostPageSize() - 1) / HostPageSize() * HostPageSize(); }

// One flag a host page: resident or not. Empty when any part of the range is unmapped.
inline std::vector<bool> ResidentPages(const void* Base, size_t Size) {
  const size_t Page = HostPageSize();
  std::vector<unsigned char> Status((Size + Page - 1) / Page);
  if (mincore(const_cast<void*>(Base), Size, Status.data()) != 0) return {};
  std::vector<bool> Resident;
  for (unsigned char Flag : Status) Resident.push_back((Flag & 1) != 0);
  return Resident;
}

inline size_t CountResident(const std::vector<bool>& Resident) {
  size_t Count = 0;
  for (bool Flag : Resident) Count += Flag;
  return Count;
}

// The permissions column of /proc/self/maps for the mapping that holds Address ("rw-p",
// "---p"), or "" when nothing is mapped there.
inline std::string ProtectionAt(const void* Address) {
  FILE* Maps = fopen("/proc/self/maps", "r");
  if (Maps == nullptr) return "";
  const auto Wanted = reinterpret_cast<unsigned long>(Address);
  unsigned long Begin = 0, End = 0;
  char Permissions[8] = {};
  std::string Found;
  char Line[512];
  while (fgets(Line, sizeof(Line), Maps) != nullptr) {
    if (sscanf(Line, "%lx-%lx %7s", &Begin, &End, Permissions) == 3 && Wanted >= Begin && Wanted < End) {
      Found = Permissions;
      break;
    }
  }
  fclose(Maps);
  return Found;
}

// The VmFlags of /proc/self/smaps for the mapping that holds Address, each flag with a space on
// either side (" rd wr mr ac "), or "" when nothing is mapped there.
inline std::string VmFlagsAt(const void* Address) {
  FILE* Smaps = fopen("/proc/self/smaps", "r");
  if (Smaps == nullptr) return "";
  const auto Wanted = reinterpret_cast<unsigned long>(Address);
  unsigned long Begin = 0, End = 0;
  bool Inside = false;
  std::string Found;
  char Line[512];
  while (fgets(Line, sizeof(Line), Smaps) != nullptr) {
    if (sscanf(Line, "%lx-%lx ", &Begin, &End) == 2) {
      Inside = Wanted >= Begin && Wanted < End;
    } else if (Inside && strncmp(Line, "VmFlags:", 8) == 0) {
      Found = Line + 8;
      Found.back() = ' ';
      break;
    }
  }
  fclose(Smaps);
  return Found;
}

#endif
