// The x86 guard: the fs:[0] chain that it leaves behind, as SEHOP would walk it, and its unwind branch.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "probe/probe_region.h"
#include "tests/region_test.h"

namespace {

// The thread's TIB, from its self pointer at fs:[0x18].
NT_TIB* Tib() {
  NT_TIB* Self;
  asm("movl %%fs:0x18, %0" : "=r"(Self));
  return Self;
}

EXCEPTION_REGISTRATION_RECORD* ChainHead() { return Tib()->ExceptionList; }

// Every record from the head to the end of the chain.
std::vector<EXCEPTION_REGISTRATION_RECORD*> Chain() {
  std::vector<EXCEPTION_REGISTRATION_RECORD*> Records;
  // The chain ends at the address 0xFFFFFFFF.
  const auto* End = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(-1);  // NOLINT(performance-no-int-to-ptr)
  for (EXCEPTION_REGISTRATION_RECORD* Record = ChainHead(); Record != nullptr && Record != End; Record = Record->Next) {
    Records.push_back(Record);
  }
  return Records;
}

class GuardX86Test : public RegionTest {};

TEST_F(GuardX86Test, ChainIsTheSameBeforeAndAfterEachProbe) {
  const std::vector<EXCEPTION_REGISTRATION_RECORD*> Before = Chain();
  EXPECT_EQ(TryWriteByte(Region.Base + 0xFFFFF, 1), Completed);
  EXPECT_EQ(Chain(), Before);
  EXPECT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  EXPECT_EQ(Chain(), Before);
  EXPECT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
  EXPECT_EQ(Chain(), Before);
}

// What SEHOP checks before it dispatches: every record on the thread's stack, aligned, each below
// the next, and the chain ending in the record that ended it before.
TEST_F(GuardX86Test, ArmedChainIsOneRecordInTheGuardingFrameOnTopOfTheOldOne) {
  const std::vector<EXCEPTION_REGISTRATION_RECORD*> Before = Chain();
  ASSERT_FALSE(Before.empty());
  std::vector<EXCEPTION_REGISTRATION_RECORD*> Armed;
  GuardFrame Frame;
  if (ArmGuard(Frame, EXCEPTION_EXECUTE_HANDLER)) {
    Armed = Chain();
    DisarmGuard(&Frame);
  }
  ASSERT_EQ(Armed.size(), Before.size() + 1);
  EXPECT_EQ(Armed.front(), &Frame.Record);
  EXPECT_EQ(std::vector<EXCEPTION_REGISTRATION_RECORD*>(Armed.begin() + 1, Armed.end()), Before);
  EXPECT_GT(static_cast<void*>(&Frame), Tib()->StackLimit);
  EXPECT_LT(static_cast<void*>(&Frame), Tib()->StackBase);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&Frame.Record) % 4, 0u);
  EXPECT_LT(static_cast<void*>(&Frame.Record), static_cast<void*>(Before.front())) << "below the previous head";
  EXPECT_EQ(Chain(), Before);
}

// RtlUnwind on x86 keeps only ebp and esp; the compiler is told that the others change.
void UnwindTo(EXCEPTION_REGISTRATION_RECORD* TargetFrame) {
  asm volatile(
      "pushl $0\n\t"
      "pushl $0\n\t"
      "pushl $0\n\t"
      "pushl %0\n\t"
      "call *__imp__RtlUnwind@16"
      : "+a"(TargetFrame)
      :
      : "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
}

enum Exit { Returned, Resumed };

// An unwind to the record below an armed guard passes the guard's handler on its way. The handler
// must let it pass: taking it for an exception would jump into the guard.
[[gnu::noinline]] Exit UnwindPastArmedGuard(EXCEPTION_REGISTRATION_RECORD* TargetFrame) {
  GuardFrame Frame;
  if (ArmGuard(Frame, EXCEPTION_EXECUTE_HANDLER)) {
    UnwindTo(TargetFrame);
    return Returned;  // the unwind took the guard's record with it: nothing to disarm
  }
  return Resumed;
}

TEST_F(GuardX86Test, UnwindPassesAnArmedGuard) {
  const std::vector<EXCEPTION_REGISTRATION_RECORD*> Before = Chain();
  EXPECT_EQ(UnwindPastArmedGuard(ChainHead()), Returned);
  EXPECT_EQ(Chain(), Before) << "the unwind must stop at its target";
  EXPECT_EQ(TryWriteByte(Region.Base + 0x100000, 1), Faulted);
}

}  // namespace

// ProbeWithPatterns for x86: one bit for each of ebx, esi, edi, ebp, then esp, in that order.
asm(R"(
  .text
  .globl _ProbeWithPatterns
  .def _ProbeWithPatterns; .scl 2; .type 32; .endef
_ProbeWithPatterns:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 20(%esp), %eax
  movl 24(%esp), %ecx
  pushl %esp
  pushl $1
  pushl %ecx
  movl $0x5A000001, %ebx
  movl $0x5A000002, %esi
  movl $0x5A000003, %edi
  movl $0x5A000004, %ebp
  call *%eax
  addl $8, %esp
  xorl %edx, %edx
  .macro check value, reg, bit
  cmpl $\value, %\reg
  setne %cl
  movzbl %cl, %ecx
  shll $\bit, %ecx
  orl %ecx, %edx
  .endm
  check 0x5A000001, ebx, 0
  check 0x5A000002, esi, 1
  check 0x5A000003, edi, 2
  check 0x5A000004, ebp, 3
  .purgem check
  leal 4(%esp), %ecx
  cmpl %ecx, (%esp)
  setne %cl
  movzbl %cl, %ecx
  shll $4, %ecx
  orl %ecx, %edx
  addl $4, %esp
  movl 28(%esp), %ecx
  movl %eax, (%ecx)
  movl %edx, %eax
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");
