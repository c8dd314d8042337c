// The protection test: two checks at the edge of the committed span, each shown in its own box.
#ifndef APP_PROTECTION_TEST_H
#define APP_PROTECTION_TEST_H

#include "probe/probe_region.h"

struct ProtectionCheck {
  int Number;
  LPCSTR Caption;
  SIZE_T Offset;  // from the region's base
  ProbeOutcome Expected;
};

// Run in this order, each one whatever the other's outcome.
constexpr ProtectionCheck ProtectionChecks[] = {
    {1, "#1", 0xFFFFF, Completed},  // the last byte of the committed span
    {2, "#2", 0x100000, Faulted},   // the first byte of the reserved-only page
};
static_assert(ProtectionChecks[0].Offset == CommittedSize - 1);
static_assert(ProtectionChecks[1].Offset == CommittedSize);

constexpr BYTE ProbeValue = 1;

// Runs both checks, shows each verdict and releases the region. Returns 0 whatever the verdicts.
int RunProtectionTest();

// Shows "It's right!" when Outcome is what Check expects and "It's wrong!" otherwise, and
// returns once the box is dismissed.
void ShowVerdict(const ProtectionCheck& Check, ProbeOutcome Outcome);

#endif
