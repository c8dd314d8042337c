// Starting a child at a pseudo-terminal, and reading what it writes there as a person would see it.
#ifndef TESTS_POSIX_TERMINAL_H
#define TESTS_POSIX_TERMINAL_H

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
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

// The system call and first argument that /proc/PID/syscall shows for a task blocked in one.
inline std::string CallOf(const std::string& Pid) {
  const int File = open(("/proc/" + Pid + "/syscall").c_str(), O_RDONLY);
  if (File < 0) return "";
  char Line[256] = {};
  const ssize_t Count = read(File, Line, sizeof(Line) - 1);
  close(File);
  char Number[32] = {}, First[32] = {};
  if (Count <= 0 || sscanf(Line, "%31s %31s", Number, First) < 1) return "";
  return std::string(Number) + " " + First;
}

// Waits until Child is blocked reading its standard input, where a box waits for its key: only
// then is the prompt's write over, with all that goes with it. False if Child ends first or that
// takes a minute.
inline bool WaitUntilReadingStdin(pid_t Child) {
  // The number of read as /proc shows it: the call reading this very file. Under qemu-user it is
  // the host's read, which qemu makes for the guest's.
  const std::string Self = CallOf("self");
  const std::string Reading = Self.substr(0, Self.find(' ')) + " 0x0";
  const time_t Deadline = time(nullptr) + 60;
  while (time(nullptr) < Deadline) {
    const std::string Call = CallOf(std::to_string(Child));
    if (Call == Reading) return true;
    siginfo_t Ended = {};
    if (waitid(P_PID, static_cast<id_t>(Child), &Ended, WEXITED | WNOHANG | WNOWAIT) != 0 || Ended.si_pid == Child) {
      return false;
    }
    usleep(1000);
  }
  return false;
}

#endif
