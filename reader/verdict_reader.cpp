// verdict_reader: runs the protection test unattended, reads each of its boxes and reports a status.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <new>

#include "reader/reader.h"

namespace {

constexpr const char* Usage =
    "Usage: verdict_reader [--timeout SECONDS] [--tap] [--junit FILE] [PROGRAM [ARGUMENT...]]\n"
    "Runs PROGRAM (by default protection_test beside this reader), prints each box it shows as\n"
    "\"<caption>: <text> (<icon>)\", presses its OK button, and exits with\n"
    "  0   both verdicts right and PROGRAM exited with status 0,\n"
    "  1   the same, but at least one verdict wrong (named on stderr),\n"
    "  77  no box can be shown here (Windows and Wine only; said on stderr), so nothing was run,\n"
    "  99  anything else (said on stderr); PROGRAM and all that it started are then ended.\n"
    "\n"
    "  --timeout SECONDS  the time allowed for the whole run, 1 to 86400 (default 60)\n"
    "  --tap              write TAP version 13 on stdout, each box line as a comment\n"
    "  --junit FILE       also write a JUnit XML report to FILE, whatever the run's end\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n";

// A wrapper that cannot tell the reader's own end from one imposed on it names a file in
// VERDICT_READER_STATUS_FILE, and the reader writes its status there. Under Wine, a signal that
// ends a Windows program gives it a status of Wine's choosing, 0 and 1 among them.
constexpr const char* StatusVariable = "VERDICT_READER_STATUS_FILE";
// Beside it, one that VERDICT_READER_RESULTS_FILE names tells the rest of the run, so that the
// wrapper need not read TAP for it.
constexpr const char* ResultsVariable = "VERDICT_READER_RESULTS_FILE";

// The file that Variable names, or an empty string for none.
std::string Named(const char* Variable) {
  const char* Path = getenv(Variable);
  return Path == nullptr ? "" : Path;
}

bool WriteStatus(int Status, std::string& Error) {
  const std::string Path = Named(StatusVariable);
  if (Path.empty()) return true;
  if (WriteReport(Path, std::to_string(Status) + "\n", Error)) return true;
  Error = "cannot write its status to " + Printable(Path) + " (" + Error + ")";
  return false;
}

bool WriteResults(const RunReport& Report, std::string& Error) {
  const std::string Path = Named(ResultsVariable);
  if (Path.empty()) return true;
  if (WriteReport(Path, ResultsText(Report), Error)) return true;
  Error = "cannot write its results to " + Printable(Path) + " (" + Error + ")";
  return false;
}

// The results so far, as each check is judged: a 99 whose end is not known yet, so that a reader
// ended from outside leaves what it judged. The last word is Reports'.
void ResultsSoFar(const RunReport& Report) {
  RunReport SoFar = Report;
  SoFar.Status = StatusHardError;
  SoFar.Diagnosis = "the reader did not end";
  std::string Error;
  (void)WriteResults(SoFar, Error);
}

// Once memory cannot be had, nothing that allocates can run, the reports included: the reader
// says so in its own fixed words, through calls that allocate nothing, and the status is 99.
bool TapAsked = false;
#ifdef _WIN32
constexpr int StatusFlags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY;
#else
// A FIFO that nobody reads must not hold the reader's end.
constexpr int StatusFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC;
#endif
void OutOfMemory() {
  constexpr char Line[] = "verdict_reader: out of memory\n";
  (void)!write(2, Line, sizeof(Line) - 1);
  if (TapAsked) {
    constexpr char Bail[] = "Bail out! out of memory\n";
    (void)!write(1, Bail, sizeof(Bail) - 1);
  }
  // The results file is only emptied: what it would say needs the report, and fixed words would
  // drop the checks judged before. A wrapper that finds a status with no results takes it as this.
  const char* Results = getenv(ResultsVariable);
  const int Emptied = Results == nullptr || *Results == '\0' ? -1 : open(Results, StatusFlags, 0666);
  if (Emptied >= 0) close(Emptied);
  const char* Path = getenv(StatusVariable);
  const int File = Path == nullptr || *Path == '\0' ? -1 : open(Path, StatusFlags, 0666);
  if (File >= 0) {
    (void)!write(File, "99\n", 3);
    close(File);
  }
  _exit(StatusHardError);
}

// A report that cannot be written makes the run a hard error, said on stderr and in the reports
// that can still be written.
void Failed(RunReport& Report, const std::string& Error) {
  Report.Status = StatusHardError;
  // A report that fails again, as the status file may, is said once.
  if (Report.Diagnosis.find(Error) != std::string::npos) return;
  PrintError("verdict_reader: " + Error + "\n");
  Report.Diagnosis = Report.Diagnosis.empty() ? Error : Report.Diagnosis + "; " + Error;
}

// How long the reports may wait for a full pipe or a FIFO's reader once the run's own time is up.
constexpr uint64_t ReportMilliseconds = 1000;

// The results file, then the status file, which is the reader's last word: a wrapper that finds a
// status knows that the results beside it are of the same end. A status file that fails makes the
// results say so too.
void WriteStatusFiles(RunReport& Report) {
  std::string Error;
  if (!WriteResults(Report, Error)) Failed(Report, Error);
  if (WriteStatus(Report.Status, Error)) return;
  Failed(Report, Error);
  if (!WriteResults(Report, Error)) Failed(Report, Error);
}

// The status files and both reports, once the run is over, however it ended, and all of one
// status: the status files first, so that a failure there is in the others, and again should the
// JUnit file fail, since a missing report would otherwise pass for a clean one.
int Reports(const Options& Run, RunReport& Report) {
  // A run that used up its time still has a moment to say how it ended.
  AllowWritesUntil(MonotonicMilliseconds() + ReportMilliseconds);
  std::string Error;
  WriteStatusFiles(Report);
  if (!Run.Junit.empty() && !WriteJunit(Run.Junit, {OwnRun(Report)}, Error)) {
    Failed(Report, Error);
    WriteStatusFiles(Report);
  }
  if (Run.Tap && !TapEnd(Report, Error)) {
    // TAP ends last, as its bail-out names what failed before: where stdout cannot take even that,
    // the other three are written again to agree.
    Failed(Report, Error);
    WriteStatusFiles(Report);
    if (!Run.Junit.empty() && !WriteJunit(Run.Junit, {OwnRun(Report)}, Error)) Failed(Report, Error);
  }
  return Report.Status;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines end in LF alone, as on Linux, so that CI can compare them byte for byte.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
#endif
  std::set_new_handler(OutOfMemory);
  // First of all: until this is done, a file that the reader opens may land on a standard
  // descriptor, and a write to a closed pipe would end it.
  std::string Error;
  if (!PutRight(Error)) {
    RunReport Unsound;
    Unsound.Diagnosis = Error;
    PrintError("verdict_reader: " + Error + "\n");
    // No report but the status file and its results: any other file could take a standard
    // descriptor's place.
    return Reports(Options(), Unsound);
  }
  const std::vector<std::string> Words(argv + (argc > 0 ? 1 : 0), argv + argc);
  Options Run;
  RunReport Report;
  switch (ParseOptions(Words, Run, Error)) {
    case Parse::Help:
      (void)fputs(Usage, stdout);
      return StatusPass;
    case Parse::Version:
      (void)printf("verdict_reader %s\n", PROTECTION_TEST_VERSION);
      return StatusPass;
    case Parse::Bad:
      PrintError("verdict_reader: " + Error + "\n");
      // The reports that were asked for before the bad word still tell of the run.
      Report.Diagnosis = Error;
      if (Run.Tap && !TapStart(Error)) Failed(Report, Error);
      return Reports(Run, Report);
    case Parse::Run:
      break;
  }
  TapAsked = Run.Tap;
  // An earlier run's reports are gone from the start, so that a run that is killed outright leaves
  // none that could be taken for its own.
  for (const char* Variable : {StatusVariable, ResultsVariable}) {
    if (!Named(Variable).empty()) ClearReport(Named(Variable));
  }
  if (!Run.Junit.empty()) ClearReport(Run.Junit);
  AllowWritesUntil(MonotonicMilliseconds() + uint64_t{Run.Timeout} * 1000);
  if (Run.Tap && !TapStart(Error)) {
    Failed(Report, Error);
    return Reports(Run, Report);
  }
  OnJudged = ResultsSoFar;
  (void)ReadVerdicts(Run, Report);
  return Reports(Run, Report);
}
