// MessageBoxA without a display: one line on stderr, and a prompt only for a person at a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/win32.h"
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

// At a terminal the box is modal: it prompts and returns only once Return is pressed.
TEST(MessageBoxA, AtATerminalWaitsForReturn) {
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

  // Once the child sleeps, it is waiting in the box; a box that did not wait would have
  // written its marker and exited instead.
  for (;;) {
    char State = 0;
    FILE* Stat = fopen(("/proc/" + std::to_string(Child) + "/stat").c_str(), "r");
    ASSERT_NE(Stat, nullptr);
    const int Fields = fscanf(Stat, "%*d %*s %c", &State);
    (void)fclose(Stat);
    ASSERT_EQ(Fields, 1);
    ASSERT_NE(State, 'Z') << "the box returned without Return";
    if (State == 'S') break;
    sched_yield();
  }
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
