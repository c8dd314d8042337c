// VirtualAlloc and VirtualFree refuse what Win32 refuses, and release whole reservations.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "platform/win32.h"
#include "tests/posix/mapping.h"

namespace {

constexpr SIZE_T Page = 0x1000;
constexpr SIZE_T Size = 16 * Page;

class ReservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Base = static_cast<BYTE*>(VirtualAlloc(NULL, Size, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(Base, nullptr);
  }
  void TearDown() override {
    if (Base != nullptr) VirtualFree(Base, 0, MEM_RELEASE);
  }
  BYTE* Base = nullptr;
};

TEST_F(ReservationTest, CommitInsideReturnsThePageAndMakesItWritable) {
  EXPECT_EQ(VirtualAlloc(Base + Page + 5, 10, MEM_COMMIT, PAGE_READWRITE), Base + Page);
  EXPECT_EQ(ProtectionAt(Base + Page), "rw-p");
  EXPECT_EQ(ProtectionAt(Base), "---p");
  EXPECT_EQ(ProtectionAt(Base + 2 * Page), "---p");
}

TEST_F(ReservationTest, ReleaseUnmapsTheWholeReservation) {
  ASSERT_NE(VirtualAlloc(Base, Page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  Base[0] = 1;
  ASSERT_EQ(VirtualFree(Base, 0, MEM_RELEASE), TRUE);
  EXPECT_TRUE(ResidentPages(Base, Size).empty());
  EXPECT_EQ(VirtualFree(Base, 0, MEM_RELEASE), FALSE) << "a base is released once";
  Base = nullptr;
}

// A commit is charged against the commit limit, as Win32 charges it, so that it can fail for want
// of memory: the committed pages are accountable ("ac") and not exempt ("nr"). The kernel charges
// nothing for the reserved-only page.
TEST_F(ReservationTest, ACommitIsChargedAndAReservationIsNot) {
  ASSERT_EQ(VirtualAlloc(Base, Page, MEM_COMMIT, PAGE_READWRITE), Base);
  const std::string Committed = VmFlagsAt(Base), Reserved = VmFlagsAt(Base + Page);
  ASSERT_NE(Committed, "");
  ASSERT_NE(Reserved, "");
  EXPECT_NE(Committed.find(" ac "), std::string::npos) << Committed;
  EXPECT_EQ(Committed.find(" nr "), std::string::npos) << Committed;
  EXPECT_EQ(Reserved.find(" ac "), std::string::npos) << Reserved;
}

struct CommitRefusal {
  const char* Name;
  SIZE_T Offset;  // from the reservation's base
  SIZE_T Size;
};

class CommitRefusalTest : public ReservationTest, public ::testing::WithParamInterface<CommitRefusal> {};

TEST_P(CommitRefusalTest, ReturnsNullAndChangesNothing) {
  EXPECT_EQ(VirtualAlloc(Base + GetParam().Offset, GetParam().Size, MEM_COMMIT, PAGE_READWRITE), nullptr);
  for (SIZE_T Offset = 0; Offset < Size; Offset += Page) EXPECT_EQ(ProtectionAt(Base + Offset), "---p");
}

INSTANTIATE_TEST_SUITE_P(Reservation, CommitRefusalTest,
                         ::testing::Values(CommitRefusal{"PastTheEnd", Size - Page, 2 * Page},
                                           CommitRefusal{"JustPastTheEnd", Size, 1}, CommitRefusal{"ZeroSize", 0, 0},
                                           // Sizes whose page rounding wraps round the address space.
                                           CommitRefusal{"SizeMax", 0, SIZE_MAX},
                                           CommitRefusal{"WrapsToOnePage", 0x10, SIZE_MAX - 8}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(VirtualAlloc, RefusesACommitOutsideAnyReservation) {
  // Mapped, but by someone else: the layer must not treat it as its own.
  void* Foreign = mmap(nullptr, Page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Foreign, MAP_FAILED);
  EXPECT_EQ(VirtualAlloc(Foreign, Page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(ProtectionAt(Foreign), "---p");
  munmap(Foreign, Page);
}

struct ReleaseRefusal {
  const char* Name;
  SIZE_T Offset;
  SIZE_T Size;
  DWORD FreeType;
};

class ReleaseRefusalTest : public ReservationTest, public ::testing::WithParamInterface<ReleaseRefusal> {};

TEST_P(ReleaseRefusalTest, ReturnsFalseAndKeepsTheReservation) {
  EXPECT_EQ(VirtualFree(Base + GetParam().Offset, GetParam().Size, GetParam().FreeType), FALSE);
  EXPECT_EQ(ResidentPages(Base, Size).size(), Size / Page) << "the reservation must still be mapped";
}

INSTANTIATE_TEST_SUITE_P(Reservation, ReleaseRefusalTest,
                         ::testing::Values(ReleaseRefusal{"NotTheBase", Page, 0, MEM_RELEASE},
                                           ReleaseRefusal{"OneByteIn", 1, 0, MEM_RELEASE},
                                           ReleaseRefusal{"NonZeroSize", 0, Size, MEM_RELEASE},
                                           ReleaseRefusal{"NotARelease", 0, 0, MEM_COMMIT}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(VirtualFree, RefusesAnAddressThatIsNoReservation) {
  static BYTE NotReserved[16];
  EXPECT_EQ(VirtualFree(NotReserved, 0, MEM_RELEASE), FALSE);
  EXPECT_EQ(VirtualFree(NULL, 0, MEM_RELEASE), FALSE);
}

}  // namespace
