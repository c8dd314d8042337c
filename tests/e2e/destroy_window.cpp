// Destroys a window from another client, as a misbehaving client or a window manager may.
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)fprintf(stderr, "usage: destroy_window WINDOW-ID\n");
    return 2;
  }
  Display* D = XOpenDisplay(nullptr);
  if (D == nullptr) return 1;
  XDestroyWindow(D, strtoul(argv[1], nullptr, 0));
  XCloseDisplay(D);
  return 0;
}
