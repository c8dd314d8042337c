// The reports for CI dashboards, of the reader's one run or of several: TAP on stdout, a JUnit XML
// file, and the results file for a wrapper.
#include <stdio.h>

#include "reader/reader.h"

namespace {

// A test point's description: the run's label, then the check's name, with a "#" escaped, as it
// would start a directive, and so the backslash that escapes it.
std::string TapName(const std::string& Label, const std::string& Name) {
  const std::string Text = Label.empty() ? Name : Printable(Label) + ": " + Name;
  std::string Escaped;
  for (const char Each : Text) {
    if (Each == '#' || Each == '\\') Escaped += '\\';
    Escaped += Each;
  }
  return Escaped;
}

std::string TapPoint(bool Ok, unsigned Number, const std::string& Label, const std::string& Name) {
  return std::string(Ok ? "ok " : "not ok ") + std::to_string(Number) + " - " + TapName(Label, Name);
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

// A JUnit element's counts, as its attributes.
struct Counts {
  unsigned Tests = 0;
  unsigned Failures = 0;
  unsigned Errors = 0;
  unsigned Skipped = 0;
};

std::string Attributes(const Counts& Of) {
  return " tests=\"" + std::to_string(Of.Tests) + "\" failures=\"" + std::to_string(Of.Failures) + "\" errors=\"" +
         std::to_string(Of.Errors) + "\" skipped=\"" + std::to_string(Of.Skipped) + "\"";
}

std::string TestCase(const ReportedRun& Run, const char* Name, const std::string& Inside) {
  return "    <testcase classname=\"" + Xml(Run.Classname) + "\" name=\"" + Xml(Name) + "\">\n      " + Inside +
         "\n    </testcase>\n";
}

// One run's testsuite, its counts added to Total.
std::string TestSuite(const ReportedRun& Run, Counts& Total) {
  const RunReport& Report = Run.Report;
  const std::string Diagnosis = Xml(Report.Diagnosis);
  Counts Own;
  bool Late = Report.Status == StatusHardError;
  std::string Cases;
  for (size_t Index = 0; Index < CheckCount; ++Index) {
    const std::string Line = Xml(Report.Lines[Index]);
    if (Report.Status == StatusSkip) {
      Cases += TestCase(Run, Checks[Index].Name, "<skipped message=\"" + Diagnosis + "\"/>");
      ++Own.Skipped;
    } else if (Report.Results[Index] == Outcome::Unjudged) {
      // The diagnosis goes to every check that it left unjudged, so that each one shows why.
      Cases += TestCase(Run, Checks[Index].Name, "<error message=\"" + Diagnosis + "\"/>");
      ++Own.Errors;
      Late = false;
    } else if (Report.Results[Index] == Outcome::Wrong) {
      std::string Failure = "<failure message=\"" + Line + "\">";
      Failure += Line + "</failure>";
      Cases += TestCase(Run, Checks[Index].Name, Failure);
      ++Own.Failures;
    } else {
      Cases += TestCase(Run, Checks[Index].Name, "<system-out>" + Line + "</system-out>");
    }
  }
  if (Late) {
    Cases += TestCase(Run, EndName, "<error message=\"" + Diagnosis + "\"/>");
    ++Own.Errors;
  }
  Own.Tests = static_cast<unsigned>(CheckCount) + (Late ? 1 : 0);
  Total.Tests += Own.Tests;
  Total.Failures += Own.Failures;
  Total.Errors += Own.Errors;
  Total.Skipped += Own.Skipped;
  return "  <testsuite name=\"" + Xml(Run.Suite) + "\"" + Attributes(Own) + ">\n" + Cases + "  </testsuite>\n";
}

// In the order of Outcome.
constexpr const char* OutcomeWords[] = {"unjudged", "right", "wrong"};

// Far more than a results file holds: its two box lines are at most LineCap bytes each, four times
// that once escaped, and twice that again in the file, and a diagnosis describes a box or two.
constexpr size_t ResultsCap = size_t{1} << 20;

// A digit as AppendHexEscape writes it: 0-9 and A-F. Returns -1 for any other byte.
int HexDigit(char Digit) {
  if (Digit >= '0' && Digit <= '9') return Digit - '0';
  if (Digit >= 'A' && Digit <= 'F') return Digit - 'A' + 10;
  return -1;
}

// The bytes that Printable wrote Text from. Returns false for a text that Printable cannot have
// written: an escape that it never writes, a byte that it escapes, or one escaped that it does not.
bool Unprinted(const std::string& Text, std::string& Bytes) {
  std::string Read;
  for (size_t At = 0; At < Text.size(); ++At) {
    if (Text[At] != '\\') {
      Read += Text[At];
    } else if (Text.compare(At, 2, "\\\\") == 0) {
      Read += '\\';
      ++At;
    } else if (Text.compare(At, 2, "\\x") == 0 && At + 3 < Text.size() && HexDigit(Text[At + 2]) >= 0 &&
               HexDigit(Text[At + 3]) >= 0) {
      Read += static_cast<char>(HexDigit(Text[At + 2]) * 16 + HexDigit(Text[At + 3]));
      At += 3;
    } else {
      return false;
    }
  }
  // One text, one form: what Printable gives for those bytes.
  if (Printable(Read) != Text) return false;
  Bytes = Read;
  return true;
}

// Line as "KEY" or "KEY VALUE", VALUE as Printable writes it; Value is then its bytes.
bool Field(const std::string& Line, const std::string& Key, std::string& Value) {
  if (Line == Key) {
    Value.clear();
    return true;
  }
  return Line.size() > Key.size() + 1 && Line.compare(0, Key.size() + 1, Key + " ") == 0 &&
         Unprinted(Line.substr(Key.size() + 1), Value);
}

}  // namespace

ReportedRun OwnRun(const RunReport& Report) { return {"verdict_reader", "protection_test", "", Report}; }

bool TapStart(std::string& Error) {
  // Version 13: what kselftest writes, and the newest that prove 3.44 reads.
  return PrintOut("TAP version 13\n", Error);
}

bool TapCheck(const RunReport& Run, size_t Index, std::string& Error) {
  return PrintOut(
      TapPoint(Run.Results[Index] == Outcome::Right, static_cast<unsigned>(Index + 1), "", Checks[Index].Name) + "\n",
      Error);
}

bool TapEnd(const RunReport& Run, std::string& Error) {
  if (Run.Status == StatusHardError) return PrintOut("Bail out! " + Run.Diagnosis + "\n", Error);
  if (Run.Status == StatusSkip) return PrintOut("1..0 # SKIP " + Run.Diagnosis + "\n", Error);
  return PrintOut("1.." + std::to_string(CheckCount) + "\n", Error);
}

bool TapRun(const ReportedRun& Run, unsigned& Points, std::string& Error) {
  const RunReport& Report = Run.Report;
  // The run's reason, on one line however it came: a prove that is strict takes no other.
  const std::string Reason = Printable(Report.Diagnosis);
  const std::string Comment = "# " + (Run.Label.empty() ? Reason : Printable(Run.Label) + ": " + Reason) + "\n";
  std::string Lines;
  bool Judged = true;
  for (size_t Index = 0; Index < CheckCount; ++Index) {
    const Outcome Result = Report.Results[Index];
    if (Result != Outcome::Unjudged) {
      Lines += TapPoint(Result == Outcome::Right, ++Points, Run.Label, Checks[Index].Name) + "\n";
    } else if (Report.Status == StatusSkip) {
      Lines += TapPoint(true, ++Points, Run.Label, Checks[Index].Name) + " # SKIP " + Reason + "\n";
    } else {
      Lines += TapPoint(false, ++Points, Run.Label, Checks[Index].Name) + "\n" + Comment;
      Judged = false;
    }
  }
  // As in its JUnit suite: a 99 that left no check unjudged is an error of its own.
  if (Report.Status == StatusHardError && Judged)
    Lines += TapPoint(false, ++Points, Run.Label, EndName) + "\n" + Comment;
  return PrintOut(Lines, Error);
}

bool TapRunsEnd(unsigned Points, const std::string& Bail, std::string& Error) {
  if (!Bail.empty()) return PrintOut("Bail out! " + Printable(Bail) + "\n", Error);
  return PrintOut("1.." + std::to_string(Points) + "\n", Error);
}

bool WriteJunit(const std::string& Path, const std::vector<ReportedRun>& Runs, std::string& Error) {
  Counts Total;
  std::string Suites;
  for (const ReportedRun& Run : Runs) Suites += TestSuite(Run, Total);
  const std::string Text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + Attributes(Total) + ">\n" +
                           Suites + "</testsuites>\n";
  if (WriteReport(Path, Text, Error)) return true;
  Error = "cannot write the JUnit report to " + Printable(Path) + " (" + Error + ")";
  return false;
}

std::string ResultsText(const RunReport& Run) {
  std::string Text = "status " + std::to_string(Run.Status) + "\n";
  for (size_t Index = 0; Index < CheckCount; ++Index) {
    const Outcome Result = Run.Results[Index];
    Text += "check " + std::to_string(Index + 1) + " " + OutcomeWords[static_cast<size_t>(Result)];
    if (Result != Outcome::Unjudged && !Run.Lines[Index].empty()) Text += " " + Printable(Run.Lines[Index]);
    Text += "\n";
  }
  return Text + (Run.Diagnosis.empty() ? "diagnosis\n" : "diagnosis " + Printable(Run.Diagnosis) + "\n");
}

bool ReadResults(const std::string& Path, RunReport& Run) {
  FILE* File = fopen(Path.c_str(), "rb");
  if (File == nullptr) return false;
  std::string Text;
  char Chunk[4096];
  for (size_t Got = 0; Text.size() <= ResultsCap && (Got = fread(Chunk, 1, sizeof(Chunk), File)) > 0;) {
    Text.append(Chunk, Got);
  }
  const bool Whole = ferror(File) == 0 && Text.size() <= ResultsCap;
  (void)fclose(File);
  if (!Whole || Text.empty() || Text.back() != '\n') return false;
  std::vector<std::string> Lines;
  for (size_t Start = 0; Start < Text.size();) {
    const size_t End = Text.find('\n', Start);
    Lines.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  if (Lines.size() != CheckCount + 2) return false;
  RunReport Read;
  std::string Status;
  if (!Field(Lines[0], "status", Status)) return false;
  bool Known = false;
  for (const int Each : {StatusPass, StatusFail, StatusSkip, StatusHardError}) {
    if (Status != std::to_string(Each)) continue;
    Read.Status = Each;
    Known = true;
  }
  if (!Known) return false;
  for (size_t Index = 0; Index < CheckCount; ++Index) {
    const std::string Key = "check " + std::to_string(Index + 1) + " ";
    Known = false;
    for (size_t Word = 0; Word < sizeof(OutcomeWords) / sizeof(OutcomeWords[0]) && !Known; ++Word) {
      Known = Field(Lines[Index + 1], Key + OutcomeWords[Word], Read.Lines[Index]);
      Read.Results[Index] = static_cast<Outcome>(Word);
    }
    if (!Known || (Read.Results[Index] == Outcome::Unjudged && !Read.Lines[Index].empty())) return false;
  }
  if (!Field(Lines.back(), "diagnosis", Read.Diagnosis)) return false;
  Run = Read;
  return true;
}
