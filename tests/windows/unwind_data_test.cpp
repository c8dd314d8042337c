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

// Two guards armed in one function, one inside the other: a fault under the inner one resumes at
// the inner one, and the outer one, still armed, takes the next. On ARM64 the handler is called
// again while the jump to the inner frame unwinds to this very function, with the outer frame
// still linked: only its check for an unwind keeps it from taking the exception a second time.
// Returns 22 when each guard took its own fault. A function of its own, with no C++ cleanups.
// (On x86 the two records would have to lie on the stack in the order of the chain, which two
// locals of one function need not: there a function arms one guard.)
[[gnu::noinline]] int NestedGuardsTakeTheirOwnFaults(BYTE* NoAccess) {
  GuardFrame Outer;
  GuardFrame Inner;
  volatile int Resumed = 0;
  if (ArmGuard(Outer, EXCEPTION_EXECUTE_HANDLER)) {
    if (ArmGuard(Inner, EXCEPTION_EXECUTE_HANDLER)) {
      *static_cast<volatile BYTE*>(NoAccess) = 1;
      DisarmGuard(&Inner);
      Resumed = 1;  // the store completed
    } else {
      Resumed = 2;
    }
    *static_cast<volatile BYTE*>(NoAccess) = 1;
    DisarmGuard(&Outer);
    return 10 + Resumed;
  }
  return 20 + Resumed;
}

TEST_F(UnwindDataTest, NestedGuardsInOneFunctionEachTakeTheirOwnFault) {
  EXPECT_EQ(NestedGuardsTakeTheirOwnFaults(Region.Base + CommittedSize), 22)
      << "20: the outer guard took the inner one's fault; 1x: a fault was not taken";
  EXPECT_EQ(TryWriteByte(Region.Base + CommittedSize, 1), Faulted) << "the guards must leave no frame behind";
}

}  // namespace
