// The x64 and ARM64 guard: GuardHandler, named in the unwind data of each function that arms a
// guard.
#include "platform/win32.h"

#include <atomic>
#include <stdlib.h>

namespace {

// This thread's innermost armed frame lives in a slot of Win32's own thread-local storage. GCC's
// thread_local would bring in the pthreads library, and with it a vectored handler in every
// fault's path.
DWORD AllocateChainSlot() {
  const DWORD Slot = TlsAlloc();
  // Start-up asks first, and a process has over a thousand slots.
  if (Slot == TLS_OUT_OF_INDEXES) abort();
  return Slot;
}
const DWORD ChainSlot = AllocateChainSlot();

GuardFrame* Innermost() { return static_cast<GuardFrame*>(TlsGetValue(ChainSlot)); }
void SetInnermost(GuardFrame* Frame) { TlsSetValue(ChainSlot, Frame); }

// The CRT's setjmp records the establisher frame of the function that takes the resume point. On
// x64 that is the frame pointer, which GCC keeps equal to it once __builtin_frame_address(0) is
// asked for; on ARM64 it is the stack pointer at entry, which the CRT's setjmp,
// _setjmpex(Buffer, __builtin_sponentry()), records for the guarding function.
DWORD64 OwnerOf(GuardFrame* Frame) { return reinterpret_cast<_JUMP_BUFFER*>(Frame->Resume)->Frame; }

}  // namespace

// The dispatcher calls this for each function on the stack whose unwind data names it, innermost
// first. Frames of functions below EstablisherFrame have already declined; the one whose resume
// point was taken in this very function decides.
extern "C" EXCEPTION_DISPOSITION GuardHandler(EXCEPTION_RECORD* ExceptionRecord, PVOID EstablisherFrame,
                                              CONTEXT* /*ContextRecord*/, PVOID /*DispatcherContext*/) {
  // On x64 the handler is named for dispatch only (@except), so an unwind never calls it, and this
  // is a second line. ARM64's unwind data has one handler bit, with no such split: the handler is
  // called again while our own longjmp below unwinds the stack, for each guarding function that it
  // passes and for the one that it lands in. Declining here is what makes those calls harmless: the
  // frame has been chosen and unlinked already.
  if ((ExceptionRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    return ExceptionContinueSearch;
  }
  const auto Establisher = reinterpret_cast<DWORD64>(EstablisherFrame);
  GuardFrame* Frame = Innermost();
  while (Frame != nullptr && OwnerOf(Frame) != Establisher) Frame = Frame->Previous;
  if (Frame == nullptr || Frame->Filter != EXCEPTION_EXECUTE_HANDLER) return ExceptionContinueSearch;
  // Frames armed further in go with the exception: their functions are about to be unwound.
  SetInnermost(Frame->Previous);
  // The CRT's longjmp unwinds to the recorded establisher frame, through the dispatcher's own
  // frames, and then restores the callee-saved registers that setjmp saved (on ARM64 x19-x29, lr,
  // sp, d8-d15 and fpcr): exactly the state that the compiler expects where setjmp returns a second
  // time.
  longjmp(Frame->Resume, 1);
}

void LinkGuard(GuardFrame* Frame, LONG Filter) {
  Frame->Filter = Filter;
  Frame->Previous = Innermost();
  SetInnermost(Frame);
  // The handler must see this frame before the guarded store is issued.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void DisarmGuard(GuardFrame* Frame) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  SetInnermost(Frame->Previous);
}
