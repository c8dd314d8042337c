// The two kinds of box that MessageBoxA chooses between on this layer: X11 and text.
#ifndef PLATFORM_POSIX_MESSAGE_BOX_H
#define PLATFORM_POSIX_MESSAGE_BOX_H

#include <signal.h>

#include "platform/win32.h"

struct IconStyle {
  UINT Flag;
  const char* Name;
  unsigned short Red, Green, Blue;  // the disc behind the glyph
  char Glyph;
};

// SIGPIPE held back while a box writes, so that a write to a reader that has gone fails as it
// does on Win32 instead of ending the process.
struct PipeSignalHold {
  sigset_t Saved;      // the mask to restore
  bool PendingBefore;  // a SIGPIPE was pending already, and is not the box's to take
};
// Blocks SIGPIPE on this thread.
PipeSignalHold HoldPipeSignal();
// Takes a SIGPIPE that the box's writes raised, and restores the mask.
void ReleasePipeSignal(const PipeSignalHold& Hold);

// Shows the box as one line on stderr and, for a person at a terminal, waits for Return.
// Returns at once when the line cannot be written: a box that cannot be shown is dismissed.
void ShowTextBox(LPCSTR lpText, LPCSTR lpCaption, const IconStyle* Icon);

// Shows the box on the X display and waits until it is gone. Returns false, having shown
// nothing, when there is no display to show it on: none named, no libX11, no font, or a display
// that was lost before.
bool ShowX11Box(LPCSTR lpText, LPCSTR lpCaption, const IconStyle* Icon);

#endif
