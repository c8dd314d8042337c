// The box as a modal X11 window, for a run with a display.
#ifndef PLATFORM_POSIX_X11_BOX_H
#define PLATFORM_POSIX_X11_BOX_H

#include "platform/posix/box.h"

// Shows the box on the X display and waits until it is gone. Returns false, having shown
// nothing, when there is no display to show it on: none named, no libX11, no font, or a display
// that was lost before.
bool ShowX11Box(LPCSTR lpText, LPCSTR lpCaption, const IconStyle* Icon);

#endif
