// Before anything else runs: the standard descriptors that the program relies on, put right.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void Say(const char* Text) { (void)!write(STDERR_FILENO, Text, strlen(Text)); }

// A closed standard descriptor is the next one that anything opens: libX11's connection to the
// display would take stderr, and a text box's line would go to the X server. /dev/null holds its
// place; where there is none (a bare chroot), an empty file in memory, which reads as empty and
// takes what is written, as /dev/null does. Where neither can be had, no run is sound: no verdict
// is shown, and the status is 99, the hard error of the test harnesses, never 0.
// The signals need nothing here: each part of the layer sets and restores what it relies on where
// it relies on it (the guard, the box's SIGPIPE, the display's deadline), and everything else the
// program leaves as it was given, an ignored SIGHUP (nohup) and a caller's interval timer included.
__attribute__((constructor(101))) void PutRightTheStandardDescriptors() {
  for (int Descriptor = STDIN_FILENO; Descriptor <= STDERR_FILENO; ++Descriptor) {
    if (fcntl(Descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    int Opened = open("/dev/null", O_RDWR);
    if (Opened < 0) Opened = memfd_create("null", 0);
    if (Opened < 0) {
      const char* Why = strerror(errno);
      Say("protection_test: a standard descriptor is closed, and neither /dev/null nor a file in memory can take "
          "its place: ");
      Say(Why);
      Say("\n");
      _exit(99);
    }
    // Every descriptor below this one is open, so this one is the lowest free: it is what we got.
    if (Opened != Descriptor) {
      (void)dup2(Opened, Descriptor);
      (void)close(Opened);
    }
  }
}

}  // namespace
