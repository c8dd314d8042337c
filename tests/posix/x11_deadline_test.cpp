// The display's deadline: a display that never answers is given up on whatever the process
// inherited, and what the deadline borrows (SIGALRM, a timer) is given back as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/win32.h"

namespace {

// The caller's own interval timer, as one that survived exec: none, one that falls due long after
// the box, every 7 s, or a one-shot one that falls due while the box waits for the display, which
// must then fire once the deadline is over, and not be lost.
enum CallersTimer { NoTimer, FarTimer, DueTimer };

struct DeadlineCase {
  const char* Name;
  const char* Behaviour;  // the fake display's: silent; until-font, silent once the display is
                          // open; or set-up-then-gone, which is lost at once
  bool NoSignalQueue;     // RLIMIT_SIGPENDING of 0: no timer_create, and the interval timer instead
  CallersTimer Timer;
  bool SentAlarm;        // another process sends SIGALRM while XOpenDisplay waits
  bool HighDescriptors;  // 0-1023 all open, so that the display's socket is 1024 or above
};

void PrintTo(const DeadlineCase& Case, std::ostream* Stream) { *Stream << Case.Name; }

// The fake display of tests/e2e, listening on its path socket; it ends when its stdin closes.
struct FakeDisplay {
  pid_t Pid = -1;
  int Control = -1;      // its stdin
  FILE* Said = nullptr;  // its stdout: the number, then "accepted" for each connection
  std::string Number;

  explicit FakeDisplay(const char* Behaviour) {
    int In[2], Out[2];
    if (pipe2(In, O_CLOEXEC) != 0 || pipe2(Out, O_CLOEXEC) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      dup2(In[0], STDIN_FILENO);
      dup2(Out[1], STDOUT_FILENO);
      execl(FAKE_DISPLAY, FAKE_DISPLAY, "path", Behaviour, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(In[0]);
    close(Out[1]);
    Control = In[1];
    Said = fdopen(Out[0], "r");
    char Line[64] = {};
    if (Said != nullptr && fgets(Line, sizeof(Line), Said) != nullptr) Number = std::string(Line, strcspn(Line, "\n"));
  }
  bool Accepted() const {
    char Line[64] = {};
    return fgets(Line, sizeof(Line), Said) != nullptr && strcmp(Line, "accepted\n") == 0;
  }
  ~FakeDisplay() {
    if (Control >= 0) close(Control);
    if (Said != nullptr) (void)fclose(Said);
    if (Pid > 0) waitpid(Pid, nullptr, 0);
  }
};

volatile sig_atomic_t CallersAlarms = 0;
void CallersAlarm(int /*Signal*/) { CallersAlarms = CallersAlarms + 1; }

void Report(const std::string& Finding) { (void)!write(STDOUT_FILENO, Finding.data(), Finding.size()); }

bool TimerLeft() {
  FILE* Timers = fopen("/proc/self/timers", "r");
  if (Timers == nullptr) return false;
  bool Left = false;
  char Line[256];
  while (fgets(Line, sizeof(Line), Timers) != nullptr) Left = Left || strncmp(Line, "ID:", 3) == 0;
  (void)fclose(Timers);
  return Left;
}

// In the child: one box on the fake display, then what it left behind, each finding a line.
[[noreturn]] void ShowOneBox(const DeadlineCase& Case, const std::string& Number) {
  setenv("DISPLAY", (":" + Number).c_str(), 1);
  if (Case.HighDescriptors) {
    rlimit Files = {};
    getrlimit(RLIMIT_NOFILE, &Files);
    if (Files.rlim_max < 1100) {
      Report("skip: the hard limit on descriptors is below 1100\n");
      _exit(0);
    }
    Files.rlim_cur = Files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &Files);
    const int Null = open("/dev/null", O_RDONLY);
    for (int Descriptor = 3; Descriptor < 1024; ++Descriptor) {
      if (fcntl(Descriptor, F_GETFD) < 0) dup2(Null, Descriptor);
    }
  }
  if (Case.NoSignalQueue) {
    const rlimit None = {0, 0};
    setrlimit(RLIMIT_SIGPENDING, &None);
  }
  struct sigaction Callers = {};
  Callers.sa_handler = CallersAlarm;
  sigemptyset(&Callers.sa_mask);
  sigaction(SIGALRM, &Callers, nullptr);
  // The box waits 5 s at least for a display that does not answer: the due one falls due meanwhile.
  const itimerval Far = {{7, 0}, {1000, 0}};
  const itimerval Due = {{0, 0}, {1, 0}};
  if (Case.Timer == FarTimer) setitimer(ITIMER_REAL, &Far, nullptr);
  if (Case.Timer == DueTimer) setitimer(ITIMER_REAL, &Due, nullptr);

  MessageBoxA(NULL, "It's right!", "#1", MB_OK | MB_ICONINFORMATION);

  // Given back due, the caller's timer fires at once, though maybe only after the box has returned:
  // it is waited for, with SIGALRM unblocked only while waiting, and as the box left it otherwise.
  if (Case.Timer == DueTimer) {
    sigset_t Alarm, Left, Waiting;
    sigemptyset(&Alarm);
    sigaddset(&Alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &Alarm, &Left);
    Waiting = Left;
    sigdelset(&Waiting, SIGALRM);
    const timespec Bound = {30, 0};
    while (CallersAlarms == 0 && ppoll(nullptr, 0, &Bound, &Waiting) < 0) {
    }
    pthread_sigmask(SIG_SETMASK, &Left, nullptr);
  }

  if (TimerLeft()) Report("the deadline's timer is still there\n");
  struct sigaction Now = {};
  sigaction(SIGALRM, nullptr, &Now);
  if (Now.sa_handler != CallersAlarm) Report("SIGALRM's action is not the caller's\n");
  sigset_t Mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &Mask);
  if (sigismember(&Mask, SIGALRM) == 1) Report("SIGALRM is left blocked\n");
  itimerval Left = {};
  getitimer(ITIMER_REAL, &Left);
  if (Case.Timer == FarTimer && (Left.it_interval.tv_sec != 7 || Left.it_interval.tv_usec != 0 ||
                                 Left.it_value.tv_sec < 900 || Left.it_value.tv_sec >= 1000)) {
    Report("the caller's interval timer is not back: " + std::to_string(Left.it_value.tv_sec) + " s, every " +
           std::to_string(Left.it_interval.tv_sec) + " s\n");
  }
  // A one-shot timer that has fired is over, as much as one that was never there.
  if (Case.Timer != FarTimer && (Left.it_value.tv_sec != 0 || Left.it_value.tv_usec != 0)) {
    Report("an interval timer is left running: " + std::to_string(Left.it_value.tv_usec) + " us\n");
  }
  const int Expected = (Case.SentAlarm ? 1 : 0) + (Case.Timer == DueTimer ? 1 : 0);
  if (CallersAlarms != Expected) {
    Report("the caller's handler saw " + std::to_string(CallersAlarms) + " SIGALRM, not " + std::to_string(Expected) +
           "\n");
  }
  _exit(0);
}

class DeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(DeadlineTest, GivesUpOnTheDisplayAndGivesBackWhatItBorrowed) {
  const DeadlineCase& Case = GetParam();
  FakeDisplay Fake(Case.Behaviour);
  ASSERT_FALSE(Fake.Number.empty()) << "no fake display";
  int Out[2];
  ASSERT_EQ(pipe2(Out, O_CLOEXEC), 0);
  const pid_t Child = fork();
  if (Child == 0) {
    const int Null = open("/dev/null", O_RDONLY);
    dup2(Null, STDIN_FILENO);
    dup2(Out[1], STDOUT_FILENO);
    dup2(Out[1], STDERR_FILENO);
    ShowOneBox(Case, Fake.Number);
  }
  close(Out[1]);
  // The connection is accepted while XOpenDisplay waits for the server's answer, which a silent
  // display never gives: the signal comes during the call.
  if (Case.SentAlarm) {
    EXPECT_TRUE(Fake.Accepted());
    kill(Child, SIGALRM);
  }
  // Generous: the deadline is 5 s, and a display that is never given up on never lets go.
  std::string Seen;
  pollfd Output = {Out[0], POLLIN, 0};
  char Buffer[256];
  ssize_t Count = 1;
  while (Count > 0 && poll(&Output, 1, 60 * 1000) == 1) {
    Count = read(Out[0], Buffer, sizeof(Buffer));
    if (Count > 0) Seen.append(Buffer, static_cast<size_t>(Count));
  }
  close(Out[0]);
  // Its output ends when it exits; until then it is still in the box.
  if (Count != 0) {
    ADD_FAILURE() << "the display was not given up on within a minute";
    kill(Child, SIGKILL);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (Seen.rfind("skip: ", 0) == 0) GTEST_SKIP() << Seen.substr(6);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "status " << Status << ": " << Seen;
  EXPECT_EQ(Seen, "#1: It's right! (information)\n");
}

INSTANTIATE_TEST_SUITE_P(
    X11Box, DeadlineTest,
    ::testing::Values(
        DeadlineCase{"Lost", "set-up-then-gone", false, NoTimer, false, false},
        DeadlineCase{"LostWithCallersTimer", "set-up-then-gone", false, FarTimer, false, false},
        DeadlineCase{"LostNoSignalQueue", "set-up-then-gone", true, NoTimer, false, false},
        DeadlineCase{"LostNoSignalQueueWithCallersTimer", "set-up-then-gone", true, FarTimer, false, false},
        DeadlineCase{"SilentSentAlarm", "silent", false, NoTimer, true, false},
        DeadlineCase{"SilentNoSignalQueueSentAlarm", "silent", true, FarTimer, true, false},
        DeadlineCase{"SilentAbove1023", "silent", false, NoTimer, false, true},
        DeadlineCase{"SilentAbove1023NoSignalQueue", "silent", true, NoTimer, false, true},
        DeadlineCase{"SilentCallersTimerDue", "silent", false, DueTimer, false, false},
        DeadlineCase{"SilentNoSignalQueueCallersTimerDue", "silent", true, DueTimer, false, false},
        DeadlineCase{"SilentAtFont", "until-font", false, NoTimer, false, false},
        DeadlineCase{"SilentAtFontNoSignalQueueWithCallersTimer", "until-font", true, FarTimer, false, false},
        DeadlineCase{"SilentAtFontNoSignalQueueCallersTimerDue", "until-font", true, DueTimer, false, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
