// Delivers a fault to the innermost accepting guard frame of the faulting thread.
#include "platform/win32.h"

#include <signal.h>
#include <stdlib.h>

thread_local constinit GuardFrame* GuardChain = nullptr;

namespace {

// Any kind of exception counts: an access fault, a bus error on a mapping with no storage
// behind it, an illegal instruction and an arithmetic trap alike.
constexpr int GuardedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int SignalCount = sizeof(GuardedSignals) / sizeof(GuardedSignals[0]);

struct sigaction PreviousActions[SignalCount];

void GuardHandler(int Signal, siginfo_t* Info, void* Context) {
  for (GuardFrame* Frame = GuardChain; Frame != nullptr; Frame = Frame->Previous) {
    if (Frame->Filter == EXCEPTION_EXECUTE_HANDLER) {
      // Unlink first: a fault after the jump must not land in this frame again.
      GuardChain = Frame->Previous;
      siglongjmp(Frame->Resume, 1);
    }
  }

  // No frame takes it: it goes to whoever had it before us, and from now on straight to them.
  const struct sigaction* Previous = nullptr;
  for (int Index = 0; Index < SignalCount; ++Index) {
    if (GuardedSignals[Index] == Signal) Previous = &PreviousActions[Index];
  }
  // sigaction fails only for an invalid signal number, and this one was installed.
  if (Previous == nullptr || sigaction(Signal, Previous, nullptr) != 0) abort();
  // A handler that takes siginfo, a sanitizer's say, is given the fault as it happened: a
  // raised signal would carry neither the faulting address nor the faulting context.
  if ((Previous->sa_flags & SA_SIGINFO) != 0 && Previous->sa_sigaction != nullptr) {
    Previous->sa_sigaction(Signal, Info, Context);
    return;
  }
  // Otherwise raise it again: returning to let the store fault a second time is not reliable
  // everywhere (under Valgrind the process survives it). Should raise fail, returning is all
  // that is left.
  (void)raise(Signal);
}

// Installed once, before main, so that arming a guard never needs a system call.
// A sanitizer's handler, installed earlier still, becomes one of the previous actions.
struct GuardInstaller {
  GuardInstaller() {
    struct sigaction Action = {};
    Action.sa_sigaction = GuardHandler;
    // SA_NODEFER leaves the signal unblocked inside the handler, so the jump out of it
    // leaves no signal blocked and no mask needs saving at the resume point.
    Action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&Action.sa_mask);
    for (int Index = 0; Index < SignalCount; ++Index) {
      // sigaction fails only for an invalid signal number, and these are all valid.
      if (sigaction(GuardedSignals[Index], &Action, &PreviousActions[Index]) != 0) abort();
    }
  }
} Installer;

}  // namespace
