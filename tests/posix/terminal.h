// Reading what a child at a pseudo-terminal writes, as a person at it would see it.
#ifndef TESTS_POSIX_TERMINAL_H
#define TESTS_POSIX_TERMINAL_H

#include <unistd.h>

#include <string>

// Reads from Terminal into Seen until Seen holds Wanted. False when the child's side closes first.
inline bool ReadUntil(int Terminal, std::string& Seen, const std::string& Wanted) {
  char Buffer[256];
  while (Seen.find(Wanted) == std::string::npos) {
    const ssize_t Count = read(Terminal, Buffer, sizeof(Buffer));
    if (Count <= 0) return false;
    Seen.append(Buffer, static_cast<size_t>(Count));
  }
  return true;
}

#endif
