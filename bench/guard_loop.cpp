// Makes N guarded stores, into the last committed byte or, with "faulted", into the first byte
// after it, for counting what each path costs in system calls.
#include <stdlib.h>
#include <string.h>

#include "probe/probe_region.h"

int main(int argc, char** argv) {
  const long Count = argc > 1 ? strtol(argv[1], nullptr, 10) : 0;
  const SIZE_T Offset = argc > 2 && strcmp(argv[2], "faulted") == 0 ? CommittedSize : CommittedSize - 1;
  const ProbeRegion Region = ReserveProbeRegion();
  for (long Index = 0; Index < Count; ++Index) TryWriteByte(Region.Base + Offset, 1);
  ReleaseProbeRegion(Region);
  return 0;
}
