// A program for the reader's tests that shows one box that no verdict box is, of the kind that
// its first command-line word names: the reader must read what it shows, icon and buttons alike.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <string.h>

int WINAPI WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR lpCmdLine, int /*nShowCmd*/) {
  if (strcmp(lpCmdLine, "no_icon") == 0) {
    MessageBoxA(NULL, "It's right!", "#1", MB_OK);
  } else if (strcmp(lpCmdLine, "yes_no") == 0) {
    MessageBoxA(NULL, "It's right!", "#1", MB_YESNO | MB_ICONQUESTION);
  } else if (strcmp(lpCmdLine, "ok_cancel") == 0) {
    MessageBoxA(NULL, "It's right!", "#1", MB_OKCANCEL | MB_ICONWARNING);
  } else if (strcmp(lpCmdLine, "ok_cancel_information") == 0) {
    // Right in all but its buttons.
    MessageBoxA(NULL, "It's right!", "#1", MB_OKCANCEL | MB_ICONINFORMATION);
  } else if (strcmp(lpCmdLine, "unprintable") == 0) {
    MessageBoxA(NULL, "It's right!\t\\\xe9", "#1", MB_OK | MB_ICONINFORMATION);
  } else if (strcmp(lpCmdLine, "long_text") == 0) {
    static char Text[5001];
    memset(Text, 'x', sizeof(Text) - 1);
    MessageBoxA(NULL, Text, "#1", MB_OK | MB_ICONINFORMATION);
  } else if (strcmp(lpCmdLine, "own_icon") == 0) {
    // An icon that is none of the message-box icons: the application's.
    MSGBOXPARAMSA Box = {};
    Box.cbSize = sizeof(Box);
    Box.lpszText = "It's right!";
    Box.lpszCaption = "#1";
    Box.dwStyle = MB_OK | MB_USERICON;
    Box.lpszIcon = IDI_APPLICATION;
    MessageBoxIndirectA(&Box);
  }
  return 0;
}
