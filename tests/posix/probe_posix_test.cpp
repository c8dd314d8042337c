// What the probe does to the address space, as the kernel reports it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "probe/probe_region.h"
#include "tests/posix/mapping.h"

namespace {

constexpr size_t RegionPages = ReservationSize / PageSize;

TEST(ProbeRegionLayout, CommittedSpanIsReadWriteAndTheLastPageNoAccess) {
  const ProbeRegion Region = ReserveProbeRegion();
  ASSERT_NE(Region.Base, nullptr);
  EXPECT_EQ(ProtectionAt(Region.Base), "rw-p");
  EXPECT_EQ(ProtectionAt(Region.Base + CommittedSize - 1), "rw-p");
  EXPECT_EQ(ProtectionAt(Region.Base + CommittedSize), "---p");
  EXPECT_EQ(ProtectionAt(Region.Base + ReservationSize - 1), "---p");
  EXPECT_EQ(CountResident(ResidentPages(Region.Base, ReservationSize)), 0u) << "nothing is touched ahead of use";
  ReleaseProbeRegion(Region);
}

TEST(ProbeRegionLayout, AfterCheckOneExactlyTheLastCommittedPageIsResident) {
  const ProbeRegion Region = ReserveProbeRegion();
  ASSERT_NE(Region.Base, nullptr);
  ASSERT_EQ(TryWriteByte(Region.Base + 0xFFFFF, 1), Completed);
  const std::vector<bool> Resident = ResidentPages(Region.Base, ReservationSize);
  ASSERT_EQ(Resident.size(), RegionPages);
  EXPECT_EQ(CountResident(Resident), 1u);
  EXPECT_TRUE(Resident[RegionPages - 2]);
  ReleaseProbeRegion(Region);
}

TEST(ProbeRegionLayout, AFaultedStoreChangesNothing) {
  const ProbeRegion Region = ReserveProbeRegion();
  ASSERT_NE(Region.Base, nullptr);
  ASSERT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  // Any byte written anywhere in the region would have given its page storage.
  EXPECT_EQ(CountResident(ResidentPages(Region.Base, ReservationSize)), 0u);
  EXPECT_EQ(ProtectionAt(Region.Base + CommittedSize), "---p") << "nothing is committed on demand";
  ReleaseProbeRegion(Region);
}

TEST(ProbeRegionLayout, ReleaseLeavesNothingMapped) {
  const ProbeRegion Region = ReserveProbeRegion();
  ASSERT_NE(Region.Base, nullptr);
  ASSERT_EQ(TryWriteByte(Region.Base + 0xFFFFF, 1), Completed);
  ASSERT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  ReleaseProbeRegion(Region);
  EXPECT_TRUE(ResidentPages(Region.Base, ReservationSize).empty());
  for (size_t Page = 0; Page < RegionPages; ++Page) {
    ASSERT_EQ(ProtectionAt(Region.Base + Page * PageSize), "") << "page " << Page;
  }
}

// A store past the end of a file's storage raises SIGBUS, not SIGSEGV: still a fault.
TEST(TryWriteByte, BusErrorIsAFaultToo) {
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const int File = memfd_create("probe", 0);
  ASSERT_GE(File, 0);
  ASSERT_EQ(ftruncate(File, static_cast<off_t>(Page)), 0);
  auto* Mapping = static_cast<BYTE*>(mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_SHARED, File, 0));
  ASSERT_NE(Mapping, MAP_FAILED);
  EXPECT_EQ(TryWriteByte(Mapping + Page - 1, 1), Completed);
  EXPECT_EQ(TryWriteByte(Mapping + Page, 1), Faulted);
  EXPECT_EQ(TryWriteByte(Mapping + Page, 1), Faulted);
  munmap(Mapping, 2 * Page);
  close(File);
}

}  // namespace
