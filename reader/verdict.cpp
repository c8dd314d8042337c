// The reader's shared part: its command line, what it prints and how it judges the boxes.
#include <stdio.h>
#include <stdlib.h>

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

constexpr const char* Captions[] = {"#1", "#2"};
constexpr size_t CheckCount = sizeof(Captions) / sizeof(Captions[0]);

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
int HardError(const std::string& Why) {
  const std::string Unended = StopProgram();
  (void)fprintf(stderr, "verdict_reader: %s%s\n", Why.c_str(), Unended.empty() ? "" : ("; " + Unended).c_str());
  (void)fflush(stderr);
  (void)EndProgram();
  return StatusHardError;
}

// Returns the verdict that Shown gives as box Index, or null when it is none.
const Verdict* Judge(const Box& Shown, size_t Index, std::string& Why) {
  const std::string Expected = "\"" + std::string(Captions[Index]) + "\", saying \"It's right!\" with the " +
                               "information icon or \"It's wrong!\" with the error icon, and the button \"OK\"";
  if (Shown.Cut) {
    Why = "box " + std::to_string(Index + 1) + " holds more than " + std::to_string(LineCap) +
          " bytes; expected a box captioned " + Expected;
    return nullptr;
  }
  for (const Verdict& Candidate : Verdicts) {
    if (Shown.Caption == Captions[Index] && Shown.Text == Candidate.Text && Shown.Icon == Candidate.Icon &&
        Shown.Buttons == "OK") {
      return &Candidate;
    }
  }
  Why = "box " + std::to_string(Index + 1) + " is " + Described(Shown) + "; expected a box captioned " + Expected;
  return nullptr;
}

}  // namespace

Parse ParseOptions(const std::vector<std::string>& Words, Options& Parsed, std::string& Error) {
  size_t Index = 0;
  for (; Index < Words.size(); ++Index) {
    const std::string& Word = Words[Index];
    if (Word == "--") {
      ++Index;
      break;
    }
    if (Word.empty() || Word[0] != '-') break;
    if (Word == "--help") return Parse::Help;
    if (Word == "--version") return Parse::Version;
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
      Error = "unknown option '" + Word + "'; try 'verdict_reader --help'";
      return Parse::Bad;
    }
    if (!ParseSeconds(Value, Parsed.Timeout)) {
      Error = "--timeout takes a whole number of seconds from 1 to 86400, not '" + Value + "'";
      return Parse::Bad;
    }
  }
  if (Index < Words.size()) {
    Parsed.Program = Words[Index];
    Parsed.Arguments.assign(Words.begin() + static_cast<std::ptrdiff_t>(Index) + 1, Words.end());
  }
  return Parse::Run;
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
      char Escape[5];
      (void)snprintf(Escape, sizeof(Escape), "\\x%02X", Code);
      Shown += Escape;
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

int ReadVerdicts(const Options& Run) {
  const uint64_t Deadline = MonotonicMilliseconds() + uint64_t{Run.Timeout} * 1000;
  const std::string Program = Run.Program.empty() ? DefaultProgram() : Run.Program;
  std::string Error;
  if (Program.empty()) {
    (void)fprintf(stderr, "verdict_reader: cannot find its own folder, so name the program to run\n");
    return StatusHardError;
  }
  if (!StartProgram(Program, Run.Arguments, Error)) {
    (void)fprintf(stderr, "verdict_reader: cannot start %s: %s\n", Program.c_str(), Error.c_str());
    return StatusHardError;
  }

  std::string Wrong;
  size_t Shown = 0;
  ProgramEnd End = {};
  for (bool Ended = false; !Ended;) {
    Box Next;
    switch (WaitForProgram(Deadline, Next, End, Error)) {
      case Wait::BoxShown: {
        (void)printf("%s\n", BoxLine(Next).c_str());
        // Each line is out before the box is dismissed, so a reader that is stopped has told all.
        (void)fflush(stdout);
        if (Shown == CheckCount) return HardError("a third box appeared, " + Described(Next) + "; expected two boxes");
        std::string Why;
        const Verdict* Found = Judge(Next, Shown, Why);
        if (Found == nullptr) return HardError(Why);
        if (!Found->Right) Wrong += (Wrong.empty() ? "" : ", ") + std::string(Captions[Shown]);
        ++Shown;
        PressOk();
        break;
      }
      case Wait::Ended:
        Ended = true;
        break;
      case Wait::TimedOut:
        return HardError(Shown == CheckCount ? "the program did not end within " + std::to_string(Run.Timeout) +
                                                   " s; expected it to end after box 2"
                                             : "no box " + std::to_string(Shown + 1) + " within " +
                                                   std::to_string(Run.Timeout) + " s; expected two boxes");
      case Wait::Interrupted:
        return HardError("interrupted; the program was ended");
      case Wait::Unreadable:
        return HardError("box " + std::to_string(Shown + 1) + " cannot be read: " + Error);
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
  if (!Why.empty()) {
    (void)fprintf(stderr, "verdict_reader: %s\n", Why.c_str());
    return StatusHardError;
  }
  if (!Wrong.empty()) {
    (void)fprintf(stderr, "verdict_reader: wrong: %s\n", Wrong.c_str());
    return StatusFail;
  }
  return StatusPass;
}
