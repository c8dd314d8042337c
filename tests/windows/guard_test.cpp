// The guard on Windows, x86 and x64 alike: the exceptions it takes and the ones it leaves alone.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "probe/probe_region.h"
#include "tests/region_test.h"

namespace {

int FilterCalls = 0;

class GuardTest : public RegionTest {};

enum class Exception { AccessViolation, CustomCode, Breakpoint, DivideByZero };
const char* const ExceptionNames[] = {"AccessViolation", "CustomCode", "Breakpoint", "DivideByZero"};

// Raises one kind of exception inside an armed guard; true when the guard took it. A function of
// its own, with no C++ cleanups: on x64 its unwind data names the guard's handler.
[[gnu::noinline]] bool GuardTakes(Exception Kind, BYTE* NoAccess) {
  GuardFrame Frame;
  if (ArmGuard(Frame, EXCEPTION_EXECUTE_HANDLER)) {
    switch (Kind) {
      case Exception::AccessViolation:
        *static_cast<volatile BYTE*>(NoAccess) = 1;
        break;
      case Exception::CustomCode:
        RaiseException(0xE0C0FFEE, 0, 0, nullptr);
        break;
      case Exception::Breakpoint:
        DebugBreak();
        break;
      case Exception::DivideByZero:
        RaiseException(EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, nullptr);
        break;
    }
    DisarmGuard(&Frame);
    return false;
  }
  return true;
}

class ExceptionKindTest : public GuardTest, public ::testing::WithParamInterface<Exception> {};

TEST_P(ExceptionKindTest, AnyKindOfExceptionIsTaken) {
  EXPECT_TRUE(GuardTakes(GetParam(), Region.Base + CommittedSize));
  EXPECT_TRUE(GuardTakes(GetParam(), Region.Base + CommittedSize)) << "the first one must leave the guard as it was";
  EXPECT_EQ(TryWriteByte(Region.Base + 0xFFFFF, 1), Completed);
}

INSTANTIATE_TEST_SUITE_P(Guard, ExceptionKindTest,
                         ::testing::Values(Exception::AccessViolation, Exception::CustomCode, Exception::Breakpoint,
                                           Exception::DivideByZero),
                         [](const auto& Info) { return std::string(ExceptionNames[static_cast<int>(Info.param)]); });

// Outside any guard an exception is not ours: the process ends with its code.
TEST_F(GuardTest, UnguardedFaultEndsTheProcess) {
  BYTE* NoAccess = Region.Base + CommittedSize;
  EXPECT_EXIT(*static_cast<volatile BYTE*>(NoAccess) = 1, ::testing::ExitedWithCode(EXCEPTION_ACCESS_VIOLATION), "");
}

TEST_F(GuardTest, UnguardedFaultAfterAGuardedOneStillEndsTheProcess) {
  BYTE* NoAccess = Region.Base + CommittedSize;
  EXPECT_EXIT(
      {
        if (TryWriteByte(NoAccess, 1) != Faulted) ExitProcess(3);
        *static_cast<volatile BYTE*>(NoAccess) = 1;
      },
      ::testing::ExitedWithCode(EXCEPTION_ACCESS_VIOLATION), "");
}

// A guard disarmed after its store completed is gone from the thread's chain: a fault later in the
// same function is not its business, and ends the process. A function of its own, with no C++
// cleanups, so that on x64 its unwind data names the guard's handler.
[[gnu::noinline]] void FaultAfterADisarm(BYTE* Committed, BYTE* NoAccess) {
  GuardFrame Frame;
  if (ArmGuard(Frame, EXCEPTION_EXECUTE_HANDLER)) {
    *static_cast<volatile BYTE*>(Committed) = 1;
    DisarmGuard(&Frame);
    *static_cast<volatile BYTE*>(NoAccess) = 1;
    return;
  }
  ExitProcess(3);  // the disarmed frame took the fault
}

TEST_F(GuardTest, AFaultAfterADisarmEndsTheProcess) {
  EXPECT_EXIT(FaultAfterADisarm(Region.Base + CommittedSize - 1, Region.Base + CommittedSize),
              ::testing::ExitedWithCode(EXCEPTION_ACCESS_VIOLATION), "");
}

// The MinGW CRT sets a top-level filter of its own at start-up. A guarded fault must be over
// before any top-level filter is asked, so one that would take it over is never called.
LONG WINAPI CountingFilter(EXCEPTION_POINTERS* /*ExceptionInfo*/) {
  ++FilterCalls;
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(GuardTest, NoTopLevelFilterSeesAGuardedFault) {
  FilterCalls = 0;
  const LPTOP_LEVEL_EXCEPTION_FILTER Previous = SetUnhandledExceptionFilter(CountingFilter);
  EXPECT_EQ(TryWriteByte(Region.Base + CommittedSize, 1), Faulted);
  EXPECT_TRUE(GuardTakes(Exception::CustomCode, Region.Base + CommittedSize));
  SetUnhandledExceptionFilter(Previous);
  EXPECT_EQ(FilterCalls, 0);
}

// Calls Probe(Address, 1) with every callee-saved register holding a pattern of its own, and
// returns one bit for each that differs afterwards, the stack pointer among them; each build
// defines it for its own registers. The outcome goes to *Outcome.
extern "C" DWORD ProbeWithPatterns(ProbeOutcome (*Probe)(BYTE*, BYTE), BYTE* Address, ProbeOutcome* Outcome);

// Probes in a row, completing and faulting in turn: each with its outcome, and the caller's
// registers as they were after each, whichever way the probe came back.
TEST_F(GuardTest, ProbesInARowKeepTheCallersRegisters) {
  for (const SIZE_T Offset :
       {CommittedSize, CommittedSize - 1, CommittedSize, CommittedSize, SIZE_T{0}, CommittedSize}) {
    ProbeOutcome Outcome = Offset < CommittedSize ? Faulted : Completed;  // the opposite of what is due
    const DWORD Changed = ProbeWithPatterns(TryWriteByte, Region.Base + Offset, &Outcome);
    EXPECT_EQ(Outcome, Offset < CommittedSize ? Completed : Faulted) << "offset 0x" << std::hex << Offset;
    EXPECT_EQ(Changed, 0u) << "registers changed, as bits: 0x" << std::hex << Changed;
  }
}

}  // namespace
