// Delivers a fault to the innermost accepting guard frame of the faulting thread.
#include "platform/win32.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

thread_local constinit GuardFrame* GuardChain = nullptr;

// The kernel's return from our handler: the C library's restorer instruction for instruction, so
// that debuggers and unwinders still know the frame, but at an address of our own. A handler that
// returns here was called by the kernel itself, not by a later handler that passed the fault on.
// The nop keeps a lookup of the return address minus one inside this code.
#if defined(__x86_64__)
#define GUARD_OWN_RESTORER 1
asm(".pushsection .text\n nop\nGuardRestorer:\n movq $15, %rax\n syscall\n .popsection");
#elif defined(__i386__)
#define GUARD_OWN_RESTORER 1
asm(".pushsection .text\n nop\nGuardRestorer:\n movl $173, %eax\n int $0x80\n .popsection");
#elif defined(__aarch64__)
#define GUARD_OWN_RESTORER 1
asm(".pushsection .text\n .p2align 2\n nop\nGuardRestorer:\n mov x8, #139\n svc #0\n .popsection");
#else
#define GUARD_OWN_RESTORER 0
#endif

namespace {

// Any kind of exception counts: an access fault, a bus error on a mapping with no storage
// behind it, an illegal instruction and an arithmetic trap alike.
constexpr int GuardedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int SignalCount = sizeof(GuardedSignals) / sizeof(GuardedSignals[0]);

// What each signal did before us. Never put back: an unguarded fault is handed to it by hand,
// so that the guard stays in force for every later probe.
struct sigaction PreviousActions[SignalCount];
sigset_t FaultSignals;

// Ends the process with Signal, as the kernel does for a fault that nobody handles.
void DieOf(int Signal) {
  struct sigaction Default = {};
  Default.sa_handler = SIG_DFL;
  sigemptyset(&Default.sa_mask);
  (void)sigaction(Signal, &Default, nullptr);
  sigset_t Only;
  sigemptyset(&Only);
  sigaddset(&Only, Signal);
  (void)pthread_sigmask(SIG_UNBLOCK, &Only, nullptr);
  // Returning would let a store fault again and die of it, but would lose a signal that was
  // sent with kill or raise; raising it again ends the process either way.
  (void)raise(Signal);
}

// Hands an unguarded fault to what was there before us, as if our layer were not.
void PassOn(int Signal, siginfo_t* Info, void* Context) {
  const struct sigaction* Previous = nullptr;
  for (int Index = 0; Index < SignalCount; ++Index) {
    if (GuardedSignals[Index] == Signal) Previous = &PreviousActions[Index];
  }
  // Only the signals that we installed ourselves for reach this handler.
  if (Previous == nullptr) abort();

  // sa_handler and sa_sigaction share their storage, so SIG_IGN and SIG_DFL are told apart
  // first, whatever the flags say.
  if (Previous->sa_handler == SIG_DFL) {
    DieOf(Signal);
    return;
  }
  if (Previous->sa_handler == SIG_IGN) {
    // The kernel ignores a sent signal, but not a fault: it cannot resume the faulting store.
    if (Info != nullptr && Info->si_code > 0) DieOf(Signal);
    return;
  }

  // The kernel would have run it with its own mask added, and the signal too unless it asked
  // not to be; returning restores the interrupted mask from Context, as after any handler.
  sigset_t Mask = Previous->sa_mask;
  if ((Previous->sa_flags & SA_NODEFER) == 0) sigaddset(&Mask, Signal);
  (void)pthread_sigmask(SIG_BLOCK, &Mask, nullptr);
  // A handler that takes siginfo, a sanitizer's say, is given the fault as it happened.
  if ((Previous->sa_flags & SA_SIGINFO) != 0) {
    Previous->sa_sigaction(Signal, Info, Context);
  } else {
    Previous->sa_handler(Signal);
  }
}

#if GUARD_OWN_RESTORER
extern "C" void GuardRestorer();
bool KernelCalledUs(void* ReturnAddress) { return ReturnAddress == reinterpret_cast<void*>(GuardRestorer); }
#else
bool KernelCalledUs(void* /*ReturnAddress*/) { return false; }
#endif

bool BlocksAFaultSignal(void* Context) {
  const sigset_t& Interrupted = static_cast<ucontext_t*>(Context)->uc_sigmask;
  for (const int Signal : GuardedSignals) {
    if (sigismember(&Interrupted, Signal) == 1) return true;
  }
  return false;
}

void GuardHandler(int Signal, siginfo_t* Info, void* Context) {
  for (GuardFrame* Frame = GuardChain; Frame != nullptr; Frame = Frame->Previous) {
    if (Frame->Filter == EXCEPTION_EXECUTE_HANDLER) {
      // Unlink first: a fault after the jump must not land in this frame again.
      GuardChain = Frame->Previous;
      // The resume point saves no mask, so the jump leaves the one we run under. Called by the
      // kernel itself, that is the interrupted mask, which Context holds; passed on by a handler
      // installed after ours, it is that handler's, which may block the signal. Unblock every
      // fault signal, or the next probe kills us, unless Context shows that none is blocked.
      if (!KernelCalledUs(__builtin_return_address(0)) || BlocksAFaultSignal(Context)) {
        (void)pthread_sigmask(SIG_UNBLOCK, &FaultSignals, nullptr);
      }
      siglongjmp(Frame->Resume, 1);
    }
  }
  PassOn(Signal, Info, Context);
}

// Names our restorer in the action that the C library has just installed, which it can only do
// with its own. A kernel that refuses leaves that one in force, and the guard as sound.
void InstallOwnRestorer(int Signal, const struct sigaction& Action) {
#if GUARD_OWN_RESTORER
  constexpr unsigned long RestorerFlag = 0x04000000;  // SA_RESTORER, which the C library does not declare
  // The kernel's own layout, the same on all three; its mask of 64 signals is empty, as Action's.
  struct {
    void (*Handler)(int, siginfo_t*, void*);
    unsigned long Flags;
    void (*Restorer)();
    unsigned long Mask[64 / (8 * sizeof(unsigned long))];
  } Kernel = {};
  Kernel.Handler = Action.sa_sigaction;
  Kernel.Flags = static_cast<unsigned long>(Action.sa_flags) | RestorerFlag;
  Kernel.Restorer = GuardRestorer;
  (void)syscall(SYS_rt_sigaction, Signal, &Kernel, nullptr, sizeof Kernel.Mask);
#else
  (void)Signal;
  (void)Action;
#endif
}

// Installed once, before main, so that arming a guard never needs a system call.
// A sanitizer's handler, installed earlier still, becomes one of the previous actions.
struct GuardInstaller {
  GuardInstaller() {
    sigemptyset(&FaultSignals);
    for (const int Signal : GuardedSignals) sigaddset(&FaultSignals, Signal);

    struct sigaction Action = {};
    Action.sa_sigaction = GuardHandler;
    // SA_NODEFER leaves the signal unblocked inside the handler, so the jump out of it leaves no
    // signal blocked. SA_ONSTACK keeps the alternate stack for a previous handler that needs it,
    // as a sanitizer's does to report a stack overflow.
    Action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&Action.sa_mask);
    for (int Index = 0; Index < SignalCount; ++Index) {
      // sigaction fails only for an invalid signal number, and these are all valid.
      if (sigaction(GuardedSignals[Index], &Action, &PreviousActions[Index]) != 0) abort();
      InstallOwnRestorer(GuardedSignals[Index], Action);
    }
    // A fault signal blocked by whoever started us would make the kernel kill us at the first
    // probe that faults. No other signal's mask changes.
    (void)pthread_sigmask(SIG_UNBLOCK, &FaultSignals, nullptr);
  }
} Installer;

}  // namespace
