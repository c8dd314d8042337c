// Asks a window to close the way a window manager does: a WM_DELETE_WINDOW client message.
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)fprintf(stderr, "usage: wm_delete WINDOW-ID\n");
    return 2;
  }
  Display* D = XOpenDisplay(nullptr);
  if (D == nullptr) return 1;
  XEvent Event = {};
  Event.xclient.type = ClientMessage;
  Event.xclient.window = strtoul(argv[1], nullptr, 0);
  Event.xclient.message_type = XInternAtom(D, "WM_PROTOCOLS", False);
  Event.xclient.format = 32;
  Event.xclient.data.l[0] = static_cast<long>(XInternAtom(D, "WM_DELETE_WINDOW", False));
  Event.xclient.data.l[1] = CurrentTime;
  XSendEvent(D, Event.xclient.window, False, NoEventMask, &Event);
  XCloseDisplay(D);
  return 0;
}
