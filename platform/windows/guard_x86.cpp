// The x86 guard: a registration record in the guarding frame, linked at fs:[0].
#include "platform/win32.h"

#include <atomic>

namespace {

// fs:[0], the head of this thread's chain of registration records, is the first field of the TIB,
// and fs:[0x18] the TIB's own address. NtCurrentTeb() reads the same, but GCC 12 takes its
// segment-relative load for an out-of-bounds access and warns.
NT_TIB* ThreadInformation() {
  NT_TIB* Tib;
  asm("movl %%fs:0x18, %0" : "=r"(Tib));
  return Tib;
}

// GCC has no __try, so the handler is written by hand. The dispatcher calls it with the address
// of our record, which is the address of the GuardFrame that holds it.
EXCEPTION_DISPOSITION NTAPI GuardHandler(EXCEPTION_RECORD* ExceptionRecord, PVOID EstablisherFrame,
                                         CONTEXT* /*ContextRecord*/, PVOID /*DispatcherContext*/) {
  // An unwind on its way past us (our own longjmp's among them) has nothing of ours to undo.
  if ((ExceptionRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    return ExceptionContinueSearch;
  }
  GuardFrame* Frame = static_cast<GuardFrame*>(EstablisherFrame);
  if (Frame->Filter != EXCEPTION_EXECUTE_HANDLER) return ExceptionContinueSearch;
  // The CRT's longjmp unwinds the chain back to where it stood at the resume point: the
  // dispatcher's own records and ours go with it. __builtin_longjmp would leave fs:[0] pointing
  // into the dead dispatcher frame.
  longjmp(Frame->Resume, 1);
}

}  // namespace

void LinkGuard(GuardFrame* Frame, LONG Filter) {
  Frame->Filter = Filter;
  Frame->Record.Handler = GuardHandler;
  Frame->Record.Next = ThreadInformation()->ExceptionList;
  ThreadInformation()->ExceptionList = &Frame->Record;
  // The dispatcher must see this record before the guarded store is issued.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void DisarmGuard(GuardFrame* Frame) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ThreadInformation()->ExceptionList = Frame->Record.Next;
}
