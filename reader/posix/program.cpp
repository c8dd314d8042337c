// The reader's Linux side: the program runs with no display, so each box is a line on its stderr.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>

#include "reader/reader.h"
#include "reader/posix/supervise.h"

namespace {

// How long EndProgram waits for what it ended to be gone: SIGKILL takes a moment, not seconds.
constexpr uint64_t EndMilliseconds = 5000;

pid_t Child = -1;         // the program; also its process group's id
int WaitFailure = 0;      // the errno of a wait for the program that failed
uint64_t EndBy = 0;       // once the program is being ended: when the wait for it to go ends
int Output = -1;          // the read end of the program's stdout and stderr
bool ChildEnded = false;  // the program has ended, and ChildStatus says how
int ChildStatus = 0;
bool ChildReaped = false;   // and it is reaped, so that its group's id may belong to another
bool OutputClosed = false;  // every writer of the pipe has closed it
std::string Pending;        // what has been read of a line that is not yet whole

// Notes whether the program has ended, but leaves it unreaped: until EndProgram reaps it, its
// group's id is still its own, and the group can be ended without the risk of ending another.
void Look() {
  siginfo_t Ended = {};
  if (ChildEnded) return;
  if (waitid(P_PID, static_cast<id_t>(Child), &Ended, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) WaitFailure = errno;
    return;
  }
  if (Ended.si_pid != Child) return;
  ChildEnded = true;
  ChildStatus = Ended.si_code == CLD_EXITED ? Ended.si_status << 8 : Ended.si_status;
}

// Reaps the children that have ended, of Group alone or all of them: the program, and whatever was
// left to us as subreaper. Returns whether such a child of ours still runs.
bool Reap(pid_t Group = -1) {
  int Status = 0;
  for (pid_t Ended; (Ended = waitpid(Group, &Status, WNOHANG)) != 0;) {
    if (Ended < 0) return errno != ECHILD;
    if (Ended == Child) {
      ChildEnded = ChildReaped = true;
      ChildStatus = Status;
    }
  }
  return true;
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

// Takes the next line out of Pending as the box that it shows: a whole one, one that is past the
// cap already, or at the end of output (Rest) what is left.
bool TakeBox(Box& Shown, bool Rest) {
  const size_t Newline = Pending.find('\n');
  if (Newline != std::string::npos && Newline <= LineCap) {
    Shown = ParseLine(Pending.substr(0, Newline));
    Pending.erase(0, Newline + 1);
    return true;
  }
  if (Pending.size() > LineCap) {
    // No box line comes near the cap, so there is no need to wait for the end of this one.
    Shown = ParseLine(Pending.substr(0, LineCap));
    Shown.Cut = true;
    Pending.clear();
    return true;
  }
  if (!Rest || Pending.empty()) return false;
  Shown = ParseLine(Pending);
  Pending.clear();
  return true;
}

enum class Read { Line, Drained, Closed };

// Reads what there is to read now, but stops once Pending holds a line or is past the cap, so that
// it stays small however much the program writes.
Read ReadAvailable() {
  char Buffer[4096];
  for (;;) {
    const ssize_t Count = read(Output, Buffer, sizeof(Buffer));
    if (Count > 0) {
      Pending.append(Buffer, static_cast<size_t>(Count));
      if (Pending.size() > LineCap || memchr(Buffer, '\n', static_cast<size_t>(Count)) != nullptr) return Read::Line;
      continue;
    }
    if (Count == 0) return Read::Closed;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? Read::Drained : Read::Closed;
  }
}

// One round of ending: the program's group while it has one, and every process that descends from
// the reader or carries the mark. Sets Found when there was any such process, and names in
// Unended each that refuses. Returns false when /proc cannot be read, so that only the group was.
bool KillAll(bool& Found, std::string& Unended) {
  Found = false;
  // Once the program is reaped, its group's id may be another's: its members left, if any, are
  // found as our descendants instead.
  if (!ChildReaped && kill(-Child, SIGKILL) != 0 && errno == EPERM) {
    Note(Unended, "the program's process group cannot be ended (" + std::string(strerror(EPERM)) + ")");
  }
  std::vector<Process> All;
  if (!LiveProcesses(All)) return false;
  std::map<pid_t, pid_t> Parents;
  for (const Process& Each : All) Parents[Each.Pid] = Each.Parent;
  for (const Process& Each : All) {
    // Once the worker is gone, this is the process that the reader was started as, below which are
    // the children that it inherited too: only the program's group and the mark tell the program's
    // from them. One that has become another user's shows its group still, not its environment.
    const bool Program = Lost.empty() ? IsBelow(Parents, Each.Pid) : !ChildReaped && Each.Group == Child;
    if (!Program && !IsMarked(Each.Pid)) continue;
    Found = true;
    if (kill(Each.Pid, SIGKILL) != 0 && errno == EPERM) {
      Note(Unended, "process " + std::to_string(Each.Pid) + " cannot be ended (" + strerror(EPERM) + ")");
    }
  }
  return true;
}

constexpr const char* Unfindable = "what the program left running cannot be found to be ended: /proc cannot be read";

constexpr const char* Unseen =
    "what left the program's process group and dropped its mark cannot be found to be ended, as the worker is gone";

}  // namespace

// The program's boxes are lines on a pipe of the reader's own, which can always be read.
bool CanShowBoxes(std::string& /*Why*/) { return true; }

std::string DefaultProgram() {
  char Path[4096];
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  if (Length <= 0) return "";
  std::string Folder(Path, static_cast<size_t>(Length));
  return Folder.substr(0, Folder.rfind('/') + 1) + "protection_test";
}

bool StartProgram(const std::string& Program, const std::vector<std::string>& Arguments, std::string& Error) {
  switch (BeginSupervision("verdict_reader", Error)) {
    case Side::Failed:
      return false;
    case Side::TheStarter:
      // The group's id, once the program's process has set it. The program's process itself had a
      // parent-death signal; what it started has not, and it is no child of this process's. The
      // id stays the group's while any member of it is left, which is when it matters.
      Child = Shared->Group > 0 ? Shared->Group : -1;
      return true;
    case Side::TheWorker:
      break;
  }
  const pid_t Reader = getpid();
  int Pipe[2] = {-1, -1};
  int Failure[2] = {-1, -1};  // the child's errno when exec fails; closed by a successful exec
  int Null = -1;
  if (pipe2(Pipe, O_CLOEXEC) != 0 || pipe2(Failure, O_CLOEXEC) != 0 ||
      (Null = open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) {
    Error = strerror(errno);
    // Under a tight limit on descriptors, the status file and the reports still need one.
    // The wake-up pipe goes too: a stop is then left pending, as the handled signals stay blocked.
    for (int* Descriptor : {&Wakeup[0], &Wakeup[1], &Pipe[0], &Pipe[1], &Failure[0], &Failure[1], &Null}) {
      if (*Descriptor >= 0) close(*Descriptor);
      *Descriptor = -1;
    }
    Listening = false;
    return false;
  }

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
  Environment.push_back(const_cast<char*>(Mark.c_str()));
  Environment.push_back(nullptr);

  Child = fork();
  if (Child < 0) {
    Error = strerror(errno);
    // The reports still need descriptors, under a tight limit most of all; the wake-up pipe stays,
    // so that a stop still ends their waits.
    for (const int Descriptor : {Pipe[0], Pipe[1], Failure[0], Failure[1], Null}) close(Descriptor);
    return false;
  }
  if (Child == 0) {
    // Its own process group, so that it and what it starts can be ended together, even by the
    // process that the reader was started as, should the worker go.
    setpgid(0, 0);
    Shared->Group = getpid();
    // stdin is not a terminal, so no box waits for a key; stdout joins stderr, so that anything
    // the program writes is read, as a person at a terminal would see it.
    dup2(Null, STDIN_FILENO);
    dup2(Pipe[1], STDOUT_FILENO);
    dup2(Pipe[1], STDERR_FILENO);
    // The program gets what the caller gave, as under any other command that starts one.
    GiveBack();
    // A reader killed outright cannot end the program itself. Killed before this took effect, it
    // has left the program another parent, and the program must not run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != Reader) _exit(127);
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
    // The reports still need descriptors, under a tight limit most of all.
    close(Output);
    Output = -1;
    return false;
  }
  return true;
}

Wait WaitForProgram(uint64_t Deadline, Box& Shown, ProgramEnd& End, std::string& Error) {
  if (!Lost.empty()) {
    Error = Lost;
    return Wait::Lost;
  }
  for (;;) {
    // A stop that came before the program ran stops the run before any box is read.
    TakeWakeups();
    if (!Interrupted && TakeBox(Shown, OutputClosed)) return Wait::BoxShown;
    // The parent-death signal comes as SIGCHLD: the process that the reader was started as is gone.
    if (Interrupted || StarterGone()) {
      // Every other signal that ends a process the starter takes: it was SIGKILL.
      Error = Interrupted ? "by " + StopName(StopSignal) : "as its own process was killed by SIGKILL";
      return Wait::Interrupted;
    }
    if (WaitFailure != 0) {
      Error = "cannot wait for the program (" + std::string(strerror(WaitFailure)) + ")";
      return Wait::Lost;
    }
    // A write's wait may have taken the wake-up that SIGCHLD gave.
    Look();
    if (ChildEnded) {
      // The lines it wrote before it ended are all in the pipe by now, even if a child of its own
      // still holds the pipe open.
      const Read Got = OutputClosed ? Read::Closed : ReadAvailable();
      if (Got == Read::Line) continue;
      OutputClosed = OutputClosed || Got == Read::Closed;
      if (TakeBox(Shown, true)) return Wait::BoxShown;
      if (WIFSIGNALED(ChildStatus)) {
        End = {ProgramEnd::Signalled, static_cast<uint32_t>(WTERMSIG(ChildStatus))};
      } else {
        End = {ProgramEnd::Exited, static_cast<uint32_t>(WEXITSTATUS(ChildStatus))};
      }
      return Wait::Ended;
    }
    const uint64_t Now = MonotonicMilliseconds();
    if (Now >= Deadline) return Wait::TimedOut;
    pollfd Sources[] = {{Wakeup[0], POLLIN, 0}, {OutputClosed ? -1 : Output, POLLIN, 0}};
    const uint64_t Left = Deadline - Now;
    const uint64_t Slice = Left < 60000 ? Left : 60000;
    const timespec Timeout = {static_cast<time_t>(Slice / 1000), static_cast<long>(Slice % 1000) * 1000000};
    if (ppoll(Sources, 2, &Timeout, &Polling) < 0 && errno != EINTR) return Wait::TimedOut;
    TakeWakeups();
    Look();
    if (!OutputClosed && (Sources[1].revents & (POLLIN | POLLHUP)) != 0) {
      OutputClosed = ReadAvailable() == Read::Closed;
    }
  }
}

// A text box is dismissed once its line is written: the program does not wait at a terminal.
void PressOk() {}

// Whether what is left of the program's group still runs: in the worker, a child of its own there,
// which it reaps; in the process that the reader was started as, which reaps none of them, any
// member at all, one that refuses the signal included.
bool GroupRuns() {
  if (Lost.empty()) return Reap(-Child);
  return kill(-Child, 0) == 0 || errno == EPERM;
}

std::string StopProgram() {
  if (Child < 0) return "";
  // One wait for the whole end, however often an end is asked for.
  if (EndBy == 0) EndBy = MonotonicMilliseconds() + EndMilliseconds;
  bool Found = false;
  std::string Unended;
  if (KillAll(Found, Unended)) {
    // Only the worker, as subreaper, could find what left the group without the mark.
    if (!Lost.empty()) Note(Unended, Unseen);
    return Unended;
  }
  // Without /proc only the group can be ended. Once it is gone, which SIGKILL makes quick, a child
  // of ours still there is one that left it; where the reader is no subreaper, or once its worker
  // is gone, nothing that left it can be seen at all.
  while (GroupRuns() && MonotonicMilliseconds() < EndBy) Pause();
  if (GroupRuns()) {
    Note(Unended, "the program's process group did not end within " + std::to_string(EndMilliseconds / 1000) + " s");
  }
  if (!Lost.empty() || !Subreaper || Reap()) Note(Unended, Unfindable);
  return Unended;
}

std::string EndProgram() {
  if (Child < 0) return "";
  if (EndBy == 0) EndBy = MonotonicMilliseconds() + EndMilliseconds;
  // Each round ends all that can be found and reaps what has ended: a child that ends hands its
  // own children to us, and they are ended in the next round. Marked daemons are not our
  // children, so there is no waiting for them: they are gone once /proc shows them dead.
  for (;;) {
    bool Found = false;
    std::string Unended;
    const bool Readable = KillAll(Found, Unended);
    if (!Lost.empty()) {
      // Nothing of the program's is a child of this process's.
      if (Readable ? !Found : !GroupRuns()) return Readable ? "" : Unfindable;
    } else {
      // Without /proc, once the group is gone there is nothing more that the reader can end.
      if (!Readable && !Reap(-Child)) return Reap() ? Unfindable : "";
      if (!Reap() && !Found) return "";
    }
    if (MonotonicMilliseconds() >= EndBy) {
      return Readable
                 ? "what the program left running did not end within " + std::to_string(EndMilliseconds / 1000) + " s"
                 : Unfindable;
    }
    Pause();
  }
}

void ShareJudged(const RunReport& Report, size_t Index) {
  if (Shared == nullptr) return;
  Shared->Results[Index] = Report.Results[Index];
  (void)snprintf(Shared->Lines[Index], sizeof(Shared->Lines[Index]), "%s", Report.Lines[Index].c_str());
}

void RecoverJudged(RunReport& Report) {
  if (Shared == nullptr) return;
  for (size_t Index = 0; Index < CheckCount; ++Index) {
    if (Shared->Results[Index] == Outcome::Unjudged) continue;
    Report.Results[Index] = Shared->Results[Index];
    Report.Lines[Index] = Shared->Lines[Index];
  }
}
