// A message box as a line of text on stderr, for a run without a display.
#include <sys/uio.h>
#include <unistd.h>

#include <string.h>

#include "platform/posix/text_box.h"

namespace {

iovec Piece(const char* Text) { return {const_cast<char*>(Text), strlen(Text)}; }

}  // namespace

// "<caption>: <text> (<icon>)" as one write, so that the line is never split.
void ShowTextBox(LPCSTR lpText, LPCSTR lpCaption, const IconStyle* Icon) {
  const bool Named = Icon != nullptr;
  iovec Line[] = {
      Piece(lpCaption),        Piece(": "), Piece(lpText), Piece(Named ? " (" : ""), Piece(Named ? Icon->Name : ""),
      Piece(Named ? ")" : ""), Piece("\n"),
  };
  const PipeSignalHold Hold = HoldPipeSignal();
  const bool Written = writev(STDERR_FILENO, Line, sizeof(Line) / sizeof(Line[0])) >= 0;
  // Only a person at a terminal can dismiss the box, and only one who sees the prompt where
  // the key is read; anyone else has dismissed it already.
  const bool Prompted =
      Written && isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1 && write(STDERR_FILENO, "[ OK ]", 6) >= 0;
  ReleasePipeSignal(Hold);
  if (!Prompted) return;
  char Key = 0;
  while (Key != '\n' && read(STDIN_FILENO, &Key, 1) == 1) {
  }
}
