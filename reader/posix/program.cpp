// The reader's Linux side: the program runs with no display, so each box is a line on its stderr.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>

#include "reader/reader.h"

namespace {

// How long EndProgram waits for what it ended to be gone: SIGKILL takes a moment, not seconds.
constexpr uint64_t EndMilliseconds = 5000;

pid_t Child = -1;        // the program; also its process group's id
pid_t Worker = -1;       // in the process that the reader was started as: the one that does the work
pid_t Starter = -1;      // the process that the reader was started as, the worker's parent
bool Subreaper = false;  // what the program leaves behind is handed to the worker
// In the process that the reader was started as, once its worker is gone without a status of its
// own: why. That process then ends the program's group itself.
std::string Lost;
// The program's group, as the program's process sets it before it runs: shared with the process
// that the reader was started as, which needs it when the worker is gone.
volatile pid_t* SharedGroup = nullptr;
int WaitFailure = 0;       // the errno of a wait for the program that failed
uint64_t EndBy = 0;        // once the program is being ended: when the wait for it to go ends
int Output = -1;           // the read end of the program's stdout and stderr
int Wakeup[2] = {-1, -1};  // written by the signal handler, so that poll wakes for it
bool ChildEnded = false;   // the program has ended, and ChildStatus says how
int ChildStatus = 0;
bool ChildReaped = false;  // and it is reaped, so that its group's id may belong to another
bool Interrupted = false;
// The signals that Notify watches are blocked but while the wait for the program polls, so that
// their handler runs inside that one system call and nowhere else: box64 0.3.4 can deadlock a
// process that a handled signal reaches in the middle of other code. Started holds the mask that
// the reader had before, which the program gets, and Polling the one for the wait.
sigset_t Started;
sigset_t Polling;
bool OutputClosed = false;  // every writer of the pipe has closed it
std::string Pending;        // what has been read of a line that is not yet whole

// Async-signal-safe: one byte, which names the signal.
void Notify(int Signal) {
  const int Saved = errno;
  const char Byte = static_cast<char>(Signal);
  (void)!write(Wakeup[1], &Byte, 1);
  errno = Saved;
}

// Async-signal-safe: the worker is told what the reader was asked.
void PassOn(int Signal) {
  const int Saved = errno;
  if (Worker > 0) kill(Worker, Signal);
  errno = Saved;
}

// The requests to stop: held back from the start (PutRight) until their handlers are in place, so
// that one that comes before, or was pending when the reader started, still stops the run.
sigset_t StopSignals() {
  sigset_t Stops;
  sigemptyset(&Stops);
  for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&Stops, Signal);
  return Stops;
}

// A signal that the reader was started with ignored (as nohup does) stays ignored.
void Watch(int Signal, void (*Handler)(int)) {
  struct sigaction Previous = {};
  if (sigaction(Signal, nullptr, &Previous) == 0 && Previous.sa_handler == SIG_IGN && Signal != SIGCHLD) return;
  struct sigaction Action = {};
  Action.sa_handler = Handler;
  Action.sa_flags = SA_RESTART;
  sigemptyset(&Action.sa_mask);
  sigaction(Signal, &Action, nullptr);
}

void WatchStops(void (*Handler)(int)) {
  Watch(SIGINT, Handler);
  Watch(SIGTERM, Handler);
  Watch(SIGHUP, Handler);
  const sigset_t Stops = StopSignals();
  sigprocmask(SIG_UNBLOCK, &Stops, nullptr);
}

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

// The whole of a small file under /proc; empty when it cannot be read.
std::string ReadProcFile(long Pid, const char* Name) {
  char Path[64];
  (void)snprintf(Path, sizeof(Path), "/proc/%ld/%s", Pid, Name);
  std::string Content;
  const int File = open(Path, O_RDONLY | O_CLOEXEC);
  if (File < 0) return Content;
  char Buffer[4096];
  for (ssize_t Count; (Count = read(File, Buffer, sizeof(Buffer))) > 0;)
    Content.append(Buffer, static_cast<size_t>(Count));
  close(File);
  return Content;
}

// A process's state letter, parent and process group, from its stat line. The command name, in
// parentheses, may hold anything: the rest follows the last ')'.
bool ReadStat(long Pid, char& State, long& Parent, long& Group) {
  const std::string Line = ReadProcFile(Pid, "stat");
  const size_t Close = Line.rfind(')');
  if (Close == std::string::npos || Line.size() < Close + 5) return false;
  State = Line[Close + 2];
  char* End = nullptr;
  Parent = strtol(Line.c_str() + Close + 4, &End, 10);
  char* GroupEnd = nullptr;
  Group = strtol(End, &GroupEnd, 10);
  return End != Line.c_str() + Close + 4 && GroupEnd != End;
}

// A live process, as /proc shows it.
struct Process {
  pid_t Pid;
  pid_t Parent;
  pid_t Group;
};

// Every live process but this one. Returns false when /proc cannot be read: absent, or an empty
// folder in its place, where this process cannot find itself either.
bool LiveProcesses(std::vector<Process>& Found) {
  char State = 0;
  long Parent = 0;
  long Group = 0;
  if (!ReadStat(getpid(), State, Parent, Group)) return false;
  DIR* Folder = opendir("/proc");
  if (Folder == nullptr) return false;
  for (dirent* Entry; (Entry = readdir(Folder)) != nullptr;) {
    char* End = nullptr;
    const long Pid = strtol(Entry->d_name, &End, 10);
    if (*End != '\0' || Pid <= 0 || Pid == getpid() || !ReadStat(Pid, State, Parent, Group) || State == 'Z') continue;
    Found.push_back({static_cast<pid_t>(Pid), static_cast<pid_t>(Parent), static_cast<pid_t>(Group)});
  }
  closedir(Folder);
  return true;
}

// Whether Pid descends from this process, by the chain of its parents. What it started is below
// the reader, since the reader is its subreaper, and nothing else is, since the reader inherited
// nothing (see StartProgram).
bool IsBelow(const std::map<pid_t, pid_t>& Parents, pid_t Pid) {
  for (size_t Steps = 0; Steps <= Parents.size(); ++Steps) {
    const auto Found = Parents.find(Pid);
    if (Found == Parents.end()) return false;
    if (Found->second == getpid()) return true;
    Pid = Found->second;
  }
  return false;
}

// Where the reader cannot be a subreaper (qemu-user refuses it), or once its worker is gone, a
// daemon is handed to init instead; it is found by the mark that the program's environment hands
// down to it.
std::string Mark;

bool IsMarked(pid_t Pid) {
  const std::string Environment = ReadProcFile(Pid, "environ");
  for (size_t Start = 0; Start < Environment.size(); Start = Environment.find('\0', Start) + 1) {
    if (Environment.compare(Start, Mark.size() + 1, Mark.c_str(), Mark.size() + 1) == 0) return true;
    if (Environment.find('\0', Start) == std::string::npos) break;
  }
  return false;
}

void Note(std::string& Unended, const std::string& What) { Unended += (Unended.empty() ? "" : ", ") + What; }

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

void Pause() {
  const timespec Moment = {0, 1000000};
  nanosleep(&Moment, nullptr);
}

constexpr const char* Unfindable = "what the program left running cannot be found to be ended: /proc cannot be read";

// The process that the reader was started as, once the worker runs: it passes on to the worker
// the signals that ask the reader to stop, and exits as the worker did. A worker that did not end
// by itself (killed, say) has not ended the program: this process does, and says why, as Lost.
void Relay() {
  WatchStops(PassOn);
  int Status = 0;
  pid_t Ended;
  while ((Ended = waitpid(Worker, &Status, 0)) < 0 && errno == EINTR) {
  }
  if (Ended == Worker && WIFEXITED(Status)) _exit(WEXITSTATUS(Status));
  Lost = Ended == Worker ? "its worker died of signal " + std::to_string(WTERMSIG(Status))
                         : "cannot wait for its worker (" + std::string(strerror(errno)) + ")";
  // The group's id, once the program's process has set it. The program's process itself had a
  // parent-death signal; what it started has not, and it is no child of this process's. The id
  // stays the group's while any member of it is left, which is when it matters.
  Child = *SharedGroup > 0 ? *SharedGroup : -1;
}

}  // namespace

bool PutRight(std::string& Why) {
  // Each closed standard descriptor would be the next pipe or file that the reader opens: the
  // lines that it prints would go there. Each is filled in order, so open gives this one.
  for (int Descriptor = STDIN_FILENO; Descriptor <= STDERR_FILENO; ++Descriptor) {
    if (fcntl(Descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", O_RDWR) != Descriptor) {
      Why = "its descriptor " + std::to_string(Descriptor) +
            " is closed, and /dev/null cannot be opened in its place (" + strerror(errno) + ")";
      return false;
    }
  }
  // SIGCHLD ignored would have the kernel reap the program, and its status with it; SIGPIPE would
  // end a reader whose output has gone, which must end the program instead; an alarm or a fault
  // signal ignored or blocked is not what the reader's own end relies on. Each is ignored first,
  // which drops one that was pending for whoever had this process before.
  constexpr int Reset[] = {SIGCHLD, SIGPIPE, SIGALRM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
  struct sigaction Ignore = {};
  Ignore.sa_handler = SIG_IGN;
  struct sigaction Default = {};
  Default.sa_handler = SIG_DFL;
  sigset_t Relied;
  sigemptyset(&Relied);
  for (const int Signal : Reset) {
    sigaction(Signal, &Ignore, nullptr);
    // A write to a pipe whose reader has gone fails instead, and the run goes on.
    if (Signal != SIGPIPE) sigaction(Signal, &Default, nullptr);
    sigaddset(&Relied, Signal);
  }
  sigprocmask(SIG_UNBLOCK, &Relied, nullptr);
  const sigset_t Stops = StopSignals();
  sigprocmask(SIG_BLOCK, &Stops, nullptr);
  // Interval timers survive exec. The reader sets none, and the signal of one would end it.
  const itimerval None = {};
  for (const int Timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) setitimer(Timer, &None, nullptr);
  return true;
}

// The program's boxes are lines on a pipe of the reader's own, which can always be read.
bool CanShowBoxes(std::string& /*Why*/) { return true; }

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
  // A shell that exec'd the reader may have left it children of its own: a CI script's X server,
  // say. They are none of the reader's business, and nor is what they leave behind, which would be
  // handed to a subreaper. So the process that the reader was started as keeps them and only
  // waits, and a worker of its own does the rest: what is below the worker is the program's.
  Starter = getpid();
  Mark = "VERDICT_READER_RUN=" + std::to_string(Starter) + "-" + std::to_string(MonotonicMilliseconds());
  void* Shared = mmap(nullptr, sizeof(pid_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (Shared == MAP_FAILED) {
    Error = strerror(errno);
    return false;
  }
  SharedGroup = static_cast<volatile pid_t*>(Shared);
  Worker = fork();
  if (Worker < 0) {
    Error = strerror(errno);
    return false;
  }
  if (Worker > 0) {
    Relay();
    return true;
  }
  // A worker whose reader is gone ends the program as if asked to stop; one whose reader went
  // before this took effect has nothing to end. SIGCHLD, which it always handles, tells it: a
  // SIGTERM would be lost where the reader was started with it ignored.
  prctl(PR_SET_PDEATHSIG, SIGCHLD);
  if (getppid() != Starter) {
    (void)dprintf(STDERR_FILENO, "verdict_reader: its own process was gone before the program started\n");
    _exit(StatusHardError);
  }
  const pid_t Reader = getpid();

  // Whatever the program leaves behind when it ends is handed to us, not to init, so that a
  // daemon it started is still found and ended.
  Subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  int Pipe[2] = {-1, -1};
  int Failure[2] = {-1, -1};  // the child's errno when exec fails; closed by a successful exec
  int Null = -1;
  if (pipe2(Wakeup, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(Pipe, O_CLOEXEC) != 0 || pipe2(Failure, O_CLOEXEC) != 0 ||
      (Null = open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) {
    Error = strerror(errno);
    // Under a tight limit on descriptors, the status file and the reports still need one.
    for (int* Descriptor : {&Wakeup[0], &Wakeup[1], &Pipe[0], &Pipe[1], &Failure[0], &Failure[1], &Null}) {
      if (*Descriptor >= 0) close(*Descriptor);
      *Descriptor = -1;
    }
    return false;
  }
  sigset_t Watched;
  sigemptyset(&Watched);
  for (const int Signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&Watched, Signal);
  sigprocmask(SIG_BLOCK, &Watched, &Started);
  Polling = Started;
  for (const int Signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigdelset(&Polling, Signal);
  Watch(SIGCHLD, Notify);
  WatchStops(Notify);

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
    return false;
  }
  if (Child == 0) {
    // Its own process group, so that it and what it starts can be ended together, even by the
    // process that the reader was started as, should the worker go.
    setpgid(0, 0);
    *SharedGroup = getpid();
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
    sigprocmask(SIG_SETMASK, &Started, nullptr);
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
    if (TakeBox(Shown, OutputClosed)) return Wait::BoxShown;
    // The parent-death signal comes as SIGCHLD: the process that the reader was started as is gone.
    if (Interrupted || getppid() != Starter) return Wait::Interrupted;
    if (WaitFailure != 0) {
      Error = "cannot wait for the program (" + std::string(strerror(WaitFailure)) + ")";
      return Wait::Lost;
    }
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
    char Signals[64];
    for (ssize_t Count; (Count = read(Wakeup[0], Signals, sizeof(Signals))) > 0;) {
      for (ssize_t Index = 0; Index < Count; ++Index) Interrupted |= Signals[Index] != SIGCHLD;
    }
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
  if (KillAll(Found, Unended)) return Unended;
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
