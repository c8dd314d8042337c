// The whole run against a fake platform that records every call and plays each kind of memory.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "app/protection_test.h"

namespace {

// How the fake platform's memory behaves.
struct PlatformBehaviour {
  const char* Name;
  // A case that sets this must leave both flags below false, because MessageBoxA reads through the
  // base whenever one of them is true.
  bool ReservationFails;
  bool CommittedWritable;          // whether the commit really gives the span write access
  bool ReservedWritable;           // whether the reserved-only page takes stores regardless
  std::vector<std::string> Calls;  // "B" stands for the reservation's base
};

// One global instance, since the Win32 entry points have no parameter for state; SetUp replaces it
// before each run.
struct Fake {
  const PlatformBehaviour* Behaviour = nullptr;
  BYTE* Base = nullptr;
  std::vector<std::string> Calls;
  bool BoxShownUnderAGuard = false;
  // One entry for each box, in the order shown.
  std::vector<int> CommittedByteAtBox;  // -1 where the byte cannot be read
  std::vector<int> ReservedByteAtBox;
} Platform;

std::string Address(const void* Pointer) {
  // Null is tested before the base: after a failed reservation the base is null too, and would
  // otherwise print as "B".
  if (Pointer == nullptr) return "NULL";
  if (Pointer == Platform.Base) return "B";
  char Text[32];
  (void)snprintf(Text, sizeof(Text), "%p", Pointer);
  return Text;
}

std::string Hex(unsigned long Value) {
  char Text[32];
  (void)snprintf(Text, sizeof(Text), "0x%lx", Value);
  return Text;
}

std::string AllocationType(DWORD Type) {
  switch (Type) {
    case MEM_RESERVE:
      return "MEM_RESERVE";
    case MEM_COMMIT:
      return "MEM_COMMIT";
    case MEM_RELEASE:
      return "MEM_RELEASE";
    default:
      return Hex(Type);
  }
}

std::string Protection(DWORD Protect) {
  switch (Protect) {
    case PAGE_NOACCESS:
      return "PAGE_NOACCESS";
    case PAGE_READWRITE:
      return "PAGE_READWRITE";
    default:
      return Hex(Protect);
  }
}

}  // namespace

LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
  const std::string Call = "VirtualAlloc(" + Address(lpAddress) + ", " + Hex(dwSize) + ", " +
                           AllocationType(flAllocationType) + ", " + Protection(flProtect) + ")";
  if (flAllocationType == MEM_RESERVE) {
    void* Base = Platform.Behaviour->ReservationFails
                     ? MAP_FAILED
                     : mmap(nullptr, dwSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Stored before the call is logged, so that Address can print the new base as "B", which keeps
    // the expected text the same wherever mmap puts it.
    Platform.Base = Base == MAP_FAILED ? nullptr : static_cast<BYTE*>(Base);
    Platform.Calls.push_back(Call + " = " + Address(Platform.Base));
    return Platform.Base;
  }
  Platform.Calls.push_back(Call);
  // Any type other than exactly MEM_RESERVE lands here. The null check stops a null address from
  // matching a failed reservation's null base and reaching mprotect.
  if (lpAddress != Platform.Base || Platform.Base == nullptr) return NULL;
  if (Platform.Behaviour->CommittedWritable) mprotect(Platform.Base, CommittedSize, PROT_READ | PROT_WRITE);
  // The page just past the committed span, offsets 0x100000 to 0x100FFF, opens here and not at the
  // reservation, so a store made before the commit would still fault.
  if (Platform.Behaviour->ReservedWritable)
    mprotect(Platform.Base + CommittedSize, Win32PageSize, PROT_READ | PROT_WRITE);
  return Platform.Behaviour->CommittedWritable ? Platform.Base : NULL;
}

BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
  Platform.Calls.push_back("VirtualFree(" + Address(lpAddress) + ", " + Hex(dwSize) + ", " +
                           AllocationType(dwFreeType) + ")");
  // munmap needs the real length, while the caller's size goes only into the log. A wrong address
  // returns false and unmaps nothing.
  return lpAddress == Platform.Base && munmap(Platform.Base, ReservationSize) == 0;
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  Platform.Calls.push_back("MessageBoxA(" + Address(hWnd) + ", \"" + lpText + "\", \"" + lpCaption + "\", " +
                           Hex(uType) + ")");
  // Sticky: one box shown with a guard still in the chain marks the whole run.
  Platform.BoxShownUnderAGuard |= GuardChain != nullptr;
  // What the probes have stored so far, where the memory lets us look.
  const PlatformBehaviour& B = *Platform.Behaviour;
  // The last committed byte, offset 0xFFFFF. Reading it without access would fault inside the
  // fake, hence the -1.
  Platform.CommittedByteAtBox.push_back(B.CommittedWritable ? Platform.Base[CommittedSize - 1] : -1);
  Platform.ReservedByteAtBox.push_back(B.ReservedWritable ? Platform.Base[CommittedSize] : -1);
  return IDOK;
}

namespace {

// 0x101000 is the 0x100000 committed bytes plus one page of 0x1000. Each case appends the result,
// " = B" or " = NULL".
const std::string Reserve = "VirtualAlloc(NULL, 0x101000, MEM_RESERVE, PAGE_NOACCESS)";
const std::string Commit = "VirtualAlloc(B, 0x100000, MEM_COMMIT, PAGE_READWRITE)";
const std::string Release = "VirtualFree(B, 0x0, MEM_RELEASE)";
const std::string Right1 = "MessageBoxA(NULL, \"It's right!\", \"#1\", 0x40)";
const std::string Wrong1 = "MessageBoxA(NULL, \"It's wrong!\", \"#1\", 0x10)";
const std::string Right2 = "MessageBoxA(NULL, \"It's right!\", \"#2\", 0x40)";
const std::string Wrong2 = "MessageBoxA(NULL, \"It's wrong!\", \"#2\", 0x10)";

class RunTest : public ::testing::TestWithParam<PlatformBehaviour> {
 protected:
  void SetUp() override {
    Platform = Fake();
    // Must follow the reset, which nulls this pointer.
    Platform.Behaviour = &GetParam();
  }
};

TEST_P(RunTest, MakesExactlyTheseCallsAndReturnsZero) {
  // Neither these arguments nor the instance handle may show in the calls: the box owner stays
  // NULL.
  char CommandLine[] = "--verbose /quiet \xE9t\xE9";
  EXPECT_EQ(WinMain(reinterpret_cast<HINSTANCE>(0x400000), NULL, CommandLine, 0), 0);
  // Compares the whole sequence, so an extra, missing or reordered call fails.
  EXPECT_EQ(Platform.Calls, GetParam().Calls);
  EXPECT_FALSE(Platform.BoxShownUnderAGuard);

  // The store of check 2 comes only after box 1, and box 2 sees it.
  const int Committed = GetParam().CommittedWritable ? 1 : -1;
  // Fresh anonymous memory reads as 0, so a writable reserved page gives {0, 1} over the two
  // boxes, and an unreadable one {-1, -1}.
  const int Reserved = GetParam().ReservedWritable ? 0 : -1;
  if (!GetParam().ReservationFails) {
    EXPECT_EQ(Platform.CommittedByteAtBox, (std::vector<int>{Committed, Committed}));
    EXPECT_EQ(Platform.ReservedByteAtBox, (std::vector<int>{Reserved, Reserved < 0 ? -1 : 1}));
  }
}

// Check 1 is right when the committed store lands, check 2 when the reserved store faults: false,
// true, true therefore expects Right1, then Wrong2. Without a reservation both are wrong, and
// neither commit nor release is called.
INSTANTIATE_TEST_SUITE_P(
    Platforms, RunTest,
    ::testing::Values(
        PlatformBehaviour{"ProtectionWorks", false, true, false, {Reserve + " = B", Commit, Right1, Right2, Release}},
        PlatformBehaviour{
            "ReservedPageTakesStores", false, true, true, {Reserve + " = B", Commit, Right1, Wrong2, Release}},
        PlatformBehaviour{
            "CommitGivesNoAccess", false, false, false, {Reserve + " = B", Commit, Wrong1, Right2, Release}},
        PlatformBehaviour{
            "EverythingBackwards", false, false, true, {Reserve + " = B", Commit, Wrong1, Wrong2, Release}},
        PlatformBehaviour{"ReservationFails", true, false, false, {Reserve + " = NULL", Wrong1, Wrong2}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
