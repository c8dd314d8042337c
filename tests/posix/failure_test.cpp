// The whole run on the real layer when the platform really fails: limits set in a forked child.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/protection_test.h"
#include "tests/posix/platform_probes.h"
#include "tests/posix/target.h"

namespace {

struct ChildRun {
  std::string Stderr;
  int Status = -1;
};

// Runs RunProtectionTest in a child with no display and stdin at /dev/null, after lowering
// Resource to what the child already uses plus Headroom. Exits 0 only if it returned 0; 2 when
// the limit could not be set.
ChildRun RunUnderLimit(int Resource, const char* UsageField, long Headroom) {
  ChildRun Run;
  int Pipe[2];
  if (pipe(Pipe) != 0) return Run;
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    dup2(Pipe[1], STDERR_FILENO);
    const int Null = open("/dev/null", O_RDONLY);
    dup2(Null, STDIN_FILENO);
    unsetenv("DISPLAY");
    // Set here, after start-up: a limit set before exec would stop the loader itself.
    const long Used = StatusBytes(UsageField);
    struct rlimit Limit;
    if (Used < 0 || getrlimit(Resource, &Limit) != 0) _exit(2);
    Limit.rlim_cur = static_cast<rlim_t>(Used + Headroom);
    if (setrlimit(Resource, &Limit) != 0) _exit(2);
    _exit(RunProtectionTest() == 0 ? 0 : 1);
  }
  close(Pipe[1]);
  char Buffer[256];
  for (ssize_t Count; (Count = read(Pipe[0], Buffer, sizeof(Buffer))) > 0;) {
    Run.Stderr.append(Buffer, static_cast<size_t>(Count));
  }
  close(Pipe[0]);
  waitpid(Child, &Run.Status, 0);
  return Run;
}

struct FailureCase {
  const char* Name;
  int Resource;
  const char* UsageField;
  long Headroom;  // below the 0x101000 bytes of the reservation, or the 0x100000 of the commit
  const char* Boxes;
};

class PlatformFailureTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override {
    if (NoMemoryLimits != nullptr) GTEST_SKIP() << NoMemoryLimits;
    if (LimitFault(GetParam().Resource) != nullptr) GTEST_SKIP() << LimitFault(GetParam().Resource);
  }
};

TEST_P(PlatformFailureTest, ShowsTheVerdictsAndReturnsZero) {
  const ChildRun Run = RunUnderLimit(GetParam().Resource, GetParam().UsageField, GetParam().Headroom);
  ASSERT_TRUE(WIFEXITED(Run.Status)) << Run.Stderr;
  EXPECT_EQ(WEXITSTATUS(Run.Status), 0) << "2 means the limit could not be set";
  EXPECT_EQ(Run.Stderr, GetParam().Boxes);
}

INSTANTIATE_TEST_SUITE_P(RealLimits, PlatformFailureTest,
                         ::testing::Values(
                             // No address space for the reservation: no store is made, and both checks fail. A store
                             // through a null base would have faulted at 0x100000 and made check 2 right.
                             FailureCase{"ReservationFails", RLIMIT_AS, "VmSize", 256L * 1024,
                                         "#1: It's wrong! (error)\n#2: It's wrong! (error)\n"},
                             // Linux charges a private writable mapping to the data limit, so the reservation, which is
                             // no-access, fits and the read/write commit does not. A limit of 0 would not do: the
                             // kernel lets it pass.
                             FailureCase{"CommitFails", RLIMIT_DATA, "VmData", 256L * 1024,
                                         "#1: It's wrong! (error)\n#2: It's right! (information)\n"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
