// What the text box and the X11 box share: the look of an icon, and SIGPIPE held while a box writes.
#ifndef PLATFORM_POSIX_BOX_H
#define PLATFORM_POSIX_BOX_H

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

#endif
