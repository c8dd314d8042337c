// The Win32 interfaces of app/ and probe/ on Windows: the SDK's own, and the guard that GCC lacks.
#ifndef PLATFORM_WINDOWS_WIN32_H
#define PLATFORM_WINDOWS_WIN32_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <setjmp.h>

// One frame-based SEH registration record, linked at the head of fs:[0] while armed.
// The record comes first: the dispatcher hands its handler the record's address.
struct GuardFrame {
  EXCEPTION_REGISTRATION_RECORD Record;
  LONG Filter;     // what the frame says to an exception: EXCEPTION_EXECUTE_HANDLER accepts it
  jmp_buf Resume;  // an accepted exception resumes here; the CRT's longjmp unwinds fs:[0] to match
};

// The resume point must be taken in the guarding function's own frame, so it is a macro.
#define GuardResumePoint(Frame) setjmp((Frame).Resume)

// Links Frame at the head of this thread's exception chain.
void ArmGuard(GuardFrame* Frame, LONG Filter);
// Unlinks Frame, the innermost, after a guarded statement that completed. An accepted exception
// has unlinked it already on its way to the resume point.
void DisarmGuard(GuardFrame* Frame);

#endif
