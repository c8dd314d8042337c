// Delivers a fault to the innermost accepting guard frame of the faulting thread.
#include "platform/win32.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

thread_local constinit GuardFrame* GuardChain = nullptr;
thread_local constinit bool GuardStackReady = false;

namespace {

// Any kind of exception counts: an access fault, a bus error on a mapping with no storage
// behind it, an illegal instruction and an arithmetic trap alike.
constexpr int GuardedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int SignalCount = sizeof(GuardedSignals) / sizeof(GuardedSignals[0]);

// What each signal did before us. Never put back while the process lives: an unguarded fault is
// handed to it by hand, so that the guard stays in force for every later probe.
struct sigaction PreviousActions[SignalCount];

// Whether the instruction that raised the signal runs again when its handler returns. A store
// that faulted does everywhere; an illegal instruction or an arithmetic trap does not on every
// processor (s390 has gone past it), so those are never left to fault again.
bool RunsAgain(int Signal) { return Signal != SIGILL && Signal != SIGFPE; }

// The default action, unblocked, as the kernel applies it to a fault that nobody handles. A store
// that faulted faults again once we return, now under the default action, so that a core shows
// the store itself; a signal that was sent, or a fault that would not come again, is raised.
void DieOf(int Signal, bool Sent) {
  struct sigaction Default = {};
  Default.sa_handler = SIG_DFL;
  sigemptyset(&Default.sa_mask);
  (void)sigaction(Signal, &Default, nullptr);
  sigset_t Only;
  sigemptyset(&Only);
  sigaddset(&Only, Signal);
  (void)pthread_sigmask(SIG_UNBLOCK, &Only, nullptr);
  if (Sent || !RunsAgain(Signal)) (void)raise(Signal);
}

// Hands an unguarded fault to what was there before us, as if our layer were not.
void PassOn(int Signal, siginfo_t* Info, void* Context) {
  struct sigaction* Saved = nullptr;
  for (int Index = 0; Index < SignalCount; ++Index) {
    if (GuardedSignals[Index] == Signal) Saved = &PreviousActions[Index];
  }
  // Only the signals that we installed ourselves for reach this handler.
  if (Saved == nullptr) abort();
  const struct sigaction Previous = *Saved;
  // The kernel would reset a one-shot action at this delivery: every later one gets the default.
  if ((Previous.sa_flags & SA_RESETHAND) != 0) Saved->sa_handler = SIG_DFL;
  // Only the kernel sends a positive code: the fault of an instruction, which runs again on return.
  const bool Sent = Info == nullptr || Info->si_code <= 0;

  // sa_handler and sa_sigaction share their storage, so SIG_IGN and SIG_DFL are told apart
  // first, whatever the flags say. The kernel ignores a sent signal, but not a fault: it cannot
  // resume the faulting instruction.
  if (Previous.sa_handler == SIG_IGN && Sent) return;
  if (Previous.sa_handler == SIG_DFL || Previous.sa_handler == SIG_IGN) {
    DieOf(Signal, Sent);
    return;
  }

  // The kernel would have run it with its own mask added, and the signal too unless it asked
  // not to be; returning restores the interrupted mask from Context, as after any handler.
  sigset_t Mask = Previous.sa_mask;
  if ((Previous.sa_flags & SA_NODEFER) == 0) sigaddset(&Mask, Signal);
  (void)pthread_sigmask(SIG_BLOCK, &Mask, nullptr);
  // A handler that takes siginfo, a sanitizer's say, is given the fault as it happened.
  if ((Previous.sa_flags & SA_SIGINFO) != 0) {
    Previous.sa_sigaction(Signal, Info, Context);
  } else {
    Previous.sa_handler(Signal);
  }
  // After a one-shot handler, the fault run again would meet the default action: where it is not
  // run again, that action is given here.
  if ((Previous.sa_flags & SA_RESETHAND) != 0 && !Sent && !RunsAgain(Signal)) DieOf(Signal, true);
}

// The signal stack that the guard gave a thread, freed when the thread ends. A key of the C
// library's, not a thread_local with a destructor, which would need the C++ run time's support.
pthread_key_t GuardStackKey;
pthread_once_t GuardStackKeyMade = PTHREAD_ONCE_INIT;

size_t GuardStackSize();

void FreeGuardStack(void* Base) {
  stack_t Off = {};
  Off.ss_flags = SS_DISABLE;
  (void)sigaltstack(&Off, nullptr);
  (void)munmap(Base, GuardStackSize() + static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

void MakeGuardStackKey() { (void)pthread_key_create(&GuardStackKey, FreeGuardStack); }

// Room for what runs on the stack besides the kernel's frame: our handler, and a previous one that
// it calls, which may be a crash reporter's. Abseil's failure handler gives its own as much.
constexpr size_t HandlerRoom = size_t{64} * 1024;

}  // namespace

// A store may fault where its thread's stack has no room left for the kernel's signal frame, under
// a small RLIMIT_STACK: the kernel then ends the process. A stack that was set already (a
// sanitizer's, which its reports need) serves as well, and is kept.
namespace {

// An older C library's SIGSTKSZ is a constant that a processor with a large state (AVX-512, AMX)
// outgrows; AT_MINSIGSTKSZ is the kernel's own figure for its frame. The larger, and room, in pages.
size_t GuardStackSize() {
  size_t Size = SIGSTKSZ;
  const size_t KernelFrame = getauxval(AT_MINSIGSTKSZ);
  if (KernelFrame > Size) Size = KernelFrame;
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (Size + HandlerRoom + Page - 1) / Page * Page;
}

}  // namespace

void PrepareGuardStack() {
  GuardStackReady = true;
  stack_t Current = {};
  if (sigaltstack(nullptr, &Current) != 0 || (Current.ss_flags & SS_DISABLE) == 0) return;
  if (pthread_once(&GuardStackKeyMade, MakeGuardStackKey) != 0) return;
  const size_t Size = GuardStackSize();
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // One page more, below it and without access, so that a handler that overruns it faults rather
  // than writes over whatever is mapped there.
  auto* Base = static_cast<char*>(mmap(nullptr, Size + Page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (Base == MAP_FAILED) return;
  stack_t Stack = {};
  Stack.ss_sp = Base + Page;
  Stack.ss_size = Size;
  if (mprotect(Base + Page, Size, PROT_READ | PROT_WRITE) != 0 || sigaltstack(&Stack, nullptr) != 0) {
    (void)munmap(Base, Size + Page);
    return;
  }
  // Without the key the stack stays the thread's until the process ends: nothing is lost but its
  // pages.
  (void)pthread_setspecific(GuardStackKey, Base);
}

namespace {

void GuardHandler(int Signal, siginfo_t* Info, void* Context) {
  for (GuardFrame* Frame = GuardChain; Frame != nullptr; Frame = Frame->Previous) {
    if (Frame->Filter == EXCEPTION_EXECUTE_HANDLER) {
      // Unlink it and every frame inside it: a fault after the jump must land in none of them.
      GuardChain = Frame->Previous;
      // The resume point saves no mask, and the jump would keep the one we run under, which is a
      // later handler's own when it passed the fault on. Put back the interrupted one, from
      // Context, with the fault signals unblocked, or the next probe that faults kills us.
      sigset_t Interrupted = static_cast<ucontext_t*>(Context)->uc_sigmask;
      for (const int Guarded : GuardedSignals) sigdelset(&Interrupted, Guarded);
      (void)pthread_sigmask(SIG_SETMASK, &Interrupted, nullptr);
      siglongjmp(Frame->Resume, 1);
    }
  }
  PassOn(Signal, Info, Context);
}

// Installed once, before main, so that arming a guard never needs a system call.
// A sanitizer's handler, installed earlier still, becomes one of the previous actions.
struct GuardInstaller {
  GuardInstaller() {
    struct sigaction Action = {};
    Action.sa_sigaction = GuardHandler;
    // SA_NODEFER leaves the signal unblocked inside the handler, so that a previous handler runs
    // under the mask that its own flags ask for. SA_ONSTACK runs it on the thread's signal stack:
    // the guard's own, or a sanitizer's, which it needs to report a stack overflow.
    Action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&Action.sa_mask);
    for (int Index = 0; Index < SignalCount; ++Index) {
      // sigaction fails only for an invalid signal number, and these are all valid.
      if (sigaction(GuardedSignals[Index], &Action, &PreviousActions[Index]) != 0) abort();
    }
    // A fault signal blocked by whoever started us would make the kernel kill us at the first
    // probe that faults. No other signal's mask changes.
    sigset_t FaultSignals;
    sigemptyset(&FaultSignals);
    for (const int Signal : GuardedSignals) sigaddset(&FaultSignals, Signal);
    // One pending while blocked was sent before main, to whatever ran before exec: unblocked, it
    // would end us before the first probe. It is taken instead.
    const timespec Now = {};
    while (sigtimedwait(&FaultSignals, nullptr, &Now) > 0) {
    }
    (void)pthread_sigmask(SIG_UNBLOCK, &FaultSignals, nullptr);
  }
} Installer;

}  // namespace
