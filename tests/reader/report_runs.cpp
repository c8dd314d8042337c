// Writes the report of three runs, as a command that runs the reader once for each architecture
// would, through the reader's own writer: TAP on stdout and the JUnit file that it is given.
#include <stdio.h>

#include <string>

#include "reader/reader.h"

namespace {

ReportedRun Reported(const char* Label, int Status, Outcome First, Outcome Second, const std::string& Diagnosis) {
  ReportedRun Made = {std::string("protection_test.") + Label, std::string("protection_test.") + Label, Label, {}};
  const Outcome Results[CheckCount] = {First, Second};
  for (size_t Index = 0; Index < CheckCount; ++Index) {
    Made.Report.Results[Index] = Results[Index];
    if (Results[Index] != Outcome::Unjudged) {
      Made.Report.Lines[Index] =
          std::string(Checks[Index].Caption) +
          (Results[Index] == Outcome::Right ? ": It's right! (information)" : ": It's wrong! (error)");
    }
  }
  Made.Report.Status = Status;
  Made.Report.Diagnosis = Diagnosis;
  return Made;
}

}  // namespace

// usage: report_runs plan|bail JUNIT
int main(int argc, char** argv) {
  std::string Error;
  if (argc != 3 || !PutRight(Error)) {
    PrintError("usage: report_runs plan|bail JUNIT " + Error + "\n");
    return 2;
  }
  const std::string Case = argv[1];
  std::vector<ReportedRun> Runs;
  std::string Bail;
  if (Case == "plan") {
    // Right; left out, for a reason that no TAP or XML line can hold as it is; 99 after both boxes.
    Runs = {Reported("win32", StatusPass, Outcome::Right, Outcome::Right, ""),
            Reported("win64", StatusSkip, Outcome::Unjudged, Outcome::Unjudged,
                     "left out: \"wine64\" is not installed\x1B[0m, caf\xC3\xA9"),
            Reported("arm64", StatusHardError, Outcome::Right, Outcome::Right,
                     "the program exited with status 3 after both boxes; expected status 0")};
  } else {
    // Wrong; 99 after box #1; then the command's own hard error, in two lines.
    Runs = {Reported("win32", StatusFail, Outcome::Right, Outcome::Wrong, "wrong: #2"),
            Reported("win64", StatusHardError, Outcome::Right, Outcome::Unjudged,
                     "no box 2 within 3 s; expected two boxes")};
    Bail = "cannot start the ARM64 reader:\nno such file";
  }
  unsigned Points = 0;
  bool Written = TapStart(Error);
  for (const ReportedRun& Run : Runs) Written = Written && TapRun(Run, Points, Error);
  Written = Written && TapRunsEnd(Points, Bail, Error) && WriteJunit(argv[2], Runs, Error);
  if (!Written) PrintError("report_runs: " + Error + "\n");
  return Written ? 0 : 1;
}
