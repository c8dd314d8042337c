// The Win32 interfaces of app/ and probe/ on Windows: the SDK's own, and the guard that GCC lacks.
#ifndef PLATFORM_WINDOWS_WIN32_H
#define PLATFORM_WINDOWS_WIN32_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <setjmp.h>

#if defined(__i386__)

// One frame-based SEH registration record, linked at the head of fs:[0] while armed.
// The record comes first: the dispatcher hands its handler the record's address.
struct GuardFrame {
  EXCEPTION_REGISTRATION_RECORD Record;
  LONG Filter;     // what the frame says to an exception: EXCEPTION_EXECUTE_HANDLER accepts it
  jmp_buf Resume;  // an accepted exception resumes here; the CRT's longjmp unwinds fs:[0] to match
};

// Nothing is named at build time: the record carries its handler.
#define GuardHandlerInUnwindData() ((void)0)

#elif defined(__x86_64__) || defined(__aarch64__)

// One guard frame on the guarding thread's stack, on x64 and ARM64 alike. The dispatcher finds the
// handler in the unwind data of the function that holds the frame; the handler finds the frame in
// this thread's chain of armed frames, innermost first.
struct GuardFrame {
  GuardFrame* Previous;  // the enclosing frame, current again once this one is done
  LONG Filter;           // EXCEPTION_EXECUTE_HANDLER accepts an exception; any other value passes it on
  jmp_buf Resume;        // an accepted exception resumes here; it records the guarding function's frame
};

// The language-specific handler of every function that arms a guard.
extern "C" EXCEPTION_DISPOSITION GuardHandler(EXCEPTION_RECORD* ExceptionRecord, PVOID EstablisherFrame,
                                              CONTEXT* ContextRecord, PVOID DispatcherContext);

// Names GuardHandler in the unwind data of the function that it is inlined into. That function
// must have no C++ cleanups: GCC would name its own personality routine there, and the last wins.
[[gnu::always_inline]] inline void GuardHandlerInUnwindData() { asm volatile(".seh_handler GuardHandler, @except"); }

#else
#error "A guard is written for x86, x64 and ARM64 Windows only."
#endif

// Takes the resume point in the calling function's own frame, then arms Frame. True on the way
// in; false when an accepted exception resumes here, with Frame disarmed. One macro, because the
// order matters: the CRT's setjmp records the chain as it stands, and the jump restores it.
#define ArmGuard(Frame, Filter) \
  (GuardHandlerInUnwindData(), setjmp((Frame).Resume) == 0 && (LinkGuard(&(Frame), (Filter)), true))

// Links Frame as this thread's innermost; only ArmGuard calls it, once the resume point is taken.
void LinkGuard(GuardFrame* Frame, LONG Filter);
// Unlinks Frame, the innermost, after a guarded statement that completed. An accepted exception
// has unlinked it already on its way to the resume point.
void DisarmGuard(GuardFrame* Frame);

#endif
