// The box as a line of text on stderr, for a run without a display.
#ifndef PLATFORM_POSIX_TEXT_BOX_H
#define PLATFORM_POSIX_TEXT_BOX_H

#include "platform/posix/box.h"

// Shows the box as one line on stderr and, for a person at a terminal, waits for Return.
// Returns at once when the line cannot be written: a box that cannot be shown is dismissed.
void ShowTextBox(LPCSTR lpText, LPCSTR lpCaption, const IconStyle* Icon);

#endif
