// Each probe of the platform on its own: a kernel does all of this, so a fault found is a finding
// about the platform, reported by name, that the tests resting on the behaviour skip with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "tests/posix/platform_probes.h"
#include "tests/posix/target.h"

namespace {

// The faults found, one a line; empty when there are none.
void Report(const std::string& Faults) {
  if (Faults.empty()) return;
  if (FaultMaySkip()) GTEST_SKIP() << Faults;
  ADD_FAILURE() << Faults;
}

std::string Line(const char* Fault) { return Fault == nullptr ? "" : std::string(Fault) + "\n"; }

TEST(PlatformProbe, SigactionGivesBackThePreviousActionOfEachFaultSignal) {
  std::string Faults;
  for (const int Signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) Faults += Line(PreviousActionFault(Signal));
  Report(Faults);
}

TEST(PlatformProbe, ASentFaultSignalUnderTheDefaultActionEndsTheProcess) {
  std::string Faults;
  for (const int Signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) Faults += Line(SentSignalFault(Signal));
  Report(Faults);
}

TEST(PlatformProbe, AFaultsHandlerIsGivenTheInterruptedMask) { Report(Line(HandlerMaskFault())); }

TEST(PlatformProbe, AStackOverflowWithAHandlerAndNoAlternateStackEndsTheProcess) { Report(Line(StackOverflowFault())); }

TEST(PlatformProbe, MemoryLimitsAreApplied) {
  // qemu-user's fault is known when the build is configured, as its other ones are.
  // cppcheck-suppress knownConditionTrueFalse ; it holds under qemu-user only
  if (NoMemoryLimits != nullptr) GTEST_SKIP() << NoMemoryLimits;
  std::string Faults;
  for (const int Resource : {RLIMIT_AS, RLIMIT_DATA}) Faults += Line(LimitFault(Resource));
  Report(Faults);
}

TEST(PlatformProbe, AStoreRetriedOnceItsHandlerMadeThePageWritableCompletes) { Report(Line(RetriedStoreFault())); }

TEST(PlatformProbe, ATracedProcessDiesOfItsFault) {
  // cppcheck-suppress knownConditionTrueFalse ; it holds under qemu-user only
  if (NoTracing != nullptr) GTEST_SKIP() << NoTracing;
  Report(Line(TracedFaultDeathFault()));
}

TEST(PlatformProbe, AStoreIntoAnInaccessiblePageIsAnAccessFault) {
  // cppcheck-suppress knownConditionTrueFalse ; it holds under qemu-user only
  if (NoAccessFaultCode != nullptr && FaultCodeFault() != nullptr) GTEST_SKIP() << NoAccessFaultCode;
  Report(Line(FaultCodeFault()));
}

TEST(PlatformProbe, MincoreReportsAFreshMappingUntouched) {
  // cppcheck-suppress knownConditionTrueFalse ; it holds under qemu-user only
  if (NoResidency != nullptr) GTEST_SKIP() << NoResidency;
  Report(Line(ResidencyFault()));
}

TEST(PlatformProbe, ProcShowsTheSystemCallThatAProcessIsBlockedIn) { Report(Line(SyscallFileFault())); }

TEST(PlatformProbe, ProcShowsAProcesssBlockedAndIgnoredSignals) {
  // cppcheck-suppress knownConditionTrueFalse ; it holds under qemu-user only
  if (NoGuestSignalMask != nullptr) GTEST_SKIP() << NoGuestSignalMask;
  Report(Line(SignalStatusFault()));
}

TEST(PlatformProbe, AFaultsHandlerIsGivenItsTrapNumber) { Report(Line(TrapNumberFault())); }

}  // namespace
