// protection-test-wine: checks the Wine on PATH with the Windows protection_test, read by its
// verdict_reader, for 32-bit and 64-bit x86 programs or for ARM64 ones. What it shares with the
// Linux reader (its start, its options, its reports, its supervision) is the reader's; what is
// here is Wine's alone: the prefix, the steps that Wine takes, and the runs' results.
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reader/posix/supervise.h"
#include "reader/reader.h"

namespace {

constexpr const char* Name = "protection-test-wine";

constexpr const char* Usage =
    "Usage: protection-test-wine [--arch 32|64|both|arm64] [READER-OPTION...] [PROGRAM [ARGUMENT...]]\n"
    "Runs the Windows verdict_reader under Wine, for 32-bit x86 programs, 64-bit ones or both, or for\n"
    "ARM64 ones, and exits with the worst of their statuses:\n"
    "  0   every run's verdicts right,\n"
    "  1   at least one verdict wrong (named on stderr),\n"
    "  77  no box can be shown here (said on stderr),\n"
    "  99  anything else (said on stderr), an interrupted run included.\n"
    "Each line of a run, on stdout and stderr, starts with its architecture: \"win32: \", \"win64: \"\n"
    "or \"arm64: \".\n"
    "\n"
    "With WINEPREFIX unset, it runs with no display in a fresh throwaway prefix set to Wine's null\n"
    "graphics driver, removed afterwards. With WINEPREFIX set, it runs in that prefix as it is, with\n"
    "the environment as it is, changes no setting there, and says which graphics driver it found.\n"
    "\n"
    "  --arch 32|64|both|arm64\n"
    "                     the runs to make; by default arm64 on an arm64 machine, and elsewhere\n"
    "                     both, or the one that this Wine (in the prefix given) can start\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n"
    "The reader's options, read here first and then given to every run's reader:\n"
    "  --timeout SECONDS  the time allowed for each run's reader, 1 to 86400 (default 60)\n"
    "  --tap              write TAP version 13 on stdout, one stream for all runs\n"
    "  --junit FILE       also write a JUnit XML report to FILE, whatever the run's end\n"
    "PROGRAM, with its arguments, goes to every run's reader too (see protection-test-wine(1)); it is\n"
    "a Windows path, such as Z:\\\\path\\\\to\\\\protection_test.exe.\n"
    "The reports are one for all runs: --tap gives one TAP stream (its version line and plan carry no\n"
    "label), and --junit FILE one file with a testsuite for each run; FILE is a path on this machine\n"
    "or on drive Z:.\n"
    "\n"
    "  WINE                   the wine to run (default: wine); wineserver is the one beside it\n"
    "  VERDICT_READER_32, _64, _ARM64\n"
    "                         the readers to run, instead of the ones installed or built here\n"
    "  TMPDIR                 where a fresh prefix goes (default /tmp); it needs 1600 MiB free\n";

// How long each of Wine's steps may take. Making a prefix under an emulator (qemu's TCG on two
// cores) took up to 10 minutes; a step that makes none takes seconds there, as a wine start.
constexpr uint64_t PrefixSeconds = 1200;
constexpr uint64_t StepSeconds = 120;
// What a fresh prefix takes: 1.3 GB with Wine 8, 1.45 GB with Wine 10.
constexpr unsigned long long NeededMiB = 1600;

// A run: its key, its label and what its programs are, and where its reader is built.
struct Arch {
  const char* Key;      // as --arch names it
  const char* Label;    // on every line and in the reports
  const char* Kind;     // "32-bit", in words
  const char* Machine;  // the folder of the installed build
  const char* Preset;   // the build of a source tree
  const char* Variable;
};
constexpr Arch Arches[] = {
    {"32", "win32", "32-bit", "i686", "windows-i686", "VERDICT_READER_32"},
    {"64", "win64", "64-bit", "x86_64", "windows-x86_64", "VERDICT_READER_64"},
    {"arm64", "arm64", "ARM64", "aarch64", "windows-aarch64", "VERDICT_READER_ARM64"},
};

struct Run {
  const Arch* Of;
  std::string Reader;    // the reader's path here, empty for none
  bool LeftOut = false;  // left out by default, with the reason in Report.Diagnosis
  bool Made = false;     // its reader ran to an end that was read
  ReportedRun Reported;
};

std::vector<Run> Runs;
Options Asked;          // the reader's options, as given here
bool Explicit = false;  // --arch was given: a run that cannot be made is a hard error
unsigned Points = 0;    // the TAP points written so far
std::string Junit;      // the JUnit file, a path of this machine
std::string Work;       // our one folder, gone afterwards
std::string Prefix;     // the prefix, fresh (in Work) or given
bool Fresh = false;
bool Supervising = false;  // in the worker, below which is all that the run started
std::string Phase = "starting";
int Current = -1;  // the run being made
// The reader's status and results files, here, where it writes them by their Windows names.
std::string StatusFile;
std::string ResultsFile;

// One whole line on stderr, with our name, whatever the text holds.
void Say(const std::string& Text) {
  std::string Line;
  for (const char Byte : Text) {
    if (Byte == '\n') {
      Line += " / ";
    } else if (Byte != '\r') {
      Line += Byte;
    }
  }
  PrintError(std::string(Name) + ": " + Printable(Line) + "\n");
}

// What Wine said, as one line: its last three lines that hold anything, joined by " / ".
std::string WineSaid(const std::string& Output) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Output.size()) {
    size_t End = Output.find('\n', Start);
    if (End == std::string::npos) End = Output.size();
    std::string Line = Output.substr(Start, End - Start);
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ' || Line.back() == '\t')) Line.pop_back();
    if (Line.find_first_not_of(" \t") != std::string::npos) Lines.push_back(Line);
    Start = End + 1;
  }
  std::string Said;
  for (size_t Index = Lines.size() > 3 ? Lines.size() - 3 : 0; Index < Lines.size(); ++Index) {
    Said += (Said.empty() ? "" : " / ") + Lines[Index];
  }
  return Said.empty() ? "nothing" : Said;
}

// The environment that Wine's steps get: ours, with these changed; an empty value removes one.
std::vector<std::pair<std::string, std::string>> Changes;
void SetForWine(const std::string& Variable, const std::string& Value) { Changes.emplace_back(Variable, Value); }

std::vector<std::string> WineEnvironment(const std::vector<std::pair<std::string, std::string>>& More) {
  std::vector<std::string> All;
  for (char** Each = environ; *Each != nullptr; ++Each) All.emplace_back(*Each);
  using List = std::vector<std::pair<std::string, std::string>>;
  for (const List* Changed : {static_cast<const List*>(&Changes), &More}) {
    for (const auto& Change : *Changed) {
      const std::string Key = Change.first + "=";
      for (auto Variable = All.begin(); Variable != All.end();) {
        Variable = Variable->compare(0, Key.size(), Key) == 0 ? All.erase(Variable) : Variable + 1;
      }
      if (!Change.second.empty()) All.push_back(Key + Change.second);
    }
  }
  All.push_back(Mark);
  return All;
}

// A program by name, on PATH, as a shell finds it; a name with a slash is its own path.
std::string OnPath(const std::string& Program) {
  if (Program.find('/') != std::string::npos) return access(Program.c_str(), X_OK) == 0 ? Program : "";
  const char* Path = getenv("PATH");
  std::string Folders = Path != nullptr ? Path : "";
  for (size_t Start = 0;;) {
    const size_t End = Folders.find(':', Start);
    std::string Folder = Folders.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (Folder.empty()) Folder = ".";
    std::string Candidate = Folder;
    Candidate += "/";
    Candidate += Program;
    struct stat About = {};
    if (stat(Candidate.c_str(), &About) == 0 && S_ISREG(About.st_mode) && access(Candidate.c_str(), X_OK) == 0) {
      return Candidate;
    }
    if (End == std::string::npos) return "";
    Start = End + 1;
  }
}

std::string Wine;
std::string Wineserver;

// How a step ended.
enum class StepEnd { Ended, TimedOut, Stopped, Failed };

// One of Wine's steps, run as the reader runs a program: in a session of its own, so that a
// terminal's Ctrl+C comes to this command alone, with the mark, a deadline and the stops watched.
// Its stdout and stderr are read as they come, each whole line given to Line (stream 1 or 2);
// once its own process has ended, what they hold then is read and no more, since a wineserver
// that it started keeps them open. Separate keeps stderr apart from stdout.
struct Step {
  std::vector<std::string> Words;
  std::vector<std::pair<std::string, std::string>> Environment;
  uint64_t Seconds = StepSeconds;
  bool Separate = false;
  void (*Line)(int Stream, const std::string& Text) = nullptr;
  std::string Output;  // stdout and, unless Separate, stderr: all of it, when Line is not set
  int Status = 0;      // its exit status, or 128 plus the signal that ended it
  std::string Error;
};

// Hands a whole line, or with Rest what is left, to the step's reader of lines.
void HandLines(Step& Run, int Stream, std::string& Pending, bool Rest) {
  for (size_t End; (End = Pending.find('\n')) != std::string::npos || (Rest && !Pending.empty());) {
    if (End == std::string::npos) End = Pending.size();
    std::string Text = Pending.substr(0, End);
    if (!Text.empty() && Text.back() == '\r') Text.pop_back();
    Pending.erase(0, End + 1);
    if (Run.Line != nullptr) {
      Run.Line(Stream, Text);
    } else {
      Run.Output += Text + "\n";
    }
  }
}

bool Drain(int Descriptor, Step& Run, int Stream, std::string& Pending) {
  char Buffer[4096];
  for (;;) {
    const ssize_t Count = read(Descriptor, Buffer, sizeof(Buffer));
    if (Count > 0) {
      Pending.append(Buffer, static_cast<size_t>(Count));
      HandLines(Run, Stream, Pending, false);
      continue;
    }
    if (Count < 0 && errno == EINTR) continue;
    return Count < 0 && errno == EAGAIN;  // still open
  }
}

pid_t Stepping = -1;  // the step's own process while it runs

StepEnd RunStep(Step& Run) {
  const std::string Program = OnPath(Run.Words[0]);
  if (Program.empty()) {
    Run.Error = "no " + Run.Words[0] + " to run";
    return StepEnd::Failed;
  }
  int Out[2] = {-1, -1};
  int Err[2] = {-1, -1};
  int Null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (Null < 0 || pipe2(Out, O_CLOEXEC) != 0 || (Run.Separate && pipe2(Err, O_CLOEXEC) != 0)) {
    Run.Error = strerror(errno);
    for (const int Descriptor : {Null, Out[0], Out[1], Err[0], Err[1]}) {
      if (Descriptor >= 0) close(Descriptor);
    }
    return StepEnd::Failed;
  }
  std::vector<char*> Argv;
  Argv.reserve(Run.Words.size() + 1);
  for (std::string& Word : Run.Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);
  std::vector<std::string> Variables = WineEnvironment(Run.Environment);
  std::vector<char*> Environment;
  Environment.reserve(Variables.size() + 1);
  for (std::string& Variable : Variables) Environment.push_back(Variable.data());
  Environment.push_back(nullptr);
  const pid_t Parent = getpid();
  const pid_t Child = fork();
  if (Child == 0) {
    setsid();
    Shared->Group = getpid();
    dup2(Null, STDIN_FILENO);
    dup2(Out[1], STDOUT_FILENO);
    dup2(Run.Separate ? Err[1] : Out[1], STDERR_FILENO);
    GiveBack();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != Parent) _exit(127);
    execve(Program.c_str(), Argv.data(), Environment.data());
    (void)dprintf(STDERR_FILENO, "%s: cannot start %s: %s\n", Name, Program.c_str(), strerror(errno));
    _exit(127);
  }
  close(Null);
  close(Out[1]);
  if (Err[1] >= 0) close(Err[1]);
  // Only this side's ends wait in a poll; the step's own writes block, as on any pipe.
  fcntl(Out[0], F_SETFL, O_NONBLOCK);
  if (Err[0] >= 0) fcntl(Err[0], F_SETFL, O_NONBLOCK);
  if (Child < 0) {
    Run.Error = strerror(errno);
    close(Out[0]);
    if (Err[0] >= 0) close(Err[0]);
    return StepEnd::Failed;
  }
  Stepping = Child;
  const uint64_t Deadline = MonotonicMilliseconds() + Run.Seconds * 1000;
  std::string Pending[2];
  bool Open[2] = {true, Err[0] >= 0};
  StepEnd How = StepEnd::TimedOut;
  for (;;) {
    // Our children that have ended: the step, and what was left to us as subreaper.
    bool Ended = false;
    int Status = 0;
    for (pid_t Gone; (Gone = waitpid(-1, &Status, WNOHANG)) > 0;) {
      if (Gone != Child) continue;
      Ended = true;
      Run.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    }
    TakeWakeups();
    if (Interrupted || StarterGone()) {
      How = StepEnd::Stopped;
      break;
    }
    if (Ended) {
      How = StepEnd::Ended;
      break;
    }
    const uint64_t Now = MonotonicMilliseconds();
    if (Now >= Deadline) break;
    pollfd Sources[] = {{Wakeup[0], POLLIN, 0}, {Open[0] ? Out[0] : -1, POLLIN, 0}, {Open[1] ? Err[0] : -1, POLLIN, 0}};
    // SIGCHLD wakes the poll; the slice bounds a wait for one that came between the reap and it.
    const uint64_t Slice = Deadline - Now < 1000 ? Deadline - Now : 1000;
    const timespec Timeout = {static_cast<time_t>(Slice / 1000), static_cast<long>(Slice % 1000) * 1000000};
    (void)ppoll(Sources, 3, &Timeout, &Polling);
    if (Open[0]) Open[0] = Drain(Out[0], Run, 1, Pending[0]);
    if (Open[1]) Open[1] = Drain(Err[0], Run, 2, Pending[1]);
  }
  // What it wrote before it ended is all in the pipes by now.
  if (Open[0]) (void)Drain(Out[0], Run, 1, Pending[0]);
  if (Open[1]) (void)Drain(Err[0], Run, 2, Pending[1]);
  HandLines(Run, 1, Pending[0], true);
  HandLines(Run, 2, Pending[1], true);
  close(Out[0]);
  if (Err[0] >= 0) close(Err[0]);
  if (How == StepEnd::Ended) Stepping = -1;
  return How;
}

// Whether Pid is a wineserver (Debian's is wineserver32 or wineserver64).
bool IsWineserver(pid_t Pid) { return ReadProcFile(Pid, "comm").compare(0, 10, "wineserver") == 0; }

// Ends every process of the run: the step that runs, all below the worker, all that carries the
// mark; but a given prefix's wineserver, which is the prefix's and ends in its own time. Returns
// what did not end within 5 s, in words.
std::string EndAll() {
  if (!Supervising && Lost.empty()) return "";
  const uint64_t EndBy = MonotonicMilliseconds() + 5000;
  for (;;) {
    if (Stepping > 0) kill(-Stepping, SIGKILL);
    std::vector<Process> All;
    bool Found = false;
    std::string Unended;
    if (LiveProcesses(All)) {
      std::map<pid_t, pid_t> Parents;
      for (const Process& Each : All) Parents[Each.Pid] = Each.Parent;
      for (const Process& Each : All) {
        // Once the worker is gone, what is below this process is what it inherited, none of the run's.
        if (!(Supervising && IsBelow(Parents, Each.Pid)) && !IsMarked(Each.Pid)) continue;
        if (!Fresh && IsWineserver(Each.Pid)) continue;
        Found = true;
        if (kill(Each.Pid, SIGKILL) != 0 && errno == EPERM) Note(Unended, "process " + std::to_string(Each.Pid));
      }
    }
    int Status = 0;
    while (waitpid(-1, &Status, WNOHANG) > 0) {
    }
    if (!Found) return "";
    if (MonotonicMilliseconds() >= EndBy)
      return Unended.empty() ? "what the run started did not end within 5 s" : Unended;
    Pause();
  }
}

int RemoveOne(const char* Path, const struct stat* /*About*/, int /*Flag*/, struct FTW* /*Where*/) {
  (void)remove(Path);
  return 0;
}
void RemoveTree(const std::string& Path) { (void)nftw(Path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

// A fresh prefix's server keeps its socket in a folder named for the prefix's device and inode, and
// leaves it behind: upstream's in /tmp/.wine-UID, Debian's in /run/user/UID/wine where that
// exists, and else in a folder of its own, /tmp/wine-XXXXXX.
std::string ServerName;
void RemoveServerFolders() {
  if (ServerName.empty()) return;
  const std::string User = std::to_string(getuid());
  std::vector<std::string> Folders = {"/tmp/.wine-" + User + "/" + ServerName,
                                      "/run/user/" + User + "/wine/" + ServerName};
  if (DIR* Tmp = opendir("/tmp")) {
    for (dirent* Entry; (Entry = readdir(Tmp)) != nullptr;) {
      if (strncmp(Entry->d_name, "wine-", 5) == 0)
        Folders.push_back(std::string("/tmp/") + Entry->d_name + "/" + ServerName);
    }
    closedir(Tmp);
  }
  for (const std::string& Folder : Folders) {
    struct stat About = {};
    if (lstat(Folder.c_str(), &About) != 0 || !S_ISDIR(About.st_mode) || About.st_uid != getuid()) continue;
    RemoveTree(Folder);
    // The folder around it, where it holds nothing else: Debian's own, or one of its own.
    (void)rmdir(Folder.substr(0, Folder.rfind('/')).c_str());
  }
}

// Every way out from here on: ends what runs, removes what was made, and writes the reports.
// Reason is a hard error of the command's own, which every run not yet made is reported with.
[[noreturn]] void Finish(int Status, const std::string& Reason) {
  AllowWritesUntil(MonotonicMilliseconds() + 1000);
  const std::string Left = EndAll();
  std::string Said = Reason;
  if (!Left.empty() && !Said.empty()) Said += "; still running, as it would not end: " + Left;
  if (Fresh && !Prefix.empty()) RemoveServerFolders();
  if (!Work.empty()) RemoveTree(Work);
  // A stop that comes while the run ends is a stop too.
  TakeWakeups();
  if (Said.empty() && (Interrupted || StarterGone())) {
    Said = Interrupted ? "interrupted by " + StopName(StopSignal) + " as the run ended" : "its own process was killed";
    Status = StatusHardError;
  }
  for (Run& Each : Runs) {
    if (Each.Made || Each.LeftOut) continue;
    Each.Reported.Report.Status = StatusHardError;
    Each.Reported.Report.Diagnosis = Said;
  }
  std::string Error;
  if (!Said.empty()) Say(Said);
  if (Asked.Tap) (void)TapRunsEnd(Points, Said, Error);
  if (!Junit.empty()) {
    std::vector<ReportedRun> All;
    All.reserve(Runs.size());
    for (const Run& Each : Runs) All.push_back(Each.Reported);
    if (!WriteJunit(Junit, All, Error)) {
      Say(Error);
      Status = StatusHardError;
    }
  }
  _exit(Status);
}

void Stopped() {
  std::string What;
  if (Phase == "prefix") {
    What = "while the Wine prefix was being made; it was removed";
  } else if (Phase == "run") {
    What = std::string("during the ") + Runs[static_cast<size_t>(Current)].Of->Label +
           " run; the reader and its program were ended";
  } else {
    What = "while " + Phase + "; what it had started was ended";
  }
  // What the run that was stopped had judged, as its reader wrote it check by check.
  if (Phase == "run" && Current >= 0)
    (void)ReadResults(ResultsFile, Runs[static_cast<size_t>(Current)].Reported.Report);
  const std::string How =
      Interrupted ? "interrupted by " + StopName(StopSignal) : "interrupted as its own process was killed";
  // The runs not yet made, and the one that was stopped, are errors with the stop's words.
  Finish(StatusHardError, How + " " + What);
}

// A step, with what a stop or an overrun means for the run: the step's name is said.
StepEnd Take(Step& Run, const std::string& What) {
  // A stop that came while no poll waited is still pending: a poll that does not wait lets it in,
  // so that no Wine command starts after it.
  const timespec Now = {0, 0};
  (void)ppoll(nullptr, 0, &Now, &Polling);
  TakeWakeups();
  if (Interrupted || StarterGone()) Stopped();
  const StepEnd How = RunStep(Run);
  if (How == StepEnd::Stopped) Stopped();
  if (How == StepEnd::TimedOut) {
    Finish(StatusHardError, What + " did not end within " + std::to_string(Run.Seconds) + " s");
  }
  if (How == StepEnd::Failed) Finish(StatusHardError, "cannot run " + What + " (" + Run.Error + ")");
  return How;
}

// A run that cannot be made: a hard error when asked for, by name or as both; left out by default,
// as a skip, and the status stays the other run's.
void Unavailable(Run& Each, const std::string& Reason) {
  if (Explicit) Finish(StatusHardError, std::string("no ") + Each.Of->Label + " run: " + Reason);
  Say(std::string(Each.Of->Label) + " left out: " + Reason);
  Each.LeftOut = true;
  Each.Reported.Report.Status = StatusSkip;
  Each.Reported.Report.Diagnosis = "left out: " + Reason;
}

std::string Here() {
  char Path[4096];
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  if (Length <= 0) return "";
  const std::string Self(Path, static_cast<size_t>(Length));
  return Self.substr(0, Self.rfind('/'));
}

bool IsFile(const std::string& Path) {
  struct stat About = {};
  return stat(Path.c_str(), &About) == 0 && S_ISREG(About.st_mode);
}

std::string Absolute(const std::string& Path) {
  if (Path.empty() || Path[0] == '/') return Path;
  char Folder[4096];
  if (getcwd(Folder, sizeof(Folder)) == nullptr) return Path;
  return std::string(Folder) + "/" + Path;
}

// Each of a run's lines, labelled, as it comes: the box lines on stdout (TAP comments with --tap),
// the reader's and Wine's own on stderr.
std::vector<std::string> ReaderErrors;
void RunLine(int Stream, const std::string& Text) {
  const std::string Label = std::string(Runs[static_cast<size_t>(Current)].Of->Label) + ": ";
  std::string Error;
  if (Stream == 2) {
    ReaderErrors.push_back(Text);
    PrintError(Label + Text + "\n");
  } else if (!PrintOut((Asked.Tap ? "# " : "") + Label + Text + "\n", Error)) {
    Finish(StatusHardError, Error);
  }
}

// The rank of a status in the command's own: 99, then 1, then 77, then 0.
int Rank(int Status) {
  switch (Status) {
    case StatusPass:
      return 0;
    case StatusSkip:
      return 1;
    case StatusFail:
      return 2;
    default:
      return 3;
  }
}

// Why Wine could not start a run's reader, and what to do: the install hint only for the
// signatures of an architecture that is missing.
bool OnArmMachine() {
  utsname Machine = {};
  return uname(&Machine) == 0 && (strcmp(Machine.machine, "aarch64") == 0 || strcmp(Machine.machine, "arm64") == 0);
}

std::string CannotStart(const Arch& Of, const std::string& Output) {
  const std::string Said = WineSaid(Output);
  const std::string Article = std::string(Of.Key) == "arm64" ? "an " : "a ";
  if (Output.find("Connection reset by peer") != std::string::npos ||
      Output.find("wine client error") != std::string::npos) {
    return std::string("Wine's server went away while it started the ") + Of.Kind + " reader; Wine said: " + Said;
  }
  const bool Missing = Output.find("c0000135") != std::string::npos ||
                       Output.find("Bad EXE format") != std::string::npos ||
                       Output.find("wine32") != std::string::npos || Output.find("wine64") != std::string::npos ||
                       // An x86 machine's Wine has no ARM64 side, whatever it says (Wine 8: "File not found").
                       (std::string(Of.Key) == "arm64" && !OnArmMachine());
  if (!Missing)
    return std::string("Wine could not start the ") + Of.Kind + " reader in this prefix; Wine said: " + Said;
  std::string Hint;
  if (std::string(Of.Key) == "32") {
    Hint = "on Debian: dpkg --add-architecture i386 && apt-get update && apt-get install wine32:i386";
  } else if (std::string(Of.Key) == "64") {
    Hint = "on Debian: apt-get install wine64, in a prefix made without WINEARCH=win32";
  } else {
    Hint = "ARM64 programs run under the Wine of an arm64 machine; on Debian: apt-get install wine64 there";
  }
  return "this Wine cannot start " + Article + Of.Kind + " program in this prefix (" + Hint + "); Wine said: " + Said;
}

}  // namespace

int main(int argc, char** argv) {
  std::string Error;
  // A stop that was pending when this command started was held for its parent, and is let go.
  if (!PutRight(Error, false)) {
    PrintError(std::string(Name) + ": " + Error + "\n");
    return StatusHardError;
  }
  // A working folder that is gone would make every shell that Wine starts complain; nothing
  // relative is left to be found there.
  char Folder[4096];
  if (getcwd(Folder, sizeof(Folder)) == nullptr && chdir("/") != 0)
    PrintError(std::string(Name) + ": the working folder is gone, and / cannot be entered\n");
  // The soft limits that a prefix's making and the reports can hit (file size, open files, CPU
  // time), as high as they may go, for Wine's steps too: they are this command's own work.
  for (const int Limit : {RLIMIT_FSIZE, RLIMIT_NOFILE, RLIMIT_CPU}) {
    rlimit Given = {};
    if (getrlimit(Limit, &Given) != 0 || Given.rlim_cur == Given.rlim_max) continue;
    Given.rlim_cur = Given.rlim_max;
    (void)setrlimit(Limit, &Given);
  }
  // The tools that it runs are looked for in the system's folders too, after the caller's.
  const char* GivenPath = getenv("PATH");
  setenv("PATH",
         ((GivenPath != nullptr && *GivenPath != '\0' ? std::string(GivenPath) + ":" : "") +
          "/usr/local/bin:/usr/bin:/bin")
             .c_str(),
         1);
  std::vector<std::string> Words(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Our own options come first; everything from the first other word on is the reader's.
  std::string Chosen;
  size_t Index = 0;
  for (; Index < Words.size(); ++Index) {
    const std::string& Word = Words[Index];
    if (Word == "-h" || Word == "--help") {
      (void)PrintOut(Usage, Error);
      return StatusPass;
    }
    if (Word == "--arch" || Word.rfind("--arch=", 0) == 0) {
      Chosen = Word == "--arch" ? (Index + 1 < Words.size() ? Words[++Index] : "") : Word.substr(7);
      if (Chosen != "32" && Chosen != "64" && Chosen != "both" && Chosen != "arm64") {
        Say("--arch takes 32, 64, both or arm64, not '" + Chosen + "'; try '" + Name + " --help'");
        return StatusHardError;
      }
      continue;
    }
    break;
  }
  Explicit = !Chosen.empty();
  if (Chosen.empty()) {
    // Wine runs the programs of its machine's own architecture: an arm64 machine's runs ARM64
    // ones, and x86 ones only with an emulator that Debian does not ship.
    Chosen = OnArmMachine() ? "arm64" : "both";
  }
  for (const Arch& Each : Arches) {
    const std::string Key = Each.Key;
    if (Key == Chosen || (Chosen == "both" && Key != "arm64")) {
      Run Planned;
      Planned.Of = &Each;
      Planned.Reported.Suite = Planned.Reported.Classname = std::string("protection_test.") + Each.Label;
      Planned.Reported.Label = Each.Label;
      Runs.push_back(Planned);
    }
  }
  // The reader's options, read as the reader reads them, so that a bad command line is answered at
  // once, with the reader's status and words, before any prefix is made.
  const Parse Parsed = ParseOptions(
      std::vector<std::string>(Words.begin() + static_cast<std::ptrdiff_t>(Index), Words.end()), Asked, Error, Name);
  if (Parsed == Parse::Help) {
    (void)PrintOut(Usage, Error);
    return StatusPass;
  }
  if (Parsed == Parse::Version) {
    (void)PrintOut(std::string(Name) + " " + PROTECTION_TEST_VERSION + "\n", Error);
    return StatusPass;
  }
  const std::string BadLine = Parsed == Parse::Bad ? Error : "";
  AllowWritesUntil(MonotonicMilliseconds() + uint64_t{Asked.Timeout} * 1000 + 60000);
  if (Asked.Tap && !TapStart(Error)) Asked.Tap = false;
  // FILE is written by this command, on every way out, so it is a path of this machine: drive Z:
  // is that machine's root, and any other drive lies inside a Wine prefix.
  Junit = Asked.Junit;
  if (Junit.size() >= 2 && Junit[1] == ':' && isalpha(static_cast<unsigned char>(Junit[0]))) {
    if (Junit[0] != 'Z' && Junit[0] != 'z') {
      const std::string Given = Junit;
      Junit.clear();
      Finish(StatusHardError,
             "--junit " + Given +
                 ": only a path of this machine or of drive Z: can be written (other drives are inside the "
                 "Wine prefix, and a throwaway one is removed at the end)");
    }
    Junit = Junit.substr(2);
    for (char& Byte : Junit) Byte = Byte == '\\' ? '/' : Byte;
  }
  Junit = Absolute(Junit);
  if (!BadLine.empty()) Finish(StatusHardError, BadLine);
  // The report stands from the start, so that no older one is taken for this run's.
  if (!Junit.empty()) {
    std::vector<ReportedRun> All;
    for (Run& Each : Runs) {
      Each.Reported.Report.Diagnosis = std::string("the run did not end: ") + Name + " was killed, or is still running";
      All.push_back(Each.Reported);
      Each.Reported.Report.Diagnosis.clear();
    }
    if (!WriteJunit(Junit, All, Error)) {
      const std::string Given = Junit;
      Junit.clear();
      Finish(StatusHardError, "cannot write the JUnit report to " + Given);
    }
  }

  Wine = getenv("WINE") != nullptr && *getenv("WINE") != '\0' ? getenv("WINE") : "wine";
  if (OnPath(Wine).empty()) {
    Finish(StatusHardError,
           "no " + Wine + " to run the readers with; install Wine (apt-get install wine), or name one in WINE");
  }
  Wine = OnPath(Wine);
  Wineserver = Wine.substr(0, Wine.rfind('/') + 1) + "wineserver";
  if (access(Wineserver.c_str(), X_OK) != 0) Wineserver = "wineserver";

  // Where the package installs the readers (/usr/bin/../lib), or, in a source tree's build
  // folder, the Windows builds beside this one (build/linux/../windows-i686).
  const std::string Installed = Here();
  bool Any = false;
  for (Run& Each : Runs) {
    const char* Given = getenv(Each.Of->Variable);
    if (Given != nullptr && *Given != '\0') {
      Each.Reader = Given;
    } else {
      for (const std::string& Candidate :
           {Installed + "/../lib/protection-test/windows-" + Each.Of->Machine + "/verdict_reader.exe",
            Installed + "/../" + Each.Of->Preset + "/verdict_reader.exe"}) {
        if (IsFile(Candidate)) {
          Each.Reader = Candidate;
          break;
        }
      }
    }
    if (IsFile(Each.Reader)) {
      Any = true;
      continue;
    }
    Unavailable(Each, std::string("no ") + Each.Of->Kind + " reader" +
                          (Each.Reader.empty() ? "" : " at " + Each.Reader) +
                          "; install protection-test-windows, or build it: cmake --preset " + Each.Of->Preset +
                          " && cmake --build --preset " + Each.Of->Preset);
  }
  if (!Any) {
    Finish(StatusHardError,
           std::string("no reader to run; install protection-test-windows, or build one: cmake --preset ") +
               Runs[0].Of->Preset + " && cmake --build --preset " + Runs[0].Of->Preset);
  }

  // Every file of ours is in one folder, gone afterwards; so is a fresh prefix, which is in it.
  // Wine refuses a relative prefix, so TMPDIR and WINEPREFIX are made absolute first.
  const char* GivenTmp = getenv("TMPDIR");
  const std::string Tmp = Absolute(GivenTmp != nullptr && *GivenTmp != '\0' ? GivenTmp : "/tmp");
  std::string Template = Tmp + "/" + Name + ".XXXXXX";
  if (mkdtemp(Template.data()) == nullptr) Finish(StatusHardError, "cannot make a folder in " + Tmp + " (TMPDIR)");
  Work = Template;
  const char* GivenPrefix = getenv("WINEPREFIX");
  Fresh = GivenPrefix == nullptr || *GivenPrefix == '\0';
  if (Fresh) Prefix = Work + "/prefix";
  // From here on, what it starts is supervised: the process that was started only waits, and
  // ends it all should the worker be killed.
  switch (BeginSupervision(Name, Error)) {
    case Side::Failed:
      Finish(StatusHardError, "cannot start its worker (" + Error + ")");
    case Side::TheStarter:
      Stepping = Shared->Group > 0 ? Shared->Group : -1;
      Finish(StatusHardError, "interrupted as " + Lost);
    case Side::TheWorker:
      Supervising = true;
      break;
  }

  const char* GivenDebug = getenv("WINEDEBUG");
  if (GivenDebug == nullptr || *GivenDebug == '\0') SetForWine("WINEDEBUG", "-all");
  // Debian 13's Wine (10.0~repack-6, its fixes/temporary-directory.patch) frees the string that
  // getenv("TMPDIR") gave it, and crashes at start whenever TMPDIR is set and /run/user/UID does
  // not exist. Elsewhere Wine keeps it, as Wine by hand would.
  struct stat About = {};
  if (GivenTmp != nullptr && stat(("/run/user/" + std::to_string(getuid())).c_str(), &About) != 0)
    SetForWine("TMPDIR", "");
  if (Fresh) {
    SetForWine("WINEPREFIX", Prefix);
    // No Mono or Gecko to fetch, and no menu builder, which would write into HOME.
    SetForWine("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
    SetForWine("DISPLAY", "");
    SetForWine("WAYLAND_DISPLAY", "");
    Phase = "prefix";
    // A full TMPDIR makes Wine fail late and obscurely ("could not load kernel32.dll").
    struct statvfs Space = {};
    const auto FreeMiB = [&]() {
      return statvfs(Work.c_str(), &Space) == 0
                 ? static_cast<unsigned long long>(Space.f_bavail) * Space.f_frsize / (1024ULL * 1024)
                 : NeededMiB;
    };
    const unsigned long long Free = FreeMiB();
    if (Free < NeededMiB) {
      Finish(StatusHardError, "too little free space in " + Tmp +
                                  " (TMPDIR) for a Wine prefix: " + std::to_string(Free) + " MiB free, " +
                                  std::to_string(NeededMiB) + " MiB needed; set TMPDIR to a folder with more");
    }
    // The null driver, and no crash dialog that would wait for ever, set before the prefix is
    // made: the desktop that wineboot starts keeps the driver that it started with.
    if (mkdir(Prefix.c_str(), 0700) != 0 ||
        !WriteReport(Prefix + "/user.reg",
                     "WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\Drivers]\n\"Graphics\"=\"null\"\n\n"
                     "[Software\\\\Wine\\\\WineDbg]\n\"ShowCrashDialog\"=dword:00000000\n",
                     Error)) {
      Finish(StatusHardError, "cannot make a Wine prefix in " + Work + " (TMPDIR)");
    }
    if (stat(Prefix.c_str(), &About) == 0) {
      char Server[64];
      (void)snprintf(Server, sizeof(Server), "server-%llx-%llx", static_cast<unsigned long long>(About.st_dev),
                     static_cast<unsigned long long>(About.st_ino));
      ServerName = Server;
    }
    Step Boot;
    Boot.Words = {Wine, "wineboot", "-i"};
    Boot.Seconds = PrefixSeconds;
    Take(Boot, "making the Wine prefix (wineboot -i)");
    if (Boot.Status != 0) {
      std::string Why = "cannot make a Wine prefix (wineboot -i gave status " + std::to_string(Boot.Status) +
                        "); Wine said: " + WineSaid(Boot.Output);
      if (FreeMiB() < 64)
        Why += "; the free space in " + Tmp + " (TMPDIR) ran out: " + std::to_string(FreeMiB()) + " MiB left";
      Finish(StatusHardError, Why);
    }
  } else {
    Prefix = Absolute(GivenPrefix);
    SetForWine("WINEPREFIX", Prefix);
    Phase = "reading the prefix's graphics driver";
    if (!IsFile(Prefix + "/system.reg")) {
      Finish(StatusHardError,
             "WINEPREFIX=" + Prefix + " is not a Wine prefix (no system.reg); unset WINEPREFIX for a fresh one");
    }
    // Read only: reg query writes nothing, and the driver is the prefix's own choice.
    Step Query;
    Query.Words = {Wine, "reg", "query", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics"};
    Query.Separate = true;
    Take(Query, "reading the prefix's graphics driver (reg query)");
    std::string Driver;
    const size_t At = Query.Output.find("REG_SZ");
    if (Query.Status == 0 && At != std::string::npos) {
      Driver = Query.Output.substr(Query.Output.find_first_not_of(' ', At + 6));
      Driver.resize(std::min(Driver.size(), Driver.find('\n')));
    } else if (Query.Status != 0 && Query.Status != 1) {
      Finish(StatusHardError, "cannot read the prefix's graphics driver (reg query gave status " +
                                  std::to_string(Query.Status) + "); Wine said: " + WineSaid(Query.Output));
    }
    Say("WINEPREFIX=" + Prefix + ", graphics driver: " + (Driver.empty() ? "none set, so Wine's default" : Driver));
  }

  // A reader that this Wine cannot start cannot show a version. Debian's wine says what to
  // install, unless WINEDEBUG=-all silences it.
  Phase = "checking which architectures this Wine can start";
  bool Startable = false;
  for (Run& Each : Runs) {
    if (Each.LeftOut) continue;
    Step Version;
    Version.Words = {Wine, Each.Reader, "--version"};
    Version.Environment = {{"WINEDEBUG", GivenDebug != nullptr && *GivenDebug != '\0' ? GivenDebug : "fixme-all"}};
    Take(Version, std::string("checking the ") + Each.Of->Kind + " reader (wine verdict_reader.exe --version)");
    if (Version.Status == 0 && (Version.Output.rfind("verdict_reader ", 0) == 0 ||
                                Version.Output.find("\nverdict_reader ") != std::string::npos)) {
      Startable = true;
      continue;
    }
    Unavailable(Each, CannotStart(*Each.Of, Version.Output));
  }
  if (!Startable) {
    Finish(StatusHardError,
           Runs.size() == 1 ? std::string("this Wine cannot start the ") + Runs[0].Of->Kind + " reader in this prefix"
                            : "this Wine can start neither the 32-bit nor the 64-bit reader in this prefix");
  }

  // The reader's status is believed only as the reader itself wrote it, as its last act: a Windows
  // program that a signal ends gets a status of Wine's choosing. Its results come beside it. Their
  // names reach the reader through an ANSI variable: a folder whose name a code page may not hold
  // (TMPDIR=/tmp/测试) is left for one that any can, the prefix's drive C: where it is ours.
  Phase = "naming a file to the reader";
  std::string Files = Work;
  bool Plain = true;
  for (const char Byte : Work)
    Plain = Plain && static_cast<unsigned char>(Byte) >= 0x20 && static_cast<unsigned char>(Byte) < 0x7F;
  std::string StatusName;
  std::string ResultsName;
  if (!Plain && Fresh) {
    Files = Prefix + "/drive_c";
    StatusName = "C:\\protection-test-wine-status";
    ResultsName = "C:\\protection-test-wine-results";
  } else {
    Step Path;
    Path.Words = {Wine, "winepath", "-w", Work + "/status"};
    Path.Separate = true;
    Take(Path, "naming a file to the reader (winepath -w)");
    StatusName = Path.Output.substr(0, Path.Output.find('\n'));
    if (Path.Status != 0 || StatusName.empty()) {
      Finish(StatusHardError, "cannot name a file of " + Work +
                                  " to the reader in this prefix (winepath -w gave status " +
                                  std::to_string(Path.Status) + ")");
    }
    ResultsName = StatusName.substr(0, StatusName.size() - 6) + "results";
  }
  StatusFile = Files + (Files == Work ? "/status" : "/protection-test-wine-status");
  ResultsFile = Files + (Files == Work ? "/results" : "/protection-test-wine-results");

  int Worst = StatusPass;
  for (size_t Each = 0; Each < Runs.size(); ++Each) {
    Run& This = Runs[Each];
    if (This.LeftOut) {
      if (Asked.Tap && !TapRun(This.Reported, Points, Error)) Finish(StatusHardError, Error);
      continue;
    }
    Phase = "run";
    Current = static_cast<int>(Each);
    (void)unlink(StatusFile.c_str());
    (void)unlink(ResultsFile.c_str());
    ReaderErrors.clear();
    Step Reader;
    Reader.Words = {Wine, This.Reader, "--timeout", std::to_string(Asked.Timeout)};
    if (!Asked.Program.empty()) {
      Reader.Words.push_back("--");
      Reader.Words.push_back(Asked.Program);
      for (const std::string& Argument : Asked.Arguments) Reader.Words.push_back(Argument);
    }
    Reader.Environment = {{"VERDICT_READER_STATUS_FILE", StatusName}, {"VERDICT_READER_RESULTS_FILE", ResultsName}};
    Reader.Separate = true;
    Reader.Line = RunLine;
    // The reader ends by its own timeout; Wine's start and end get a minute more.
    Reader.Seconds = uint64_t{Asked.Timeout} + StepSeconds;
    Take(Reader, std::string("the ") + This.Of->Label + " run");
    RunReport& Got = This.Reported.Report;
    std::string Written;
    const int File = open(StatusFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (File >= 0) {
      char Buffer[32];
      const ssize_t Count = read(File, Buffer, sizeof(Buffer));
      if (Count > 0) Written.assign(Buffer, static_cast<size_t>(Count));
      close(File);
    }
    This.Made = true;
    bool CouldNotWrite = false;
    for (const std::string& Line : ReaderErrors)
      CouldNotWrite = CouldNotWrite || Line.find("cannot write its status") != std::string::npos;
    if (Written != std::to_string(Reader.Status) + "\n") {
      const std::string Said =
          CouldNotWrite ? "the reader could not write its status (Wine reported " + std::to_string(Reader.Status) + ")"
                        : "the reader was ended from outside before it gave its status (Wine reported " +
                              std::to_string(Reader.Status) + ")";
      Say(std::string(This.Of->Label) + ": " + Said);
      (void)ReadResults(ResultsFile, Got);
      Got.Status = StatusHardError;
      Got.Diagnosis = Said;
    } else if (!ReadResults(ResultsFile, Got)) {
      const std::string Said =
          "the reader wrote no results, as an older one does (its status was " + std::to_string(Reader.Status) + ")";
      Say(std::string(This.Of->Label) + ": " + Said);
      Got.Status = StatusHardError;
      Got.Diagnosis = Said;
    }
    if (Asked.Tap && !TapRun(This.Reported, Points, Error)) Finish(StatusHardError, Error);
    if (Rank(Got.Status) > Rank(Worst)) Worst = Got.Status;
    Current = -1;
  }
  Phase = "ending";
  Finish(Worst, "");
}
