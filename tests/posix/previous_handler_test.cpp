// Dispositions that were there before the guard: an unguarded fault reaches each as if the guard
// were not there, and the guard stays in force after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win32.h"
#include "probe/probe_region.h"
#include "tests/posix/target.h"
#include "tests/posix/guard_helpers.h"
#include "tests/posix/platform_probes.h"

namespace {

constexpr size_t Page = 0x1000;

// A lazy mapper, as a garbage collector's write barrier is: it gives its own page access on the
// first touch and returns, so that the store completes. Any other fault is not its business.
BYTE* LazyPage;
struct {
  int Calls;
  void* Address;
  void* Context;
  sigset_t Mask;
} LazySeen;

void LazyMapper(int Signal, siginfo_t* Info, void* Context) {
  ++LazySeen.Calls;
  LazySeen.Address = Info->si_addr;
  LazySeen.Context = Context;
  pthread_sigmask(SIG_BLOCK, nullptr, &LazySeen.Mask);
  if (Info->si_addr == LazyPage && mprotect(LazyPage, Page, PROT_READ | PROT_WRITE) == 0) return;
  (void)signal(Signal, SIG_DFL);
}

// A crash logger that asks to be run once (SA_RESETHAND) and returns, as many do. The kernel puts
// the default action back as it calls it, so the next SIGILL ends the process.
volatile int LoggerCalls;
void OneShotLogger(int /*Signal*/) {
  LoggerCalls = LoggerCalls + 1;
  if (LoggerCalls > 1) _exit(3);  // called again: the default action never came back
}

// A handler that asks to run with its own signal unblocked (SA_NODEFER), as one that may take a
// second one while it runs does: it notes whether the signal was blocked, and returns.
volatile int NoDeferCalls;
volatile bool NoDeferSawItBlocked;
void NoDeferHandler(int Signal, siginfo_t* /*Info*/, void* /*Context*/) {
  NoDeferCalls = NoDeferCalls + 1;
  sigset_t Mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &Mask);
  NoDeferSawItBlocked = sigismember(&Mask, Signal) == 1;
}

__attribute__((constructor(101))) void InstallNoDeferHandler() {
  struct sigaction NoDefer = {};
  NoDefer.sa_sigaction = NoDeferHandler;
  NoDefer.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&NoDefer.sa_mask);
  (void)sigaction(SIGFPE, &NoDefer, nullptr);
}

// Installed before the guard's own handler: a SIGSEGV handler that asks for SIGUSR1 to be blocked
// while it runs, SIGBUS ignored with SA_SIGINFO set, which leaves SIG_IGN in sa_sigaction, and
// the one-shot logger for SIGILL.
__attribute__((constructor(101))) void InstallPreviousDispositions() {
  LazyPage = static_cast<BYTE*>(mmap(nullptr, Page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  struct sigaction Lazy = {};
  Lazy.sa_sigaction = LazyMapper;
  Lazy.sa_flags = SA_SIGINFO;
  sigemptyset(&Lazy.sa_mask);
  sigaddset(&Lazy.sa_mask, SIGUSR1);
  (void)sigaction(SIGSEGV, &Lazy, nullptr);
  struct sigaction Ignore = {};
  Ignore.sa_handler = SIG_IGN;
  Ignore.sa_flags = SA_SIGINFO;
  sigemptyset(&Ignore.sa_mask);
  (void)sigaction(SIGBUS, &Ignore, nullptr);
  struct sigaction Logger = {};
  Logger.sa_handler = OneShotLogger;
  Logger.sa_flags = SA_RESETHAND;
  sigemptyset(&Logger.sa_mask);
  (void)sigaction(SIGILL, &Logger, nullptr);
}

bool Blocked(int Signal) {
  sigset_t Mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &Mask);
  return sigismember(&Mask, Signal) == 1;
}

TEST(PreviousHandler, DealsWithAnUnguardedFaultAndTheGuardStaysInForce) {
  if (PreviousActionFault(SIGSEGV) != nullptr) GTEST_SKIP() << PreviousActionFault(SIGSEGV);
  // The store below is retried once the previous handler has mapped its page.
  if (RetriedStoreFault() != nullptr) GTEST_SKIP() << RetriedStoreFault();
  ASSERT_NE(LazyPage, MAP_FAILED);
  *static_cast<volatile BYTE*>(LazyPage) = 1;
  EXPECT_EQ(LazyPage[0], 1);
  ASSERT_EQ(LazySeen.Calls, 1);
  EXPECT_EQ(LazySeen.Address, LazyPage) << "the real siginfo";
  EXPECT_NE(LazySeen.Context, nullptr) << "the real context";
  EXPECT_EQ(sigismember(&LazySeen.Mask, SIGUSR1), 1) << "its sa_mask";
  EXPECT_EQ(sigismember(&LazySeen.Mask, SIGSEGV), 1) << "the signal itself: no SA_NODEFER";
  EXPECT_FALSE(Blocked(SIGUSR1)) << "the mask after it returned";

  EXPECT_EQ(TryWriteByte(NoAccessPage(), 1), Faulted);
  EXPECT_EQ(TryWriteByte(NoAccessPage(), 1), Faulted);
  EXPECT_EQ(LazySeen.Calls, 1) << "the guarded faults must not reach the previous handler";
}

// An ignored signal that was sent is lost, as the kernel would lose it; a real fault cannot be
// ignored, and the kernel would end the process with it.
TEST(PreviousIgnore, ASentSignalIsIgnoredAndARealFaultEndsTheProcess) {
  // cppcheck-suppress knownConditionTrueFalse ; it holds under qemu-user only
  if (NoBusErrorPastAFilesEnd() != nullptr) GTEST_SKIP() << NoBusErrorPastAFilesEnd();
  if (PreviousActionFault(SIGBUS) != nullptr) GTEST_SKIP() << PreviousActionFault(SIGBUS);
  EXPECT_EQ(raise(SIGBUS), 0);
  EXPECT_TRUE(GuardTakes(SIGBUS)) << "the guard still takes it";
  EXPECT_EXIT(
      {
        alarm(10);
        // A store past the end of a file's storage is a bus error.
        const int File = memfd_create("short", 0);
        auto* Mapping = static_cast<BYTE*>(mmap(nullptr, Page, PROT_READ | PROT_WRITE, MAP_SHARED, File, 0));
        *static_cast<volatile BYTE*>(Mapping) = 1;
        _exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

// The guard's own action must leave the signal unblocked, or no previous handler could run as
// SA_NODEFER asks: a flag can only add to the mask that the guard's handler runs under. Sent by
// kill(), as another process would send it.
TEST(PreviousHandler, OneThatAskedForNoDeferRunsWithItsSignalUnblocked) {
  ASSERT_EQ(kill(getpid(), SIGFPE), 0);
  ASSERT_EQ(NoDeferCalls, 1);
  EXPECT_FALSE(NoDeferSawItBlocked);
  EXPECT_FALSE(Blocked(SIGFPE)) << "the mask after it returned";
  EXPECT_TRUE(GuardTakes(SIGFPE)) << "the guard still takes it";
  EXPECT_EQ(NoDeferCalls, 1);
}

// kill() sends with the code SI_USER, 0, where raise() sends a negative one: a sent signal all the
// same, which the kernel ignores as SIG_IGN asks. Taken for a fault, it would be handed to the
// default action, and the guard's own handler would go with it.
TEST(PreviousIgnore, ASignalSentByKillIsIgnoredAndTheGuardStays) {
  if (PreviousActionFault(SIGBUS) != nullptr) GTEST_SKIP() << PreviousActionFault(SIGBUS);
  ASSERT_EQ(kill(getpid(), SIGBUS), 0);
  EXPECT_TRUE(GuardTakes(SIGBUS)) << "the guard still takes it";
  ASSERT_EQ(kill(getpid(), SIGBUS), 0);
}

// An instruction that the processor refuses: the kernel raises SIGILL. Most processors run it
// again when the handler returns; s390 goes on after it.
void IllegalInstruction() {
#if defined(__aarch64__)
  asm volatile("udf #0");
#elif defined(__powerpc64__)
  asm volatile(".long 0");  // primary opcode 0 is reserved on POWER: SIGILL, not trap's SIGTRAP
#elif defined(__riscv)
  asm volatile("unimp");
#elif defined(__s390x__)
  asm volatile(".short 0");  // opcode 0 is no instruction
#elif defined(__x86_64__) || defined(__i386__)
  asm volatile("ud2");
#else
#error "no illegal instruction is known for this architecture: add one"
#endif
}

void RaiseIll() { (void)raise(SIGILL); }

struct OneShotCase {
  const char* Name;
  void (*Second)();  // the SIGILL after the logged one
};

void PrintTo(const OneShotCase& Case, std::ostream* Stream) { *Stream << Case.Name; }

class PreviousOneShotTest : public ::testing::TestWithParam<OneShotCase> {};

// The first SIGILL is logged; the guard still takes one under a frame, without the logger; the
// next one outside any frame meets the default action: a sent one, or an instruction that,
// run again after the logger returns, ends the process.
TEST_P(PreviousOneShotTest, IsCalledOnceAndTheDefaultActionFollows) {
  if (PreviousActionFault(SIGILL) != nullptr) GTEST_SKIP() << PreviousActionFault(SIGILL);
  // The sent one meets the default action.
  if (GetParam().Second == RaiseIll && SentSignalFault(SIGILL) != nullptr) GTEST_SKIP() << SentSignalFault(SIGILL);
  EXPECT_EXIT(
      {
        alarm(10);
        RaiseIll();
        if (LoggerCalls != 1) _exit(4);
        if (!GuardTakes(SIGILL)) _exit(5);
        GetParam().Second();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGILL), "");
}

INSTANTIATE_TEST_SUITE_P(PreviousHandler, PreviousOneShotTest,
                         ::testing::Values(OneShotCase{"Sent", RaiseIll},
                                           OneShotCase{"Instruction", IllegalInstruction}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
