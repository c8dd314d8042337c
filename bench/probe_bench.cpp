// The guard's cost on each path, next to the least that the same work can cost on this machine.
#include <benchmark/benchmark.h>
#include <setjmp.h>
#include <signal.h>

#include "probe/probe_region.h"

namespace {

// The floor of the completed path: the same one-byte store with no guard.
void BM_PlainStore(benchmark::State& State) {
  const ProbeRegion Region = ReserveProbeRegion();
  volatile BYTE* Target = Region.Base + 0xFFFFF;
  for (auto _ : State) *Target = 1;
  ReleaseProbeRegion(Region);
}
BENCHMARK(BM_PlainStore);

void BM_GuardedStoreCompleted(benchmark::State& State) {
  const ProbeRegion Region = ReserveProbeRegion();
  for (auto _ : State) {
    ProbeOutcome Outcome = TryWriteByte(Region.Base + 0xFFFFF, 1);
    benchmark::DoNotOptimize(Outcome);
  }
  ReleaseProbeRegion(Region);
}
BENCHMARK(BM_GuardedStoreCompleted);

// The floor of the faulted path: a store into a PROT_NONE page, caught by a bare handler that
// jumps straight back with the standard mask-restoring jump, with no chain to walk. Installed
// for this benchmark only.
sigjmp_buf FloorResume;
void FloorHandler(int /*Signal*/) { siglongjmp(FloorResume, 1); }

void BM_FaultFloor(benchmark::State& State) {
  const ProbeRegion Region = ReserveProbeRegion();
  volatile BYTE* Target = Region.Base + 0x100000;
  struct sigaction Bare = {}, Guard = {};
  Bare.sa_handler = FloorHandler;
  sigemptyset(&Bare.sa_mask);
  sigaction(SIGSEGV, &Bare, &Guard);
  for (auto _ : State) {
    if (sigsetjmp(FloorResume, 1) == 0) *Target = 1;
  }
  sigaction(SIGSEGV, &Guard, nullptr);
  ReleaseProbeRegion(Region);
}
BENCHMARK(BM_FaultFloor);

void BM_GuardedStoreFaulted(benchmark::State& State) {
  const ProbeRegion Region = ReserveProbeRegion();
  for (auto _ : State) {
    ProbeOutcome Outcome = TryWriteByte(Region.Base + 0x100000, 1);
    benchmark::DoNotOptimize(Outcome);
  }
  ReleaseProbeRegion(Region);
}
BENCHMARK(BM_GuardedStoreFaulted);

void BM_ProbeRegionCycle(benchmark::State& State) {
  for (auto _ : State) {
    ProbeRegion Region = ReserveProbeRegion();
    benchmark::DoNotOptimize(Region.Base);
    ReleaseProbeRegion(Region);
  }
}
BENCHMARK(BM_ProbeRegionCycle);

}  // namespace

BENCHMARK_MAIN();
