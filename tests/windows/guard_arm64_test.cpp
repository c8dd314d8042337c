// The ARM64 guard's facts for the shared tests: the handler that the unwind data names, and the
// registers that a resume must leave as they were.
#include <string.h>

#include "tests/windows/unwind_data.h"

UnwindFacts FactsFor(DWORD64 ControlPc) {
  DWORD64 ImageBase = 0;
  UnwindFacts Facts = {RtlLookupFunctionEntry(ControlPc, &ImageBase, nullptr), nullptr, 0};
  if (Facts.Entry == nullptr) return Facts;
  Facts.Image = reinterpret_cast<const BYTE*>(ImageBase);  // NOLINT(performance-no-int-to-ptr)
  // Packed unwind data (Flag 1 or 2) is the entry itself, with no room for a handler.
  if (Facts.Entry->Flag != 0) return Facts;
  const BYTE* Info = Facts.Image + Facts.Entry->UnwindData;
  DWORD First = 0;
  memcpy(&First, Info, sizeof(First));
  if ((First & (1U << 20)) == 0) return Facts;  // X: no handler
  // The header: one word, or two when its counts are both 0; then the epilog scopes, one word
  // each, none when E says that the one epilog is in the header; then the unwind codes' words;
  // then the handler's address.
  DWORD EpilogCount = (First >> 22) & 0x1F;
  DWORD CodeWords = First >> 27;
  SIZE_T HeaderWords = 1;
  if (EpilogCount == 0 && CodeWords == 0) {
    DWORD Extended = 0;
    memcpy(&Extended, Info + 4, sizeof(Extended));
    EpilogCount = Extended & 0xFFFF;
    CodeWords = (Extended >> 16) & 0xFF;
    HeaderWords = 2;
  }
  if ((First & (1U << 21)) != 0) EpilogCount = 0;
  DWORD Handler = 0;
  memcpy(&Handler, Info + 4 * (HeaderWords + EpilogCount + CodeWords), sizeof(Handler));
  Facts.Handler = ImageBase + Handler;
  return Facts;
}

// ProbeWithPatterns for ARM64: one bit for each of x19-x28 and x29, then sp, then d8-d15, in that
// order. Only the low 64 bits of v8-v15 are callee-saved on ARM64, so d8-d15 are what it checks.
asm(R"(
  .text
  .globl ProbeWithPatterns
  .def ProbeWithPatterns; .scl 2; .type 32; .endef
  .p2align 2
  .seh_proc ProbeWithPatterns
ProbeWithPatterns:
  stp x29, x30, [sp, #-176]!
  .seh_save_fplr_x 176
  stp x19, x20, [sp, #16]
  .seh_save_regp x19, 16
  stp x21, x22, [sp, #32]
  .seh_save_regp x21, 32
  stp x23, x24, [sp, #48]
  .seh_save_regp x23, 48
  stp x25, x26, [sp, #64]
  .seh_save_regp x25, 64
  stp x27, x28, [sp, #80]
  .seh_save_regp x27, 80
  stp d8, d9, [sp, #96]
  .seh_save_fregp d8, 96
  stp d10, d11, [sp, #112]
  .seh_save_fregp d10, 112
  stp d12, d13, [sp, #128]
  .seh_save_fregp d12, 128
  stp d14, d15, [sp, #144]
  .seh_save_fregp d14, 144
  .seh_endprologue
  mov x9, sp
  stp x2, x9, [sp, #160]
  mov x16, x0
  mov x0, x1
  mov w1, #1
  .irp n, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29
  movz x\n, #(\n-18)
  movk x\n, #0x5A00, lsl #48
  .endr
  .irp n, 8, 9, 10, 11, 12, 13, 14, 15
  movz x9, #\n
  movk x9, #0xA500, lsl #48
  fmov d\n, x9
  .endr
  blr x16
  mov w12, w0
  mov x10, #0
  .irp n, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29
  movz x9, #(\n-18)
  movk x9, #0x5A00, lsl #48
  cmp x\n, x9
  cset x9, ne
  orr x10, x10, x9, lsl #(\n-19)
  .endr
  ldr x11, [sp, #168]
  mov x9, sp
  cmp x9, x11
  cset x9, ne
  orr x10, x10, x9, lsl #11
  .irp n, 8, 9, 10, 11, 12, 13, 14, 15
  movz x9, #\n
  movk x9, #0xA500, lsl #48
  fmov x11, d\n
  cmp x11, x9
  cset x9, ne
  orr x10, x10, x9, lsl #(12+\n-8)
  .endr
  ldr x2, [sp, #160]
  str w12, [x2]
  mov w0, w10
  ldp d14, d15, [sp, #144]
  ldp d12, d13, [sp, #128]
  ldp d10, d11, [sp, #112]
  ldp d8, d9, [sp, #96]
  ldp x27, x28, [sp, #80]
  ldp x25, x26, [sp, #64]
  ldp x23, x24, [sp, #48]
  ldp x21, x22, [sp, #32]
  ldp x19, x20, [sp, #16]
  ldp x29, x30, [sp], #176
  ret
  .seh_endproc
)");
