// The reader's shared part: its command line, what it prints and how it judges the boxes.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "reader/reader.h"

namespace {

// What each check's box must show when its verdict is right, and when it is wrong.
struct Verdict {
  const char* Text;
  const char* Icon;
  bool Right;
};

constexpr Verdict Verdicts[] = {
    {"It's right!", "information", true},
    {"It's wrong!", "error", false},
};

constexpr unsigned MaximumTimeout = 86400;

// A whole number from 1 to MaximumTimeout, in decimal digits only: no sign, no space, no suffix.
bool ParseSeconds(const std::string& Word, unsigned& Seconds) {
  if (Word.empty() || Word.size() > 5) return false;
  unsigned Value = 0;
  for (const char Digit : Word) {
    if (Digit < '0' || Digit > '9') return false;
    Value = Value * 10 + static_cast<unsigned>(Digit - '0');
  }
  if (Value < 1 || Value > MaximumTimeout) return false;
  Seconds = Value;
  return true;
}

std::string Quoted(const std::string& Text) { return "\"" + Printable(Text) + "\""; }

// How a person would describe a box in one phrase.
std::string Described(const Box& Shown) {
  return "a box captioned " + Quoted(Shown.Caption) + " saying " + Quoted(Shown.Text) + " with " +
         (Shown.Icon.empty() ? std::string("no icon") : "the " + Shown.Icon + " icon") + " and the buttons " +
         Quoted(Shown.Buttons);
}

std::string Described(const ProgramEnd& End) {
  char Text[64];
  switch (End.How) {
    case ProgramEnd::Exited:
      (void)snprintf(Text, sizeof(Text), "exited with status %u", End.Code);
      break;
    case ProgramEnd::Signalled:
      (void)snprintf(Text, sizeof(Text), "died of signal %u", End.Code);
      break;
    case ProgramEnd::Excepted:
      (void)snprintf(Text, sizeof(Text), "ended by exception 0x%08X", End.Code);
      break;
  }
  return Text;
}

// The one line of diagnosis on stderr, then what is left of the program's ends. The line goes out
// before any wait, so that a reader stopped while it waits has said why; what cannot be ended is
// known by then, and is named in it.
int HardError(RunReport& Report, const std::string& Why) {
  const std::string Unended = StopProgram();
  Report.Diagnosis = Why + (Unended.empty() ? "" : "; " + Unended);
  PrintError("verdict_reader: " + Report.Diagnosis + "\n");
  (void)EndProgram();
  return Report.Status = StatusHardError;
}

// The one line on stderr for a run whose program is not running (not started, or already ended).
int Diagnosed(RunReport& Report, int Status, const std::string& Why) {
  Report.Diagnosis = Why;
  PrintError("verdict_reader: " + Why + "\n");
  return Report.Status = Status;
}

// A program named without a folder is never looked up in PATH; when PATH has a file of that name,
// the path that the user most likely meant. Empty when there is none.
std::string OnPath(const std::string& Program) {
#ifdef _WIN32
  const char Separator = ';';
  const char Slash = '\\';
  const char* const Suffixes[] = {"", ".exe"};
#else
  const char Separator = ':';
  const char Slash = '/';
  const char* const Suffixes[] = {""};
#endif
  const char* Path = getenv("PATH");
  if (Path == nullptr || Program.find_first_of("/\\") != std::string::npos) return "";
  const std::string Folders = Path;
  for (size_t Start = 0; Start <= Folders.size();) {
    size_t End = Folders.find(Separator, Start);
    if (End == std::string::npos) End = Folders.size();
    const std::string Folder = Folders.substr(Start, End - Start);
    Start = End + 1;
    if (Folder.empty()) continue;
    for (const char* Suffix : Suffixes) {
      std::string Candidate = Folder;
      if (Folder.back() != '/' && Folder.back() != '\\') Candidate += Slash;
      Candidate += Program;
      Candidate += Suffix;
      struct stat Found = {};
      if (stat(Candidate.c_str(), &Found) == 0 && S_ISREG(Found.st_mode)) return Candidate;
    }
  }
  return "";
}

// Returns the verdict that Shown gives as box Index, or null when it is none.
const Verdict* Judge(const Box& Shown, size_t Index, std::string& Why) {
  const std::string Expected = "\"" + std::string(Checks[Index].Caption) + "\", saying \"It's right!\" with the " +
                               "information icon or \"It's wrong!\" with the error icon, and the button \"OK\"";
  if (Shown.Cut) {
    Why = "box " + std::to_string(Index + 1) + " holds more than " + std::to_string(LineCap) +
          " bytes; expected a box captioned " + Expected;
    return nullptr;
  }
  for (const Verdict& Candidate : Verdicts) {
    if (Shown.Caption == Checks[Index].Caption && Shown.Text == Candidate.Text && Shown.Icon == Candidate.Icon &&
        Shown.Buttons == "OK") {
      return &Candidate;
    }
  }
  Why = "box " + std::to_string(Index + 1) + " is " + Described(Shown) + "; expected a box captioned " + Expected;
  return nullptr;
}

}  // namespace

Parse ParseOptions(const std::vector<std::string>& Words, Options& Parsed, std::string& Error, const char* Name) {
  size_t Index = 0;
  for (; Index < Words.size(); ++Index) {
    const std::string& Word = Words[Index];
    if (Word == "--") {
      ++Index;
      break;
    }
    if (Word.empty() || Word[0] != '-') break;
    if (Word == "--help" || Word == "-h") return Parse::Help;
    if (Word == "--version") return Parse::Version;
    if (Word == "--tap") {
      Parsed.Tap = true;
      continue;
    }
    if (Word == "--junit" || Word.rfind("--junit=", 0) == 0) {
      if (Word == "--junit" && Index + 1 == Words.size()) {
        Error = "--junit needs the path of the file to write";
        return Parse::Bad;
      }
      Parsed.Junit = Word == "--junit" ? Words[++Index] : Word.substr(8);
      if (Parsed.Junit.empty()) {
        Error = "--junit needs the path of the file to write";
        return Parse::Bad;
      }
      continue;
    }
    std::string Value;
    if (Word == "--timeout") {
      if (Index + 1 == Words.size()) {
        Error = "--timeout needs a number of seconds";
        return Parse::Bad;
      }
      Value = Words[++Index];
    } else if (Word.rfind("--timeout=", 0) == 0) {
      Value = Word.substr(10);
    } else {
      Error = "unknown option '" + Printable(Word) + "'; try '" + Name + " --help'";
      return Parse::Bad;
    }
    if (!ParseSeconds(Value, Parsed.Timeout)) {
      Error = "--timeout takes a whole number of seconds from 1 to 86400, not '" + Printable(Value) + "'";
      return Parse::Bad;
    }
  }
  if (Index < Words.size()) {
    Parsed.Program = Words[Index];
    Parsed.Arguments.assign(Words.begin() + static_cast<std::ptrdiff_t>(Index) + 1, Words.end());
  }
  return Parse::Run;
}

void AppendHexEscape(std::string& Text, unsigned char Code) {
  char Escape[5];
  (void)snprintf(Escape, sizeof(Escape), "\\x%02X", Code);
  Text += Escape;
}

std::string Printable(const std::string& Bytes) {
  std::string Shown;
  for (const char Byte : Bytes) {
    const auto Code = static_cast<unsigned char>(Byte);
    if (Code == '\\') {
      Shown += "\\\\";
    } else if (Code >= 0x20 && Code <= 0x7E) {
      Shown += Byte;
    } else {
      AppendHexEscape(Shown, Code);
    }
  }
  return Shown;
}

std::string BoxLine(const Box& Shown) {
  std::string Line = Printable(Shown.Caption) + ": " + Printable(Shown.Text);
  if (Shown.Cut) Line += CutMark;
  if (!Shown.Icon.empty()) Line += " (" + Shown.Icon + ")";
  return Line;
}

void (*OnJudged)(const RunReport& Report) = nullptr;

int ReadVerdicts(const Options& Run, RunReport& Report) {
  const uint64_t Deadline = MonotonicMilliseconds() + uint64_t{Run.Timeout} * 1000;
  const std::string Program = Run.Program.empty() ? DefaultProgram() : Run.Program;
  AllowWritesUntil(Deadline);
  std::string Error;
  if (Program.empty())
    return Diagnosed(Report, StatusHardError, "cannot find its own folder, so name the program to run");
  if (!CanShowBoxes(Error)) return Diagnosed(Report, StatusSkip, Error);
  if (!StartProgram(Program, Run.Arguments, Error)) {
    const std::string Meant = OnPath(Program);
    if (!Meant.empty()) Error += "; it is not looked up in PATH, so give its path: " + Printable(Meant);
    return Diagnosed(Report, StatusHardError, "cannot start " + Printable(Program) + ": " + Error);
  }

  std::string Wrong;
  size_t Shown = 0;
  ProgramEnd End = {};
  for (bool Ended = false; !Ended;) {
    Box Next;
    switch (WaitForProgram(Deadline, Next, End, Error)) {
      case Wait::BoxShown: {
        const std::string Line = BoxLine(Next);
        // Each line is out before the box is dismissed, so a reader that is stopped has told all.
        if (!PrintOut((Run.Tap ? "# " : "") + Line + "\n", Error)) return HardError(Report, Error);
        if (Shown == CheckCount)
          return HardError(Report, "a third box appeared, " + Described(Next) + "; expected two boxes");
        std::string Why;
        const Verdict* Found = Judge(Next, Shown, Why);
        if (Found == nullptr) return HardError(Report, Why);
        if (!Found->Right) Wrong += (Wrong.empty() ? "" : ", ") + std::string(Checks[Shown].Caption);
        Report.Results[Shown] = Found->Right ? Outcome::Right : Outcome::Wrong;
        Report.Lines[Shown] = Line;
        ShareJudged(Report, Shown);
        if (OnJudged != nullptr) OnJudged(Report);
        if (Run.Tap && !TapCheck(Report, Shown, Error)) return HardError(Report, Error);
        ++Shown;
        PressOk();
        break;
      }
      case Wait::Ended:
        Ended = true;
        break;
      case Wait::TimedOut:
        return HardError(Report, Shown == CheckCount ? "the program did not end within " + std::to_string(Run.Timeout) +
                                                           " s; expected it to end after box 2"
                                                     : "no box " + std::to_string(Shown + 1) + " within " +
                                                           std::to_string(Run.Timeout) + " s; expected two boxes");
      case Wait::Interrupted:
        return HardError(Report, (Error.empty() ? "interrupted" : "interrupted " + Error) + "; the program was ended");
      case Wait::Unreadable:
        return HardError(Report, "box " + std::to_string(Shown + 1) + " cannot be read: " + Error);
      case Wait::Lost:
        // The checks that were judged before keep their results in every report.
        RecoverJudged(Report);
        return HardError(Report, Error);
    }
  }

  // Whatever it left behind goes with it, on this path as on every other; what cannot be ended
  // makes the run a hard error, whatever the boxes said.
  std::string Unended = StopProgram();
  const std::string Lingering = EndProgram();
  if (Unended.empty()) Unended = Lingering;
  std::string Why;
  if (Shown < CheckCount) {
    Why = "the program " + Described(End) + " after " + std::to_string(Shown) + (Shown == 1 ? " box" : " boxes") +
          "; expected two boxes, then status 0";
  } else if (End.How != ProgramEnd::Exited || End.Code != 0) {
    Why = "the program " + Described(End) + " after both boxes; expected status 0";
  }
  if (!Unended.empty()) Why += (Why.empty() ? "" : "; ") + Unended;
  if (!Why.empty()) return Diagnosed(Report, StatusHardError, Why);
  if (!Wrong.empty()) return Diagnosed(Report, StatusFail, "wrong: " + Wrong);
  return Report.Status = StatusPass;
}
