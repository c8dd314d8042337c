// An X display that stops answering: a frozen server or a stale forwarded display, listening in
// one of the ways that libxcb finds a display.
//   usage: fake_display path|abstract|tcp silent|set-up-only|set-up-then-gone|until-font
//   silent            accepts each connection and never answers it
//   set-up-only       answers the connection's set-up, and nothing after it
//   set-up-then-gone  answers the set-up having shut its reading side: the client's next write
//                     fails with EPIPE (on a Unix socket)
//   until-font        answers the set-up and each request after it, up to the first OpenFont,
//                     and nothing from there on: the display is opened, and the box never maps
// Prints the display's number, then "accepted" for each connection; when its stdin closes, it
// removes what it made and exits.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

std::string SocketPath(int Number) { return "/tmp/.X11-unix/X" + std::to_string(Number); }
std::string LockPath(int Number) { return "/tmp/.X" + std::to_string(Number) + "-lock"; }

// Binds display Number's address of the given kind, listening on it or not. Returns -1 when
// another socket has it.
int Bind(const std::string& Kind, int Number, bool Listening) {
  int Socket = -1, Bound = -1;
  if (Kind == "tcp" || Kind == "tcp6") {
    const bool Six = Kind == "tcp6";
    Socket = socket(Six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int One = 1;
    (void)setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
    sockaddr_in Four = {};
    sockaddr_in6 Address6 = {};
    Four.sin_family = AF_INET;
    Four.sin_port = htons(static_cast<uint16_t>(6000 + Number));
    Four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address6.sin6_family = AF_INET6;
    Address6.sin6_port = Four.sin_port;
    Address6.sin6_addr = in6addr_loopback;
    Bound = Six ? bind(Socket, reinterpret_cast<sockaddr*>(&Address6), sizeof(Address6))
                : bind(Socket, reinterpret_cast<sockaddr*>(&Four), sizeof(Four));
    // A machine without IPv6 has no [::1] to answer on, which is as good as a free one.
    if (Six && Bound != 0 && errno == EADDRNOTAVAIL) return Socket;
  } else {
    Socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string Name = SocketPath(Number);
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    // An abstract name starts with a NUL and is exactly as long as the address says.
    const size_t Start = Kind == "abstract" ? 1 : 0;
    memcpy(Address.sun_path + Start, Name.c_str(), Name.size());
    Bound = bind(Socket, reinterpret_cast<sockaddr*>(&Address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Start + Name.size()));
  }
  if (Bound != 0 || (Listening && listen(Socket, 16) != 0)) {
    close(Socket);
    return -1;
  }
  return Socket;
}

// The answer to a set-up: a server with one 1024x768 TrueColor screen. Each field is its size in
// bytes and its value, written in the byte order that the client asked for.
struct Field {
  int Size;
  unsigned Value;
};
// clang-format off
constexpr Field SetUpReply[] = {
    // success, protocol 11.0, and the length of what follows in four-byte units
    {1, 1}, {1, 0}, {2, 11}, {2, 0}, {2, 8 + 2 + (4 + 40 + 8 + 24) / 4},
    // release, resource ids (base and mask), motion buffer, the vendor's length, the longest request
    {4, 1}, {4, 0x00200000}, {4, 0x001FFFFF}, {4, 256}, {2, 4}, {2, 65535},
    // one screen and one pixmap format, LSB first, scan lines of 32 bits, keycodes 8 to 255
    {1, 1}, {1, 1}, {1, 0}, {1, 0}, {1, 32}, {1, 32}, {1, 8}, {1, 255}, {4, 0},
    // the vendor, four bytes that need no padding
    {1, 'f'}, {1, 'a'}, {1, 'k'}, {1, 'e'},
    // the pixmap format: depth 24 at 32 bits a pixel
    {1, 24}, {1, 32}, {1, 32}, {1, 0}, {4, 0},
    // the screen: root, colormap, white, black, input masks, size in pixels and millimetres, one
    // installed colormap, the root visual, no backing store, depth 24, one depth
    {4, 0x25}, {4, 0x20}, {4, 0xFFFFFF}, {4, 0}, {4, 0}, {2, 1024}, {2, 768}, {2, 270}, {2, 203},
    {2, 1}, {2, 1}, {4, 0x21}, {1, 0}, {1, 0}, {1, 24}, {1, 1},
    // the depth, with one visual: TrueColor, 8 bits a channel
    {1, 24}, {1, 0}, {2, 1}, {4, 0},
    {4, 0x21}, {1, 4}, {1, 8}, {2, 256}, {4, 0xFF0000}, {4, 0x00FF00}, {4, 0x0000FF}, {4, 0},
};
// clang-format on

// Reads the client's set-up request and answers it, having shut its reading side first when Gone.
// False when the request does not come whole. Big tells the byte order that the client asked for.
bool AnswerSetUp(int Connection, bool Gone, bool& Big) {
  unsigned char Request[12];
  if (recv(Connection, Request, sizeof(Request), MSG_WAITALL) != sizeof(Request)) return false;
  Big = Request[0] == 'B';
  auto Read16 = [&](int At) { return Big ? Request[At] << 8 | Request[At + 1] : Request[At + 1] << 8 | Request[At]; };
  // The authorization's name and data follow, each padded to four bytes; they are not checked.
  std::string Rest(static_cast<size_t>((Read16(6) + 3) / 4 * 4 + (Read16(8) + 3) / 4 * 4), '\0');
  if (!Rest.empty() && recv(Connection, Rest.data(), Rest.size(), MSG_WAITALL) != static_cast<ssize_t>(Rest.size()))
    return false;
  // Before the answer, which the client must read before it writes again.
  if (Gone) (void)shutdown(Connection, SHUT_RD);

  std::string Reply;
  for (const Field& Part : SetUpReply) {
    for (int Byte = 0; Byte < Part.Size; ++Byte) {
      const int Shift = 8 * (Big ? Part.Size - 1 - Byte : Byte);
      Reply.push_back(static_cast<char>((Part.Value >> Shift) & 0xFF));
    }
  }
  return send(Connection, Reply.data(), Reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Reply.size());
}

// The core requests that the server answers with a reply; every other one has none, unless it
// fails. An extension is never there, so no request of one comes.
constexpr unsigned char RepliedRequests[] = {3,  14, 15, 16,  17,  20,  21,  23,  26,  31,  38,  39, 40, 43,
                                             44, 47, 48, 49,  50,  52,  73,  83,  84,  85,  86,  87, 91, 92,
                                             97, 98, 99, 101, 103, 106, 108, 110, 116, 117, 118, 119};
constexpr unsigned char OpenFont = 45;

// Answers each request up to the first OpenFont, which it reads and never answers, nor anything
// after it. Each reply is zeros but for its kind and sequence number: no extension, no property,
// no atom; Xlib opens the display on that. Returns when the OpenFont comes or the client goes.
void AnswerUntilFont(int Connection, bool Big) {
  for (unsigned Sequence = 1;; ++Sequence) {
    unsigned char Header[4];
    if (recv(Connection, Header, sizeof(Header), MSG_WAITALL) != sizeof(Header)) return;
    const unsigned Units = Big ? Header[2] << 8 | Header[3] : Header[3] << 8 | Header[2];
    // A length of 0 would be a big request, which needs an extension that the server does not have.
    if (Units == 0) return;
    std::string Rest(static_cast<size_t>(Units) * 4 - sizeof(Header), '\0');
    if (!Rest.empty() && recv(Connection, Rest.data(), Rest.size(), MSG_WAITALL) != static_cast<ssize_t>(Rest.size()))
      return;
    if (Header[0] == OpenFont) return;
    bool Replied = false;
    for (const unsigned char Opcode : RepliedRequests) Replied = Replied || Opcode == Header[0];
    if (!Replied) continue;
    unsigned char Reply[32] = {1};
    Reply[2] = static_cast<unsigned char>(Big ? Sequence >> 8 : Sequence);
    Reply[3] = static_cast<unsigned char>(Big ? Sequence : Sequence >> 8);
    if (send(Connection, Reply, sizeof(Reply), MSG_NOSIGNAL) != sizeof(Reply)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string Kind = argc == 3 ? argv[1] : "";
  const std::string Behaviour = argc == 3 ? argv[2] : "";
  if ((Kind != "path" && Kind != "abstract" && Kind != "tcp") ||
      (Behaviour != "silent" && Behaviour != "set-up-only" && Behaviour != "set-up-then-gone" &&
       Behaviour != "until-font")) {
    (void)fprintf(stderr, "usage: fake_display path|abstract|tcp silent|set-up-only|set-up-then-gone|until-font\n");
    return 2;
  }
  if (mkdir("/tmp/.X11-unix", 01777) == 0) (void)chmod("/tmp/.X11-unix", 01777);

  // A number that no X server has, held as a server holds it (a lock file with our pid), so that one
  // starting meanwhile takes another. libxcb tries the abstract socket, then the path, then TCP for
  // a local display: every address but ours is bound without listening, so that each refuses.
  int Number = 10, Listener = -1;
  for (; Number < 1000 && Listener < 0; ++Number) {
    const int Lock = open(LockPath(Number).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (Lock < 0) continue;
    (void)dprintf(Lock, "%10d\n", static_cast<int>(getpid()));
    close(Lock);
    Listener = Bind(Kind, Number, true);
    const bool Held = Listener >= 0 && (Kind == "abstract" || Bind("abstract", Number, false) >= 0) &&
                      (Kind == "tcp" || Bind("tcp", Number, false) >= 0) && Bind("tcp6", Number, false) >= 0 &&
                      (Kind == "path" || access(SocketPath(Number).c_str(), F_OK) != 0);
    if (Held) break;
    if (Listener >= 0 && Kind == "path") (void)unlink(SocketPath(Number).c_str());
    if (Listener >= 0) close(Listener);
    Listener = -1;
    (void)unlink(LockPath(Number).c_str());
  }
  if (Listener < 0) {
    (void)fprintf(stderr, "fake_display: no free display number\n");
    return 1;
  }
  (void)printf("%d\n", Number);
  (void)fflush(stdout);

  pollfd Watched[] = {{STDIN_FILENO, POLLIN, 0}, {Listener, POLLIN, 0}};
  for (;;) {
    if (poll(Watched, 2, -1) < 0) continue;
    if (Watched[0].revents != 0) {
      char Byte = 0;
      if (read(STDIN_FILENO, &Byte, 1) <= 0) break;
    }
    if ((Watched[1].revents & POLLIN) != 0) {
      // Held open, and not read after the set-up: the client waits for an answer that does not come.
      const int Connection = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (Connection < 0) continue;
      bool Big = false;
      if (Behaviour != "silent" && !AnswerSetUp(Connection, Behaviour == "set-up-then-gone", Big)) {
        (void)fprintf(stderr, "fake_display: no set-up\n");
      } else if (Behaviour == "until-font") {
        AnswerUntilFont(Connection, Big);
      }
      (void)printf("accepted\n");
      (void)fflush(stdout);
    }
  }
  if (Kind == "path") (void)unlink(SocketPath(Number).c_str());
  (void)unlink(LockPath(Number).c_str());
  return 0;
}
