// x64 and ARM64: the dispatcher finds the guard's handler in the unwind data of the function that
// makes the store, as real Windows finds it.
#include <gtest/gtest.h>

#include "probe/probe_region.h"
#include "tests/region_test.h"
#include "tests/windows/unwind_data.h"

namespace {

class UnwindDataTest : public RegionTest {};

PVOID FaultAddress = nullptr;

// Only looks: it notes where the first exception was raised and passes every one on.
LONG WINAPI NoteFaultAddress(EXCEPTION_POINTERS* ExceptionInfo) {
  if (FaultAddress == nullptr) FaultAddress = ExceptionInfo->ExceptionRecord->ExceptionAddress;
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(UnwindDataTest, StoreLiesInAFunctionWhoseUnwindDataNamesTheGuardHandler) {
  FaultAddress = nullptr;
  PVOID Watcher = AddVectoredExceptionHandler(1, NoteFaultAddress);
  ASSERT_NE(Watcher, nullptr);
  const ProbeOutcome Outcome = TryWriteByte(Region.Base + CommittedSize, 1);
  RemoveVectoredExceptionHandler(Watcher);
  ASSERT_EQ(Outcome, Faulted);
  ASSERT_NE(FaultAddress, nullptr);

  const UnwindFacts Facts = FactsFor(reinterpret_cast<DWORD64>(FaultAddress));
  ASSERT_NE(Facts.Entry, nullptr);
  EXPECT_EQ(Facts.Handler, reinterpret_cast<DWORD64>(&GuardHandler));
  EXPECT_EQ(Facts.Image + Facts.Entry->BeginAddress, reinterpret_cast<const BYTE*>(&TryWriteByte))
      << "the store is TryWriteByte's";
  // The entry is the image's own, from its exception directory: nothing was registered at run time.
  const auto* Dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Facts.Image);
  const auto* Nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(Facts.Image + Dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& Pdata = Nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
  const auto* EntryAt = reinterpret_cast<const BYTE*>(Facts.Entry);
  EXPECT_GE(EntryAt, Facts.Image + Pdata.VirtualAddress);
  EXPECT_LT(EntryAt, Facts.Image + Pdata.VirtualAddress + Pdata.Size);
}

}  // namespace
