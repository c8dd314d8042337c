// MessageBoxA: a modal X11 box when a display can be opened, otherwise one line on stderr.
#include <signal.h>
#include <time.h>

#include "platform/posix/message_box.h"

namespace {

constexpr IconStyle IconStyles[] = {
    {MB_ICONERROR, "error", 0xC800, 0x2000, 0x2000, 'x'},
    {MB_ICONQUESTION, "question", 0x2000, 0x6000, 0xC800, '?'},
    {MB_ICONWARNING, "warning", 0xE000, 0xA000, 0x0000, '!'},
    {MB_ICONINFORMATION, "information", 0x2000, 0x6000, 0xC800, 'i'},
};

// Returns null when uType asks for no icon.
const IconStyle* IconFor(UINT uType) {
  for (const IconStyle& Style : IconStyles) {
    if ((uType & MB_ICONMASK) == Style.Flag) return &Style;
  }
  return nullptr;
}

}  // namespace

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

int WINAPI MessageBoxA(HWND /*hWnd*/, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  const IconStyle* Icon = IconFor(uType);
  if (!ShowX11Box(lpText, lpCaption, Icon)) ShowTextBox(lpText, lpCaption, Icon);
  return IDOK;
}
