// MessageBoxA without a display: one line on stderr, and a prompt only for a person at a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/win32.h"
#include "tests/posix/platform_probes.h"
#include "tests/posix/terminal.h"

namespace {

// Shows one box with stdin at /dev/null and no display, and returns what it wrote to stderr.
std::string TextBox(LPCSTR lpText, LPCSTR lpCaption, UINT uType, int* Result) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return "pipe failed";
  const int SavedStderr = dup(STDERR_FILENO);
  const int SavedStdin = dup(STDIN_FILENO);
  const int Null = open("/dev/null", O_RDONLY);
  dup2(Null, STDIN_FILENO);
  dup2(Pipe[1], STDERR_FILENO);
  close(Pipe[1]);
  *Result = MessageBoxA(NULL, lpText, lpCaption, uType);
  dup2(SavedStderr, STDERR_FILENO);
  dup2(SavedStdin, STDIN_FILENO);
  close(SavedStderr);
  close(SavedStdin);
  close(Null);
  std::string Written;
  char Buffer[256];
  for (ssize_t Count; (Count = read(Pipe[0], Buffer, sizeof(Buffer))) > 0;)
    Written.append(Buffer, static_cast<size_t>(Count));
  close(Pipe[0]);
  return Written;
}

struct TextBoxCase {
  const char* Name;
  LPCSTR Text;
  LPCSTR Caption;
  UINT Type;
  const char* Line;
};

class TextBoxTest : public ::testing::TestWithParam<TextBoxCase> {
 protected:
  void SetUp() override { unsetenv("DISPLAY"); }
};

TEST_P(TextBoxTest, WritesExactlyOneLineAndReturnsAtOnce) {
  int Result = 0;
  EXPECT_EQ(TextBox(GetParam().Text, GetParam().Caption, GetParam().Type, &Result), GetParam().Line);
  EXPECT_EQ(Result, IDOK);
}

INSTANTIATE_TEST_SUITE_P(
    MessageBoxA, TextBoxTest,
    ::testing::Values(TextBoxCase{"Information", "It's right!", "#1", MB_OK | MB_ICONINFORMATION,
                                  "#1: It's right! (information)\n"},
                      TextBoxCase{"Error", "It's wrong!", "#2", MB_OK | MB_ICONERROR, "#2: It's wrong! (error)\n"},
                      TextBoxCase{"Warning", "careful", "w", MB_ICONWARNING, "w: careful (warning)\n"},
                      TextBoxCase{"Question", "sure?", "q", MB_ICONQUESTION, "q: sure? (question)\n"},
                      TextBoxCase{"NoIcon", "plain", "p", MB_OK, "p: plain\n"},
                      TextBoxCase{"Empty", "", "", MB_OK, ": \n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A box's write to a reader that has gone raises SIGPIPE, which the box takes so that the write
// just fails; one that the caller had pending already is the caller's, and stays pending.
struct PipeSignalCase {
  const char* Name;
  bool Blocked;        // the caller blocks SIGPIPE
  bool PendingBefore;  // and has one pending
  bool ReaderGone;     // stderr is a pipe whose reader has gone
  bool PendingAfter;
};

class PipeSignalTest : public ::testing::TestWithParam<PipeSignalCase> {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    pthread_sigmask(SIG_SETMASK, nullptr, &Original);
  }
  // Takes what is left pending, so that the next test starts clean, and restores the mask.
  void TearDown() override {
    sigset_t Pipe;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    const timespec Now = {};
    pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
    (void)sigtimedwait(&Pipe, nullptr, &Now);
    pthread_sigmask(SIG_SETMASK, &Original, nullptr);
  }
  sigset_t Original;
};

TEST_P(PipeSignalTest, TakesOnlyTheSignalOfItsOwnWrite) {
  const PipeSignalCase& Case = GetParam();
  sigset_t Pipe, Before, After, Pending;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(Case.Blocked ? SIG_BLOCK : SIG_UNBLOCK, &Pipe, nullptr);
  if (Case.PendingBefore) {
    ASSERT_EQ(raise(SIGPIPE), 0);
  }
  pthread_sigmask(SIG_SETMASK, nullptr, &Before);

  int Stderr[2];
  ASSERT_EQ(pipe(Stderr), 0);
  if (Case.ReaderGone) close(Stderr[0]);
  const int Saved = dup(STDERR_FILENO);
  const int Null = open("/dev/null", O_RDONLY);
  const int SavedStdin = dup(STDIN_FILENO);
  dup2(Null, STDIN_FILENO);
  dup2(Stderr[1], STDERR_FILENO);
  MessageBoxA(NULL, "It's right!", "#1", MB_OK | MB_ICONINFORMATION);
  dup2(Saved, STDERR_FILENO);
  dup2(SavedStdin, STDIN_FILENO);
  for (const int Fd : {Saved, SavedStdin, Null, Stderr[1]}) close(Fd);
  if (!Case.ReaderGone) close(Stderr[0]);

  sigpending(&Pending);
  EXPECT_EQ(sigismember(&Pending, SIGPIPE) == 1, Case.PendingAfter);
  pthread_sigmask(SIG_SETMASK, nullptr, &After);
  EXPECT_EQ(sigismember(&After, SIGPIPE), sigismember(&Before, SIGPIPE)) << "the mask was not restored";
}

INSTANTIATE_TEST_SUITE_P(MessageBoxA, PipeSignalTest,
                         ::testing::Values(PipeSignalCase{"OwnTaken", false, false, true, false},
                                           PipeSignalCase{"OwnTakenWhileBlocked", true, false, true, false},
                                           PipeSignalCase{"CallersStaysPending", true, true, false, true},
                                           PipeSignalCase{"CallersStaysWithOwn", true, true, true, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// At a terminal the box is modal: it prompts and returns only once Return is pressed.
TEST(MessageBoxA, AtATerminalWaitsForReturn) {
  if (SyscallFileFault() != nullptr) GTEST_SKIP() << SyscallFileFault();
  int Terminal = -1;
  std::string NoTerminal;
  const pid_t Child = ForkAtATerminal(Terminal, NoTerminal);
  if (Child < 0 && MaySkip()) GTEST_SKIP() << NoTerminal;
  ASSERT_GE(Child, 0) << NoTerminal;
  if (Child == 0) {
    unsetenv("DISPLAY");
    MessageBoxA(NULL, "It's right!", "#1", MB_OK | MB_ICONINFORMATION);
    (void)!write(STDOUT_FILENO, "<returned>", 10);
    _exit(0);
  }

  std::string Seen;
  ASSERT_TRUE(ReadUntil(Terminal, Seen, "[ OK ]")) << Seen;
  EXPECT_EQ(Seen.find("#1: It's right! (information)\r\n[ OK ]"), 0u) << Seen;

  // Once the child reads its key, it is waiting in the box; a box that did not wait would have
  // written its marker and exited instead.
  ASSERT_TRUE(WaitUntilReadingStdin(Child)) << "the box returned without Return: " << Seen;
  const int Flags = fcntl(Terminal, F_GETFL);
  fcntl(Terminal, F_SETFL, Flags | O_NONBLOCK);
  char Buffer[256];
  const ssize_t Early = read(Terminal, Buffer, sizeof(Buffer));
  if (Early > 0) Seen.append(Buffer, static_cast<size_t>(Early));
  EXPECT_EQ(Seen.find("<returned>"), std::string::npos) << Seen;
  fcntl(Terminal, F_SETFL, Flags);

  ASSERT_EQ(write(Terminal, "\r", 1), 1);
  EXPECT_TRUE(ReadUntil(Terminal, Seen, "<returned>")) << Seen;
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  close(Terminal);
}

}  // namespace
