// The reader's reports for CI dashboards: TAP on stdout and a JUnit XML file.
#include <stdio.h>

#include "reader/reader.h"

namespace {

// A check's name as a TAP description: a "#" there would start a directive.
std::string TapName(const char* Name) {
  std::string Escaped;
  for (const char* Each = Name; *Each != '\0'; ++Each) {
    if (*Each == '#' || *Each == '\\') Escaped += '\\';
    Escaped += *Each;
  }
  return Escaped;
}

// Text as XML can hold it: printable ASCII, with the five markup characters as entities. Box lines
// are printable already; a system's message may not be, and XML 1.0 has no form at all for a NUL
// or an ESC, so every other byte is written as the lines on stdout write it.
std::string Xml(const std::string& Text) {
  std::string Escaped;
  for (const char Byte : Text) {
    const auto Code = static_cast<unsigned char>(Byte);
    switch (Byte) {
      case '&':
        Escaped += "&amp;";
        break;
      case '<':
        Escaped += "&lt;";
        break;
      case '>':
        Escaped += "&gt;";
        break;
      case '"':
        Escaped += "&quot;";
        break;
      case '\'':
        Escaped += "&apos;";
        break;
      default:
        if (Code >= 0x20 && Code <= 0x7E) {
          Escaped += Byte;
        } else {
          AppendHexEscape(Escaped, Code);
        }
    }
  }
  return Escaped;
}

// The name of the testcase that a 99 after both boxes is reported by: no check is to blame, and
// a dashboard must still show the run as an error.
constexpr const char* EndName = "end: the program exits with status 0 after box #2";

}  // namespace

void TapStart() {
  // Version 13: what kselftest writes, and the newest that prove 3.44 reads.
  (void)printf("TAP version 13\n");
  (void)fflush(stdout);
}

void TapCheck(const RunReport& Run, size_t Index) {
  (void)printf("%s %u - %s\n", Run.Results[Index] == Outcome::Right ? "ok" : "not ok", static_cast<unsigned>(Index + 1),
               TapName(Checks[Index].Name).c_str());
  (void)fflush(stdout);
}

void TapEnd(const RunReport& Run) {
  if (Run.Status == StatusHardError) {
    (void)printf("Bail out! %s\n", Run.Diagnosis.c_str());
  } else if (Run.Status == StatusSkip) {
    (void)printf("1..0 # SKIP %s\n", Run.Diagnosis.c_str());
  } else {
    (void)printf("1..%u\n", static_cast<unsigned>(CheckCount));
  }
  (void)fflush(stdout);
}

bool WriteJunit(const std::string& Path, const RunReport& Run, std::string& Error) {
  unsigned Failures = 0;
  unsigned Errors = 0;
  unsigned Skipped = 0;
  bool Late = Run.Status == StatusHardError;
  std::string Cases;
  for (size_t Index = 0; Index < CheckCount; ++Index) {
    Cases += "    <testcase classname=\"protection_test\" name=\"" + Xml(Checks[Index].Name) + "\"";
    const std::string Line = Xml(Run.Lines[Index]);
    if (Run.Status == StatusSkip) {
      Cases += ">\n      <skipped message=\"" + Xml(Run.Diagnosis) + "\"/>\n    </testcase>\n";
      ++Skipped;
    } else if (Run.Results[Index] == Outcome::Unjudged) {
      // The diagnosis goes to every check that it left unjudged, so that each one shows why.
      Cases += ">\n      <error message=\"" + Xml(Run.Diagnosis) + "\"/>\n    </testcase>\n";
      ++Errors;
      Late = false;
    } else if (Run.Results[Index] == Outcome::Wrong) {
      Cases += ">\n      <failure message=\"" + Line + "\">";
      Cases += Line + "</failure>\n    </testcase>\n";
      ++Failures;
    } else {
      Cases += ">\n      <system-out>" + Line + "</system-out>\n    </testcase>\n";
    }
  }
  if (Late) {
    Cases += "    <testcase classname=\"protection_test\" name=\"" + Xml(EndName) + "\">\n      <error message=\"" +
             Xml(Run.Diagnosis) + "\"/>\n    </testcase>\n";
    ++Errors;
  }
  const unsigned Tests = static_cast<unsigned>(CheckCount) + (Late ? 1 : 0);
  FILE* File = fopen(Path.c_str(), "wb");
  if (File == nullptr) {
    Error = "cannot write the JUnit report to " + Printable(Path);
    return false;
  }
  bool Written =
      fprintf(File,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites tests=\"%u\" failures=\"%u\" errors=\"%u\" skipped=\"%u\">\n"
              "  <testsuite name=\"verdict_reader\" tests=\"%u\" failures=\"%u\" errors=\"%u\" skipped=\"%u\">\n"
              "%s  </testsuite>\n"
              "</testsuites>\n",
              Tests, Failures, Errors, Skipped, Tests, Failures, Errors, Skipped, Cases.c_str()) > 0;
  Written = fclose(File) == 0 && Written;
  if (!Written) Error = "cannot write the JUnit report to " + Printable(Path);
  return Written;
}
