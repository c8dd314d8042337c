// The SEH guard on Windows: the fs:[0] chain it leaves behind, and the exceptions it takes.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "probe/probe_region.h"

namespace {

// The thread's TIB, from its self pointer at fs:[0x18].
NT_TIB* Tib() {
  NT_TIB* Self;
  asm("movl %%fs:0x18, %0" : "=r"(Self));
  return Self;
}

EXCEPTION_REGISTRATION_RECORD* ChainHead() { return Tib()->ExceptionList; }

// Every record from the head to the end of the chain.
std::vector<EXCEPTION_REGISTRATION_RECORD*> Chain() {
  std::vector<EXCEPTION_REGISTRATION_RECORD*> Records;
  // The chain ends at the address 0xFFFFFFFF.
  const auto* End = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(-1);  // NOLINT(performance-no-int-to-ptr)
  for (EXCEPTION_REGISTRATION_RECORD* Record = ChainHead(); Record != nullptr && Record != End; Record = Record->Next) {
    Records.push_back(Record);
  }
  return Records;
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Region = ReserveProbeRegion();
    ASSERT_NE(Region.Base, nullptr);
  }
  void TearDown() override { ReleaseProbeRegion(Region); }
  ProbeRegion Region = {};
};

TEST_F(GuardTest, ChainIsTheSameBeforeAndAfterEachProbe) {
  const std::vector<EXCEPTION_REGISTRATION_RECORD*> Before = Chain();
  EXPECT_EQ(TryWriteByte(Region.Base + 0xFFFFF, 1), Completed);
  EXPECT_EQ(Chain(), Before);
  EXPECT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  EXPECT_EQ(Chain(), Before);
  EXPECT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  EXPECT_EQ(Chain(), Before);
}

TEST_F(GuardTest, ArmedRecordLiesInTheGuardingFrameAtTheHead) {
  GuardFrame Frame;
  if (GuardResumePoint(Frame) == 0) {
    ArmGuard(&Frame, EXCEPTION_EXECUTE_HANDLER);
    EXPECT_EQ(ChainHead(), &Frame.Record);
    // The dispatcher ignores a record outside the stack's limits or not 4-byte aligned.
    EXPECT_GT(static_cast<void*>(&Frame), Tib()->StackLimit);
    EXPECT_LT(static_cast<void*>(&Frame), Tib()->StackBase);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&Frame.Record) % 4, 0u);
    DisarmGuard(&Frame);
  }
}

enum class Exception { AccessViolation, CustomCode, Breakpoint, DivideByZero };
const char* const ExceptionNames[] = {"AccessViolation", "CustomCode", "Breakpoint", "DivideByZero"};

// Raises one kind of exception inside an armed guard; true when the guard took it.
bool GuardTakes(Exception Kind, BYTE* NoAccess) {
  GuardFrame Frame;
  if (GuardResumePoint(Frame) == 0) {
    ArmGuard(&Frame, EXCEPTION_EXECUTE_HANDLER);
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
  const std::vector<EXCEPTION_REGISTRATION_RECORD*> Before = Chain();
  EXPECT_TRUE(GuardTakes(GetParam(), Region.Base + CommittedSize));
  EXPECT_TRUE(GuardTakes(GetParam(), Region.Base + CommittedSize)) << "the first one must leave the guard as it was";
  EXPECT_EQ(Chain(), Before);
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

}  // namespace
