// Sets up and releases the probe region, and makes one guarded one-byte store into it.
#include "probe/probe_region.h"

ProbeRegion ReserveProbeRegion() {
  ProbeRegion Region;
  Region.Base = static_cast<BYTE*>(VirtualAlloc(NULL, ReservationSize, MEM_RESERVE, PAGE_NOACCESS));
  // A commit at a null address would reserve a new range somewhere else, so none is made.
  if (Region.Base != NULL) VirtualAlloc(Region.Base, CommittedSize, MEM_COMMIT, PAGE_READWRITE);
  return Region;
}

ProbeOutcome TryWriteByte(BYTE* Address, BYTE Value) {
  GuardFrame Frame;
  if (ArmGuard(Frame, EXCEPTION_EXECUTE_HANDLER)) {
    // Exactly one one-byte store, made here and now: volatile keeps the compiler from
    // dropping, widening, repeating or hoisting it out of the guard.
    *static_cast<volatile BYTE*>(Address) = Value;
    DisarmGuard(&Frame);
    return Completed;
  }
  // The exception was accepted, and the frame unlinked on the way here.
  return Faulted;
}

void ReleaseProbeRegion(ProbeRegion Region) { VirtualFree(Region.Base, 0, MEM_RELEASE); }
