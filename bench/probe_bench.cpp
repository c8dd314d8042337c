// The guard's cost on each path, next to the least that the same work can cost on this machine.
#include <benchmark/benchmark.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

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
  for (auto _ : State) benchmark::DoNotOptimize(TryWriteByte(Region.Base + 0xFFFFF, 1));
  ReleaseProbeRegion(Region);
}
BENCHMARK(BM_GuardedStoreCompleted);

// The floor of the faulted path: a store into a PROT_NONE page, caught by a bare handler that
// jumps straight back, with no chain to walk. Installed once, for this benchmark only.
sigjmp_buf FloorResume;
void FloorHandler(int /*Signal*/) { siglongjmp(FloorResume, 1); }

// The guard's action is saved and put back as the kernel holds it, which is at most 32 bytes.
// Put back through the C library, it would come back with the library's restorer in place of the
// guard's own, and every later fault would take the guard's slower path.
constexpr size_t KernelMaskSize = 8;  // the kernel's mask: 64 signals

void BM_FaultFloor(benchmark::State& State) {
  const ProbeRegion Region = ReserveProbeRegion();
  volatile BYTE* Target = Region.Base + 0x100000;
  alignas(8) unsigned char Guard[64] = {};
  syscall(SYS_rt_sigaction, SIGSEGV, nullptr, Guard, KernelMaskSize);
  struct sigaction Bare = {};
  Bare.sa_handler = FloorHandler;
  Bare.sa_flags = SA_NODEFER;
  sigaction(SIGSEGV, &Bare, nullptr);
  for (auto _ : State) {
    if (sigsetjmp(FloorResume, 0) == 0) *Target = 1;
  }
  syscall(SYS_rt_sigaction, SIGSEGV, Guard, nullptr, KernelMaskSize);
  ReleaseProbeRegion(Region);
}
BENCHMARK(BM_FaultFloor);

void BM_GuardedStoreFaulted(benchmark::State& State) {
  const ProbeRegion Region = ReserveProbeRegion();
  for (auto _ : State) benchmark::DoNotOptimize(TryWriteByte(Region.Base + 0x100000, 1));
  ReleaseProbeRegion(Region);
}
BENCHMARK(BM_GuardedStoreFaulted);

void BM_ProbeRegionCycle(benchmark::State& State) {
  for (auto _ : State) {
    const ProbeRegion Region = ReserveProbeRegion();
    benchmark::DoNotOptimize(Region.Base);
    ReleaseProbeRegion(Region);
  }
}
BENCHMARK(BM_ProbeRegionCycle);

}  // namespace

BENCHMARK_MAIN();
