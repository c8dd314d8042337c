// A stand-in for the protection test that the reader is run against: it shows the boxes of a
// sound platform, or misbehaves in the one way that its first command-line word names.
#include <string.h>

#include <string>

#include "platform/win32.h"

#ifndef _WIN32
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

void Right(LPCSTR Caption) { MessageBoxA(NULL, "It's right!", Caption, MB_OK | MB_ICONINFORMATION); }
void Wrong(LPCSTR Caption) { MessageBoxA(NULL, "It's wrong!", Caption, MB_OK | MB_ICONERROR); }

[[noreturn]] void Hang() {
  for (;;) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    pause();
#endif
  }
}

// Leaves processes of its own running for ever, one detached as a daemon would be where that
// exists, with Token in their command line so that a test can look for them.
void StartLingeringChild(LPCSTR lpCmdLine) {
#ifdef _WIN32
  char Self[MAX_PATH];
  GetModuleFileNameA(NULL, Self, MAX_PATH);
  const char* Token = strchr(lpCmdLine, ' ');
  std::string CommandLine = std::string("\"") + Self + "\" linger " + (Token != nullptr ? Token + 1 : "");
  STARTUPINFOA Startup = {};
  Startup.cb = sizeof(Startup);
  PROCESS_INFORMATION Started = {};
  if (CreateProcessA(Self, CommandLine.data(), NULL, NULL, FALSE, 0, NULL, NULL, &Startup, &Started)) {
    CloseHandle(Started.hThread);
    CloseHandle(Started.hProcess);
  }
#else
  (void)lpCmdLine;
  // One child stays in the program's group, which ends it even where no other way can find it.
  if (fork() == 0) Hang();
  // The usual double fork: the daemon is in a session of its own, outside the program's group,
  // and its parent is gone, as it is by the time the program goes on.
  const pid_t Parent = fork();
  if (Parent == 0) {
    setsid();
    if (fork() == 0) {
      for (;;) pause();
    }
    _exit(0);
  }
  waitpid(Parent, nullptr, 0);
#endif
}

#ifndef _WIN32
void* Linger(void* /*Nothing*/) {
  for (;;) pause();
}

// A daemon whose first thread ends while another runs on: /proc shows it as a zombie, but it is
// not one until that thread ends too.
void StartThreadedDaemon() {
  const pid_t Parent = fork();
  if (Parent == 0) {
    setsid();
    if (fork() == 0) {
      pthread_t Thread;
      if (pthread_create(&Thread, nullptr, Linger, nullptr) == 0) pthread_exit(nullptr);
      _exit(1);
    }
    _exit(0);
  }
  waitpid(Parent, nullptr, 0);
}

// What the program was given, as one box: its blocked and ignored signals, as /proc shows them,
// and its soft stack limit.
void ShowGiven() {
  std::string Text;
  FILE* Status = fopen("/proc/self/status", "r");
  char Line[256];
  while (Status != nullptr && fgets(Line, sizeof(Line), Status) != nullptr) {
    if (strncmp(Line, "SigBlk:", 7) == 0 || strncmp(Line, "SigIgn:", 7) == 0) {
      Line[strcspn(Line, "\n")] = '\0';
      Text += std::string(Line, 6) + " " + (Line + 7 + strspn(Line + 7, " \t")) + " ";
    }
  }
  if (Status != nullptr) (void)fclose(Status);
  rlimit Stack = {};
  getrlimit(RLIMIT_STACK, &Stack);
  Text += "stack " + std::to_string(static_cast<unsigned long long>(Stack.rlim_cur));
  MessageBoxA(NULL, Text.c_str(), "given", MB_OK);
}

// Writes Size bytes of Text on a standard handle as they are, as no text box would.
void Write(int Handle, const char* Text, size_t Size) { (void)!write(Handle, Text, Size); }

// Waits, a few seconds at most, until the reader has read all that is in the pipe of stderr.
void WaitUntilRead() {
  int Unread = 0;
  for (int Tries = 0; Tries < 5000 && ioctl(STDERR_FILENO, FIONREAD, &Unread) == 0 && Unread > 0; ++Tries) usleep(1000);
}
#endif

bool Is(LPCSTR lpCmdLine, const char* Case) {
  const size_t Length = strlen(Case);
  return strncmp(lpCmdLine, Case, Length) == 0 && (lpCmdLine[Length] == '\0' || lpCmdLine[Length] == ' ');
}

}  // namespace

int WINAPI WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR lpCmdLine, int /*nShowCmd*/) {
  if (Is(lpCmdLine, "sound")) {
    Right("#1");
    Right("#2");
  } else if (Is(lpCmdLine, "wrong")) {
    Right("#1");
    Wrong("#2");
  } else if (Is(lpCmdLine, "not_a_verdict")) {
    MessageBoxA(NULL, "Hello", "#1", MB_OK | MB_ICONINFORMATION);
  } else if (Is(lpCmdLine, "right_with_error_icon")) {
    MessageBoxA(NULL, "It's right!", "#1", MB_OK | MB_ICONERROR);
  } else if (Is(lpCmdLine, "out_of_order")) {
    Right("#2");
    Right("#1");
  } else if (Is(lpCmdLine, "three_boxes")) {
    Right("#1");
    Right("#2");
    Right("#3");
  } else if (Is(lpCmdLine, "crash_after_first")) {
    Right("#1");
    // A store into address space that has no storage, with no guard around it.
    *static_cast<volatile BYTE*>(VirtualAlloc(NULL, 0x1000, MEM_RESERVE, PAGE_NOACCESS)) = 1;
  } else if (Is(lpCmdLine, "nonzero_exit")) {
    Right("#1");
    Right("#2");
    return 3;
  } else if (Is(lpCmdLine, "hang")) {
    StartLingeringChild(lpCmdLine);
    Right("#1");
    Hang();
#ifndef _WIN32
  } else if (Is(lpCmdLine, "threaded_daemon_then_sound")) {
    StartThreadedDaemon();
    Right("#1");
    Right("#2");
  } else if (Is(lpCmdLine, "given")) {
    ShowGiven();
#endif
  } else if (Is(lpCmdLine, "daemon_then_sound")) {
    StartLingeringChild(lpCmdLine);
    Right("#1");
    Right("#2");
#ifndef _WIN32
    // It ends once the reader waits again, so that only SIGCHLD can tell it so: its daemon holds
    // the pipe open.
    WaitUntilRead();
#endif
  } else if (Is(lpCmdLine, "linger")) {
    Hang();
  }
#ifdef _WIN32
  // A box text cannot hold a NUL here, but it can hold an ESC, which XML cannot hold either.
  else if (Is(lpCmdLine, "unprintable")) {
    MessageBoxA(NULL, "It's\x1B right!\x01\\\xff", "#1", MB_OK | MB_ICONINFORMATION);
  } else if (Is(lpCmdLine, "refused_boxes")) {
    // A platform whose MessageBoxA returns at once, as it does for an owner that is no window.
    MessageBoxA(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234)), "It's right!", "#1", MB_OK | MB_ICONINFORMATION);
    MessageBoxA(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234)), "It's right!", "#2", MB_OK | MB_ICONINFORMATION);
  }
#endif
#ifndef _WIN32
  // Only on Linux is a box a line of the program's output, which may hold any byte.
  else if (Is(lpCmdLine, "unprintable")) {
    static const char Line[] = "#1: It's\0 right!\x01\\\x7f\xff (information)\n";
    Write(STDERR_FILENO, Line, sizeof(Line) - 1);
  } else if (Is(lpCmdLine, "endless_line")) {
    Write(STDERR_FILENO, "#1: ", 4);
    char Run[4096];
    memset(Run, 'x', sizeof(Run));
    for (;;) Write(STDERR_FILENO, Run, sizeof(Run));
  } else if (Is(lpCmdLine, "line_4096") || Is(lpCmdLine, "line_4097")) {
    // A line of just the cap before its LF, or one byte more.
    char Line[4098];
    const size_t Size = Is(lpCmdLine, "line_4096") ? 4096 : 4097;
    memset(Line, 'x', Size);
    Line[0] = '#';
    Line[1] = '1';
    Line[2] = ':';
    Line[3] = ' ';
    // The LF only once the reader has read the rest, so that it holds a line of just that length
    // that has no end yet.
    Write(STDERR_FILENO, Line, Size);
    WaitUntilRead();
    Write(STDERR_FILENO, "\n", 1);
  } else if (Is(lpCmdLine, "box_on_stdout")) {
    Right("#1");
    Right("#2");
    static const char Line[] = "#3: It's right! (information)\n";
    Write(STDOUT_FILENO, Line, sizeof(Line) - 1);
  } else if (Is(lpCmdLine, "display_named")) {
    // A display would take the boxes off the reader's pipe: what the reader gave is shown instead.
    Right("#1");
    if (getenv("DISPLAY") != nullptr)
      Wrong("#2");
    else
      Right("#2");
  }
#endif
  // Anything else, "no_box" among it, shows nothing and exits 0.
  return 0;
}
