// Probes of how the platform that runs the tests treats signals and limits, decided at run time:
// the same x86-64 test binary runs on a kernel and under a translator, so no build setting can.
#ifndef TESTS_POSIX_PLATFORM_PROBES_H
#define TESTS_POSIX_PLATFORM_PROBES_H

// Each returns null where the platform does what a kernel does, and otherwise the fault that it
// found, in words, which the tests resting on that behaviour skip with. Each runs in a child of
// its own, so that nothing of the caller's signal state changes.

// sigaction gives back, as the previous action of Signal, the action that was installed.
const char* PreviousActionFault(int Signal);
// Signal, sent by raise under the default action, ends the process with that signal.
const char* SentSignalFault(int Signal);
// A fault's handler is given the interrupted signal mask in its context's uc_sigmask.
const char* HandlerMaskFault();
// A stack overflow that no alternate stack can take ends the process with SIGSEGV, even with a
// handler installed.
const char* StackOverflowFault();
// setrlimit's Resource (RLIMIT_AS or RLIMIT_DATA) makes a mapping past it fail.
const char* LimitFault(int Resource);

// A figure of this process's from /proc/self/status (VmSize, VmData), in bytes; -1 when it is
// not there.
long StatusBytes(const char* Field);

// The signal's abbreviation, "SEGV" for SIGSEGV: a name for test names and messages that needs no
// C library function, since a translator may wrap none (sigabbrev_np).
const char* SignalName(int Signal);

// A probe's test reports a fault that it finds as a skip where the run's skips are read against
// the platform's list of known faults (PROTECTION_TEST_FAULTS_LISTED) or anything may skip, and
// fails elsewhere: a kernel has none of them.
bool FaultMaySkip();

// A store that faulted, retried once its handler has made the page writable and returned,
// completes.
const char* RetriedStoreFault();
// A traced process that faults, with the fault delivered by its tracer under the default action,
// dies of it.
const char* TracedFaultDeathFault();
// A store into a PROT_NONE page of a mapping is reported as SEGV_ACCERR, the access refused, not
// as SEGV_MAPERR, as if nothing were mapped there.
const char* FaultCodeFault();
// mincore reports none of the pages of a fresh mapping resident: neither the reserved ones nor
// the committed ones, which nothing has touched yet.
const char* ResidencyFault();
// /proc/PID/syscall shows the system call that a process is blocked in.
const char* SyscallFileFault();
// /proc/PID/status shows a process's blocked and ignored signals (SigBlk, SigIgn), the blocked ones
// as the process blocked them.
const char* SignalStatusFault();
// On x86, a fault's handler is given the processor's trap number in its context (REG_TRAPNO, 14
// for a page fault), by which Wine tells a page fault from other traps. Elsewhere it finds nothing.
const char* TrapNumberFault();

#endif
