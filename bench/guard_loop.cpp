// Makes N guarded stores that complete, for counting what arming and disarming cost in system calls.
#include <stdlib.h>

#include "probe/probe_region.h"

int main(int argc, char** argv) {
  const long Count = argc > 1 ? strtol(argv[1], nullptr, 10) : 0;
  const ProbeRegion Region = ReserveProbeRegion();
  for (long Index = 0; Index < Count; ++Index) TryWriteByte(Region.Base + 0xFFFFF, 1);
  ReleaseProbeRegion(Region);
  return 0;
}
