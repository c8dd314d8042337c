// What verdict_reader and its hook DLL share: how the reader asks for a box's icon, and the answer.
#ifndef READER_WINDOWS_BOX_HOOK_H
#define READER_WINDOWS_BOX_HOOK_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Registered by name, so that it has the same number in the reader and in the program.
constexpr const wchar_t* ReadIconMessage = L"protection_test.verdict_reader.ReadIcon";
// The hook's answer, set on the box in the program's own thread: one of the IconLabel values.
constexpr const wchar_t* IconProperty = L"protection_test.verdict_reader.Icon";

// IconUnread is what the property reads as when the hook never ran.
enum IconLabel : INT_PTR {
  IconUnread = 0,
  IconNone,
  IconInformation,
  IconError,
  IconWarning,
  IconQuestion,
  IconUnknown,
};

// The hook procedure (WH_CALLWNDPROC): on ReadIconMessage, labels the box that received it. The
// reader finds it by this name in the DLL.
extern "C" __declspec(dllexport) LRESULT CALLBACK BoxHook(int nCode, WPARAM wParam, LPARAM lParam);

// Which system icon Icon shows: IconNone for no icon, IconUnknown for an image that is none of them.
IconLabel IconShown(HICON Icon);

#endif
