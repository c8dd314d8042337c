// verdict_reader: what the platforms share (options, judging, statuses), and what each one provides
// for starting the program and reading its boxes.
#ifndef READER_READER_H
#define READER_READER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The statuses that test harnesses read: Automake, Meson and CTest all take these.
constexpr int StatusPass = 0;
constexpr int StatusFail = 1;
constexpr int StatusSkip = 77;
constexpr int StatusHardError = 99;

// The most of a box that is read: no verdict box comes near it, and a program that writes without
// end must not make the reader hold without end.
constexpr size_t LineCap = 4096;

// One box, as a person sees it.
struct Box {
  std::string Caption;
  std::string Text;
  std::string Icon;     // "information", "error", "warning", "question"; empty when it shows none
  std::string Buttons;  // the labels of its buttons, in order, joined by ", ": "OK" for OK alone
  bool Cut = false;     // it held more than LineCap bytes, and was read only that far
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
  Interrupted,  // the reader itself was asked to stop (SIGINT, SIGTERM, Ctrl+C); Error may say how
  Unreadable,   // a box is up but cannot be read honestly; Error says why
  Lost,         // how the program ended can no longer be known; Error says why
};

struct RunReport;

// The platform's side: reader/posix/program.cpp or reader/windows/program.cpp.

// Puts right, before anything else, what the process inherited and relies on: its standard
// descriptors, signal actions and mask, timers. A request to stop that was pending when it started
// (SIGINT, SIGTERM, SIGHUP) stops the run where TakePendingStops says so; any other is let go, as
// the parent's. Returns false, with Why, where it cannot.
bool PutRight(std::string& Why, bool TakePendingStops = true);

// Whether a box can be shown here at all, before any program is started. When it cannot, Why is
// one line that says why and what to do. The Linux side's boxes are text, which can always be read.
bool CanShowBoxes(std::string& Why);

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

// Sends the program and everything it started an end that they cannot refuse, and returns without
// waiting. Returns what cannot be ended, in words, or an empty string. Safe to call at any time after
// StartProgram, and more than once.
std::string StopProgram();

// Waits, a few seconds at most, until all that StopProgram ended is gone, ending whatever it hands
// down on the way. Returns what still runs after that, in words, or an empty string.
std::string EndProgram();

// What the reader writes: its lines on stdout and stderr, and its report files. A write or an open
// that would block (a full pipe that nobody reads, a FIFO that nobody opens) waits no longer than
// the time that AllowWritesUntil last gave, and no longer at all once the run is asked to stop.
void AllowWritesUntil(uint64_t Deadline);
// Writes Text whole on stdout. Returns false, with Error, where it cannot; a stdout whose reader
// has gone counts as written, since nobody is misled by what it lost.
bool PrintOut(const std::string& Text, std::string& Error);
// Writes the one line on stderr; where it cannot, there is nowhere left to say so.
void PrintError(const std::string& Line);
// Makes Content the whole of the file at Path: a regular file whole or not at all, anything else
// (a device, a FIFO, a link's target) in place. Returns false, with Error, where it cannot.
bool WriteReport(const std::string& Path, const std::string& Content, std::string& Error);
// Empties a regular file at Path, as a run starts, so that an earlier run's report never stands
// for this one's.
void ClearReport(const std::string& Path);

// Where the run is shared between processes, what was judged is kept where the one that writes
// the reports in the end can find it: ShareJudged after each check, RecoverJudged on Wait::Lost.
void ShareJudged(const RunReport& Report, size_t Index);
void RecoverJudged(RunReport& Report);

// The shared side: reader/verdict.cpp.

struct Options {
  unsigned Timeout = 60;  // seconds, for the whole run
  std::string Program;    // empty: DefaultProgram()
  std::vector<std::string> Arguments;
  bool Tap = false;   // stdout is TAP, with the box lines as its comments
  std::string Junit;  // the JUnit XML file to write, or empty for none
};

enum class Parse { Run, Help, Version, Bad };

// Reads the command line. On Bad, Error is the one-line message to show, which names the command
// to ask for help: Name, whose own options come before these.
Parse ParseOptions(const std::vector<std::string>& Words, Options& Parsed, std::string& Error,
                   const char* Name = "verdict_reader");

// Bytes as they can be printed on one line: 0x20 to 0x7E as they are but the backslash, which is
// doubled, and every other byte as a backslash, an x and two hexadecimal digits.
std::string Printable(const std::string& Bytes);
// Appends a byte that cannot be printed as Printable writes it: \xHH.
void AppendHexEscape(std::string& Text, unsigned char Code);

// The line printed for a box: "<caption>: <text> (<icon>)", without the parentheses for no icon,
// printable, and with CutMark after a text that was cut.
std::string BoxLine(const Box& Shown);

// Where a text was cut: a backslash that starts no escape, so no text of the program's can show it.
constexpr const char* CutMark = "\\...";

// What became of each check, for the reports.
enum class Outcome { Unjudged, Right, Wrong };

// The checks, in the order of their boxes: the caption that each box must carry, and the name
// that the reports give the check beside it. Both are stable: CI dashboards key on them.
struct Check {
  const char* Caption;
  const char* Name;
};
constexpr Check Checks[] = {
    {"#1", "#1 last committed byte is writable"},
    {"#2", "#2 first reserved byte faults"},
};
constexpr size_t CheckCount = sizeof(Checks) / sizeof(Checks[0]);

// A run as the reports tell it: each check's outcome and box line, the status, and the one line of
// diagnosis that went to stderr (empty on 0).
struct RunReport {
  Outcome Results[CheckCount] = {};
  std::string Lines[CheckCount];
  int Status = StatusHardError;
  std::string Diagnosis;
};

// One run in a report that may hold several, as ctest's and kselftest's do: the JUnit testsuite it
// is, the classname of its testcases, the label that starts each of its TAP descriptions and
// comments before ": " (empty for none), and what it gave. The reader's own report is one such run.
struct ReportedRun {
  std::string Suite;
  std::string Classname;
  std::string Label;
  RunReport Report;
};

// The reader's own run: suite "verdict_reader", classname "protection_test", no label.
ReportedRun OwnRun(const RunReport& Report);

// reader/report.cpp. TapCheck is called for each judged check as it is judged; TapEnd ends the TAP
// stream as the status asks: the plan, a bail-out for 99, a skip plan for 77. Each returns false,
// with Error set, when stdout cannot take it.
bool TapStart(std::string& Error);
bool TapCheck(const RunReport& Run, size_t Index, std::string& Error);
bool TapEnd(const RunReport& Run, std::string& Error);
// For a stream that several runs share: TapRun writes the test points of a finished run, numbered
// on from the Points written before it, and adds its own to Points; TapRunsEnd ends the stream with
// the plan of all Points, or with a bail-out when Bail, a hard error of the command's own, is not
// empty. Each returns false, with Error set, when stdout cannot take it.
bool TapRun(const ReportedRun& Run, unsigned& Points, std::string& Error);
bool TapRunsEnd(unsigned Points, const std::string& Bail, std::string& Error);
// Writes the JUnit XML file, one testsuite for each run; returns false, with Error set, when it
// cannot.
bool WriteJunit(const std::string& Path, const std::vector<ReportedRun>& Runs, std::string& Error);

// The results file, for a wrapper that would rather not read TAP: one field a line, each as
// Printable writes it, so that a field is one line whatever it holds, in this order:
//   status STATUS
//   check 1 right|wrong LINE      or   check 1 unjudged
//   check 2 ...
//   diagnosis TEXT                (just "diagnosis" for none)
std::string ResultsText(const RunReport& Run);
// Reads a results file back. Returns false for a file that is missing, empty, larger than a
// results file can be, or not wholly in that form; Run is then left as it was.
bool ReadResults(const std::string& Path, RunReport& Run);

// Called, where set, with the report as each check is judged: the reader writes its results file
// so far, for a wrapper that must know what was judged should the reader be ended from outside.
extern void (*OnJudged)(const RunReport& Report);

// The whole run: starts the program, reads and dismisses its boxes, judges them and returns the
// status. Prints one line per box on stdout and, unless the status is 0, one line on stderr.
// Fills Report as it goes, so that whatever way the run ends, the reports can tell it.
int ReadVerdicts(const Options& Run, RunReport& Report);

#endif
