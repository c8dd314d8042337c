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

bool TapStart(std::string& Error) {
  // Version 13: what kselftest writes, and the newest that prove 3.44 reads.
  return PrintOut("TAP version 13\n", Error);
}

bool TapCheck(const RunReport& Run, size_t Index, std::string& Error) {
  return PrintOut(std::string(Run.Results[Index] == Outcome::Right ? "ok " : "not ok ") + std::to_string(Index + 1) +
                      " - " + TapName(Checks[Index].Name) + "\n",
                  Error);
}

bool TapEnd(const RunReport& Run, std::string& Error) {
  if (Run.Status == StatusHardError) return PrintOut("Bail out! " + Run.Diagnosis + "\n", Error);
  if (Run.Status == StatusSkip) return PrintOut("1..0 # SKIP " + Run.Diagnosis + "\n", Error);
  return PrintOut("1.." + std::to_string(CheckCount) + "\n", Error);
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
  char Head[512];
  (void)snprintf(Head, sizeof(Head),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<testsuites tests=\"%u\" failures=\"%u\" errors=\"%u\" skipped=\"%u\">\n"
                 "  <testsuite name=\"verdict_reader\" tests=\"%u\" failures=\"%u\" errors=\"%u\" skipped=\"%u\">\n",
                 Tests, Failures, Errors, Skipped, Tests, Failures, Errors, Skipped);
  if (WriteReport(Path, Head + Cases + "  </testsuite>\n</testsuites>\n", Error)) return true;
  Error = "cannot write the JUnit report to " + Printable(Path) + " (" + Error + ")";
  return false;
}
