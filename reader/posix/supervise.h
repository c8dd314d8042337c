// Supervision on Linux, for the reader and for any command that runs programs as it does: the
// stops, the split into a starter that only waits and a worker that does the work, the search for
// what was started, and the writes that wait with the stops watched.
#ifndef READER_POSIX_SUPERVISE_H
#define READER_POSIX_SUPERVISE_H

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "reader/reader.h"

// The process that was started, and its worker (in the starter: its child).
extern pid_t Starter;
extern pid_t Worker;
// What the programs leave behind when they end is handed to the worker, not to init.
extern bool Subreaper;
// In the starter, once its worker is gone without a status of its own: why.
extern std::string Lost;

// What the worker and the starter share, in a page of their own: the process group of what runs
// now, which the starter needs when the worker is gone; a stop that the starter took for itself;
// and each check that was judged, for the reports that the starter then writes.
struct SharedRun {
  pid_t Group;
  volatile int Stop;  // a signal that the starter took to keep its default: the run stops for it
  Outcome Results[CheckCount];
  char Lines[CheckCount][4 * LineCap + 64];  // a box line: each byte of the box at most four
};
extern SharedRun* Shared;

// The stops: written into Wakeup[1] by their handler, which runs only inside a poll under Polling.
extern int Wakeup[2];
extern bool Interrupted;
extern int StopSignal;  // the signal that asked for the stop
extern bool Listening;
extern sigset_t Polling;

// What the caller gave, which is changed here for the supervisor itself, and which what it starts
// gets back (GiveBack).
extern sigset_t GivenMask;
extern bool GivenIgnored[NSIG];
extern rlimit GivenStack;
extern bool StackRaised;

// The mark, NAME=VALUE, that the environment of all that is started carries, so that what leaves
// the worker's reach (its process group, the worker as subreaper) is still found.
extern std::string Mark;

// The stops that are watched, and SIGCHLD; the other signals whose default action ends a process,
// which the starter takes too; a signal's name.
sigset_t Watched();
sigset_t Kept();
std::string StopName(int Signal);

// Puts the handler on every watched signal, which stay blocked but in the polls. Needs Wakeup.
void Listen();
// In the worker: whether the starter is gone. Its parent-death signal comes as SIGCHLD.
bool StarterGone();
// Takes what the handler wrote: a stop, once one came, is the first one's.
void TakeWakeups();

// Splits this process in two, once, before anything is started: the starter takes every signal in
// sigwaitinfo and passes the stops on to the worker, and exits as the worker does. The worker, in a
// process group of its own and subreaper where it can be, returns Side::TheWorker with the stops
// watched. The starter returns Side::TheStarter only once the worker is gone without a status of its
// own, with Lost saying why: it must then end what runs (Shared->Group, the mark) and report.
// Side::Failed, with Error, where the split cannot be made.
enum class Side { TheWorker, TheStarter, Failed };
Side BeginSupervision(const char* Name, std::string& Error);

// In a child between fork and exec: what the caller gave, each signal's action, the soft stack
// limit and, last, the mask.
void GiveBack();

// The whole of a small file under /proc; empty when it cannot be read.
std::string ReadProcFile(long Pid, const char* Name);
// A live process, as /proc shows it.
struct Process {
  pid_t Pid;
  pid_t Parent;
  pid_t Group;
};
// Every live process but this one. Returns false when /proc cannot be read.
bool LiveProcesses(std::vector<Process>& Found);
// Whether Pid descends from this process, by the chain of its parents.
bool IsBelow(const std::map<pid_t, pid_t>& Parents, pid_t Pid);
// Whether Pid's environment carries the mark.
bool IsMarked(pid_t Pid);
// Adds What to a list of what could not be ended, in words.
void Note(std::string& Unended, const std::string& What);
// A millisecond's wait, for what SIGKILL takes.
void Pause();

#endif
