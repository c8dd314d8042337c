// A message box as a modal X11 window: text, icon and an OK button, centred on the screen.
#include "platform/posix/x11_box.h"

#ifdef PROTECTION_TEST_HAVE_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

namespace {

// libX11 is opened only when a box is shown, so that a run without a display does not pay for
// loading it, and a machine without it still gets text boxes.
// clang-format off
#define X11_FUNCTIONS(F)                                                                    \
  F(XOpenDisplay) F(XCloseDisplay) F(XSetErrorHandler) F(XLoadQueryFont) F(XQueryFont)      \
  F(XFreeFontInfo) F(XFreeFont) F(XTextWidth) F(XCreateSimpleWindow) F(XDestroyWindow)      \
  F(XStoreName) F(XInternAtom) F(XChangeProperty) F(XSetWMProtocols) F(XSetWMNormalHints)   \
  F(XSelectInput) F(XMapWindow) F(XNextEvent) F(XSetInputFocus) F(XCreateGC) F(XFreeGC)    \
  F(XSetForeground) F(XSetFont) F(XSetLineAttributes) F(XFillArc) F(XFillRectangle)        \
  F(XDrawRectangle) F(XDrawLine) F(XDrawString) F(XAllocColor) F(XLookupKeysym)            \
  F(XGContextFromGC) F(XSetIOErrorHandler)
// clang-format on

struct X11Library {
// NOLINTNEXTLINE(bugprone-macro-parentheses): Name is a declarator, which cannot be parenthesised.
#define X11_MEMBER(Name) decltype(&::Name) Name;
  X11_FUNCTIONS(X11_MEMBER)
#undef X11_MEMBER
};

// Returns null when libX11 or one of its functions cannot be found.
const X11Library* LoadX11() {
  static X11Library Library;
  static bool Loaded = false;
  if (Loaded) return &Library;
  void* Handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) return nullptr;
#define X11_RESOLVE(Name)                                                   \
  Library.Name = reinterpret_cast<decltype(&::Name)>(dlsym(Handle, #Name)); \
  if (Library.Name == nullptr) return nullptr;
  X11_FUNCTIONS(X11_RESOLVE)
#undef X11_RESOLVE
  Loaded = true;
  return &Library;
}

// With no window manager, focusing a window before it is viewable is an error; so is anything
// a window manager races us on. None of them is worth ending the program for.
int IgnoreXError(Display* /*Display*/, XErrorEvent* /*Error*/) { return 0; }

constexpr int Margin = 14;
constexpr int IconSize = 32;
constexpr int ButtonWidth = 80;
constexpr int ButtonHeight = 24;
constexpr int MinimumTextWidth = 120;

struct Layout {
  int Width, Height;
  int TextX, TextY, LineHeight;
  int ButtonX, ButtonY;
};

int LineCount(const char* Text) {
  int Count = 1;
  for (const char* Cursor = Text; *Cursor != '\0'; ++Cursor) Count += *Cursor == '\n';
  return Count;
}

int LineLength(const char* Line) { return static_cast<int>(strcspn(Line, "\n")); }

Layout LayOut(const X11Library& X, XFontStruct* Font, LPCSTR lpText, bool HasIcon) {
  int TextWidth = MinimumTextWidth;
  for (const char* Line = lpText;; Line += LineLength(Line) + 1) {
    const int Width = X.XTextWidth(Font, Line, LineLength(Line));
    if (Width > TextWidth) TextWidth = Width;
    if (Line[LineLength(Line)] == '\0') break;
  }
  Layout L;
  L.LineHeight = Font->ascent + Font->descent + 2;
  const int TextHeight = L.LineHeight * LineCount(lpText);
  const int IconWidth = HasIcon ? IconSize + Margin : 0;
  const int BodyHeight = TextHeight > IconSize ? TextHeight : IconSize;
  L.Width = Margin + IconWidth + TextWidth + Margin;
  L.Height = Margin + BodyHeight + Margin + ButtonHeight + Margin;
  L.TextX = Margin + IconWidth;
  L.TextY = Margin + (BodyHeight - TextHeight) / 2 + Font->ascent + 1;
  L.ButtonX = (L.Width - ButtonWidth) / 2;
  L.ButtonY = L.Height - Margin - ButtonHeight;
  return L;
}

unsigned long Pixel(const X11Library& X, Display* D, unsigned short Red, unsigned short Green, unsigned short Blue,
                    unsigned long Fallback) {
  XColor Color = {};
  Color.red = Red;
  Color.green = Green;
  Color.blue = Blue;
  return X.XAllocColor(D, DefaultColormap(D, DefaultScreen(D)), &Color) != 0 ? Color.pixel : Fallback;
}

void DrawIcon(const X11Library& X, Display* D, Window W, GC G, const IconStyle& Icon, XFontStruct* Font) {
  const unsigned long White = WhitePixel(D, DefaultScreen(D));
  const unsigned long Black = BlackPixel(D, DefaultScreen(D));
  const int Left = Margin, Top = Margin, Middle = Margin + IconSize / 2;
  X.XSetForeground(D, G, Pixel(X, D, Icon.Red, Icon.Green, Icon.Blue, Black));
  X.XFillArc(D, W, G, Left, Top, IconSize, IconSize, 0, 360 * 64);
  X.XSetForeground(D, G, White);
  switch (Icon.Glyph) {
    case 'x':
      X.XSetLineAttributes(D, G, 4, LineSolid, CapRound, JoinRound);
      X.XDrawLine(D, W, G, Left + 10, Top + 10, Left + IconSize - 10, Top + IconSize - 10);
      X.XDrawLine(D, W, G, Left + IconSize - 10, Top + 10, Left + 10, Top + IconSize - 10);
      X.XSetLineAttributes(D, G, 1, LineSolid, CapButt, JoinMiter);
      break;
    case 'i':
      X.XFillArc(D, W, G, Middle - 3, Top + 6, 6, 6, 0, 360 * 64);
      X.XFillRectangle(D, W, G, Middle - 2, Top + 14, 5, 12);
      break;
    case '!':
      X.XFillRectangle(D, W, G, Middle - 2, Top + 6, 5, 13);
      X.XFillArc(D, W, G, Middle - 3, Top + 21, 6, 6, 0, 360 * 64);
      break;
    default:
      X.XDrawString(D, W, G, Middle - X.XTextWidth(Font, &Icon.Glyph, 1) / 2,
                    Middle + (Font->ascent - Font->descent) / 2, &Icon.Glyph, 1);
      break;
  }
}

void Draw(const X11Library& X, Display* D, Window W, GC G, const Layout& L, XFontStruct* Font, LPCSTR lpText,
          const IconStyle* Icon, bool Pressed) {
  const unsigned long White = WhitePixel(D, DefaultScreen(D));
  const unsigned long Black = BlackPixel(D, DefaultScreen(D));
  if (Icon != nullptr) DrawIcon(X, D, W, G, *Icon, Font);

  X.XSetForeground(D, G, Black);
  int Baseline = L.TextY;
  for (const char* Line = lpText;; Line += LineLength(Line) + 1) {
    X.XDrawString(D, W, G, L.TextX, Baseline, Line, LineLength(Line));
    Baseline += L.LineHeight;
    if (Line[LineLength(Line)] == '\0') break;
  }

  const unsigned long Face = Pixel(X, D, 0xE000, 0xE000, 0xE000, White);
  X.XSetForeground(D, G, Pressed ? Pixel(X, D, 0xB000, 0xB000, 0xB000, Black) : Face);
  X.XFillRectangle(D, W, G, L.ButtonX, L.ButtonY, ButtonWidth, ButtonHeight);
  X.XSetForeground(D, G, Black);
  X.XDrawRectangle(D, W, G, L.ButtonX, L.ButtonY, ButtonWidth - 1, ButtonHeight - 1);
  X.XSetForeground(D, G, Pressed ? White : Black);
  X.XDrawString(D, W, G, L.ButtonX + (ButtonWidth - X.XTextWidth(Font, "OK", 2)) / 2,
                L.ButtonY + (ButtonHeight + Font->ascent - Font->descent) / 2, "OK", 2);
}

bool OnButton(const Layout& L, int X, int Y) {
  return X >= L.ButtonX && X < L.ButtonX + ButtonWidth && Y >= L.ButtonY && Y < L.ButtonY + ButtonHeight;
}

// A lost display resumes here, out of Xlib: its I/O error handler may not return, since libX11
// then ends the process, or crashes when told not to. The Display is abandoned, with what it holds.
jmp_buf DisplayLostResume;
bool DisplayLost = false;
bool BoxIsUp = false;

int ResumeOnDisplayLost(Display* /*Display*/) { longjmp(DisplayLostResume, 1); }

// A server that accepts the connection and never answers (a frozen one, or a stale forwarded
// display), or that stops answering before the box is up, would hold Xlib in poll() for good,
// since libxcb polls again when a signal interrupts it. So an alarm ends the wait: it shuts down
// each socket opened since the deadline was armed, which libxcb then takes for a server that closed
// the connection. It repeats until the box is mapped, so that the next address tried, or any reply
// awaited from XOpenDisplay to the map (a font, an atom, a colour), is cut short too.
constexpr time_t AnswerSeconds = 5;
constexpr long RepeatNanoseconds = 100L * 1000 * 1000;

// A new descriptor is the lowest free one, and XOpenDisplay holds only a few at once (its socket,
// the authority file, the resolver's files), and the box's set-up no more, so each one that they
// open is among the lowest free ones at arming, whatever their number: with 0-1023 all open its socket is 1024. Finding
// them takes one poll for each this many open descriptors below them, however high RLIMIT_NOFILE is.
constexpr nfds_t Candidates = 64;
pollfd FreeAtArming[Candidates];
nfds_t FreeFound = 0;

void FindFreeDescriptors() {
  // poll refuses more entries than the soft limit allows descriptors.
  nfds_t Span = Candidates;
  rlimit Limit = {};
  if (getrlimit(RLIMIT_NOFILE, &Limit) == 0 && Limit.rlim_cur < Span) Span = static_cast<nfds_t>(Limit.rlim_cur);
  FreeFound = 0;
  pollfd Window[Candidates];
  for (int First = 0; Span > 0 && FreeFound < Candidates; First += static_cast<int>(Span)) {
    for (nfds_t Index = 0; Index < Span; ++Index) Window[Index] = {First + static_cast<int>(Index), 0, 0};
    if (poll(Window, Span, 0) < 0) return;
    for (nfds_t Index = 0; Index < Span && FreeFound < Candidates; ++Index) {
      if ((Window[Index].revents & POLLNVAL) != 0) FreeAtArming[FreeFound++] = {Window[Index].fd, 0, 0};
    }
  }
}

// The deadline's clock: a timer of its own, or where none can be had (RLIMIT_SIGPENDING of 0
// refuses timer_create), the process's interval timer, which is the caller's and goes back to it.
enum DeadlineClock { NoClock, OwnTimer, IntervalTimer };
DeadlineClock Clock = NoClock;
bool DeadlineArmed = false;  // SIGALRM's action and mask are ours
timer_t Deadline;
itimerval CallersTimer;
timespec ArmedAt;
struct sigaction SavedAlarmAction;
sigset_t SavedMask;
volatile sig_atomic_t DeadlinePassed = 0;
volatile sig_atomic_t AlarmFromElsewhere = 0;

// Ours is the timer's signal, or the interval timer's, the caller's being stopped meanwhile; a
// SIGALRM sent by a process (kill, sigqueue) is someone else's, and with no clock every one is.
bool OwnAlarm(const siginfo_t* Info) {
  if (Clock == OwnTimer) return Info->si_code == SI_TIMER;
  return Clock == IntervalTimer && Info->si_code == SI_KERNEL;
}

void CutNewSockets(int /*Signal*/, siginfo_t* Info, void* /*Context*/) {
  if (!OwnAlarm(Info)) {
    AlarmFromElsewhere = 1;
    return;
  }
  DeadlinePassed = 1;
  (void)poll(FreeAtArming, FreeFound, 0);
  for (nfds_t Index = 0; Index < FreeFound; ++Index) {
    // Only this thread runs, and it is in the box's set-up: what opened meanwhile is Xlib's. Any
    // that is not a socket (a file that it reads) refuses the shutdown.
    if ((FreeAtArming[Index].revents & POLLNVAL) == 0) (void)shutdown(FreeAtArming[Index].fd, SHUT_RDWR);
  }
}

// The caller's interval timer as it would stand now, had it run on meanwhile: one that would have
// expired fires at once.
itimerval CallersTimerNow() {
  itimerval Back = CallersTimer;
  if (Back.it_value.tv_sec == 0 && Back.it_value.tv_usec == 0) return Back;
  timespec Now = {};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  const long long Elapsed =
      (static_cast<long long>(Now.tv_sec) - ArmedAt.tv_sec) * 1000000 + (Now.tv_nsec - ArmedAt.tv_nsec) / 1000;
  long long Left = static_cast<long long>(Back.it_value.tv_sec) * 1000000 + Back.it_value.tv_usec - Elapsed;
  if (Left < 1) Left = 1;
  Back.it_value.tv_sec = static_cast<time_t>(Left / 1000000);
  Back.it_value.tv_usec = static_cast<suseconds_t>(Left % 1000000);
  return Back;
}

// Without a clock there is no deadline, and the box's set-up waits as long as it takes.
void ArmDeadline() {
  FindFreeDescriptors();
  DeadlinePassed = 0;
  AlarmFromElsewhere = 0;
  sigset_t Alarm;
  sigemptyset(&Alarm);
  sigaddset(&Alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &Alarm, &SavedMask);
  // A SIGALRM pending already is the caller's, whatever its code: it is kept for afterwards.
  const timespec Now = {};
  if (sigtimedwait(&Alarm, nullptr, &Now) == SIGALRM) AlarmFromElsewhere = 1;

  // No SA_RESTART: a connect() that the alarm interrupts fails, and so does each one after it.
  struct sigaction Action = {};
  Action.sa_sigaction = CutNewSockets;
  Action.sa_flags = SA_SIGINFO;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGALRM, &Action, &SavedAlarmAction);
  sigevent Event = {};
  Event.sigev_notify = SIGEV_SIGNAL;
  Event.sigev_signo = SIGALRM;
  const itimerspec When = {{0, RepeatNanoseconds}, {AnswerSeconds, 0}};
  const itimerval Interval = {{0, RepeatNanoseconds / 1000}, {AnswerSeconds, 0}};
  if (timer_create(CLOCK_MONOTONIC, &Event, &Deadline) == 0) {
    Clock = OwnTimer;
    timer_settime(Deadline, 0, &When, nullptr);
  } else if (clock_gettime(CLOCK_MONOTONIC, &ArmedAt) == 0 && setitimer(ITIMER_REAL, &Interval, &CallersTimer) == 0) {
    Clock = IntervalTimer;
  }
  DeadlineArmed = true;
  pthread_sigmask(SIG_UNBLOCK, &Alarm, nullptr);
}

// Stops the clock and puts SIGALRM back as it was, and the caller's interval timer. An alarm that
// someone else sent, and that came meanwhile, is delivered now, as late as the set-up held it.
void DisarmDeadline() {
  if (!DeadlineArmed) return;
  DeadlineArmed = false;
  sigset_t Alarm;
  sigemptyset(&Alarm);
  sigaddset(&Alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &Alarm, nullptr);
  if (Clock == OwnTimer) timer_delete(Deadline);
  const itimerval Stopped = {};
  if (Clock == IntervalTimer) setitimer(ITIMER_REAL, &Stopped, nullptr);
  // One may have come since the block: ours goes, someone else's is kept.
  siginfo_t Info;
  const timespec Now = {};
  if (sigtimedwait(&Alarm, &Info, &Now) == SIGALRM && !OwnAlarm(&Info)) AlarmFromElsewhere = 1;
  sigaction(SIGALRM, &SavedAlarmAction, nullptr);
  // Once the caller's action is back, while SIGALRM is still blocked: if it fires at once, it
  // waits for the caller's mask.
  if (Clock == IntervalTimer) {
    const itimerval Back = CallersTimerNow();
    setitimer(ITIMER_REAL, &Back, nullptr);
  }
  Clock = NoClock;
  pthread_sigmask(SIG_SETMASK, &SavedMask, nullptr);
  if (AlarmFromElsewhere != 0) (void)raise(SIGALRM);
}

// Maps the box and waits until it goes: dismissed by the person, closed, or destroyed by another
// client. Returns false, having shown nothing, when no font can be had.
bool RunX11Box(const X11Library& X, Display* D, LPCSTR lpText, LPCSTR lpCaption, const IconStyle* Icon) {
  const int Screen = DefaultScreen(D);
  // A bare Xvfb has only the built-in fixed fonts, and "fixed" is always one of them.
  XFontStruct* Font = X.XLoadQueryFont(D, "fixed");
  const bool OwnFont = Font != nullptr;
  if (!OwnFont) Font = X.XQueryFont(D, X.XGContextFromGC(DefaultGC(D, Screen)));
  if (Font == nullptr) return false;

  const Layout L = LayOut(X, Font, lpText, Icon != nullptr);
  const int Left = (DisplayWidth(D, Screen) - L.Width) / 2;
  const int Top = (DisplayHeight(D, Screen) - L.Height) / 2;
  const Window W = X.XCreateSimpleWindow(D, RootWindow(D, Screen), Left, Top, static_cast<unsigned>(L.Width),
                                         static_cast<unsigned>(L.Height), 1, BlackPixel(D, Screen),
                                         Pixel(X, D, 0xF000, 0xF000, 0xF000, WhitePixel(D, Screen)));
  X.XStoreName(D, W, lpCaption);

  Atom DialogType = X.XInternAtom(D, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  X.XChangeProperty(D, W, X.XInternAtom(D, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&DialogType), 1);
  Atom DeleteWindow = X.XInternAtom(D, "WM_DELETE_WINDOW", False);
  X.XSetWMProtocols(D, W, &DeleteWindow, 1);

  // Fixed size, and where we put it: a window manager should neither stretch nor move it.
  XSizeHints Hints = {};
  Hints.flags = PPosition | PSize | PMinSize | PMaxSize;
  Hints.x = Left;
  Hints.y = Top;
  Hints.width = Hints.min_width = Hints.max_width = L.Width;
  Hints.height = Hints.min_height = Hints.max_height = L.Height;
  X.XSetWMNormalHints(D, W, &Hints);

  X.XSelectInput(D, W, ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
  GC G = X.XCreateGC(D, W, 0, nullptr);
  X.XSetFont(D, G, Font->fid);
  X.XMapWindow(D, W);

  bool Pressed = false, Destroyed = false;
  for (bool Dismissed = false; !Dismissed;) {
    XEvent Event;
    X.XNextEvent(D, &Event);
    switch (Event.type) {
      case MapNotify:
        // The box is up: from here on a wait is the person's, which no deadline cuts short.
        DisarmDeadline();
        BoxIsUp = true;
        // A bare X server has no window manager to give the box the focus, so it takes it.
        X.XSetInputFocus(D, W, RevertToParent, CurrentTime);
        break;
      case Expose:
        if (Event.xexpose.count == 0) Draw(X, D, W, G, L, Font, lpText, Icon, Pressed);
        break;
      case KeyPress: {
        const KeySym Key = X.XLookupKeysym(&Event.xkey, 0);
        Dismissed = Key == XK_Return || Key == XK_KP_Enter || Key == XK_space || Key == XK_Escape;
        break;
      }
      case ButtonPress:
        Pressed = Event.xbutton.button == Button1 && OnButton(L, Event.xbutton.x, Event.xbutton.y);
        Draw(X, D, W, G, L, Font, lpText, Icon, Pressed);
        break;
      case ButtonRelease:
        // A click is a press and a release both on the button, as with any push button.
        Dismissed = Pressed && OnButton(L, Event.xbutton.x, Event.xbutton.y);
        Pressed = false;
        Draw(X, D, W, G, L, Font, lpText, Icon, Pressed);
        break;
      case ClientMessage:
        Dismissed = static_cast<Atom>(Event.xclient.data.l[0]) == DeleteWindow;
        break;
      case DestroyNotify:
        // Another client destroyed the box: it is gone, which counts as dismissed.
        Destroyed = Dismissed = Event.xdestroywindow.window == W;
        break;
      default:
        break;
    }
  }

  X.XFreeGC(D, G);
  if (!Destroyed) X.XDestroyWindow(D, W);
  if (OwnFont) {
    X.XFreeFont(D, Font);
  } else {
    X.XFreeFontInfo(nullptr, Font, 1);
  }
  return true;
}

}  // namespace

bool ShowX11Box(LPCSTR lpText, LPCSTR lpCaption, const IconStyle* Icon) {
  // With no display named, XOpenDisplay could only fail: do not pay for loading libX11 to learn it.
  const char* DisplayName = getenv("DISPLAY");
  if (DisplayLost || DisplayName == nullptr || DisplayName[0] == '\0') return false;
  const X11Library* Library = LoadX11();
  if (Library == nullptr) return false;
  const X11Library& X = *Library;

  // Xlib writes to the server all along, from the connection's set-up on, and the server may
  // have gone. XOpenDisplay itself makes requests, so the handlers are in place before it.
  const PipeSignalHold Hold = HoldPipeSignal();
  BoxIsUp = false;
  auto* PreviousHandler = X.XSetErrorHandler(IgnoreXError);
  auto* PreviousIOHandler = X.XSetIOErrorHandler(ResumeOnDisplayLost);
  if (setjmp(DisplayLostResume) != 0) {
    // The rest of the run has text boxes; a box that was up when the display went is not shown
    // again, and one that was not yet up is shown as text.
    DisarmDeadline();
    DisplayLost = true;
    ReleasePipeSignal(Hold);
    return BoxIsUp;
  }
  // The deadline holds from the connection to the map, where RunX11Box disarms it; a display that
  // stops answering before then is as lost as one that never answered.
  ArmDeadline();
  Display* D = X.XOpenDisplay(nullptr);
  bool Shown = false;
  if (D != nullptr) Shown = RunX11Box(X, D, lpText, lpCaption, Icon);
  DisarmDeadline();
  // A display that did not answer in time is as good as lost: the next box does not wait for it.
  DisplayLost = DeadlinePassed != 0;
  // Closing flushes, and the display may go even now.
  if (D != nullptr) X.XCloseDisplay(D);
  X.XSetIOErrorHandler(PreviousIOHandler);
  X.XSetErrorHandler(PreviousHandler);
  ReleasePipeSignal(Hold);
  return Shown;
}

#else

bool ShowX11Box(LPCSTR /*lpText*/, LPCSTR /*lpCaption*/, const IconStyle* /*Icon*/) { return false; }

#endif
