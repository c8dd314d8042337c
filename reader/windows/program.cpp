// verdict_reader's Windows side: starts the program in a job object of its own, finds its boxes
// among its top-level windows, reads them, and presses OK.
#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>

#include "reader/reader.h"
#include "reader/windows/box_hook.h"

namespace {

// How often the windows are looked through while nothing has happened yet.
constexpr DWORD PollMilliseconds = 10;
// How long EndProgram waits for the system to take the job's processes down.
constexpr uint64_t EndMilliseconds = 10000;

constexpr const wchar_t* DefaultProgramName = L"protection_test.exe";
constexpr const wchar_t* HookName = L"box_hook.dll";

HANDLE Job = NULL;
HANDLE Process = NULL;
DWORD ProcessId = 0;
// Set by the console's control handler, which runs on a thread of its own.
HANDLE Interrupt = NULL;

HMODULE HookModule = NULL;
HOOKPROC HookProcedure = NULL;
UINT ReadIcon = 0;
// Every box reported so far that still exists, and the last one, which PressOk presses.
std::vector<HWND> Reported;
HWND Current = NULL;

// Strings on this side are in the ANSI code page: the C run time's argv is, and so are the texts
// that the program passed to MessageBoxA.
std::wstring Wide(const std::string& Text) {
  if (Text.empty()) return std::wstring();
  const int Length = MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), NULL, 0);
  std::wstring Result(static_cast<size_t>(Length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Length);
  return Result;
}

std::string Narrow(const std::wstring& Text) {
  if (Text.empty()) return std::string();
  const int Length = WideCharToMultiByte(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), NULL, 0, NULL, NULL);
  std::string Result(static_cast<size_t>(Length), '\0');
  WideCharToMultiByte(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Length, NULL, NULL);
  return Result;
}

// The system's own words for an error code, on one line, without the final full stop.
std::string Described(DWORD Code) {
  char* Text = NULL;
  const DWORD Length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                     Code, 0, reinterpret_cast<LPSTR>(&Text), 0, NULL);
  std::string Result = Length > 0 ? std::string(Text, Length) : "error " + std::to_string(Code);
  if (Text != NULL) LocalFree(Text);
  while (!Result.empty() &&
         (Result.back() == '\r' || Result.back() == '\n' || Result.back() == '.' || Result.back() == ' ')) {
    Result.pop_back();
  }
  for (char& Character : Result) {
    if (Character == '\r' || Character == '\n') Character = ' ';
  }
  return Result;
}

// The folder of the reader's own executable, with its final backslash; empty when it is unknown.
std::wstring OwnFolder() {
  std::wstring Path(32768, L'\0');
  const DWORD Length = GetModuleFileNameW(NULL, Path.data(), static_cast<DWORD>(Path.size()));
  if (Length == 0 || Length >= Path.size()) return std::wstring();
  Path.resize(Length);
  const size_t Slash = Path.find_last_of(L"\\/");
  if (Slash == std::wstring::npos) return std::wstring();
  return Path.substr(0, Slash + 1);
}

// Appends Argument so that CommandLineToArgvW and the C run time give it back exactly: backslashes
// are literal except before a quote, where they are doubled, and the quote itself is escaped.
void AppendQuoted(std::wstring& CommandLine, const std::wstring& Argument) {
  if (!Argument.empty() && Argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    CommandLine += Argument;
    return;
  }
  CommandLine += L'"';
  size_t Backslashes = 0;
  for (const wchar_t Character : Argument) {
    if (Character == L'\\') {
      ++Backslashes;
      continue;
    }
    CommandLine.append(Character == L'"' ? Backslashes * 2 + 1 : Backslashes, L'\\');
    Backslashes = 0;
    CommandLine += Character;
  }
  // The closing quote must not be escaped by backslashes that end the argument.
  CommandLine.append(Backslashes * 2, L'\\');
  CommandLine += L'"';
}

BOOL WINAPI StopRequested(DWORD /*dwCtrlType*/) {
  // Ctrl+C, Ctrl+Break, a closed console, a logoff: the main thread ends the program. Should the
  // system end the reader first, closing its job's last handle ends the program all the same.
  SetEvent(Interrupt);
  return TRUE;
}

std::wstring ClassOf(HWND Window) {
  wchar_t Class[64];
  const int Length = GetClassNameW(Window, Class, 64);
  return std::wstring(Class, Length > 0 ? static_cast<size_t>(Length) : 0);
}

bool IsClass(HWND Window, const wchar_t* Name) { return _wcsicmp(ClassOf(Window).c_str(), Name) == 0; }

bool Shows(HWND Window) { return (GetWindowLongW(Window, GWL_STYLE) & WS_VISIBLE) != 0; }

// A window's text, but no more than one character past the cap, which is enough to see that it
// is longer: however long the text, the reader holds no more than that.
std::wstring TextOf(HWND Window) {
  const int Length = std::min(GetWindowTextLengthW(Window), static_cast<int>(LineCap) + 1);
  if (Length <= 0) return std::wstring();
  std::wstring Text(static_cast<size_t>(Length) + 1, L'\0');
  const int Copied = GetWindowTextW(Window, Text.data(), Length + 1);
  Text.resize(Copied > 0 ? static_cast<size_t>(Copied) : 0);
  return Text;
}

// Text read from a box, in the ANSI code page, cut at the cap; Cut is set when it was longer.
std::string Capped(const std::wstring& Text, bool& Cut) {
  std::string Bytes = Narrow(Text);
  if (Bytes.size() > LineCap) {
    Bytes.resize(LineCap);
    Cut = true;
  }
  return Bytes;
}

// What a button's label shows: an ampersand marks the next letter as its access key, and two of
// them show one.
std::wstring Label(const std::wstring& Text) {
  std::wstring Shown;
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    if (Text[Index] == L'&' && Index + 1 < Text.size()) ++Index;
    Shown += Text[Index];
  }
  return Shown;
}

bool IsButton(HWND Child) { return Shows(Child) && IsClass(Child, L"Button"); }

// The box's visible buttons, row by row and each row left to right, as a person reads them.
std::vector<HWND> ButtonsOf(HWND Dialog) {
  std::vector<std::pair<std::pair<LONG, LONG>, HWND>> Found;
  for (HWND Child = GetWindow(Dialog, GW_CHILD); Child != NULL; Child = GetWindow(Child, GW_HWNDNEXT)) {
    if (!IsButton(Child)) continue;
    RECT Place = {};
    GetWindowRect(Child, &Place);
    Found.push_back({{Place.top, Place.left}, Child});
  }
  std::stable_sort(Found.begin(), Found.end(),
                   [](const auto& Left, const auto& Right) { return Left.first < Right.first; });
  std::vector<HWND> Buttons;
  Buttons.reserve(Found.size());
  for (const auto& Button : Found) Buttons.push_back(Button.second);
  return Buttons;
}

// A box is complete once it is on screen with its buttons: a message box is filled in before it
// is shown.
bool IsCompleteBox(HWND Window) {
  if (!IsClass(Window, L"#32770") || !IsWindowVisible(Window)) return false;
  return !ButtonsOf(Window).empty();
}

// What EnumWindows found for NextBox.
HWND Unreported = NULL;

BOOL CALLBACK Consider(HWND Window, LPARAM /*lParam*/) {
  DWORD Owner = 0;
  GetWindowThreadProcessId(Window, &Owner);
  if (Owner != ProcessId) return TRUE;
  if (std::find(Reported.begin(), Reported.end(), Window) != Reported.end()) return TRUE;
  if (!IsCompleteBox(Window)) return TRUE;
  Unreported = Window;
  return FALSE;
}

// The first complete box of the program's own that has not been reported yet, or NULL.
HWND NextBox() {
  // A handle can be reused once its window is gone, so only the living are remembered.
  Reported.erase(std::remove_if(Reported.begin(), Reported.end(), [](HWND Window) { return !IsWindow(Window); }),
                 Reported.end());
  Unreported = NULL;
  EnumWindows(Consider, 0);
  return Unreported;
}

// The icon, as the hook saw it in the program's thread while the box was up. The system loads our
// DLL into the program to call the hook, which is there only while that thread answers us.
bool ReadIconOf(HWND Dialog, uint64_t Deadline, std::string& Icon, std::string& Error) {
  HHOOK Hook = SetWindowsHookExW(WH_CALLWNDPROC, HookProcedure, HookModule, GetWindowThreadProcessId(Dialog, NULL));
  if (Hook == NULL) {
    Error = "its icon cannot be read: the reader cannot hook the program's thread (" + Described(GetLastError()) + ")";
    return false;
  }
  const uint64_t Now = MonotonicMilliseconds();
  const UINT Patience = static_cast<UINT>(std::min<uint64_t>(Deadline > Now ? Deadline - Now : 1, 60000));
  DWORD_PTR Answer = 0;
  const LRESULT Answered = SendMessageTimeoutW(Dialog, ReadIcon, 0, 0, SMTO_ABORTIFHUNG, Patience, &Answer);
  const DWORD Failure = GetLastError();
  UnhookWindowsHookEx(Hook);
  if (Answered == 0) {
    Error = "its icon cannot be read: the program did not answer (" + Described(Failure) + ")";
    return false;
  }
  switch (reinterpret_cast<INT_PTR>(GetPropW(Dialog, IconProperty))) {
    case IconNone:
      Icon.clear();
      return true;
    case IconInformation:
      Icon = "information";
      return true;
    case IconError:
      Icon = "error";
      return true;
    case IconWarning:
      Icon = "warning";
      return true;
    case IconQuestion:
      Icon = "question";
      return true;
    case IconUnknown:
      Error = "its icon is none of the system icons";
      return false;
    default:
      Error = "its icon cannot be read: the reader's hook did not run in the program (is it of another bitness?)";
      return false;
  }
}

// Reads what a person sees in the box: its caption, its one text, its icon and its buttons.
bool ReadBox(HWND Dialog, uint64_t Deadline, Box& Shown, std::string& Error) {
  Shown.Cut = false;
  Shown.Caption = Capped(TextOf(Dialog), Shown.Cut);
  std::vector<std::wstring> Texts;
  for (HWND Child = GetWindow(Dialog, GW_CHILD); Child != NULL; Child = GetWindow(Child, GW_HWNDNEXT)) {
    const LONG Style = GetWindowLongW(Child, GWL_STYLE);
    const LONG Type = Style & SS_TYPEMASK;
    const bool Picture = Type == SS_ICON || Type == SS_BITMAP || Type == SS_ENHMETAFILE || Type == SS_OWNERDRAW;
    if ((Style & WS_VISIBLE) != 0 && !Picture && IsClass(Child, L"Static")) Texts.push_back(TextOf(Child));
  }
  if (Texts.size() != 1) {
    Error = "it has " + std::to_string(Texts.size()) + " text controls; expected one";
    return false;
  }
  Shown.Text = Capped(Texts[0], Shown.Cut);
  Shown.Buttons.clear();
  for (HWND Button : ButtonsOf(Dialog)) {
    if (!Shown.Buttons.empty()) Shown.Buttons += ", ";
    Shown.Buttons += Capped(Label(TextOf(Button)), Shown.Cut);
  }
  return ReadIconOf(Dialog, Deadline, Shown.Icon, Error);
}

}  // namespace

bool CanShowBoxes(std::string& Why) {
  // A window of the reader's own, never shown: where none can be made, no box can be either, and
  // the run would say nothing about the platform's memory.
  WNDCLASSW Class = {};
  Class.lpfnWndProc = DefWindowProcW;
  Class.hInstance = GetModuleHandleW(NULL);
  Class.lpszClassName = L"verdict_reader_probe";
  RegisterClassW(&Class);
  const HWND Window =
      CreateWindowExW(0, Class.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, NULL, NULL, Class.hInstance, NULL);
  if (Window != NULL) {
    DestroyWindow(Window);
    return true;
  }
  const DWORD Failure = GetLastError();
  const HMODULE Ntdll = GetModuleHandleW(L"ntdll.dll");
  if (Ntdll == NULL || GetProcAddress(Ntdll, "wine_get_version") == NULL) {
    Why = "no window can be made here (" + Described(Failure) + "); run it in a desktop session";
    return false;
  }
  const char* Display = getenv("DISPLAY");
  Why = std::string(Display != NULL && *Display != '\0' ? "the display " + std::string(Display) + " cannot be opened"
                                                        : "no display") +
        ", and Wine's null driver is not set: set DISPLAY to a running X server, or give the prefix the null driver "
        "with: wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /t REG_SZ /d null /f";
  return false;
}

// A console program inherits no state that it relies on: its handles are checked where used.
bool PutRight(std::string& /*Why*/, bool /*TakePendingStops*/) { return true; }

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

std::string DefaultProgram() {
  const std::wstring Folder = OwnFolder();
  return Folder.empty() ? std::string() : Narrow(Folder + DefaultProgramName);
}

bool StartProgram(const std::string& Program, const std::vector<std::string>& Arguments, std::string& Error) {
  // Neither the current folder nor PATH: the program is the file at this path, and no other.
  const std::wstring Named = Wide(Program);
  std::wstring Path(32768, L'\0');
  const DWORD Length = GetFullPathNameW(Named.c_str(), static_cast<DWORD>(Path.size()), Path.data(), NULL);
  if (Length == 0 || Length >= Path.size()) {
    Error = Described(GetLastError());
    return false;
  }
  Path.resize(Length);
  const DWORD Attributes = GetFileAttributesW(Path.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) {
    Error = Described(GetLastError());
    return false;
  }
  if ((Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Error = "it is a folder";
    return false;
  }

  // Our DLL by the full path of our own folder, never through the search order.
  const std::wstring Folder = OwnFolder();
  if (Folder.empty()) {
    Error = "the reader cannot find its own folder, where its hook DLL is";
    return false;
  }
  const std::wstring HookPath = Folder + HookName;
  HookModule = LoadLibraryExW(HookPath.c_str(), NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // GetProcAddress knows no signatures: the cast goes through the generic function type.
  const FARPROC Procedure = HookModule != NULL ? GetProcAddress(HookModule, "BoxHook") : NULL;
  HookProcedure = reinterpret_cast<HOOKPROC>(reinterpret_cast<void (*)()>(Procedure));
  if (HookProcedure == NULL) {
    Error = "the reader cannot load its hook " + Printable(Narrow(HookPath)) + " (" + Described(GetLastError()) + ")";
    return false;
  }
  ReadIcon = RegisterWindowMessageW(ReadIconMessage);

  Interrupt = CreateEventW(NULL, TRUE, FALSE, NULL);
  if (Interrupt == NULL || !SetConsoleCtrlHandler(StopRequested, TRUE)) {
    Error = Described(GetLastError());
    return false;
  }

  // Whatever the program starts is in its job, and goes when the job's last handle is closed:
  // by EndProgram, or by the system when the reader itself is ended.
  Job = CreateJobObjectW(NULL, NULL);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits = {};
  Limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (Job == NULL || !SetInformationJobObject(Job, JobObjectExtendedLimitInformation, &Limits, sizeof(Limits))) {
    Error = "cannot make a job object (" + Described(GetLastError()) + ")";
    return false;
  }

  // Under Wine the first process to ask for the desktop starts its window process; let that be
  // the reader rather than the program, so that it is not in the program's job.
  GetDesktopWindow();

  std::wstring CommandLine;
  AppendQuoted(CommandLine, Path);
  for (const std::string& Argument : Arguments) {
    CommandLine += L' ';
    AppendQuoted(CommandLine, Wide(Argument));
  }
  // The reader's stdout and stderr carry its own lines alone: the program's standard handles,
  // and those of a debugger that a crash starts, are the null device, and the only handle that
  // it inherits.
  SECURITY_ATTRIBUTES Inherited = {sizeof(Inherited), NULL, TRUE};
  HANDLE Null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherited,
                            OPEN_EXISTING, 0, NULL);
  SIZE_T Size = 0;
  InitializeProcThreadAttributeList(NULL, 1, 0, &Size);
  std::vector<char> AttributeSpace(Size);
  auto* AttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(AttributeSpace.data());
  if (Null == INVALID_HANDLE_VALUE || !InitializeProcThreadAttributeList(AttributeList, 1, 0, &Size) ||
      !UpdateProcThreadAttribute(AttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &Null, sizeof(Null), NULL,
                                 NULL)) {
    Error = "cannot give it the null device for its standard handles (" + Described(GetLastError()) + ")";
    if (Null != INVALID_HANDLE_VALUE) CloseHandle(Null);
    return false;
  }
  STARTUPINFOEXW Startup = {};
  Startup.StartupInfo.cb = sizeof(Startup);
  Startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  Startup.StartupInfo.hStdInput = Null;
  Startup.StartupInfo.hStdOutput = Null;
  Startup.StartupInfo.hStdError = Null;
  Startup.lpAttributeList = AttributeList;
  PROCESS_INFORMATION Started = {};
  // Suspended until it is in the job, so that nothing it starts can escape it. A group of its own
  // keeps the reader's Ctrl+C from it: the reader decides how the program ends.
  const BOOL Created = CreateProcessW(Path.c_str(), CommandLine.data(), NULL, NULL, TRUE,
                                      CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, NULL,
                                      NULL, &Startup.StartupInfo, &Started);
  const DWORD Failure = GetLastError();
  DeleteProcThreadAttributeList(AttributeList);
  CloseHandle(Null);
  if (!Created) {
    Error = Described(Failure);
    return false;
  }
  if (!AssignProcessToJobObject(Job, Started.hProcess)) {
    Error = "cannot put it in a job object (" + Described(GetLastError()) + ")";
    TerminateProcess(Started.hProcess, 1);
    CloseHandle(Started.hThread);
    CloseHandle(Started.hProcess);
    return false;
  }
  Process = Started.hProcess;
  ProcessId = Started.dwProcessId;
  ResumeThread(Started.hThread);
  CloseHandle(Started.hThread);
  return true;
}

Wait WaitForProgram(uint64_t Deadline, Box& Shown, ProgramEnd& End, std::string& Error) {
  for (;;) {
    if (WaitForSingleObject(Interrupt, 0) == WAIT_OBJECT_0) return Wait::Interrupted;
    const HWND Next = NextBox();
    if (Next != NULL) {
      Reported.push_back(Next);
      Current = Next;
      return ReadBox(Next, Deadline, Shown, Error) ? Wait::BoxShown : Wait::Unreadable;
    }
    if (WaitForSingleObject(Process, 0) == WAIT_OBJECT_0) {
      DWORD Code = 0;
      GetExitCodeProcess(Process, &Code);
      // NTSTATUS error codes: an exception that nothing handled ended the program.
      End = {Code >= 0xC0000000 ? ProgramEnd::Excepted : ProgramEnd::Exited, Code};
      return Wait::Ended;
    }
    const uint64_t Now = MonotonicMilliseconds();
    if (Now >= Deadline) return Wait::TimedOut;
    const HANDLE Events[] = {Interrupt, Process};
    WaitForMultipleObjects(2, Events, FALSE, static_cast<DWORD>(std::min<uint64_t>(PollMilliseconds, Deadline - Now)));
  }
}

void PressOk() {
  if (Current == NULL) return;
  for (HWND Button : ButtonsOf(Current)) {
    if (Label(TextOf(Button)) != L"OK") continue;
    // What the button itself tells the box when it is clicked. Posted, so that a program that
    // does not answer cannot hold the reader; and unlike BM_CLICK, it works whether or not the box
    // is the active window.
    PostMessageW(Current, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Button), BN_CLICKED), reinterpret_cast<LPARAM>(Button));
    return;
  }
}

std::string StopProgram() {
  if (Job == NULL || TerminateJobObject(Job, 1)) return "";
  return "the program's job cannot be ended (" + Described(GetLastError()) + ")";
}

std::string EndProgram() {
  std::string Unended;
  if (Job != NULL) {
    // Wait until the system has taken every process of the job down, so that the reader's
    // caller finds nothing of the program's still running.
    const uint64_t Deadline = MonotonicMilliseconds() + EndMilliseconds;
    for (;;) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION Accounting = {};
      if (!QueryInformationJobObject(Job, JobObjectBasicAccountingInformation, &Accounting, sizeof(Accounting), NULL) ||
          Accounting.ActiveProcesses == 0) {
        break;
      }
      if (MonotonicMilliseconds() >= Deadline) {
        Unended = "what the program left running did not end within " + std::to_string(EndMilliseconds / 1000) + " s";
        break;
      }
      Sleep(PollMilliseconds);
    }
  }
  if (Process != NULL) WaitForSingleObject(Process, static_cast<DWORD>(EndMilliseconds));
  if (Job != NULL) CloseHandle(Job);
  if (Process != NULL) CloseHandle(Process);
  Job = NULL;
  Process = NULL;
  Current = NULL;
  return Unended;
}

// The Windows reader is one process, and its writes go through the C run time as they always
// have: a console or a pipe of Wine's does not hold it the way a full Linux pipe does.
void AllowWritesUntil(uint64_t /*Deadline*/) {}

bool PrintOut(const std::string& Text, std::string& /*Error*/) {
  (void)fwrite(Text.data(), 1, Text.size(), stdout);
  (void)fflush(stdout);
  return true;
}

void PrintError(const std::string& Line) {
  (void)fwrite(Line.data(), 1, Line.size(), stderr);
  (void)fflush(stderr);
}

bool WriteReport(const std::string& Path, const std::string& Content, std::string& Error) {
  FILE* File = fopen(Path.c_str(), "wb");
  bool Written = File != nullptr && fwrite(Content.data(), 1, Content.size(), File) == Content.size();
  if (File != nullptr) Written = fclose(File) == 0 && Written;
  if (!Written) Error = strerror(errno);
  return Written;
}

// A file that is there is emptied; none is made.
void ClearReport(const std::string& Path) {
  if (_access(Path.c_str(), 0) != 0) return;
  FILE* File = fopen(Path.c_str(), "wb");
  if (File != nullptr) (void)fclose(File);
}

void ShareJudged(const RunReport& /*Report*/, size_t /*Index*/) {}
void RecoverJudged(RunReport& /*Report*/) {}
