// Supervision on Linux: the stops, the starter and its worker, the search for what was started,
// and the writes that wait with the stops watched.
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

#include "reader/posix/supervise.h"

pid_t Worker = -1;
pid_t Starter = -1;
bool Subreaper = false;
std::string Lost;
SharedRun* Shared = nullptr;
int Wakeup[2] = {-1, -1};
bool Interrupted = false;
int StopSignal = 0;
bool Listening = false;
sigset_t Polling;
sigset_t GivenMask;
bool GivenIgnored[NSIG] = {};
rlimit GivenStack = {};
bool StackRaised = false;
std::string Mark;

namespace {

// The stack that the supervisor runs on: what it needs at least, and what it raises a smaller soft
// limit to where the hard one allows.
constexpr rlim_t NeededStack = rlim_t{128} * 1024;
constexpr rlim_t WantedStack = rlim_t{1024} * 1024;
uint64_t WriteBy = 0;  // when a write that waits gives up

// Async-signal-safe: one byte, which names the signal.
void Notify(int Signal) {
  const int Saved = errno;
  const char Byte = static_cast<char>(Signal);
  (void)!write(Wakeup[1], &Byte, 1);
  errno = Saved;
}

// The signals whose default action would end the reader and that stop the run instead: a 99 that
// names the signal, with the program and all that it started ended. SIGPIPE and SIGXFSZ are held
// instead, so that a write fails and says so; the fault signals and the real-time ones keep their
// default. They are blocked from the start (PutRight) until their handlers are in place, so that one
// that comes before still stops the run.
struct Stop {
  int Signal;
  const char* Name;
};
constexpr Stop Stops[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},     {SIGTERM, "SIGTERM"}, {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},
    {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},   {SIGSYS, "SIGSYS"},
};

// The other signals whose default action ends a process: the faults, the real-time signals. The
// starter takes these too, as one sent to it (to its group, say) would end it with no word: it
// stops the run and, once the worker has written the reports, dies of the signal after all.
constexpr Stop Faults[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},       {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGSTKFLT, "SIGSTKFLT"},
};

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

// A process whose first thread has exited shows as a zombie, but runs while any other thread of
// it does: /proc lists those under its tasks.
bool HasThreads(long Pid) {
  char Path[64];
  (void)snprintf(Path, sizeof(Path), "/proc/%ld/task", Pid);
  DIR* Folder = opendir(Path);
  if (Folder == nullptr) return false;
  size_t Threads = 0;
  for (dirent* Entry; (Entry = readdir(Folder)) != nullptr;) Threads += Entry->d_name[0] != '.';
  closedir(Folder);
  return Threads > 1;
}

// The process that the reader was started as, once the worker runs: it passes on to the worker
// the signals that ask the reader to stop, and exits as the worker did. It has no handler: it takes
// each signal in sigwaitinfo, so that none interrupts its other code. A worker that did not end by
// itself (killed, say) has not ended the program: this process does, and says why, as Lost.
void Relay() {
  sigset_t Signals = Watched();
  const sigset_t Others = Kept();
  sigprocmask(SIG_BLOCK, &Others, nullptr);
  for (int Signal = 1; Signal < NSIG; ++Signal) {
    if (sigismember(&Others, Signal) == 1) sigaddset(&Signals, Signal);
  }
  int Keep = 0;
  int Status = 0;
  for (;;) {
    siginfo_t Info = {};
    const int Got = sigwaitinfo(&Signals, &Info);
    if (Got < 0) continue;
    if (sigismember(&Others, Got) == 1) {
      if (Keep == 0) {
        Keep = Got;
        Shared->Stop = Got;
        kill(Worker, SIGCHLD);
      }
      continue;
    }
    if (Got != SIGCHLD) {
      kill(Worker, Got);
      continue;
    }
    const pid_t Ended = waitpid(Worker, &Status, WNOHANG);
    if (Ended == 0 || (Ended < 0 && errno == EINTR)) continue;
    if (Ended == Worker && WIFEXITED(Status)) {
      // The reports are written: the signal that keeps its default now has it.
      if (Keep != 0) {
        (void)signal(Keep, SIG_DFL);
        sigset_t Only;
        sigemptyset(&Only);
        sigaddset(&Only, Keep);
        sigprocmask(SIG_UNBLOCK, &Only, nullptr);
        (void)raise(Keep);
      }
      _exit(WEXITSTATUS(Status));
    }
    Lost = Ended == Worker ? "its worker died of signal " + std::to_string(WTERMSIG(Status))
                           : "cannot wait for its worker (" + std::string(strerror(errno)) + ")";
    break;
  }
  // A stop that comes while this process ends the run and writes its reports still ends their waits.
  if (pipe2(Wakeup, O_CLOEXEC | O_NONBLOCK) == 0) Listen();
}

constexpr int RetryMilliseconds = 10;  // how often an open of a FIFO that nobody reads is tried

// Waits until Descriptor is ready for Events, or with Descriptor -1 for a retry's while. Returns
// false, with Error, once the time for writes is up or a stop has come.
bool WaitToWrite(int Descriptor, std::string& Error) {
  for (;;) {
    TakeWakeups();
    if (Interrupted || StarterGone()) {
      Error = Interrupted ? "interrupted by " + StopName(StopSignal)
                          : "interrupted as its own process was killed by SIGKILL";
      return false;
    }
    const uint64_t Now = MonotonicMilliseconds();
    if (Now >= WriteBy) {
      Error = Descriptor < 0 ? "nobody opened it to read in time" : "nothing read what it wrote in time";
      return false;
    }
    const uint64_t Left = WriteBy - Now;
    const uint64_t Slice = Descriptor < 0 && Left > RetryMilliseconds ? RetryMilliseconds : Left;
    const timespec Timeout = {static_cast<time_t>(Slice / 1000), static_cast<long>(Slice % 1000) * 1000000};
    pollfd Sources[] = {{Descriptor, POLLOUT, 0}, {Wakeup[0], POLLIN, 0}};
    const int Ready = ppoll(Sources, 2, &Timeout, Listening ? &Polling : nullptr);
    if (Descriptor >= 0 && Ready > 0 && Sources[0].revents != 0) return true;
    if (Descriptor < 0 && Ready == 0) return true;
  }
}

// A descriptor to write one of the standard outputs through without blocking.
struct Sink {
  int Descriptor = -1;
  bool Socket = false;   // send() takes MSG_DONTWAIT for this one write
  bool Careful = false;  // a pipe or terminal that could not be opened afresh: poll, then a write small enough
  bool Known = false;
};
Sink Sinks[3];

Sink& StandardOutput(int Standard) {
  Sink& Out = Sinks[Standard];
  if (Out.Known) return Out;
  Out.Known = true;
  Out.Descriptor = Standard;
  struct stat About = {};
  if (fstat(Standard, &About) != 0) return Out;
  if (S_ISSOCK(About.st_mode)) {
    Out.Socket = true;
  } else if (S_ISFIFO(About.st_mode) || S_ISCHR(About.st_mode)) {
    char Path[32];
    (void)snprintf(Path, sizeof(Path), "/proc/self/fd/%d", Standard);
    const int Own = open(Path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (Own >= 0) {
      Out.Descriptor = Own;
    } else {
      Out.Careful = true;
    }
  }
  return Out;
}

// Writes all of Data, waiting for room where the descriptor has none. Error is errno's text, or the
// wait's.
bool WriteAll(const Sink& Out, const char* Data, size_t Size, std::string& Error, int& Errno) {
  Errno = 0;
  while (Size > 0) {
    if (Out.Careful && !WaitToWrite(Out.Descriptor, Error)) return false;
    const size_t Chunk = Out.Careful && Size > PIPE_BUF ? PIPE_BUF : Size;
    const ssize_t Count = Out.Socket ? send(Out.Descriptor, Data, Chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                                     : write(Out.Descriptor, Data, Chunk);
    if (Count > 0) {
      Data += Count;
      Size -= static_cast<size_t>(Count);
      continue;
    }
    if (Count < 0 && errno == EINTR) continue;
    if (Count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitToWrite(Out.Descriptor, Error)) return false;
      continue;
    }
    Errno = Count < 0 ? errno : EIO;
    Error = strerror(Errno);
    return false;
  }
  return true;
}

bool WriteAll(int Descriptor, const std::string& Content, std::string& Error) {
  Sink Out;
  Out.Descriptor = Descriptor;
  int Errno = 0;
  return WriteAll(Out, Content.data(), Content.size(), Error, Errno);
}

// Writes Content whole into a new file beside Path, then puts it in Path's place, so that a cut one
// never stands there. Returns false with Retry set where no file can be made beside it (a folder
// that this user cannot write, a name too long) or put in its place, so that Path is written in
// place as before.
bool Replace(const std::string& Path, bool Exists, mode_t Mode, const std::string& Content, std::string& Error,
             bool& Retry) {
  Retry = false;
  // A file that is there but not ours to write is not replaced either, as opening it would fail.
  if (Exists && faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) != 0) {
    Error = strerror(errno);
    return false;
  }
  const size_t Slash = Path.rfind('/');
  std::string Temporary = Path.substr(0, Slash + 1) + "." + Path.substr(Slash + 1) + ".XXXXXX";
  const int File = mkostemp(Temporary.data(), O_CLOEXEC);
  if (File < 0) {
    Retry = true;
    return false;
  }
  bool Written = WriteAll(File, Content, Error);
  if (close(File) != 0 && Written) {
    Error = strerror(errno);
    Written = false;
  }
  // A file that may be written but not replaced (another user's, in a sticky folder such as /tmp)
  // is written in place, as opening it would.
  Retry =
      Written && (fchmodat(AT_FDCWD, Temporary.c_str(), Mode, 0) != 0 || rename(Temporary.c_str(), Path.c_str()) != 0);
  if (!Written || Retry) unlink(Temporary.c_str());
  return Written && !Retry;
}

bool WriteInPlace(const std::string& Path, const std::string& Content, std::string& Error) {
  int File;
  for (;;) {
    File = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (File >= 0 || (errno != ENXIO && errno != EINTR)) break;
    // ENXIO: a FIFO with no reader yet.
    if (errno == ENXIO && !WaitToWrite(-1, Error)) return false;
  }
  if (File < 0) {
    Error = strerror(errno);
    return false;
  }
  bool Written = WriteAll(File, Content, Error);
  if (close(File) != 0 && Written) {
    Error = strerror(errno);
    Written = false;
  }
  return Written;
}

}  // namespace

// The stops that the reader watches, and SIGCHLD: a stop that it was started with ignored (as
// nohup does) stays ignored.
sigset_t Watched() {
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGCHLD);
  for (const Stop& Each : Stops) {
    if (!GivenIgnored[Each.Signal]) sigaddset(&Signals, Each.Signal);
  }
  return Signals;
}

sigset_t Kept() {
  sigset_t Signals;
  sigemptyset(&Signals);
  for (const Stop& Each : Faults) sigaddset(&Signals, Each.Signal);
  for (int Signal = SIGRTMIN; Signal <= SIGRTMAX; ++Signal) sigaddset(&Signals, Signal);
  for (int Signal = 1; Signal < NSIG; ++Signal) {
    if (GivenIgnored[Signal]) sigdelset(&Signals, Signal);
  }
  return Signals;
}

std::string StopName(int Signal) {
  for (const Stop& Each : Stops) {
    if (Each.Signal == Signal) return Each.Name;
  }
  for (const Stop& Each : Faults) {
    if (Each.Signal == Signal) return Each.Name;
  }
  if (Signal >= SIGRTMIN && Signal <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(Signal - SIGRTMIN);
  return "signal " + std::to_string(Signal);
}

// Puts Notify on every watched signal, which stay blocked but in the reader's polls. Needs Wakeup.
void Listen() {
  const sigset_t Signals = Watched();
  for (int Signal = 1; Signal < NSIG; ++Signal) {
    if (sigismember(&Signals, Signal) != 1) continue;
    struct sigaction Action = {};
    Action.sa_handler = Notify;
    Action.sa_flags = SA_RESTART;
    sigemptyset(&Action.sa_mask);
    sigaction(Signal, &Action, nullptr);
  }
  sigprocmask(SIG_BLOCK, &Signals, &Polling);
  for (int Signal = 1; Signal < NSIG; ++Signal) {
    if (sigismember(&Signals, Signal) == 1) sigdelset(&Polling, Signal);
  }
  Listening = true;
}

// In the worker: whether the process that the reader was started as is gone. Its parent-death
// signal comes as SIGCHLD.
bool StarterGone() { return Starter > 0 && getpid() != Starter && getppid() != Starter; }

// Takes what Notify wrote: a stop, once one came, is the first one's.
void TakeWakeups() {
  char Signals[64];
  for (ssize_t Count; Wakeup[0] >= 0 && (Count = read(Wakeup[0], Signals, sizeof(Signals))) > 0;) {
    for (ssize_t Index = 0; Index < Count; ++Index) {
      if (Signals[Index] == SIGCHLD) continue;
      if (!Interrupted) StopSignal = static_cast<unsigned char>(Signals[Index]);
      Interrupted = true;
    }
  }
  // What the starter took for itself, it tells with SIGCHLD, which is always watched.
  if (!Interrupted && Shared != nullptr && Shared->Stop != 0) {
    StopSignal = Shared->Stop;
    Interrupted = true;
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
    if (*End != '\0' || Pid <= 0 || Pid == getpid() || !ReadStat(Pid, State, Parent, Group)) continue;
    if (State == 'Z' && !HasThreads(Pid)) continue;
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
bool IsMarked(pid_t Pid) {
  const std::string Environment = ReadProcFile(Pid, "environ");
  for (size_t Start = 0; Start < Environment.size(); Start = Environment.find('\0', Start) + 1) {
    if (Environment.compare(Start, Mark.size() + 1, Mark.c_str(), Mark.size() + 1) == 0) return true;
    if (Environment.find('\0', Start) == std::string::npos) break;
  }
  return false;
}

void Note(std::string& Unended, const std::string& What) { Unended += (Unended.empty() ? "" : ", ") + What; }

void Pause() {
  const timespec Moment = {0, 1000000};
  nanosleep(&Moment, nullptr);
}

bool PutRight(std::string& Why, bool TakePendingStops) {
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
  // What the caller gave, before any of it changes: the program gets it back.
  sigprocmask(SIG_BLOCK, nullptr, &GivenMask);
  for (int Signal = 1; Signal < NSIG; ++Signal) {
    struct sigaction Given = {};
    GivenIgnored[Signal] = sigaction(Signal, nullptr, &Given) == 0 && Given.sa_handler == SIG_IGN;
  }
  // SIGCHLD ignored would have the kernel reap the program, and its status with it; SIGPIPE and
  // SIGXFSZ would end a reader whose output has gone or is full, which must end the program and say
  // so instead; a fault signal ignored or blocked is not what the reader's own end relies on. Each is
  // ignored first, which drops one that was pending for whoever had this process before.
  constexpr int Reset[] = {SIGCHLD, SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
  struct sigaction Ignore = {};
  Ignore.sa_handler = SIG_IGN;
  struct sigaction Default = {};
  Default.sa_handler = SIG_DFL;
  sigset_t Relied;
  sigemptyset(&Relied);
  for (const int Signal : Reset) {
    sigaction(Signal, &Ignore, nullptr);
    // A write to a pipe whose reader has gone, or past the file size limit, fails instead.
    if (Signal != SIGPIPE && Signal != SIGXFSZ) sigaction(Signal, &Default, nullptr);
    if (Signal != SIGCHLD) sigaddset(&Relied, Signal);
  }
  // Of the stops, one pending from before is the parent's, and let go, but for the three that a
  // person or a supervisor sends to end a run, which stop this one where the caller takes them.
  for (const Stop& Each : Stops) {
    const bool Request = Each.Signal == SIGINT || Each.Signal == SIGTERM || Each.Signal == SIGHUP;
    if (GivenIgnored[Each.Signal] || (Request && TakePendingStops)) continue;
    sigaction(Each.Signal, &Ignore, nullptr);
    sigaction(Each.Signal, &Default, nullptr);
  }
  sigprocmask(SIG_UNBLOCK, &Relied, nullptr);
  const sigset_t Signals = Watched();
  sigprocmask(SIG_BLOCK, &Signals, nullptr);
  // Interval timers survive exec. The reader sets none, and the signal of one would stop the run.
  const itimerval None = {};
  for (const int Timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) setitimer(Timer, &None, nullptr);
  // A stack limit of a few pages leaves the reader no room for its own calls, let alone the C
  // library's: it is raised as far as the hard limit allows, and the program gets it back.
  if (getrlimit(RLIMIT_STACK, &GivenStack) == 0 && GivenStack.rlim_cur != RLIM_INFINITY &&
      GivenStack.rlim_cur < WantedStack) {
    rlimit Raised = GivenStack;
    const bool Room = GivenStack.rlim_max == RLIM_INFINITY || GivenStack.rlim_max > WantedStack;
    Raised.rlim_cur = Room ? WantedStack : GivenStack.rlim_max;
    StackRaised = Raised.rlim_cur > GivenStack.rlim_cur && setrlimit(RLIMIT_STACK, &Raised) == 0;
    if ((StackRaised ? Raised.rlim_cur : GivenStack.rlim_cur) < NeededStack) {
      Why = "its stack limit (RLIMIT_STACK) of " + std::to_string(GivenStack.rlim_cur) + " bytes is below the " +
            std::to_string(NeededStack) + " that it needs, and cannot be raised";
      return false;
    }
  }
  return true;
}

uint64_t MonotonicMilliseconds() {
  timespec Now = {};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<uint64_t>(Now.tv_sec) * 1000 + static_cast<uint64_t>(Now.tv_nsec) / 1000000;
}

Side BeginSupervision(const char* Name, std::string& Error) {
  // A shell that exec'd this process may have left it children of its own: a CI script's X server,
  // say. They are none of its business, and nor is what they leave behind, which would be handed
  // to a subreaper. So the process that was started keeps them and only waits, and a worker of
  // its own does the rest: what is below the worker is what it started.
  Starter = getpid();
  Mark = "VERDICT_READER_RUN=" + std::to_string(Starter) + "-" + std::to_string(MonotonicMilliseconds());
  void* Page = mmap(nullptr, sizeof(SharedRun), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (Page == MAP_FAILED) {
    Error = strerror(errno);
    return Side::Failed;
  }
  Shared = static_cast<SharedRun*>(Page);
  // A stop that was pending when this process started is its own, and no child inherits it: it is
  // taken now and left for the worker in the page that they share, before anything runs.
  const sigset_t Signals = Watched();
  sigset_t Held;
  sigemptyset(&Held);
  sigpending(&Held);
  for (const Stop& Each : Stops) {
    if (sigismember(&Signals, Each.Signal) != 1 || sigismember(&Held, Each.Signal) != 1) continue;
    sigset_t Only;
    sigemptyset(&Only);
    sigaddset(&Only, Each.Signal);
    const timespec Now = {0, 0};
    if (sigtimedwait(&Only, nullptr, &Now) == Each.Signal && Shared->Stop == 0) Shared->Stop = Each.Signal;
  }
  Worker = fork();
  if (Worker < 0) {
    Error = strerror(errno);
    return Side::Failed;
  }
  if (Worker > 0) {
    Relay();
    return Side::TheStarter;
  }
  // A worker whose starter is gone ends what it started as if asked to stop; one whose starter
  // went before this took effect has nothing to end. SIGCHLD, which it always handles, tells it: a
  // SIGTERM would be lost where the starter was started with it ignored.
  prctl(PR_SET_PDEATHSIG, SIGCHLD);
  if (getppid() != Starter) {
    (void)dprintf(STDERR_FILENO, "%s: its own process was gone before the program started\n", Name);
    _exit(StatusHardError);
  }
  // A group of its own, so that a signal to the starter's group (a CI's cancel, timeout -s KILL,
  // Ctrl+\ at a terminal) reaches only the starter, whose end the worker then sees. Out of the
  // terminal's foreground group, its writes there must not stop it where the terminal has tostop
  // set.
  setpgid(0, 0);
  (void)signal(SIGTTOU, SIG_IGN);
  // Whatever a program leaves behind when it ends is handed to us, not to init, so that a daemon
  // that it started is still found and ended.
  Subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  if (pipe2(Wakeup, O_CLOEXEC | O_NONBLOCK) != 0) {
    Error = strerror(errno);
    return Side::Failed;
  }
  Listen();
  return Side::TheWorker;
}

void GiveBack() {
  for (int Signal = 1; Signal < NSIG; ++Signal) {
    if (Signal != SIGKILL && Signal != SIGSTOP) (void)signal(Signal, GivenIgnored[Signal] ? SIG_IGN : SIG_DFL);
  }
  if (StackRaised) (void)setrlimit(RLIMIT_STACK, &GivenStack);
  sigprocmask(SIG_SETMASK, &GivenMask, nullptr);
}

void AllowWritesUntil(uint64_t Deadline) {
  if (Deadline > WriteBy) WriteBy = Deadline;
}

bool PrintOut(const std::string& Text, std::string& Error) {
  int Errno = 0;
  std::string Why;
  if (WriteAll(StandardOutput(STDOUT_FILENO), Text.data(), Text.size(), Why, Errno) || Errno == EPIPE) return true;
  Error = "cannot write to stdout (" + Why + ")";
  return false;
}

void PrintError(const std::string& Line) {
  int Errno = 0;
  std::string Why;
  (void)WriteAll(StandardOutput(STDERR_FILENO), Line.data(), Line.size(), Why, Errno);
}

bool WriteReport(const std::string& Path, const std::string& Content, std::string& Error) {
  struct stat About = {};
  const bool Exists = lstat(Path.c_str(), &About) == 0;
  // A regular file of one name is replaced whole; a device, a FIFO, a link's target and a file of
  // several names are written where they are, as what stands there is not the reader's to replace.
  if (!Exists || (S_ISREG(About.st_mode) && About.st_nlink == 1)) {
    // The mode that opening it would give: the file's own, or a new file's under the umask.
    const mode_t Umask = umask(0);
    umask(Umask);
    const mode_t Mode = Exists ? About.st_mode & 07777 : 0666 & ~Umask;
    bool Retry = false;
    if (Replace(Path, Exists, Mode, Content, Error, Retry)) return true;
    if (!Retry) return false;
  }
  return WriteInPlace(Path, Content, Error);
}

void ClearReport(const std::string& Path) {
  struct stat About = {};
  if (stat(Path.c_str(), &About) != 0 || !S_ISREG(About.st_mode)) return;
  const int File = open(Path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (File >= 0) close(File);
}
