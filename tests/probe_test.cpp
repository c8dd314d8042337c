// The probe region's layout and the guarded store, on the real platform.
#include <gtest/gtest.h>

#include "probe/probe_region.h"
#include "tests/region_test.h"

namespace {

class ProbeRegionTest : public RegionTest {};

TEST_F(ProbeRegionTest, LastCommittedByteTakesTheStoreAndTheFirstReservedByteFaults) {
  EXPECT_EQ(TryWriteByte(Region.Base + 0xFFFFF, 1), Completed);
  EXPECT_EQ(Region.Base[0xFFFFF], 1);
  EXPECT_EQ(Region.Base[0xFFFFE], 0) << "the store must be one byte wide";
  EXPECT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  EXPECT_EQ(Region.Base[0xFFFFF], 1) << "a fault must not disturb the committed span";
}

// Guards nest, one per function, as the unwind data of x64 Windows has room for one handler per
// function. Each level says where it came out, so a fault taken by the wrong frame shows.
enum Exit {
  NotReached = 0,  // a jump took this level's frame away before it returned
  Returned = 1,    // the guarded statement completed
  Resumed = 2,     // this level's guard accepted an exception and resumed here
};

// The inner level: one store under a guard with the given filter.
[[gnu::noinline]] Exit InnerGuard(volatile BYTE* Address, LONG Filter) {
  GuardFrame Frame;
  if (ArmGuard(Frame, Filter)) {
    *Address = 1;
    DisarmGuard(&Frame);
    return Returned;
  }
  return Resumed;
}

// The outer level accepts every exception. Around the inner level it makes a faulting store of
// its own when asked, which only a frame left armed can take.
[[gnu::noinline]] Exit OuterGuard(volatile BYTE* Address, LONG InnerFilter, bool StoreAfter, Exit* Inner) {
  GuardFrame Frame;
  if (ArmGuard(Frame, EXCEPTION_EXECUTE_HANDLER)) {
    *Inner = InnerGuard(Address, InnerFilter);
    if (StoreAfter) *Address = 1;
    DisarmGuard(&Frame);
    return Returned;
  }
  return Resumed;
}

struct NestedCase {
  const char* Name;
  LONG InnerFilter;
  bool StoreAfter;
  Exit Inner;  // where each level is expected to come out
  Exit Outer;
};

// A failure names its case rather than dumping its bytes.
void PrintTo(const NestedCase& Case, std::ostream* Stream) { *Stream << Case.Name; }

class NestedGuardTest : public ProbeRegionTest, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(NestedGuardTest, InnermostAcceptingFrameTakesTheFault) {
  const NestedCase& Case = GetParam();
  Exit Inner = NotReached;
  const Exit Outer = OuterGuard(Region.Base + CommittedSize, Case.InnerFilter, Case.StoreAfter, &Inner);
  EXPECT_EQ(Inner, Case.Inner);
  EXPECT_EQ(Outer, Case.Outer);
  EXPECT_EQ(TryWriteByte(Region.Base + CommittedSize, 1), Faulted) << "the chain must be whole again";
  EXPECT_EQ(TryWriteByte(Region.Base + CommittedSize - 1, 1), Completed);
}

INSTANTIATE_TEST_SUITE_P(
    Guards, NestedGuardTest,
    ::testing::Values(NestedCase{"InnerTakesItsFault", EXCEPTION_EXECUTE_HANDLER, false, Resumed, Returned},
                      NestedCase{"OuterStaysArmed", EXCEPTION_EXECUTE_HANDLER, true, Resumed, Resumed},
                      NestedCase{"DecliningInnerPassesItOutward", EXCEPTION_CONTINUE_SEARCH, false, NotReached,
                                 Resumed}),
    [](const ::testing::TestParamInfo<NestedCase>& Info) { return std::string(Info.param.Name); });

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
