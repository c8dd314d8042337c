// The process entry: main hands over to WinMain, as the Windows start-up does.
#include "platform/win32.h"

#include <stdlib.h>
#include <string.h>

// The linker's name for the start of the executable's image, which is what a Windows
// module handle is too.
extern "C" char __executable_start;  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): GNU ld's name

namespace {

// The command tail is what follows the program name, joined by spaces. Returns null when
// there is no memory for it.
char* JoinCommandTail(int argc, char** argv) {
  size_t Length = 1;
  for (int Index = 1; Index < argc; ++Index) Length += strlen(argv[Index]) + 1;
  char* Tail = static_cast<char*>(malloc(Length));
  if (Tail == nullptr) return nullptr;
  char* End = Tail;
  for (int Index = 1; Index < argc; ++Index) {
    if (Index > 1) *End++ = ' ';
    const size_t WordLength = strlen(argv[Index]);
    memcpy(End, argv[Index], WordLength);
    End += WordLength;
  }
  *End = '\0';
  return Tail;
}
}  // namespace

int main(int argc, char** argv) {
  char* Tail = JoinCommandTail(argc, argv);
  // WinMain ignores the tail, so a program too short of memory to copy it still runs.
  char Empty[] = "";
  const int Status =
      WinMain(reinterpret_cast<HINSTANCE>(&__executable_start), NULL, Tail != nullptr ? Tail : Empty, SW_SHOWDEFAULT);
  free(Tail);
  return Status;
}
