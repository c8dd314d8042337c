// __chkstk for ARM64 Windows, which Debian builds for no Windows target: the CRT and every
// function with a frame of a page or more call it before they move sp down.
// Windows commits a thread's stack one guard page at a time, so each page of the new frame must
// be touched in order, from the top down, before any store lands below the guard page.
// In: x15, the size of the frame in units of 16 bytes. It may change x16 and x17 alone, and must
// leave sp as it is: the caller subtracts the size itself.
        .text
        .globl  __chkstk
        .p2align 2
__chkstk:
        lsl     x16, x15, #4           // the frame's size in bytes
        mov     x17, sp
1:      sub     x17, x17, #4096        // the next page down
        ldr     xzr, [x17]             // a load is enough to commit it
        subs    x16, x16, #4096
        b.gt    1b
        ret
