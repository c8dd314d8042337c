// The probe region as Windows' own VirtualQuery reports it, before and after its release.
#include <gtest/gtest.h>

#include "probe/probe_region.h"

namespace {

MEMORY_BASIC_INFORMATION Query(const void* Address) {
  // Zeroed first, so a failed query reports State 0, which matches none of the MEM_ constants the
  // tests compare with.
  MEMORY_BASIC_INFORMATION Information = {};
  VirtualQuery(Address, &Information, sizeof(Information));
  return Information;
}

TEST(ProbeRegionWindows, LayoutIsOneCommittedSpanAndOneReservedPage) {
  const ProbeRegion Region = ReserveProbeRegion();
  ASSERT_NE(Region.Base, nullptr);
  const MEMORY_BASIC_INFORMATION Committed = Query(Region.Base);
  EXPECT_EQ(Committed.AllocationBase, Region.Base);
  EXPECT_EQ(Committed.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(Committed.Protect, static_cast<DWORD>(PAGE_READWRITE));
  // RegionSize runs from the queried page to the first page whose state or protection differs, so
  // equality here also proves the span is uniform.
  EXPECT_EQ(Committed.RegionSize, CommittedSize);
  const MEMORY_BASIC_INFORMATION Reserved = Query(Region.Base + CommittedSize);
  EXPECT_EQ(Reserved.AllocationBase, Region.Base);
  EXPECT_EQ(Reserved.State, static_cast<DWORD>(MEM_RESERVE));
  EXPECT_EQ(Reserved.RegionSize, Win32PageSize);
  ReleaseProbeRegion(Region);
}

TEST(ProbeRegionWindows, ReleaseFreesTheWholeRange) {
  const ProbeRegion Region = ReserveProbeRegion();
  ASSERT_NE(Region.Base, nullptr);
  // One store on each side of the boundary, so the release is tested on a region that has already
  // completed a write and taken a fault.
  ASSERT_EQ(TryWriteByte(Region.Base + 0xFFFFF, 1), Completed);
  ASSERT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  ReleaseProbeRegion(Region);
  // Asks page by page, because a single query at the base describes only the first run of like
  // pages.
  for (SIZE_T Offset = 0; Offset < ReservationSize; Offset += Win32PageSize) {
    ASSERT_EQ(Query(Region.Base + Offset).State, static_cast<DWORD>(MEM_FREE)) << "offset 0x" << std::hex << Offset;
  }
}

}  // namespace
