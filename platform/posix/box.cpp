// What the text box and the X11 box share: SIGPIPE held while a box writes.
#include "platform/posix/box.h"

#include <time.h>

// Win32 has no SIGPIPE: a write to a pipe or a connection whose reader has gone just fails, and
// the box counts as dismissed. Only the box's own writes are covered, and only their SIGPIPE is
// taken: one that was pending before stays pending.
PipeSignalHold HoldPipeSignal() {
  PipeSignalHold Hold;
  sigset_t Pipe, Pending;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Pipe, &Hold.Saved);
  sigpending(&Pending);
  Hold.PendingBefore = sigismember(&Pending, SIGPIPE) == 1;
  return Hold;
}

void ReleasePipeSignal(const PipeSignalHold& Hold) {
  if (!Hold.PendingBefore) {
    sigset_t Pipe;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    const timespec Now = {};
    (void)sigtimedwait(&Pipe, nullptr, &Now);
  }
  pthread_sigmask(SIG_SETMASK, &Hold.Saved, nullptr);
}
