// MessageBoxA: a modal X11 box when a display can be opened, otherwise one line on stderr.
#include "platform/posix/text_box.h"
#include "platform/posix/x11_box.h"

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

int WINAPI MessageBoxA(HWND /*hWnd*/, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  const IconStyle* Icon = IconFor(uType);
  if (!ShowX11Box(lpText, lpCaption, Icon)) ShowTextBox(lpText, lpCaption, Icon);
  return IDOK;
}
