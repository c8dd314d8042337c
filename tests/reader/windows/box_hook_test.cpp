// The hook's reading of a box's icon: by handle, by image, and from a real message box's controls.
#include <gtest/gtest.h>

#include "reader/windows/box_hook.h"

namespace {

struct SystemIconCase {
  LPCSTR Name;
  IconLabel Label;
};

const SystemIconCase SystemIconCases[] = {
    {IDI_INFORMATION, IconInformation},
    {IDI_ERROR, IconError},
    {IDI_WARNING, IconWarning},
    {IDI_QUESTION, IconQuestion},
};

TEST(IconShown, KnowsEachSystemIconByItsSharedHandle) {
  for (const SystemIconCase& Case : SystemIconCases) {
    EXPECT_EQ(IconShown(LoadIconA(NULL, Case.Name)), Case.Label);
  }
}

// A box that holds a copy of its own has another handle: only the image can tell, and each image
// must be told from the other three.
TEST(IconShown, KnowsEachSystemIconByItsImageAtAnySize) {
  for (const int Size : {32, 48}) {
    for (const SystemIconCase& Case : SystemIconCases) {
      HANDLE Copy = LoadImageA(NULL, Case.Name, IMAGE_ICON, Size, Size, 0);
      ASSERT_NE(Copy, nullptr);
      EXPECT_NE(Copy, LoadIconA(NULL, Case.Name));
      EXPECT_EQ(IconShown(static_cast<HICON>(Copy)), Case.Label) << "at " << Size << " pixels";
      DestroyIcon(static_cast<HICON>(Copy));
    }
  }
}

TEST(IconShown, NamesNoSystemIconForAnyOtherImage) {
  EXPECT_EQ(IconShown(NULL), IconNone);
  EXPECT_EQ(IconShown(LoadIconA(NULL, IDI_APPLICATION)), IconUnknown);
  // All of it transparent: it draws nothing at all.
  BYTE And[32 * 4], Xor[32 * 4];
  memset(And, 0xFF, sizeof(And));
  memset(Xor, 0x00, sizeof(Xor));
  HICON Blank = CreateIcon(NULL, 32, 32, 1, 1, And, Xor);
  ASSERT_NE(Blank, nullptr);
  EXPECT_EQ(IconShown(Blank), IconUnknown);
  DestroyIcon(Blank);
}

// The box that FindBox found, on the one thread that looks for it.
HWND Found = NULL;

BOOL CALLBACK FindBox(HWND Window, LPARAM /*lParam*/) {
  wchar_t Class[16];
  if (GetClassNameW(Window, Class, 16) > 0 && wcscmp(Class, L"#32770") == 0 && IsWindowVisible(Window)) {
    Found = Window;
    return FALSE;
  }
  return TRUE;
}

// The icon flag of the box that ShowBox shows, set before its thread starts.
UINT IconFlag = 0;

DWORD WINAPI ShowBox(LPVOID /*lpParameter*/) {
  MessageBoxA(NULL, "Text", "Caption", MB_OK | IconFlag);
  return 0;
}

// A real message box, up on a thread of its own until the fixture ends.
class MessageBoxUp : public ::testing::TestWithParam<std::pair<UINT, IconLabel>> {
 protected:
  void SetUp() override {
    DWORD ThreadId = 0;
    IconFlag = GetParam().first;
    Shower = CreateThread(NULL, 0, ShowBox, NULL, 0, &ThreadId);
    ASSERT_NE(Shower, nullptr);
    const ULONGLONG Deadline = GetTickCount64() + 30000;
    Found = NULL;
    while (Found == NULL && GetTickCount64() < Deadline) {
      EnumThreadWindows(ThreadId, FindBox, 0);
      if (Found == NULL) Sleep(10);
    }
    Box = Found;
    ASSERT_NE(Box, nullptr) << "no box within 30 s";
    Hook = SetWindowsHookExW(WH_CALLWNDPROC, BoxHook, NULL, ThreadId);
    ASSERT_NE(Hook, nullptr);
  }
  void TearDown() override {
    if (Hook != NULL) UnhookWindowsHookEx(Hook);
    if (Box != NULL) PostMessageW(Box, WM_COMMAND, IDOK, 0);
    if (Shower != NULL) {
      WaitForSingleObject(Shower, INFINITE);
      CloseHandle(Shower);
    }
  }
  HANDLE Shower = NULL;
  HWND Box = NULL;
  HHOOK Hook = NULL;
};

TEST_P(MessageBoxUp, IsLabelledWithTheIconItShowsOnceAsked) {
  EXPECT_EQ(reinterpret_cast<INT_PTR>(GetPropW(Box, IconProperty)), IconUnread);
  SendMessageW(Box, RegisterWindowMessageW(ReadIconMessage), 0, 0);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(GetPropW(Box, IconProperty)), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(EachIcon, MessageBoxUp,
                         ::testing::Values(std::make_pair(static_cast<UINT>(MB_ICONINFORMATION), IconInformation),
                                           std::make_pair(static_cast<UINT>(MB_ICONERROR), IconError),
                                           std::make_pair(static_cast<UINT>(MB_ICONWARNING), IconWarning),
                                           std::make_pair(static_cast<UINT>(MB_ICONQUESTION), IconQuestion),
                                           std::make_pair(UINT{0}, IconNone)));

}  // namespace
