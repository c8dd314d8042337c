// The hook that verdict_reader loads into the program: it tells which system icon a box shows,
// in the program's own thread, where the box's icon handle means something.
#include "reader/windows/box_hook.h"

#include <wchar.h>

#include <vector>

namespace {

struct SystemIcon {
  LPCSTR Name;
  IconLabel Label;
};

// The icons that a message box can show; IDI_ASTERISK, IDI_HAND and IDI_EXCLAMATION are the same
// three under their older names.
const SystemIcon SystemIcons[] = {
    {IDI_INFORMATION, IconInformation},
    {IDI_ERROR, IconError},
    {IDI_WARNING, IconWarning},
    {IDI_QUESTION, IconQuestion},
};

// Registered on first use: the hook sees every message of the thread, and most are not ours.
UINT ReadIcon = 0;

bool IsClass(HWND Window, const wchar_t* Name) {
  wchar_t Class[32];
  return GetClassNameW(Window, Class, 32) > 0 && _wcsicmp(Class, Name) == 0;
}

// The size of the icon's own image, which is the size it is drawn at unless the box says otherwise.
bool IconSize(HICON Icon, int& Width, int& Height) {
  ICONINFO Info;
  if (!GetIconInfo(Icon, &Info)) return false;
  BITMAP Mask = {};
  const bool Got = GetObjectW(Info.hbmMask, sizeof(Mask), &Mask) != 0;
  // A monochrome icon keeps its AND and XOR masks one above the other in one bitmap.
  Width = Mask.bmWidth;
  Height = Info.hbmColor != NULL ? Mask.bmHeight : Mask.bmHeight / 2;
  if (Info.hbmColor != NULL) DeleteObject(Info.hbmColor);
  DeleteObject(Info.hbmMask);
  return Got && Width > 0 && Height > 0 && Width <= 256 && Height <= 256;
}

// The icon drawn on a plain grey ground into memory of our own, as 32-bit pixels, top row first.
// Memory DCs need no display, so this works with Wine's null driver too.
bool Drawn(HICON Icon, int Width, int Height, std::vector<DWORD>& Pixels) {
  BITMAPINFO Info = {};
  Info.bmiHeader.biSize = sizeof(Info.bmiHeader);
  Info.bmiHeader.biWidth = Width;
  Info.bmiHeader.biHeight = -Height;
  Info.bmiHeader.biPlanes = 1;
  Info.bmiHeader.biBitCount = 32;
  Info.bmiHeader.biCompression = BI_RGB;
  HDC Dc = CreateCompatibleDC(NULL);
  void* Bits = NULL;
  HBITMAP Bitmap = Dc != NULL ? CreateDIBSection(Dc, &Info, DIB_RGB_COLORS, &Bits, NULL, 0) : NULL;
  bool Done = false;
  if (Bitmap != NULL && Bits != NULL) {
    HGDIOBJ Previous = SelectObject(Dc, Bitmap);
    DWORD* First = static_cast<DWORD*>(Bits);
    DWORD* Last = First + static_cast<size_t>(Width) * static_cast<size_t>(Height);
    for (DWORD* Pixel = First; Pixel != Last; ++Pixel) *Pixel = 0x00808080;
    Done = DrawIconEx(Dc, 0, 0, Icon, Width, Height, 0, NULL, DI_NORMAL) != FALSE;
    GdiFlush();
    if (Done) Pixels.assign(First, Last);
    SelectObject(Dc, Previous);
  }
  if (Bitmap != NULL) DeleteObject(Bitmap);
  if (Dc != NULL) DeleteDC(Dc);
  return Done;
}

// Sets the box's property to the icon that its one visible icon control shows.
void LabelIcon(HWND Box) {
  HWND Shown = NULL;
  int Controls = 0;
  for (HWND Child = GetWindow(Box, GW_CHILD); Child != NULL; Child = GetWindow(Child, GW_HWNDNEXT)) {
    const LONG Style = GetWindowLongW(Child, GWL_STYLE);
    if ((Style & WS_VISIBLE) != 0 && (Style & SS_TYPEMASK) == SS_ICON && IsClass(Child, L"Static")) {
      Shown = Child;
      ++Controls;
    }
  }
  IconLabel Label = IconNone;
  if (Controls > 1) {
    Label = IconUnknown;
  } else if (Controls == 1) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): STM_GETICON answers with the handle.
    Label = IconShown(reinterpret_cast<HICON>(SendMessageW(Shown, STM_GETICON, 0, 0)));
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a window property holds a handle-sized number.
  SetPropW(Box, IconProperty, reinterpret_cast<HANDLE>(Label));
}

}  // namespace

IconLabel IconShown(HICON Icon) {
  if (Icon == NULL) return IconNone;
  // The system icons are shared: where the box took one of them, the handles are the same.
  for (const SystemIcon& Candidate : SystemIcons) {
    if (LoadIconA(NULL, Candidate.Name) == Icon) return Candidate.Label;
  }
  // A box may hold a copy of its own, at a size of its own: then the image tells.
  int Width = 0, Height = 0;
  std::vector<DWORD> Shown, Expected;
  if (!IconSize(Icon, Width, Height) || !Drawn(Icon, Width, Height, Shown)) return IconUnknown;
  for (const SystemIcon& Candidate : SystemIcons) {
    HANDLE Own = LoadImageA(NULL, Candidate.Name, IMAGE_ICON, Width, Height, 0);
    if (Own == NULL) continue;
    const bool Same = Drawn(static_cast<HICON>(Own), Width, Height, Expected) && Expected == Shown;
    DestroyIcon(static_cast<HICON>(Own));
    if (Same) return Candidate.Label;
  }
  return IconUnknown;
}

extern "C" LRESULT CALLBACK BoxHook(int nCode, WPARAM wParam, LPARAM lParam) {
  if (nCode == HC_ACTION) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): WH_CALLWNDPROC passes the message by address.
    const CWPSTRUCT* Sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    // Registered messages are numbered from 0xC000 up; the box's own are all below.
    if (Sent->message >= 0xC000) {
      if (ReadIcon == 0) ReadIcon = RegisterWindowMessageW(ReadIconMessage);
      if (ReadIcon != 0 && Sent->message == ReadIcon && IsClass(Sent->hwnd, L"#32770")) LabelIcon(Sent->hwnd);
    }
  }
  return CallNextHookEx(NULL, nCode, wParam, lParam);
}
