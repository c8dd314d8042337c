// The probes of the platform's signals and limits, each a child that does one thing a kernel does.
#include "tests/posix/platform_probes.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <string>

namespace {

// How a child that runs Body ended. The alarm turns a probe that hangs into a death of its own.
template <typename Function>
int ChildStatus(Function Body) {
  const pid_t Child = fork();
  if (Child == 0) {
    alarm(10);
    _exit(Body());
  }
  int Status = -1;
  if (Child < 0 || waitpid(Child, &Status, 0) != Child) return -1;
  return Status;
}

bool ExitedWith(int Status, int Code) { return Status != -1 && WIFEXITED(Status) && WEXITSTATUS(Status) == Code; }

// What a probe found, kept for the life of the process, since the tests hold on to the text.
const char* Found(std::string& Slot, const std::string& Fault) {
  Slot = Fault;
  return Slot.c_str();
}

std::string SignalOf(int Signal) { return std::string("SIG") + SignalName(Signal); }

std::string StatusText(int Status) {
  if (Status == -1) return "could not be run";
  if (WIFSIGNALED(Status)) return std::string("died of SIG") + SignalName(WTERMSIG(Status));
  return "exited with status " + std::to_string(WEXITSTATUS(Status));
}

void Marker(int /*Signal*/, siginfo_t* /*Info*/, void* /*Context*/) {}

// What the handler of a fault saw of the interrupted mask, and the page that it faulted on. It
// ends the probe itself rather than return to the store: a retried store is a probe of its own
// (RetriedStoreFault), which would otherwise be taken for this one.
volatile int SawUsr2Blocked = -1;
void* MaskPage;
void MaskHandler(int /*Signal*/, siginfo_t* /*Info*/, void* Context) {
  SawUsr2Blocked = sigismember(&static_cast<ucontext_t*>(Context)->uc_sigmask, SIGUSR2);
  _exit(SawUsr2Blocked == 1 ? 0 : 1);
}

// As a handler that hands a fault to the default action does: it resets the action and returns,
// so that the instruction faults again.
void ResettingHandler(int Signal, siginfo_t* /*Info*/, void* /*Context*/) { (void)signal(Signal, SIG_DFL); }

// Never reached: it only keeps the compiler from seeing that the recursion has no end.
volatile int OverflowBottom = -1;
[[gnu::noinline]] int Overflow(int Depth) {
  volatile char Frame[512];
  Frame[0] = static_cast<char>(Depth);
  if (Depth == OverflowBottom) return 0;
  return Overflow(Depth + 1) + Frame[0];
}

}  // namespace

long StatusBytes(const char* Field) {
  FILE* Status = fopen("/proc/self/status", "r");
  if (Status == nullptr) return -1;
  long Kilobytes = -1;
  char Line[256];
  const size_t Length = strlen(Field);
  while (fgets(Line, sizeof(Line), Status) != nullptr) {
    if (strncmp(Line, Field, Length) == 0 && Line[Length] == ':') Kilobytes = strtol(Line + Length + 1, nullptr, 10);
  }
  (void)fclose(Status);
  return Kilobytes < 0 ? -1 : Kilobytes * 1024;
}

const char* SignalName(int Signal) {
  switch (Signal) {
    case SIGSEGV:
      return "SEGV";
    case SIGBUS:
      return "BUS";
    case SIGILL:
      return "ILL";
    case SIGFPE:
      return "FPE";
    case SIGTRAP:
      return "TRAP";
    case SIGINT:
      return "INT";
    case SIGTERM:
      return "TERM";
    case SIGUSR1:
      return "USR1";
    case SIGUSR2:
      return "USR2";
    case SIGALRM:
      return "ALRM";
    case SIGKILL:
      return "KILL";
    case SIGABRT:
      return "ABRT";
    default:
      return "OTHER";
  }
}

bool FaultMaySkip() {
  return getenv("PROTECTION_TEST_FAULTS_LISTED") != nullptr || getenv("PROTECTION_TEST_NO_SKIP") == nullptr;
}

const char* PreviousActionFault(int Signal) {
  static std::string Faults[NSIG];
  // 0: the installed action came back; 1: the default, with no flags or mask; 2: something else.
  const int Status = ChildStatus([Signal] {
    struct sigaction Installed = {};
    Installed.sa_sigaction = Marker;
    Installed.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&Installed.sa_mask);
    sigaddset(&Installed.sa_mask, SIGUSR1);
    struct sigaction Other = {};
    Other.sa_handler = SIG_IGN;
    sigemptyset(&Other.sa_mask);
    struct sigaction Seen = {};
    if (sigaction(Signal, &Installed, nullptr) != 0 || sigaction(Signal, &Other, &Seen) != 0) return 3;
    if (Seen.sa_sigaction == Marker && (Seen.sa_flags & (SA_SIGINFO | SA_RESETHAND)) == (SA_SIGINFO | SA_RESETHAND) &&
        sigismember(&Seen.sa_mask, SIGUSR1) == 1)
      return 0;
    sigset_t Empty;
    sigemptyset(&Empty);
    const bool Default = Seen.sa_handler == SIG_DFL && (Seen.sa_flags & (SA_SIGINFO | SA_RESETHAND)) == 0 &&
                         sigismember(&Seen.sa_mask, SIGUSR1) == 0;
    return Default ? 1 : 2;
  });
  if (ExitedWith(Status, 0)) return nullptr;
  if (ExitedWith(Status, 1))
    return Found(Faults[Signal], "sigaction reports SIG_DFL, with no flags or mask, as the previous action of " +
                                     SignalOf(Signal) + ", not the handler that was installed");
  if (ExitedWith(Status, 2))
    return Found(Faults[Signal], "sigaction reports another previous action of " + SignalOf(Signal) +
                                     " than the handler that was installed");
  return Found(Faults[Signal],
               "the probe of sigaction's previous action of " + SignalOf(Signal) + " " + StatusText(Status));
}

const char* SentSignalFault(int Signal) {
  static std::string Faults[NSIG];
  const int Status = ChildStatus([Signal] {
    (void)signal(Signal, SIG_DFL);
    sigset_t Only;
    sigemptyset(&Only);
    sigaddset(&Only, Signal);
    (void)sigprocmask(SIG_UNBLOCK, &Only, nullptr);
    (void)raise(Signal);
    return 0;
  });
  if (Status != -1 && WIFSIGNALED(Status) && WTERMSIG(Status) == Signal) return nullptr;
  return Found(Faults[Signal], "a " + SignalOf(Signal) + " sent under the default action is lost: the process " +
                                   (ExitedWith(Status, 0) ? "goes on" : StatusText(Status)));
}

const char* HandlerMaskFault() {
  static std::string Fault;
  // 0: SIGUSR2, blocked where the store faulted, is in uc_sigmask; 1: it is not.
  const int Status = ChildStatus([] {
    MaskPage = mmap(nullptr, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (MaskPage == MAP_FAILED) return 3;
    sigset_t Blocked;
    sigemptyset(&Blocked);
    sigaddset(&Blocked, SIGUSR2);
    (void)sigprocmask(SIG_BLOCK, &Blocked, nullptr);
    struct sigaction Action = {};
    Action.sa_sigaction = MaskHandler;
    Action.sa_flags = SA_SIGINFO;
    sigemptyset(&Action.sa_mask);
    if (sigaction(SIGSEGV, &Action, nullptr) != 0) return 3;
    *static_cast<volatile char*>(MaskPage) = 1;
    return SawUsr2Blocked == 1 ? 0 : 1;
  });
  if (ExitedWith(Status, 0)) return nullptr;
  if (ExitedWith(Status, 1))
    return Found(Fault, "a fault's handler is not given the interrupted signal mask: its uc_sigmask is not filled in");
  return Found(Fault, "the probe of a handler's uc_sigmask " + StatusText(Status));
}

const char* StackOverflowFault() {
  static std::string Fault;
  const int Status = ChildStatus([] {
    struct sigaction Action = {};
    Action.sa_sigaction = ResettingHandler;
    Action.sa_flags = SA_SIGINFO;
    sigemptyset(&Action.sa_mask);
    if (sigaction(SIGSEGV, &Action, nullptr) != 0) return 3;
    (void)Overflow(0);
    return 0;
  });
  if (Status != -1 && WIFSIGNALED(Status) && WTERMSIG(Status) == SIGSEGV) return nullptr;
  return Found(Fault, "a stack overflow with a handler installed and no alternate stack " + StatusText(Status) +
                          ", where a kernel ends the process with SIGSEGV");
}

const char* LimitFault(int Resource) {
  static std::string Faults[2];
  const bool Data = Resource == RLIMIT_DATA;
  const std::string Name = Data ? "RLIMIT_DATA" : "RLIMIT_AS";
  // 0: a mapping past the limit fails; 1: it is made; 2: the limit could not be set.
  const int Status = ChildStatus([Data, Resource] {
    constexpr long Headroom = 16L << 20;
    constexpr size_t Past = 64UL << 20;
    const long Used = StatusBytes(Data ? "VmData" : "VmSize");
    struct rlimit Limit;
    if (Used < 0 || getrlimit(Resource, &Limit) != 0) return 2;
    Limit.rlim_cur = static_cast<rlim_t>(Used + Headroom);
    if (setrlimit(Resource, &Limit) != 0) return 2;
    // Address space is charged for any mapping; data only for a private writable one.
    void* Mapping = mmap(nullptr, Past, Data ? PROT_READ | PROT_WRITE : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return Mapping == MAP_FAILED ? 0 : 1;
  });
  if (ExitedWith(Status, 0)) return nullptr;
  if (ExitedWith(Status, 1)) return Found(Faults[Data], Name + " is accepted and ignored: a mapping past it is made");
  if (ExitedWith(Status, 2)) return Found(Faults[Data], "setrlimit refuses " + Name);
  return Found(Faults[Data], "the probe of " + Name + " " + StatusText(Status));
}

namespace {

// The handler of the retried store: it makes the page writable and returns, as a handler that
// maps pages on demand does. Past a few calls the store is taken to fault for ever: the probe ends
// itself rather than wait for its alarm.
constexpr int RetryCalls = 4;
volatile int RetryFaults = 0;
void* RetryPage;
void RetryHandler(int /*Signal*/, siginfo_t* /*Info*/, void* /*Context*/) {
  RetryFaults = RetryFaults + 1;
  if (RetryFaults >= RetryCalls) _exit(1);
  (void)mprotect(RetryPage, 0x1000, PROT_READ | PROT_WRITE);
}

// The store of the retried-store probe. On x86-64 its address is put in a register just before
// it, after a system call that leaves -EBADF there: a platform that gives the handler, and takes
// back from it, that register's value from before the store resumes it at an address that faults
// whatever the handler maps. Elsewhere it is the plain store, as the compiler makes it.
void RetriedStore(void* Page) {
#if defined(__x86_64__)
  __asm__ volatile(
      "mov $3, %%eax\n\t"  // close(-1)
      "mov $-1, %%edi\n\t"
      "syscall\n\t"
      "lea (%0), %%rax\n\t"
      "movb $1, (%%rax)"
      :
      : "r"(Page)
      : "rax", "rdi", "rcx", "r11", "memory");
#else
  *static_cast<volatile char*>(Page) = 1;
#endif
}

// A tracer lets a child through this many stops before it takes the child never to die.
constexpr int TracedStops = 8;

}  // namespace

const char* RetriedStoreFault() {
  static std::string Fault;
  // 0: the store completed after one fault; 1: it faulted again and again.
  static const int Status = ChildStatus([] {
    RetryPage = mmap(nullptr, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (RetryPage == MAP_FAILED) return 3;
    struct sigaction Action = {};
    Action.sa_sigaction = RetryHandler;
    Action.sa_flags = SA_SIGINFO;
    sigemptyset(&Action.sa_mask);
    if (sigaction(SIGSEGV, &Action, nullptr) != 0) return 3;
    RetriedStore(RetryPage);
    return RetryFaults == 1 && *static_cast<volatile char*>(RetryPage) == 1 ? 0 : 2;
  });
  if (ExitedWith(Status, 0)) return nullptr;
  if (ExitedWith(Status, 1))
    return Found(Fault,
                 "a store that faulted never completes once its handler has made the page writable and "
                 "returned: it faults again, " +
                     std::to_string(RetryCalls) + " times before the probe gave up");
  return Found(Fault, "the probe of a store retried after its handler " + StatusText(Status));
}

const char* TracedFaultDeathFault() {
  static std::string Fault;
  // 0: the traced child died of its SIGSEGV; 1: it stopped again and again; 2: it ended otherwise.
  static const int Status = ChildStatus([] {
    void* Page = mmap(nullptr, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Page == MAP_FAILED) return 3;
    const pid_t Traced = fork();
    if (Traced == 0) {
      // The default action is what is probed, not a sanitizer's handler that the child inherited.
      (void)signal(SIGSEGV, SIG_DFL);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(4);
      (void)raise(SIGSTOP);
      *static_cast<volatile char*>(Page) = 1;
      _exit(0);
    }
    if (Traced < 0) return 3;
    int Ended = 0;
    for (int Stops = 0; waitpid(Traced, &Ended, 0) == Traced && WIFSTOPPED(Ended); ++Stops) {
      if (Stops == TracedStops) {
        (void)kill(Traced, SIGKILL);
        (void)waitpid(Traced, &Ended, 0);
        return 1;
      }
      // The child's stops are where tracing starts; every other signal goes on to it.
      const int Signal = WSTOPSIG(Ended) == SIGSTOP ? 0 : WSTOPSIG(Ended);
      (void)ptrace(PTRACE_CONT, Traced, nullptr,
                   reinterpret_cast<void*>(static_cast<intptr_t>(Signal)));  // NOLINT(performance-no-int-to-ptr)
    }
    if (WIFSIGNALED(Ended) && WTERMSIG(Ended) == SIGSEGV) return 0;
    return WIFEXITED(Ended) && WEXITSTATUS(Ended) == 4 ? 4 : 2;
  });
  if (ExitedWith(Status, 0)) return nullptr;
  if (ExitedWith(Status, 1))
    return Found(Fault, "a traced process never dies of its fault: it stops again and again, " +
                            std::to_string(TracedStops) + " times before the probe ended it");
  if (ExitedWith(Status, 4)) return Found(Fault, "ptrace(PTRACE_TRACEME) is refused");
  return Found(Fault, "the probe of a traced process's death by its fault found that it " +
                          std::string(ExitedWith(Status, 2) ? "ended otherwise than by SIGSEGV" : StatusText(Status)));
}

namespace {

// The handlers of the probes of what a fault's handler is given end the probe with what they saw,
// rather than return to the store: a retried store is a probe of its own (RetriedStoreFault).
// The fault's code: 0 for SEGV_ACCERR, 1 for SEGV_MAPERR, 2 for another.
void CodeHandler(int /*Signal*/, siginfo_t* Info, void* /*Context*/) {
  _exit(Info->si_code == SEGV_ACCERR ? 0 : Info->si_code == SEGV_MAPERR ? 1 : 2);
}

#if defined(__x86_64__) || defined(__i386__)
// The trap number: 0 where one was given, 1 where none (0) was.
void TrapHandler(int /*Signal*/, siginfo_t* /*Info*/, void* Context) {
  _exit(static_cast<ucontext_t*>(Context)->uc_mcontext.gregs[REG_TRAPNO] > 0 ? 0 : 1);
}
#endif

// Whether Text, a line of /proc/self/status's signal sets in hexadecimal, has Signal in it.
bool HasSignal(const char* Text, int Signal) { return ((strtoull(Text, nullptr, 16) >> (Signal - 1)) & 1) == 1; }

}  // namespace

const char* FaultCodeFault() {
  static std::string Fault;
  // 0: SEGV_ACCERR; 1: SEGV_MAPERR; 2: another code; 4: the store went through.
  const int Status = ChildStatus([] {
    void* CodePage = mmap(nullptr, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (CodePage == MAP_FAILED) return 3;
    struct sigaction Action = {};
    Action.sa_sigaction = CodeHandler;
    Action.sa_flags = SA_SIGINFO;
    sigemptyset(&Action.sa_mask);
    if (sigaction(SIGSEGV, &Action, nullptr) != 0) return 3;
    *static_cast<volatile char*>(CodePage) = 1;
    return 4;
  });
  if (ExitedWith(Status, 0)) return nullptr;
  if (ExitedWith(Status, 1))
    return Found(Fault,
                 "a store into a PROT_NONE page is reported as SEGV_MAPERR, as if nothing were mapped there, "
                 "where a kernel reports SEGV_ACCERR");
  if (ExitedWith(Status, 2))
    return Found(Fault, "a store into a PROT_NONE page is reported with another code than SEGV_ACCERR");
  return Found(Fault, "the probe of a fault's code " + StatusText(Status));
}

const char* ResidencyFault() {
  static std::string Fault;
  // As the program's region is made: 257 pages reserved, the first 256 of them committed, none touched.
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  constexpr size_t Pages = 257;
  void* Base = mmap(nullptr, Pages * Page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Base == MAP_FAILED)
    return Found(Fault, std::string("the probe of mincore cannot map its pages: ") + strerror(errno));
  unsigned char Vector[Pages] = {};
  int Error = 0;
  if (mprotect(Base, (Pages - 1) * Page, PROT_READ | PROT_WRITE) != 0 || mincore(Base, Pages * Page, Vector) != 0)
    Error = errno;
  (void)munmap(Base, Pages * Page);
  if (Error != 0) return Found(Fault, std::string("mincore fails over a fresh mapping: ") + strerror(Error));
  size_t Resident = 0;
  for (const unsigned char Entry : Vector) Resident += Entry & 1;
  if (Resident == 0) return nullptr;
  return Found(Fault, "mincore reports " + std::to_string(Resident) + " of " + std::to_string(Pages) +
                          " pages of a fresh mapping resident, which nothing has touched");
}

const char* SyscallFileFault() {
  FILE* File = fopen("/proc/self/syscall", "r");
  if (File == nullptr) {
    static std::string Fault;
    return Found(Fault, std::string("no /proc/PID/syscall: ") + strerror(errno));
  }
  (void)fclose(File);
  return nullptr;
}

const char* SignalStatusFault() {
  static std::string Fault;
  // 0: both sets shown, the blocked one with the signal blocked; 1: a line is missing; 2: SigBlk
  // without it. What is ignored is not judged: a translator may keep an ignored signal's action to
  // itself, as box64 keeps some.
  const int Status = ChildStatus([] {
    sigset_t Blocked;
    sigemptyset(&Blocked);
    sigaddset(&Blocked, SIGUSR1);
    (void)sigprocmask(SIG_BLOCK, &Blocked, nullptr);
    FILE* File = fopen("/proc/self/status", "r");
    if (File == nullptr) return 3;
    int Shown = 0;
    bool Right = false;
    char Line[256];
    while (fgets(Line, sizeof(Line), File) != nullptr) {
      if (strncmp(Line, "SigBlk:", 7) == 0) Shown++, Right = HasSignal(Line + 7, SIGUSR1);
      if (strncmp(Line, "SigIgn:", 7) == 0) Shown++;
    }
    (void)fclose(File);
    if (Shown < 2) return 1;
    return Right ? 0 : 2;
  });
  if (ExitedWith(Status, 0)) return nullptr;
  if (ExitedWith(Status, 1)) return Found(Fault, "/proc/PID/status shows no SigBlk or SigIgn line");
  if (ExitedWith(Status, 2)) return Found(Fault, "/proc/PID/status shows other blocked signals than the process's own");
  return Found(Fault, "the probe of /proc/PID/status's signal sets " + StatusText(Status));
}

const char* TrapNumberFault() {
#if defined(__x86_64__) || defined(__i386__)
  static std::string Fault;
  // 0: a trap number was given; 1: none (0); 4: the store went through.
  const int Status = ChildStatus([] {
    void* CodePage = mmap(nullptr, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (CodePage == MAP_FAILED) return 3;
    struct sigaction Action = {};
    Action.sa_sigaction = TrapHandler;
    Action.sa_flags = SA_SIGINFO;
    sigemptyset(&Action.sa_mask);
    if (sigaction(SIGSEGV, &Action, nullptr) != 0) return 3;
    *static_cast<volatile char*>(CodePage) = 1;
    return 4;
  });
  if (ExitedWith(Status, 0)) return nullptr;
  if (ExitedWith(Status, 1))
    return Found(Fault,
                 "a page fault's handler is given no trap number in its context (REG_TRAPNO is 0, where a kernel "
                 "gives 14)");
  return Found(Fault, "the probe of a fault's trap number " + StatusText(Status));
#else
  return nullptr;
#endif
}
