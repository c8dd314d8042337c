// The results file read back as the reader wrote it, whatever its fields hold, and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "reader/reader.h"

namespace {

// A file of this test's own: ctest runs each case in a process of its own, side by side.
std::string OwnPath() {
  return testing::TempDir() + "results_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
         std::to_string(getpid());
}

bool WriteFile(const std::string& Path, const std::string& Content) {
  std::string Error;
  return WriteReport(Path, Content, Error);
}

RunReport Made(int Status, Outcome First, const std::string& FirstLine, Outcome Second, const std::string& SecondLine,
               const std::string& Diagnosis) {
  RunReport Run;
  Run.Status = Status;
  Run.Results[0] = First;
  Run.Lines[0] = FirstLine;
  Run.Results[1] = Second;
  Run.Lines[1] = SecondLine;
  Run.Diagnosis = Diagnosis;
  return Run;
}

TEST(ResultsFile, ReadsBackWhatItWrote) {
  const std::string Backslash = BoxLine({"#1", "It's \\ right!", "information", "OK", false});
  const std::string Cut = BoxLine({"#2", "It's wrong!", "error", "OK", true});
  const RunReport Runs[] = {
      Made(StatusPass, Outcome::Right, Backslash, Outcome::Right, "#2: It's right! (information)", ""),
      Made(StatusFail, Outcome::Wrong, "#1: It's wrong! (error)", Outcome::Wrong, Cut, "wrong: #1, #2"),
      Made(StatusSkip, Outcome::Unjudged, "", Outcome::Unjudged, "", "no \"display\"\x1B[0m here: \xC3\xA9\xFF"),
      Made(StatusHardError, Outcome::Right, Backslash, Outcome::Unjudged, "",
           std::string("first line\nsecond line\r\n\\x41 \\\\ and a NUL: ") + '\0'),
  };
  const std::string Path = OwnPath();
  for (const RunReport& Written : Runs) {
    SCOPED_TRACE(Written.Diagnosis);
    const std::string Text = ResultsText(Written);
    // One field a line, each printable, so that a wrapper may read it line by line.
    for (const char Byte : Text) EXPECT_TRUE(Byte == '\n' || (Byte >= 0x20 && Byte <= 0x7E)) << Text;
    EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), static_cast<long>(CheckCount + 2)) << Text;
    ASSERT_TRUE(WriteFile(Path, Text));
    RunReport Read;
    ASSERT_TRUE(ReadResults(Path, Read)) << Text;
    EXPECT_EQ(Read.Status, Written.Status);
    for (size_t Index = 0; Index < CheckCount; ++Index) {
      EXPECT_EQ(Read.Results[Index], Written.Results[Index]);
      EXPECT_EQ(Read.Lines[Index], Written.Lines[Index]);
    }
    EXPECT_EQ(Read.Diagnosis, Written.Diagnosis);
  }
  (void)unlink(Path.c_str());
}

TEST(ResultsFile, RefusesWhatTheReaderCannotHaveWritten) {
  const std::string Sound = "status 0\ncheck 1 right #1: x\ncheck 2 right #2: y\ndiagnosis\n";
  const std::string Refused[] = {
      "",
      Sound.substr(0, Sound.size() - 1),  // cut before its last newline
      Sound.substr(0, Sound.size() - 10),
      Sound + "diagnosis\n",
      "status 0\r\ncheck 1 right #1: x\r\ncheck 2 right #2: y\r\ndiagnosis\r\n",
      "status 5\ncheck 1 right #1: x\ncheck 2 right #2: y\ndiagnosis\n",
      "status 0\ncheck 2 right #2: y\ncheck 1 right #1: x\ndiagnosis\n",
      "status 0\ncheck 1 judged #1: x\ncheck 2 right #2: y\ndiagnosis\n",
      "status 99\ncheck 1 unjudged #1: x\ncheck 2 unjudged\ndiagnosis gone\n",
      "status 99\ncheck 1 unjudged\ncheck 2 unjudged\ndiagnosis a\x01 control byte\n",
      "status 99\ncheck 1 unjudged\ncheck 2 unjudged\ndiagnosis \\q is no escape\n",
      "status 99\ncheck 1 unjudged\ncheck 2 unjudged\ndiagnosis \\x41 is printable\n",
      "status 99\ncheck 1 unjudged\ncheck 2 unjudged\ndiagnosis \\xff is in lower case\n",
      "status 99\ncheck 1 unjudged\ncheck 2 unjudged\ndiagnosis cut \\x4\n",
  };
  const std::string Path = OwnPath();
  RunReport Read;
  Read.Diagnosis = "untouched";
  EXPECT_FALSE(ReadResults(Path + ".none", Read));
  for (const std::string& Text : Refused) {
    ASSERT_TRUE(WriteFile(Path, Text));
    EXPECT_FALSE(ReadResults(Path, Read)) << Text;
    EXPECT_EQ(Read.Diagnosis, "untouched");
  }
  ASSERT_TRUE(WriteFile(Path, Sound));
  EXPECT_TRUE(ReadResults(Path, Read));
  (void)unlink(Path.c_str());
}

}  // namespace
