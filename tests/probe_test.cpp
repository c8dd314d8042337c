// The probe region's layout and the guarded store, on the real platform.
#include <gtest/gtest.h>

#include "probe/probe_region.h"

namespace {

class ProbeRegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Region = ReserveProbeRegion();
    ASSERT_NE(Region.Base, nullptr);
  }
  void TearDown() override {
    if (Region.Base != nullptr) ReleaseProbeRegion(Region);
  }
  ProbeRegion Region = {};
};

TEST_F(ProbeRegionTest, LastCommittedByteTakesTheStoreAndTheFirstReservedByteFaults) {
  EXPECT_EQ(TryWriteByte(Region.Base + 0xFFFFF, 1), Completed);
  EXPECT_EQ(Region.Base[0xFFFFF], 1);
  EXPECT_EQ(Region.Base[0xFFFFE], 0) << "the store must be one byte wide";
  EXPECT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  EXPECT_EQ(Region.Base[0xFFFFF], 1) << "a fault must not disturb the committed span";
}

// Guards nest: the innermost frame that accepts an exception takes it, and the frames around it
// stay armed.
TEST_F(ProbeRegionTest, InnerGuardTakesItsFaultAndLeavesTheOuterArmed) {
  volatile BYTE* NoAccess = Region.Base + CommittedSize;
  GuardFrame Outer;
  volatile int Resumed = 0;
  if (GuardResumePoint(Outer) == 0) {
    ArmGuard(&Outer, EXCEPTION_EXECUTE_HANDLER);
    EXPECT_EQ(TryWriteByte(Region.Base + CommittedSize, 1), Faulted);
    *NoAccess = 1;  // now the outer frame's
    DisarmGuard(&Outer);
  } else {
    Resumed = 1;
  }
  EXPECT_EQ(Resumed, 1);
  EXPECT_EQ(TryWriteByte(Region.Base + CommittedSize, 1), Faulted) << "the chain must be whole again";
}

TEST_F(ProbeRegionTest, FrameThatDeclinesPassesTheExceptionOutward) {
  volatile BYTE* NoAccess = Region.Base + CommittedSize;
  GuardFrame Outer;
  volatile int Resumed = 0;
  if (GuardResumePoint(Outer) == 0) {
    ArmGuard(&Outer, EXCEPTION_EXECUTE_HANDLER);
    GuardFrame Inner;
    if (GuardResumePoint(Inner) == 0) {
      ArmGuard(&Inner, EXCEPTION_CONTINUE_SEARCH);
      *NoAccess = 1;
      DisarmGuard(&Inner);
    }
    Resumed = 2;  // only a wrong resume in the declining frame lands here
    DisarmGuard(&Outer);
  } else {
    Resumed = 1;
  }
  EXPECT_EQ(Resumed, 1);
  EXPECT_EQ(TryWriteByte(Region.Base + CommittedSize, 1), Faulted) << "the chain must be whole again";
}

// A fault leaves nothing behind: whatever came before, each probe gets the outcome that it would
// have had as the first of the run.
struct ProbeSequence {
  const char* Name;
  std::vector<SIZE_T> Offsets;
};

class ProbeSequenceTest : public ProbeRegionTest, public ::testing::WithParamInterface<ProbeSequence> {};

TEST_P(ProbeSequenceTest, EachProbeBehavesAsTheFirstWould) {
  for (SIZE_T Offset : GetParam().Offsets) {
    const ProbeOutcome Expected = Offset < CommittedSize ? Completed : Faulted;
    EXPECT_EQ(TryWriteByte(Region.Base + Offset, 1), Expected) << "offset 0x" << std::hex << Offset;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AfterAFault, ProbeSequenceTest,
    ::testing::Values(ProbeSequence{"FaultThenFault", {0x100000, 0x100000}},
                      ProbeSequence{"FaultThenStore", {0x100000, 0xFFFFF}},
                      ProbeSequence{"StoreFaultStore", {0xFFFFF, 0x100000, 0}},
                      ProbeSequence{"EndOfReservation", {ReservationSize - 1, 0xFFFFF, 0x100FFF, 0x100000}},
                      ProbeSequence{"ManyFaults", std::vector<SIZE_T>(1000, 0x100000)}),
    [](const ::testing::TestParamInfo<ProbeSequence>& Info) { return std::string(Info.param.Name); });

}  // namespace
