// What the probe does to the address space, as the kernel reports it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "probe/probe_region.h"
#include "tests/posix/mapping.h"
#include "tests/posix/platform_probes.h"
#include "tests/posix/target.h"
#include "tests/region_test.h"

namespace {

// The region in host pages: 0x101000 bytes are 257 pages of 4 KiB, 65 of 16 KiB or 17 of 64 KiB,
// and the committed span is always whole ones.
size_t RegionPages() { return RoundToHostPages(ReservationSize) / HostPageSize(); }
size_t CommittedPages() { return CommittedSize / HostPageSize(); }

class ProbeRegionLayout : public RegionTest {
 protected:
  // The protection of every host page of the region, "rw-p" or "---p", or "" where unmapped.
  std::vector<std::string> Protections() const {
    std::vector<std::string> Pages;
    for (size_t Page = 0; Page < RegionPages(); ++Page)
      Pages.push_back(ProtectionAt(Region.Base + Page * HostPageSize()));
    return Pages;
  }
  // What the region should look like: the committed span read/write, the rest no-access.
  static std::vector<std::string> Ready() {
    std::vector<std::string> Pages(RegionPages(), "---p");
    for (size_t Page = 0; Page < CommittedPages(); ++Page) Pages[Page] = "rw-p";
    return Pages;
  }
};

TEST_F(ProbeRegionLayout, CommittedSpanIsReadWriteAndTheRestNoAccess) {
  // cppcheck-suppress knownConditionTrueFalse ; it holds under qemu-user only
  if (NoMapsOfCommits() != nullptr) GTEST_SKIP() << NoMapsOfCommits();
  EXPECT_EQ(Protections(), Ready());
  EXPECT_EQ(ProtectionAt(Region.Base + CommittedSize - 1), "rw-p");
  EXPECT_EQ(ProtectionAt(Region.Base + CommittedSize), "---p");
}

TEST_F(ProbeRegionLayout, AFaultedStoreCommitsNothing) {
  // cppcheck-suppress knownConditionTrueFalse ; it holds under qemu-user only
  if (NoMapsOfCommits() != nullptr) GTEST_SKIP() << NoMapsOfCommits();
  ASSERT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  EXPECT_EQ(Protections(), Ready()) << "nothing is committed on demand";
}

TEST_F(ProbeRegionLayout, ReleaseLeavesNothingMapped) {
  ASSERT_EQ(TryWriteByte(Region.Base + 0xFFFFF, 1), Completed);
  ASSERT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  ReleaseProbeRegion(Region);
  EXPECT_EQ(Protections(), std::vector<std::string>(RegionPages(), ""));
  Region.Base = nullptr;
}

// Which pages have storage, from mincore: only a page that has been written should.
class ProbeRegionResidency : public ProbeRegionLayout {
 protected:
  void SetUp() override {
    if (NoResidency != nullptr) GTEST_SKIP() << NoResidency;
    if (ResidencyFault() != nullptr) GTEST_SKIP() << ResidencyFault();
    ProbeRegionLayout::SetUp();
  }
  std::vector<bool> Resident() const { return ResidentPages(Region.Base, ReservationSize); }
};

TEST_F(ProbeRegionResidency, NothingIsTouchedAheadOfUse) {
  const std::vector<bool> Pages = Resident();
  ASSERT_EQ(Pages.size(), RegionPages());
  EXPECT_EQ(CountResident(Pages), 0u);
}

TEST_F(ProbeRegionResidency, AfterCheckOneExactlyTheLastCommittedPageIsResident) {
  ASSERT_EQ(TryWriteByte(Region.Base + 0xFFFFF, 1), Completed);
  const std::vector<bool> Pages = Resident();
  ASSERT_EQ(Pages.size(), RegionPages());
  EXPECT_EQ(CountResident(Pages), 1u);
  EXPECT_TRUE(Pages[CommittedPages() - 1]);
}

TEST_F(ProbeRegionResidency, AFaultedStoreTouchesNoPage) {
  ASSERT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  // Any byte written anywhere in the region would have given its page storage.
  const std::vector<bool> Pages = Resident();
  ASSERT_EQ(Pages.size(), RegionPages());
  EXPECT_EQ(CountResident(Pages), 0u);
}

// A store past the end of a file's storage raises SIGBUS, not SIGSEGV: still a fault.
TEST(TryWriteByte, BusErrorIsAFaultToo) {
  const size_t Page = HostPageSize();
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
