// Starting a child at a pseudo-terminal, and reading what it writes there as a person would see it.
#ifndef TESTS_POSIX_TERMINAL_H
#define TESTS_POSIX_TERMINAL_H

#include <errno.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

// forkpty, and when it fails, why, errno and all, in NoTerminal: a chroot without /dev/pts has
// no pseudo-terminal to give, and a test that needs one cannot run there.
inline pid_t ForkAtATerminal(int& Terminal, std::string& NoTerminal) {
  const pid_t Child = forkpty(&Terminal, nullptr, nullptr, nullptr);
  if (Child < 0) NoTerminal = std::string("no pseudo-terminal to run the child at: forkpty: ") + strerror(errno);
  return Child;
}

// Outside CI a test that this machine cannot run skips, saying why; CI sets
// PROTECTION_TEST_NO_SKIP, and there it fails instead, lest a broken runner pass unseen.
inline bool MaySkip() { return getenv("PROTECTION_TEST_NO_SKIP") == nullptr; }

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
