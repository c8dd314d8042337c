// The probe region, a committed span with one reserved-only page after it, and the guarded store.
#ifndef PROBE_PROBE_REGION_H
#define PROBE_PROBE_REGION_H

#include "platform/win32.h"

// The layout is drawn in Win32's 4 KiB pages. A host with larger pages rounds the reservation up
// to its own; the committed span is a whole number of pages at every size.
constexpr SIZE_T Win32PageSize = 0x1000;
constexpr SIZE_T ReservationSize = 0x101000;  // 257 pages, all reserved no-access
constexpr SIZE_T CommittedSize = 0x100000;    // the first 256 of them, committed read/write

// The reserved-only page follows the committed span directly, with no gap.
static_assert(ReservationSize == CommittedSize + Win32PageSize);

struct ProbeRegion {
  BYTE* Base;  // where the reservation lies; null when it could not be had
};

enum ProbeOutcome {
  Completed = 0,  // the store finished without raising an exception
  Faulted = 1,    // the store raised an exception and the guard caught it
};

// Reserves the whole range no-access and commits its first span read/write. Base is null when
// the reservation fails; a failed commit is not detected, and leaves the span no-access.
ProbeRegion ReserveProbeRegion();

// Stores Value into the single byte at Address under a guard that accepts any exception.
ProbeOutcome TryWriteByte(BYTE* Address, BYTE Value);

// Gives back the whole reservation in one call.
void ReleaseProbeRegion(ProbeRegion Region);

#endif
