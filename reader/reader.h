// verdict_reader: what the platforms share (options, judging, statuses), and what each one provides
// for starting the program and reading its boxes.
#ifndef READER_READER_H
#define READER_READER_H

#include <stdint.h>

#include <string>
#include <vector>

// The statuses that test harnesses read: Automake, Meson and CTest all take these.
constexpr int StatusPass = 0;
constexpr int StatusFail = 1;
constexpr int StatusHardError = 99;

// One box, as a person sees it.
struct Box {
  std::string Caption;
  std::string Text;
  std::string Icon;     // "information", "error", "warning", "question"; empty when it shows none
  std::string Buttons;  // the labels of its buttons, in order, joined by ", ": "OK" for OK alone
};

// How the program ended.
struct ProgramEnd {
  enum Kind { Exited, Signalled, Excepted } How;
  uint32_t Code;  // the exit status, the signal's number or the exception's code
};

enum class Wait {
  BoxShown,     // a new box is up, and has been read
  Ended,        // the program has ended; every box it showed before has been reported
  TimedOut,     // the deadline passed first
  Interrupted,  // the reader itself was asked to stop (SIGINT, SIGTERM, Ctrl+C)
  Unreadable,   // a box is up but cannot be read honestly; Error says why
};

// The platform's side: reader/posix/program.cpp or reader/windows/program.cpp.

// Milliseconds on a clock that never goes back.
uint64_t MonotonicMilliseconds();

// The program that is run when none is named: protection_test beside the reader's own executable.
// Returns an empty string when the reader cannot find its own folder.
std::string DefaultProgram();

// Starts Program (by that path, never through PATH) with Arguments exactly as they are. Returns
// false, with Error set, when it cannot be started.
bool StartProgram(const std::string& Program, const std::vector<std::string>& Arguments, std::string& Error);

// Waits until the program shows its next box, ends, or the deadline passes. A box is reported
// once; End is set on Ended, Error on Unreadable.
Wait WaitForProgram(uint64_t Deadline, Box& Shown, ProgramEnd& End, std::string& Error);

// Dismisses the box last reported as a person would: by pressing its OK button.
void PressOk();

// Ends the program and everything it started, if any of it still runs. Safe to call at any time
// after StartProgram, and more than once.
void EndProgram();

// The shared side: reader/verdict.cpp.

struct Options {
  unsigned Timeout = 60;  // seconds, for the whole run
  std::string Program;    // empty: DefaultProgram()
  std::vector<std::string> Arguments;
};

enum class Parse { Run, Help, Version, Bad };

// Reads the command line. On Bad, Error is the one-line message to show.
Parse ParseOptions(const std::vector<std::string>& Words, Options& Parsed, std::string& Error);

// The line printed for a box: "<caption>: <text> (<icon>)", without the parentheses for no icon.
std::string BoxLine(const Box& Shown);

// The whole run: starts the program, reads and dismisses its boxes, judges them and returns the
// status. Prints one line per box on stdout and, unless the status is 0, one line on stderr.
int ReadVerdicts(const Options& Run);

#endif
