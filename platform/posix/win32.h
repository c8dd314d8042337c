// The Win32 interfaces of app/ and probe/ elsewhere: our own stand-ins, shaped as the SDK's.
#ifndef PLATFORM_POSIX_WIN32_H
#define PLATFORM_POSIX_WIN32_H

#include <atomic>
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#define WINAPI

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef uintptr_t SIZE_T;
typedef void* LPVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
// Distinct handle types, as the SDK's STRICT handles are.
typedef struct InstanceHandle* HINSTANCE;
typedef struct WindowHandle* HWND;

#define FALSE 0
#define TRUE 1

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_RELEASE 0x00008000
#define PAGE_NOACCESS 0x01
#define PAGE_READWRITE 0x04

#define MB_OK 0x00000000L
#define MB_ICONERROR 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define MB_ICONMASK 0x000000F0L
#define IDOK 1

#define SW_SHOWDEFAULT 10

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0

// Returns NULL when the range cannot be reserved or committed.
LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// Returns FALSE unless lpAddress is a reservation's base, dwSize is 0 and dwFreeType is MEM_RELEASE.
BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);
// Returns IDOK once the box is dismissed.
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

// One guard frame on the guarding thread's stack. The chain of armed frames is per thread,
// innermost first, as fs:[0] is on x86 Windows.
struct GuardFrame {
  GuardFrame* Previous;  // the enclosing frame, current again once this one is done
  LONG Filter;           // EXCEPTION_EXECUTE_HANDLER accepts a fault; any other value passes it on
  sigjmp_buf Resume;     // an accepted fault resumes here
};

// The innermost armed frame of this thread. A plain pointer in the executable's static TLS, so
// the signal handler reads it without a call into the dynamic linker.
extern thread_local constinit GuardFrame* GuardChain;

// Takes the resume point in the calling function's own frame, then arms Frame. True on the way
// in; false when an accepted fault resumes here, with Frame disarmed. One macro, so that the same
// order holds on every platform. The mask is not saved: that would cost a system call on every
// arming. The handler puts back the interrupted mask itself, with the fault signals unblocked.
#define ArmGuard(Frame, Filter) (sigsetjmp((Frame).Resume, 0) == 0 && (LinkGuard(&(Frame), (Filter)), true))

// Whether this thread has a signal stack for the guard's handler, its own or one that was there
// before; the first guard armed on each thread calls PrepareGuardStack to see to it.
extern thread_local constinit bool GuardStackReady;
// Where no stack can be had, the handler runs on the thread's own stack, as it would without it.
void PrepareGuardStack();

// Links Frame at the head of this thread's chain; only ArmGuard calls it.
inline void LinkGuard(GuardFrame* Frame, LONG Filter) {
  // A fault where the stack has no room left must still reach the handler: once per thread.
  if (!GuardStackReady) PrepareGuardStack();
  Frame->Previous = GuardChain;
  Frame->Filter = Filter;
  GuardChain = Frame;
  // The handler must see this frame before the guarded store is issued; without the fence the
  // compiler may sink the publication past the store, or drop it as overwritten by DisarmGuard.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Unlinks Frame, the innermost, after a guarded statement that completed. An accepted fault has
// unlinked it already on its way to the resume point.
inline void DisarmGuard(GuardFrame* Frame) {
  // The guarded store must be over before the frame is retracted.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  GuardChain = Frame->Previous;
}

#endif
