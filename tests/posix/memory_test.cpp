// VirtualAlloc and VirtualFree refuse what Win32 refuses, and release whole reservations.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <string>

#include "platform/win32.h"
#include "probe/probe_region.h"
#include "tests/posix/mapping.h"
#include "tests/posix/target.h"

namespace {

// Sizes here are in host pages: the layer commits and releases whole ones, whatever their size.
constexpr SIZE_T ReservedPages = 16;

class ReservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Base = static_cast<BYTE*>(VirtualAlloc(NULL, Size, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(Base, nullptr);
  }
  void TearDown() override {
    if (Base != nullptr) VirtualFree(Base, 0, MEM_RELEASE);
  }
  // The protection of every page of the reservation, "rw-p" or "---p", or "" where unmapped.
  std::vector<std::string> Protections() const {
    std::vector<std::string> Pages;
    for (SIZE_T Index = 0; Index < ReservedPages; ++Index) Pages.push_back(ProtectionAt(Base + Index * Page));
    return Pages;
  }
  const SIZE_T Page = HostPageSize();
  const SIZE_T Size = ReservedPages * Page;
  BYTE* Base = nullptr;
};

const std::vector<std::string> AllNoAccess(ReservedPages, "---p");

TEST_F(ReservationTest, CommitInsideReturnsThePageAndMakesItWritable) {
  // A few bytes in the second page: Win32 commits, and returns, the whole page that holds them.
  EXPECT_EQ(VirtualAlloc(Base + Page + 5, 10, MEM_COMMIT, PAGE_READWRITE), Base + Page);
  std::vector<std::string> Expected = AllNoAccess;
  Expected[1] = "rw-p";
  EXPECT_EQ(Protections(), Expected);
}

TEST_F(ReservationTest, CommitAcrossAPageBoundaryCommitsBothPages) {
  EXPECT_EQ(VirtualAlloc(Base + 2 * Page - 1, 2, MEM_COMMIT, PAGE_READWRITE), Base + Page);
  std::vector<std::string> Expected = AllNoAccess;
  Expected[1] = Expected[2] = "rw-p";
  EXPECT_EQ(Protections(), Expected);
}

TEST_F(ReservationTest, ReleaseUnmapsTheWholeReservation) {
  ASSERT_NE(VirtualAlloc(Base, Page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  Base[0] = 1;
  ASSERT_EQ(VirtualFree(Base, 0, MEM_RELEASE), TRUE);
  EXPECT_EQ(Protections(), std::vector<std::string>(ReservedPages, ""));
  EXPECT_EQ(VirtualFree(Base, 0, MEM_RELEASE), FALSE) << "a base is released once";
  Base = nullptr;
}

// A commit is charged against the commit limit, as Win32 charges it, so that it can fail for want
// of memory: the committed pages are accountable ("ac") and not exempt ("nr"). The kernel charges
// nothing for the reserved-only page.
TEST_F(ReservationTest, ACommitIsChargedAndAReservationIsNot) {
  // cppcheck-suppress knownConditionTrueFalse ; it holds under qemu-user only
  if (NoCommitCharges() != nullptr) GTEST_SKIP() << NoCommitCharges();
  ASSERT_EQ(VirtualAlloc(Base, Page, MEM_COMMIT, PAGE_READWRITE), Base);
  const std::string Committed = VmFlagsAt(Base), Reserved = VmFlagsAt(Base + Page);
  ASSERT_NE(Committed, "");
  ASSERT_NE(Reserved, "");
  EXPECT_NE(Committed.find(" ac "), std::string::npos) << Committed;
  EXPECT_EQ(Committed.find(" nr "), std::string::npos) << Committed;
  EXPECT_EQ(Reserved.find(" ac "), std::string::npos) << Reserved;
}

// An offset or a size in host pages and bytes: Pages * page + Bytes.
struct Extent {
  SIZE_T Pages;
  SIZE_T Bytes;
  SIZE_T In(SIZE_T Page) const { return Pages * Page + Bytes; }
};

struct CommitRefusal {
  const char* Name;
  Extent Offset;  // from the reservation's base
  Extent Size;
};

class CommitRefusalTest : public ReservationTest, public ::testing::WithParamInterface<CommitRefusal> {};

TEST_P(CommitRefusalTest, ReturnsNullAndChangesNothing) {
  EXPECT_EQ(VirtualAlloc(Base + GetParam().Offset.In(Page), GetParam().Size.In(Page), MEM_COMMIT, PAGE_READWRITE),
            nullptr);
  EXPECT_EQ(Protections(), AllNoAccess);
}

INSTANTIATE_TEST_SUITE_P(Reservation, CommitRefusalTest,
                         ::testing::Values(CommitRefusal{"PastTheEnd", {ReservedPages - 1, 0}, {2, 0}},
                                           CommitRefusal{"JustPastTheEnd", {ReservedPages, 0}, {0, 1}},
                                           CommitRefusal{"ZeroSize", {0, 0}, {0, 0}},
                                           // Sizes whose page rounding wraps round the address space.
                                           CommitRefusal{"SizeMax", {0, 0}, {0, SIZE_MAX}},
                                           CommitRefusal{"WrapsToOnePage", {0, 0x10}, {0, SIZE_MAX - 8}},
                                           // SIZE_MAX less a page: only the offset into the page
                                           // makes its rounding wrap, to nothing at all.
                                           CommitRefusal{"WrapsWithTheOffset", {0, 0x10}, {SIZE_MAX, SIZE_MAX}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(VirtualAlloc, RefusesACommitOutsideAnyReservation) {
  // Mapped, but by someone else: the layer must not treat it as its own.
  const size_t Page = HostPageSize();
  void* Foreign = mmap(nullptr, Page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Foreign, MAP_FAILED);
  EXPECT_EQ(VirtualAlloc(Foreign, Page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(ProtectionAt(Foreign), "---p");
  munmap(Foreign, Page);
}

// The probe's reservation takes whole host pages: the part past 0x101000 that rounding adds is
// the reservation's too, and the first byte after it is not.
struct Rounding {
  size_t Page;
  SIZE_T Reserved;
};

constexpr Rounding Roundings[] = {{0x1000, 0x101000}, {0x4000, 0x104000}, {0x10000, 0x110000}};

TEST(VirtualAlloc, ReservationRoundsUpToWholeHostPages) {
  // Under qemu-user the run is only worth its name if the program sees the pages it was given.
  if (const char* Given = getenv("QEMU_PAGESIZE")) {
    ASSERT_EQ(HostPageSize(), strtoul(Given, nullptr, 10));
  }
  SIZE_T Reserved = 0;
  for (const Rounding& Row : Roundings) {
    if (Row.Page == HostPageSize()) Reserved = Row.Reserved;
  }
  ASSERT_NE(Reserved, 0u) << "no figure for pages of " << HostPageSize() << " bytes";

  auto* Base = static_cast<BYTE*>(VirtualAlloc(NULL, ReservationSize, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(Base, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Base) % HostPageSize(), 0u) << "a reservation starts on a page";
  EXPECT_EQ(VirtualAlloc(Base + Reserved, 1, MEM_COMMIT, PAGE_READWRITE), nullptr) << "past the reservation";
  EXPECT_EQ(VirtualAlloc(Base + Reserved - 1, 1, MEM_COMMIT, PAGE_READWRITE), Base + Reserved - HostPageSize());
  EXPECT_EQ(ProtectionAt(Base + Reserved - 1), "rw-p");
  ASSERT_EQ(VirtualFree(Base, 0, MEM_RELEASE), TRUE);
  for (SIZE_T Offset = 0; Offset < Reserved; Offset += HostPageSize()) {
    ASSERT_EQ(ProtectionAt(Base + Offset), "") << "offset 0x" << std::hex << Offset << " is still mapped";
  }
}

struct ReleaseRefusal {
  const char* Name;
  Extent Offset;
  Extent Size;
  DWORD FreeType;
};

class ReleaseRefusalTest : public ReservationTest, public ::testing::WithParamInterface<ReleaseRefusal> {};

TEST_P(ReleaseRefusalTest, ReturnsFalseAndKeepsTheReservation) {
  EXPECT_EQ(VirtualFree(Base + GetParam().Offset.In(Page), GetParam().Size.In(Page), GetParam().FreeType), FALSE);
  EXPECT_EQ(Protections(), AllNoAccess) << "the reservation must still be mapped";
}

INSTANTIATE_TEST_SUITE_P(Reservation, ReleaseRefusalTest,
                         ::testing::Values(ReleaseRefusal{"NotTheBase", {1, 0}, {0, 0}, MEM_RELEASE},
                                           ReleaseRefusal{"OneByteIn", {0, 1}, {0, 0}, MEM_RELEASE},
                                           ReleaseRefusal{"NonZeroSize", {0, 0}, {ReservedPages, 0}, MEM_RELEASE},
                                           ReleaseRefusal{"NotARelease", {0, 0}, {0, 0}, MEM_COMMIT}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(VirtualFree, RefusesAnAddressThatIsNoReservation) {
  static BYTE NotReserved[16];
  EXPECT_EQ(VirtualFree(NotReserved, 0, MEM_RELEASE), FALSE);
  EXPECT_EQ(VirtualFree(NULL, 0, MEM_RELEASE), FALSE);
}

}  // namespace
