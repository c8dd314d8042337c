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
bool WriteStatus(int Status, std::string& Error) {
  const char* Path = getenv("VERDICT_READER_STATUS_FILE");
  if (Path == nullptr || *Path == '\0') return true;
  if (WriteReport(Path, std::to_string(Status) + "\n", Error)) return true;
  Error = "cannot write its status to " + Printable(Path) + " (" + Error + ")";
  return false;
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
  const char* Path = getenv("VERDICT_READER_STATUS_FILE");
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

// The status file and both reports, once the run is over, however it ended, and all of one
// status: the status file first, so that a failure there is in the others, and again should the
// JUnit file fail, since a missing report would otherwise pass for a clean one.
int Reports(const Options& Run, RunReport& Report) {
  // A run that used up its time still has a moment to say how it ended.
  AllowWritesUntil(MonotonicMilliseconds() + ReportMilliseconds);
  std::string Error;
  if (!WriteStatus(Report.Status, Error)) Failed(Report, Error);
  if (!Run.Junit.empty() && !WriteJunit(Run.Junit, Report, Error)) {
    Failed(Report, Error);
    if (!WriteStatus(Report.Status, Error)) Failed(Report, Error);
  }
  if (Run.Tap && !TapEnd(Report, Error)) {
    // TAP ends last, as its bail-out names what failed before: where stdout cannot take even that,
    // the other two are written again to agree.
    Failed(Report, Error);
    if (!WriteStatus(Report.Status, Error)) Failed(Report, Error);
    if (!Run.Junit.empty() && !WriteJunit(Run.Junit, Report, Error)) Failed(Report, Error);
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
    // No report but the status file: any other file could take a standard descriptor's place.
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
  const char* StatusFile = getenv("VERDICT_READER_STATUS_FILE");
  if (StatusFile != nullptr && *StatusFile != '\0') ClearReport(StatusFile);
  if (!Run.Junit.empty()) ClearReport(Run.Junit);
  AllowWritesUntil(MonotonicMilliseconds() + uint64_t{Run.Timeout} * 1000);
  if (Run.Tap && !TapStart(Error)) {
    Failed(Report, Error);
    return Reports(Run, Report);
  }
  (void)ReadVerdicts(Run, Report);
  return Reports(Run, Report);
}
