// What the unwind data of a function names as its handler, read as each architecture writes it.
#ifndef TESTS_WINDOWS_UNWIND_DATA_H
#define TESTS_WINDOWS_UNWIND_DATA_H

#include "platform/win32.h"

// The image that holds ControlPc, as RtlLookupFunctionEntry finds it, and the handler that the
// unwind data of ControlPc's function names there (0 when it names none).
struct UnwindFacts {
  PRUNTIME_FUNCTION Entry;
  const BYTE* Image;
  DWORD64 Handler;
};

// Entry is null when no function table covers ControlPc.
UnwindFacts FactsFor(DWORD64 ControlPc);

#endif
