// The x64 guard's facts for the shared tests: the handler that the unwind data names, and the
// registers that a resume must leave as they were.
#include <string.h>

#include "tests/windows/unwind_data.h"

UnwindFacts FactsFor(DWORD64 ControlPc) {
  DWORD64 ImageBase = 0;
  UnwindFacts Facts = {RtlLookupFunctionEntry(ControlPc, &ImageBase, nullptr), nullptr, 0};
  if (Facts.Entry == nullptr) return Facts;
  Facts.Image = reinterpret_cast<const BYTE*>(ImageBase);  // NOLINT(performance-no-int-to-ptr)
  const BYTE* Info = Facts.Image + Facts.Entry->UnwindData;
  const BYTE Flags = Info[0] >> 3;
  if ((Flags & UNW_FLAG_EHANDLER) == 0 || (Flags & UNW_FLAG_CHAININFO) != 0) return Facts;
  // The handler's address follows the unwind codes, two bytes each, padded to an even count.
  const SIZE_T CountOfCodes = Info[2];
  DWORD Handler = 0;
  memcpy(&Handler, Info + 4 + 2 * ((CountOfCodes + 1) & ~SIZE_T{1}), sizeof(Handler));
  Facts.Handler = ImageBase + Handler;
  return Facts;
}

// ProbeWithPatterns for x64: one bit for each of rbx, rbp, rdi, rsi, r12-r15, then rsp, then
// xmm6-xmm15, in that order.
asm(R"(
  .text
  .globl ProbeWithPatterns
  .def ProbeWithPatterns; .scl 2; .type 32; .endef
  .seh_proc ProbeWithPatterns
ProbeWithPatterns:
  .irp r, rbp, rbx, rdi, rsi, r12, r13, r14, r15
  pushq %\r
  .seh_pushreg %\r
  .endr
  subq $232, %rsp
  .seh_stackalloc 232
  .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  movdqa %xmm\n, 32+16*(\n-6)(%rsp)
  .seh_savexmm %xmm\n, 32+16*(\n-6)
  .endr
  .seh_endprologue
  movq %r8, 192(%rsp)
  movq %rsp, 200(%rsp)
  movq %rcx, %rax
  movq %rdx, %rcx
  movl $1, %edx
  movabsq $0x5A00000000000001, %rbx
  movabsq $0x5A00000000000002, %rbp
  movabsq $0x5A00000000000003, %rdi
  movabsq $0x5A00000000000004, %rsi
  movabsq $0x5A00000000000005, %r12
  movabsq $0x5A00000000000006, %r13
  movabsq $0x5A00000000000007, %r14
  movabsq $0x5A00000000000008, %r15
  .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  movabsq $0xA500000000000000+\n, %r11
  movq %r11, %xmm\n
  pinsrq $1, %r11, %xmm\n
  .endr
  call *%rax
  xorl %r10d, %r10d
  .macro check value, reg, bit
  movabsq $\value, %r11
  cmpq %r11, %\reg
  setne %cl
  movzbq %cl, %rcx
  shlq $\bit, %rcx
  orq %rcx, %r10
  .endm
  check 0x5A00000000000001, rbx, 0
  check 0x5A00000000000002, rbp, 1
  check 0x5A00000000000003, rdi, 2
  check 0x5A00000000000004, rsi, 3
  check 0x5A00000000000005, r12, 4
  check 0x5A00000000000006, r13, 5
  check 0x5A00000000000007, r14, 6
  check 0x5A00000000000008, r15, 7
  leaq 200(%rsp), %r11
  cmpq %rsp, (%r11)
  setne %cl
  movzbq %cl, %rcx
  shlq $8, %rcx
  orq %rcx, %r10
  .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  movabsq $0xA500000000000000+\n, %r11
  movq %r11, %xmm0
  pinsrq $1, %r11, %xmm0
  pcmpeqb %xmm\n, %xmm0
  pmovmskb %xmm0, %ecx
  cmpl $0xFFFF, %ecx
  setne %cl
  movzbq %cl, %rcx
  shlq $(9+\n-6), %rcx
  orq %rcx, %r10
  .endr
  .purgem check
  movq 192(%rsp), %r8
  movl %eax, (%r8)
  movl %r10d, %eax
  .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  movdqa 32+16*(\n-6)(%rsp), %xmm\n
  .endr
  addq $232, %rsp
  .irp r, r15, r14, r13, r12, rsi, rdi, rbx, rbp
  popq %\r
  .endr
  ret
  .seh_endproc
)");
