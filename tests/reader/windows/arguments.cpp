// A program for the reader's tests that shows, in one box, the arguments it was given, as both the
// C run time and CommandLineToArgvW parse them, each in brackets.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>

#include <string>

int WINAPI WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/, int /*nShowCmd*/) {
  std::wstring Text = L"run time:";
  for (int Index = 1; Index < __argc; ++Index) {
    const std::string Argument = __argv[Index];
    Text += L" [" + std::wstring(Argument.begin(), Argument.end()) + L"]";
  }
  Text += L" shell:";
  int Count = 0;
  LPWSTR* Words = CommandLineToArgvW(GetCommandLineW(), &Count);
  for (int Index = 1; Words != NULL && Index < Count; ++Index) Text += L" [" + std::wstring(Words[Index]) + L"]";
  LocalFree(Words);
  MessageBoxW(NULL, Text.c_str(), L"arguments", MB_OK);
  return 0;
}
