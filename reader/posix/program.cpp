// The reader's Linux side: the program runs with no display, so each box is a line on its stderr.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "reader/reader.h"

namespace {

pid_t Child = -1;  // the program; also its process group's id
int Output = -1;   // the read end of the program's stdout and stderr
int Wakeup[2];     // written by the signal handler, so that poll wakes for it
bool ChildEnded = false;
int ChildStatus = 0;
bool Interrupted = false;
std::string Pending;  // what has been read of a line that is not yet whole

// Async-signal-safe: one byte, which names the signal.
void Notify(int Signal) {
  const int Saved = errno;
  const char Byte = static_cast<char>(Signal);
  (void)!write(Wakeup[1], &Byte, 1);
  errno = Saved;
}

// A signal that the reader was started with ignored (as nohup does) stays ignored.
void Watch(int Signal) {
  struct sigaction Previous = {};
  if (sigaction(Signal, nullptr, &Previous) == 0 && Previous.sa_handler == SIG_IGN && Signal != SIGCHLD) return;
  struct sigaction Action = {};
  Action.sa_handler = Notify;
  Action.sa_flags = SA_RESTART;
  sigemptyset(&Action.sa_mask);
  sigaction(Signal, &Action, nullptr);
}

// Reaps every child that has ended: the program, and whatever was left to us as subreaper.
void Reap() {
  int Status = 0;
  for (pid_t Ended; (Ended = waitpid(-1, &Status, WNOHANG)) > 0;) {
    if (Ended == Child) {
      ChildEnded = true;
      ChildStatus = Status;
    }
  }
}

// The one line of text that the program's box wrote, split into caption, text and icon. The
// text box writes no buttons: its only way out is OK.
Box ParseLine(const std::string& Line) {
  Box Shown;
  Shown.Buttons = "OK";
  const size_t Colon = Line.find(": ");
  if (Colon == std::string::npos) {
    Shown.Text = Line;
    return Shown;
  }
  Shown.Caption = Line.substr(0, Colon);
  Shown.Text = Line.substr(Colon + 2);
  for (const char* Icon : {"information", "error", "warning", "question"}) {
    const std::string Suffix = std::string(" (") + Icon + ")";
    if (Shown.Text.size() >= Suffix.size() &&
        Shown.Text.compare(Shown.Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0) {
      Shown.Text.erase(Shown.Text.size() - Suffix.size());
      Shown.Icon = Icon;
      break;
    }
  }
  return Shown;
}

// Takes the next whole line out of Pending; at the end of output, what is left is a line too.
bool TakeLine(std::string& Line, bool AtEnd) {
  const size_t Newline = Pending.find('\n');
  if (Newline == std::string::npos) {
    if (!AtEnd || Pending.empty()) return false;
    Line.swap(Pending);
    Pending.clear();
    return true;
  }
  Line = Pending.substr(0, Newline);
  Pending.erase(0, Newline + 1);
  return true;
}

// Reads what is there to read now. Returns false at the end of the output.
bool ReadAvailable() {
  char Buffer[4096];
  for (;;) {
    const ssize_t Count = read(Output, Buffer, sizeof(Buffer));
    if (Count > 0) {
      Pending.append(Buffer, static_cast<size_t>(Count));
      continue;
    }
    if (Count == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
}

// This process's children, read from /proc: a daemon that left the program's process group is
// still ours to end, since the reader is their subreaper.
std::vector<pid_t> Children() {
  std::vector<pid_t> Found;
  DIR* Processes = opendir("/proc");
  if (Processes == nullptr) return Found;
  const pid_t Self = getpid();
  for (dirent* Entry; (Entry = readdir(Processes)) != nullptr;) {
    char* End = nullptr;
    const long Pid = strtol(Entry->d_name, &End, 10);
    if (*End != '\0' || Pid <= 0) continue;
    char Path[64];
    (void)snprintf(Path, sizeof(Path), "/proc/%ld/stat", Pid);
    FILE* Stat = fopen(Path, "r");
    if (Stat == nullptr) continue;
    char Line[1024] = "";
    const bool Read = fgets(Line, sizeof(Line), Stat) != nullptr;
    (void)fclose(Stat);
    // The command name, in parentheses, may hold anything: the parent follows the last ')'.
    const char* Close = Read ? strrchr(Line, ')') : nullptr;
    // After it: a space, the state, a space, the parent.
    if (Close == nullptr || strlen(Close) < 5) continue;
    if (strtol(Close + 4, &End, 10) == Self && End != Close + 4) Found.push_back(static_cast<pid_t>(Pid));
  }
  closedir(Processes);
  return Found;
}

}  // namespace

uint64_t MonotonicMilliseconds() {
  timespec Now = {};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<uint64_t>(Now.tv_sec) * 1000 + static_cast<uint64_t>(Now.tv_nsec) / 1000000;
}

std::string DefaultProgram() {
  char Path[4096];
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  if (Length <= 0) return "";
  std::string Folder(Path, static_cast<size_t>(Length));
  return Folder.substr(0, Folder.rfind('/') + 1) + "protection_test";
}

bool StartProgram(const std::string& Program, const std::vector<std::string>& Arguments, std::string& Error) {
  // Whatever the program leaves behind when it ends is handed to us, not to init, so that a
  // daemon it started is still found and ended.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int Pipe[2];
  int Failure[2];  // the child's errno when exec fails; closed by a successful exec
  if (pipe2(Wakeup, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(Pipe, O_CLOEXEC) != 0 || pipe2(Failure, O_CLOEXEC) != 0) {
    Error = strerror(errno);
    return false;
  }
  Watch(SIGCHLD);
  Watch(SIGINT);
  Watch(SIGTERM);
  Watch(SIGHUP);
  // A reader whose output has gone must still end the program: a write fails instead.
  (void)signal(SIGPIPE, SIG_IGN);

  // Built before the fork, so that the child makes no allocation.
  std::vector<char*> Argv;
  Argv.push_back(const_cast<char*>(Program.c_str()));
  for (const std::string& Argument : Arguments) Argv.push_back(const_cast<char*>(Argument.c_str()));
  Argv.push_back(nullptr);
  std::vector<char*> Environment;
  for (char** Variable = environ; *Variable != nullptr; ++Variable) {
    // With no display, each box is a line of text that the reader can read.
    if (strncmp(*Variable, "DISPLAY=", 8) != 0) Environment.push_back(*Variable);
  }
  Environment.push_back(nullptr);
  const int Null = open("/dev/null", O_RDWR | O_CLOEXEC);

  Child = fork();
  if (Child < 0) {
    Error = strerror(errno);
    return false;
  }
  if (Child == 0) {
    // Its own process group, so that it and what it starts can be ended together.
    setpgid(0, 0);
    // stdin is not a terminal, so no box waits for a key; stdout joins stderr, so that anything
    // the program writes is read, as a person at a terminal would see it.
    dup2(Null, STDIN_FILENO);
    dup2(Pipe[1], STDOUT_FILENO);
    dup2(Pipe[1], STDERR_FILENO);
    // The reader's own dispositions are not the program's.
    (void)signal(SIGINT, SIG_DFL);
    (void)signal(SIGTERM, SIG_DFL);
    (void)signal(SIGHUP, SIG_DFL);
    (void)signal(SIGCHLD, SIG_DFL);
    (void)signal(SIGPIPE, SIG_DFL);
    // A reader killed outright cannot end the program itself.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execve(Program.c_str(), Argv.data(), Environment.data());
    const int Errno = errno;
    (void)!write(Failure[1], &Errno, sizeof(Errno));
    _exit(127);
  }
  // Set on both sides, so that neither can signal the group before it exists.
  setpgid(Child, Child);
  close(Null);
  close(Pipe[1]);
  close(Failure[1]);
  Output = Pipe[0];
  fcntl(Output, F_SETFL, O_NONBLOCK);
  int Errno = 0;
  ssize_t Count;
  while ((Count = read(Failure[0], &Errno, sizeof(Errno))) < 0 && errno == EINTR) {
  }
  close(Failure[0]);
  if (Count > 0) {
    Error = strerror(Errno);
    while (waitpid(Child, nullptr, 0) < 0 && errno == EINTR) {
    }
    Child = -1;
    return false;
  }
  return true;
}

Wait WaitForProgram(uint64_t Deadline, Box& Shown, ProgramEnd& End, std::string& /*Error*/) {
  bool AtEnd = false;
  for (;;) {
    std::string Line;
    if (TakeLine(Line, AtEnd || ChildEnded)) {
      Shown = ParseLine(Line);
      return Wait::BoxShown;
    }
    if (Interrupted) return Wait::Interrupted;
    if (ChildEnded) {
      // The lines it wrote before it ended are all in the pipe by now, even if a child of its own
      // still holds the pipe open.
      ReadAvailable();
      if (TakeLine(Line, true)) {
        Shown = ParseLine(Line);
        return Wait::BoxShown;
      }
      if (WIFSIGNALED(ChildStatus)) {
        End = {ProgramEnd::Signalled, static_cast<uint32_t>(WTERMSIG(ChildStatus))};
      } else {
        End = {ProgramEnd::Exited, static_cast<uint32_t>(WEXITSTATUS(ChildStatus))};
      }
      return Wait::Ended;
    }
    const uint64_t Now = MonotonicMilliseconds();
    if (Now >= Deadline) return Wait::TimedOut;
    pollfd Sources[] = {{Wakeup[0], POLLIN, 0}, {AtEnd ? -1 : Output, POLLIN, 0}};
    const uint64_t Left = Deadline - Now;
    if (poll(Sources, 2, static_cast<int>(Left < 60000 ? Left : 60000)) < 0 && errno != EINTR) return Wait::TimedOut;
    char Signals[64];
    for (ssize_t Count; (Count = read(Wakeup[0], Signals, sizeof(Signals))) > 0;) {
      for (ssize_t Index = 0; Index < Count; ++Index) Interrupted |= Signals[Index] != SIGCHLD;
    }
    Reap();
    if (!AtEnd && (Sources[1].revents & (POLLIN | POLLHUP)) != 0) AtEnd = !ReadAvailable();
  }
}

// A text box is dismissed once its line is written: the program does not wait at a terminal.
void PressOk() {}

void EndProgram() {
  if (Child < 0) return;
  // Each round ends the group and every child that we have, then waits for one of them: a child
  // that ends hands its own children to us, and they are ended in the next round.
  for (;;) {
    // Once the program is reaped, its group's id may be reused: its members left are found as
    // our children instead.
    if (!ChildEnded) kill(-Child, SIGKILL);
    for (const pid_t Orphan : Children()) kill(Orphan, SIGKILL);
    int Status = 0;
    const pid_t Ended = waitpid(-1, &Status, 0);
    if (Ended == Child && !ChildEnded) {
      ChildEnded = true;
      ChildStatus = Status;
    }
    if (Ended < 0 && errno == ECHILD) break;
  }
}
