// The signal-based guard: which faults it takes, whose they are, and what it leaves behind.
#include <gtest/gtest.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include "platform/win32.h"
#include "probe/probe_region.h"
#include "tests/posix/target.h"
#include "tests/posix/terminal.h"
#include "tests/posix/guard_helpers.h"
#include "tests/posix/platform_probes.h"

namespace {

// Installed before the guard's own handler, as a sanitizer's would be: a fault that no frame
// takes must reach it.
constexpr int EarlierHandlerStatus = 42;
void EarlierHandler(int /*Signal*/) { _exit(EarlierHandlerStatus); }
__attribute__((constructor(101))) void InstallEarlierHandler() { (void)signal(SIGFPE, EarlierHandler); }

// AddressSanitizer installs its handler for SIGSEGV and SIGBUS before ours. An unguarded fault
// then reaches it: it reports the fault and exits with status 1.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SanitizerTakes(int Signal) { return Signal == SIGSEGV || Signal == SIGBUS; }
#else
constexpr bool SanitizerTakes(int /*Signal*/) { return false; }
#endif

// How a process ends of an unguarded Signal: of the signal itself, or through the sanitizer.
std::function<bool(int)> DiesOf(int Signal) {
  return [Signal](int Status) {
    if (SanitizerTakes(Signal)) return WIFEXITED(Status) && WEXITSTATUS(Status) == 1;
    return WIFSIGNALED(Status) && WTERMSIG(Status) == Signal;
  };
}
const char* ReportOf(int Signal) { return SanitizerTakes(Signal) ? "AddressSanitizer" : ""; }

void UnguardedStore() { *static_cast<volatile BYTE*>(NoAccessPage()) = 1; }

// How a child that runs Body ended, and the last signal that the kernel delivered to it: the one
// that a core would record. The child is traced, which shows each signal as it is delivered.
struct Death {
  int Status;
  siginfo_t Last;
};

Death TracedDeath(void (*Body)()) {
  Death Ended = {};
  const pid_t Child = fork();
  if (Child == 0) {
    alarm(10);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(4);
    (void)raise(SIGSTOP);
    // cppcheck-suppress unreachableCode ; raise returns once the tracer lets the child go on
    Body();
    _exit(0);
  }
  while (waitpid(Child, &Ended.Status, 0) == Child && WIFSTOPPED(Ended.Status)) {
    // The child's own stop is where tracing starts; every other signal goes on to it.
    const int Signal = WSTOPSIG(Ended.Status) == SIGSTOP ? 0 : WSTOPSIG(Ended.Status);
    if (Signal != 0) (void)ptrace(PTRACE_GETSIGINFO, Child, nullptr, &Ended.Last);
    // ptrace takes the signal to deliver in its pointer argument.
    (void)ptrace(PTRACE_CONT, Child, nullptr,
                 reinterpret_cast<void*>(static_cast<intptr_t>(Signal)));  // NOLINT(performance-no-int-to-ptr)
  }
  return Ended;
}

sigset_t CurrentMask() {
  sigset_t Mask;
  sigprocmask(SIG_BLOCK, nullptr, &Mask);
  return Mask;
}

class SignalKindTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalKindTest, AnyKindOfExceptionIsTaken) {
  const sigset_t Before = CurrentMask();
  EXPECT_TRUE(GuardTakes(GetParam()));
  EXPECT_TRUE(GuardTakes(GetParam())) << "the first one must leave the guard as it was";
  EXPECT_EQ(GuardChain, nullptr);
  const sigset_t After = CurrentMask();
  EXPECT_EQ(sigismember(&After, GetParam()), sigismember(&Before, GetParam())) << "the jump must leave it unblocked";
}

INSTANTIATE_TEST_SUITE_P(Guard, SignalKindTest, ::testing::Values(SIGSEGV, SIGBUS, SIGILL, SIGFPE),
                         [](const auto& Info) { return std::string(SignalName(Info.param)); });

TEST(Guard, ChainIsEmptyAfterACompletedAndAFaultedProbe) {
  static BYTE Writable;
  EXPECT_EQ(TryWriteByte(&Writable, 1), Completed);
  EXPECT_EQ(GuardChain, nullptr);
  EXPECT_EQ(TryWriteByte(NoAccessPage(), 1), Faulted);
  EXPECT_EQ(GuardChain, nullptr);
}

// Every unguarded exception ends the process as it would without the layer. Under a layer whose
// handler just returns, the raised ones would be lost and a fault would loop; the alarm turns a
// loop into a death of the wrong kind.
struct UnguardedCase {
  const char* Name;
  int Signal;
  bool Store;  // a real fault rather than a raised signal
};

class UnguardedTest : public ::testing::TestWithParam<UnguardedCase> {};

TEST_P(UnguardedTest, EndsTheProcessWithItsSignal) {
  const UnguardedCase Case = GetParam();
  // A sent one is passed on to its default action; SIGFPE to the earlier handler.
  const char* PlatformFault = Case.Signal == SIGFPE ? PreviousActionFault(SIGFPE)
                              : Case.Store          ? nullptr
                                                    : SentSignalFault(Case.Signal);
  if (PlatformFault != nullptr) GTEST_SKIP() << PlatformFault;
  auto Fault = [&] {
    alarm(10);
    if (Case.Store) {
      UnguardedStore();
    } else {
      (void)raise(Case.Signal);
    }
    _exit(0);
  };
  if (Case.Signal == SIGFPE) {
    EXPECT_EXIT(Fault(), ::testing::ExitedWithCode(EarlierHandlerStatus), "");
  } else {
    EXPECT_EXIT(Fault(), DiesOf(Case.Signal), ReportOf(Case.Signal));
  }
}

INSTANTIATE_TEST_SUITE_P(Guard, UnguardedTest,
                         ::testing::Values(UnguardedCase{"Store", SIGSEGV, true}, UnguardedCase{"Segv", SIGSEGV, false},
                                           UnguardedCase{"Bus", SIGBUS, false}, UnguardedCase{"Ill", SIGILL, false},
                                           UnguardedCase{"EarlierHandler", SIGFPE, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A signal that another process sends with kill() has the code SI_USER, 0, where raise() gives a
// negative one. It is no fault: unguarded, it ends the process as the default action does, and is
// never lost as if a faulting instruction would come round again. SIGFPE goes to the earlier
// handler either way, so it tells nothing here.
class KilledTest : public ::testing::TestWithParam<int> {};

TEST_P(KilledTest, AnUnguardedSignalSentByKillEndsTheProcess) {
  if (const char* PlatformFault = SentSignalFault(GetParam())) GTEST_SKIP() << PlatformFault;
  EXPECT_EXIT(
      {
        alarm(10);
        (void)kill(getpid(), GetParam());
        _exit(0);
      },
      DiesOf(GetParam()), ReportOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Guard, KilledTest, ::testing::Values(SIGSEGV, SIGBUS, SIGILL), [](const auto& Info) {
  return std::string(Info.param == SIGSEGV ? "Segv" : Info.param == SIGBUS ? "Bus" : "Ill");
});

TEST(Guard, UnguardedFaultAfterAGuardedOneStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        alarm(10);
        if (TryWriteByte(NoAccessPage(), 1) != Faulted) _exit(3);
        UnguardedStore();
        _exit(0);
      },
      DiesOf(SIGSEGV), ReportOf(SIGSEGV));
}

// A frame armed on one thread must not take another thread's fault: the chain is per thread.
TEST(Guard, AnotherThreadsGuardDoesNotTakeTheFault) {
  EXPECT_EXIT(
      {
        alarm(10);
        static std::atomic<bool> Armed{false};
        pthread_t Other;
        pthread_create(
            &Other, nullptr,
            [](void*) -> void* {
              GuardFrame Frame;
              if (!ArmGuard(Frame, EXCEPTION_EXECUTE_HANDLER)) _exit(3);  // the other thread's fault, wrongly taken
              Armed = true;
              for (;;) pause();
            },
            nullptr);
        while (!Armed) sched_yield();
        UnguardedStore();
        _exit(0);
      },
      DiesOf(SIGSEGV), ReportOf(SIGSEGV));
}

TEST(Guard, GuardOnAnotherThreadTakesOnlyItsOwnFault) {
  static BYTE* Page = NoAccessPage();
  static ProbeOutcome Outcome = Completed;  // static: it is read on a path that a wrong jump could take
  pthread_t Other;
  GuardFrame Frame;
  if (ArmGuard(Frame, EXCEPTION_EXECUTE_HANDLER)) {
    pthread_create(
        &Other, nullptr,
        [](void* /*Argument*/) -> void* {
          Outcome = TryWriteByte(Page, 1);
          return nullptr;
        },
        nullptr);
    pthread_join(Other, nullptr);
    EXPECT_EQ(GuardChain, &Frame);
    DisarmGuard(&Frame);
  } else {
    ADD_FAILURE() << "the other thread's fault resumed this thread";
  }
  EXPECT_EQ(Outcome, Faulted);
}

// However a fault reaches the guard, the jump puts back the mask of the code that faulted, with
// the fault signals unblocked, or the next probe kills us: straight from the kernel while that
// code blocks one, or passed on by a handler installed after ours, as a crash reporter is, that
// runs with the signal and its own mask blocked. A handler that passes it on last of all may do so
// by a jump, and ours then returns where the kernel's call would.
struct sigaction GuardAction;
void TailCallingHandler(int Signal, siginfo_t* Info, void* Context) { GuardAction.sa_sigaction(Signal, Info, Context); }
void CallingHandler(int Signal, siginfo_t* Info, void* Context) {
  GuardAction.sa_sigaction(Signal, Info, Context);
  // A sent signal that the guard hands to the default action has ended the process by now; only a
  // store's fault comes back, to fault again once we return.
  if (Info->si_code <= 0) _exit(3);
}

struct FaultRoute {
  const char* Name;
  void (*Later)(int, siginfo_t*, void*);  // null: the kernel calls the guard itself
};

// A failure names its route rather than dumping its bytes.
void PrintTo(const FaultRoute& Route, std::ostream* Stream) { *Stream << Route.Name; }

class FaultRouteTest : public ::testing::TestWithParam<FaultRoute> {
 protected:
  void SetUp() override {
    // The later handler passes the fault to the guard's action as sigaction reported it.
    const char* PlatformFault = GetParam().Later != nullptr ? PreviousActionFault(SIGSEGV) : nullptr;
    if (PlatformFault != nullptr) GTEST_SKIP() << PlatformFault;
    Before = CurrentMask();
    MaskChanged = true;
    sigset_t Blocked;
    sigemptyset(&Blocked);
    for (const int Signal : {SIGBUS, SIGUSR2}) sigaddset(&Blocked, Signal);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &Blocked, nullptr), 0);
    if (GetParam().Later == nullptr) return;
    struct sigaction Later = {};
    Later.sa_sigaction = GetParam().Later;
    Later.sa_flags = SA_SIGINFO;
    sigemptyset(&Later.sa_mask);
    for (const int Signal : {SIGBUS, SIGTERM, SIGINT, SIGUSR1}) sigaddset(&Later.sa_mask, Signal);
    ASSERT_EQ(sigaction(SIGSEGV, &Later, &GuardAction), 0);
    LaterInstalled = true;
  }
  // What SetUp changed goes back even when the test itself skips, or the next test would run with
  // the later handler and the blocked signals of this one.
  void TearDown() override {
    if (LaterInstalled) sigaction(SIGSEGV, &GuardAction, nullptr);
    if (MaskChanged) pthread_sigmask(SIG_SETMASK, &Before, nullptr);
  }
  sigset_t Before;
  bool MaskChanged = false;
  bool LaterInstalled = false;
};

TEST_P(FaultRouteTest, TheJumpPutsBackTheInterruptedMaskWithNoFaultSignalBlocked) {
  if (HandlerMaskFault() != nullptr) GTEST_SKIP() << HandlerMaskFault();
  EXPECT_EQ(TryWriteByte(NoAccessPage(), 1), Faulted);
  const sigset_t After = CurrentMask();
  for (const int Signal : {SIGSEGV, SIGBUS, SIGTERM, SIGINT, SIGUSR1}) {
    EXPECT_FALSE(sigismember(&After, Signal)) << SignalName(Signal) << " is blocked";
  }
  EXPECT_TRUE(sigismember(&After, SIGUSR2)) << "the mask of the code that faulted";
  EXPECT_EQ(TryWriteByte(NoAccessPage(), 1), Faulted) << "a second fault the same way";
}

// A store that nobody handles ends the process as the kernel ends it: by the store's own fault, at
// its address, which is what a core then shows, and not by a signal that the guard raised.
TEST_P(FaultRouteTest, AnUnguardedStoreEndsTheProcessByItsOwnFault) {
  if (SanitizerTakes(SIGSEGV)) GTEST_SKIP() << "the sanitizer's handler comes before the guard's and reports the store";
  // cppcheck-suppress knownConditionTrueFalse ; it holds under qemu-user only
  if (NoTracing != nullptr) GTEST_SKIP() << NoTracing;
  if (TracedFaultDeathFault() != nullptr) GTEST_SKIP() << TracedFaultDeathFault();
  if (FaultCodeFault() != nullptr) GTEST_SKIP() << FaultCodeFault();
  const Death Ended = TracedDeath(UnguardedStore);
  EXPECT_TRUE(WIFSIGNALED(Ended.Status) && WTERMSIG(Ended.Status) == SIGSEGV) << "status " << Ended.Status;
  EXPECT_EQ(Ended.Last.si_signo, SIGSEGV);
  EXPECT_EQ(Ended.Last.si_code, SEGV_ACCERR) << "SI_TKILL is " << SI_TKILL;
  EXPECT_EQ(Ended.Last.si_addr, NoAccessPage());
}

// A sent signal that nobody handles ends the process, even where a later handler blocks it.
TEST_P(FaultRouteTest, AnUnguardedSentSignalEndsTheProcess) {
  if (SentSignalFault(SIGSEGV) != nullptr) GTEST_SKIP() << SentSignalFault(SIGSEGV);
  EXPECT_EXIT(
      {
        alarm(10);
        (void)raise(SIGSEGV);
        _exit(0);
      },
      DiesOf(SIGSEGV), ReportOf(SIGSEGV));
}

INSTANTIATE_TEST_SUITE_P(Guard, FaultRouteTest,
                         ::testing::Values(FaultRoute{"Kernel", nullptr}, FaultRoute{"TailCall", TailCallingHandler},
                                           FaultRoute{"Call", CallingHandler}),
                         [](const ::testing::TestParamInfo<FaultRoute>& Info) { return std::string(Info.param.Name); });

// A fault that an inner frame declines goes to the one outside it, and the jump there leaves every
// frame inside it unlinked: none of them is on the stack any more.
[[gnu::noinline]] void DecliningStore() {
  GuardFrame Frame;
  if (ArmGuard(Frame, EXCEPTION_CONTINUE_SEARCH)) {
    *static_cast<volatile BYTE*>(NoAccessPage()) = 1;
    DisarmGuard(&Frame);
  }
}

[[gnu::noinline]] GuardFrame* ChainWhereTheFaultResumes() {
  GuardFrame Frame;
  if (ArmGuard(Frame, EXCEPTION_EXECUTE_HANDLER)) {
    DecliningStore();
    DisarmGuard(&Frame);
    return nullptr;  // the store completed, which it must not
  }
  return GuardChain;
}

TEST(Guard, AnAcceptedFaultUnlinksEveryFrameDownToTheAcceptingOne) {
  GuardFrame Outer;
  if (ArmGuard(Outer, EXCEPTION_EXECUTE_HANDLER)) {
    EXPECT_EQ(ChainWhereTheFaultResumes(), &Outer);
    DisarmGuard(&Outer);
  } else {
    ADD_FAILURE() << "the outer frame took the fault";
  }
  EXPECT_EQ(GuardChain, nullptr);
}

// The guard's handler runs on the alternate stack when there is one, so that the handler before
// it, a sanitizer's, can still report a stack overflow; without one the kernel ends the process.
volatile int RecursionLimit = -1;
__attribute__((noinline)) int Recurse(int Depth) {
  volatile char Frame[512];
  Frame[0] = static_cast<char>(Depth);
  if (Depth == RecursionLimit) return 0;
  return Recurse(Depth + 1) + Frame[0];
}

TEST(Guard, AnUnguardedStackOverflowReachesThePreviousHandler) {
  if (StackOverflowFault() != nullptr) GTEST_SKIP() << StackOverflowFault();
  EXPECT_EXIT(Recurse(0), DiesOf(SIGSEGV), SanitizerTakes(SIGSEGV) ? "stack-overflow" : "");
}

// The program started as a shell may start it, with every fault signal blocked and one other
// signal too: the guard unblocks the four fault signals and nothing else, and check 2 is still
// caught. At a terminal each box waits, which leaves time to read the mask.
TEST(GuardStartUp, UnblocksTheFaultSignalsAndNothingElse) {
  if (NoGuestSignalMask != nullptr) GTEST_SKIP() << NoGuestSignalMask;
  if (SignalStatusFault() != nullptr) GTEST_SKIP() << SignalStatusFault();
  if (SyscallFileFault() != nullptr) GTEST_SKIP() << SyscallFileFault();
  int Terminal = -1;
  std::string NoTerminal;
  const pid_t Child = ForkAtATerminal(Terminal, NoTerminal);
  if (Child < 0 && MaySkip()) GTEST_SKIP() << NoTerminal;
  ASSERT_GE(Child, 0) << NoTerminal;
  if (Child == 0) {
    sigset_t Blocked;
    sigemptyset(&Blocked);
    for (const int Signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGUSR1}) sigaddset(&Blocked, Signal);
    sigprocmask(SIG_BLOCK, &Blocked, nullptr);
    unsetenv("DISPLAY");
    execl(PROTECTION_TEST_PROGRAM, PROTECTION_TEST_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }

  // The mask is read while the box waits for its key, when nothing of the box holds a signal.
  std::string Seen;
  ASSERT_TRUE(ReadUntil(Terminal, Seen, "[ OK ]")) << Seen;
  ASSERT_TRUE(WaitUntilReadingStdin(Child)) << Seen;
  FILE* Status = fopen(("/proc/" + std::to_string(Child) + "/status").c_str(), "r");
  ASSERT_NE(Status, nullptr);
  std::string Blocked;
  char Line[256];
  while (fgets(Line, sizeof(Line), Status) != nullptr) {
    if (strncmp(Line, "SigBlk:", 7) == 0) Blocked = Line + 7;
  }
  (void)fclose(Status);
  EXPECT_EQ(std::stoull(Blocked, nullptr, 16), 1ULL << (SIGUSR1 - 1)) << "SigBlk:" << Blocked;

  ASSERT_EQ(write(Terminal, "\r", 1), 1);
  EXPECT_TRUE(ReadUntil(Terminal, Seen, "#2: It's right! (information)\r\n[ OK ]")) << Seen;
  ASSERT_EQ(write(Terminal, "\r", 1), 1);
  int ExitStatus = 0;
  ASSERT_EQ(waitpid(Child, &ExitStatus, 0), Child);
  EXPECT_TRUE(WIFEXITED(ExitStatus) && WEXITSTATUS(ExitStatus) == 0) << "status " << ExitStatus << ": " << Seen;
  close(Terminal);
}

}  // namespace
