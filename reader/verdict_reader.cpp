// verdict_reader: runs the protection test unattended, reads each of its boxes and reports a status.
#include <stdio.h>
#include <stdlib.h>

#include "reader/reader.h"

namespace {

constexpr const char* Usage =
    "Usage: verdict_reader [--timeout SECONDS] [PROGRAM [ARGUMENT...]]\n"
    "Runs PROGRAM (by default protection_test beside this reader), prints each box it shows as\n"
    "\"<caption>: <text> (<icon>)\", presses its OK button, and exits with\n"
    "  0   both verdicts right and PROGRAM exited with status 0,\n"
    "  1   the same, but at least one verdict wrong (named on stderr),\n"
    "  99  anything else (said on stderr); PROGRAM and all that it started are then ended.\n"
    "\n"
    "  --timeout SECONDS  the time allowed for the whole run, 1 to 86400 (default 60)\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n";

// A wrapper that cannot tell the reader's own end from one imposed on it names a file in
// VERDICT_READER_STATUS_FILE, and the reader writes its status there as its last act. Under Wine,
// a signal that ends a Windows program gives it a status of Wine's choosing, 0 and 1 among them.
int Reported(int Status) {
  const char* Path = getenv("VERDICT_READER_STATUS_FILE");
  if (Path == nullptr || *Path == '\0') return Status;
  FILE* File = fopen(Path, "wb");
  bool Written = File != nullptr && fprintf(File, "%d\n", Status) > 0;
  if (File != nullptr) Written = fclose(File) == 0 && Written;
  if (!Written) {
    (void)fprintf(stderr, "verdict_reader: cannot write its status to %s\n", Path);
    return StatusHardError;
  }
  return Status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> Words(argv + (argc > 0 ? 1 : 0), argv + argc);
  Options Run;
  std::string Error;
  switch (ParseOptions(Words, Run, Error)) {
    case Parse::Help:
      (void)fputs(Usage, stdout);
      return StatusPass;
    case Parse::Version:
      (void)printf("verdict_reader %s\n", PROTECTION_TEST_VERSION);
      return StatusPass;
    case Parse::Bad:
      (void)fprintf(stderr, "verdict_reader: %s\n", Error.c_str());
      return StatusHardError;
    case Parse::Run:
      break;
  }
  return Reported(ReadVerdicts(Run));
}
