// Times a program from outside, through the X server, the way a user sees it start:
//
//   startprobe [options] -- PROGRAM ARGS...
//
// It starts PROGRAM (fork + exec, in a process group of its own) and prints, in ms since the
// exec, when its first top-level window was mapped and, with --expect, when the given pixels
// of that window first showed the given colours. Options:
//   --expect X,Y,R,G,B     a window-relative pixel that must show this colour (repeatable)
//   --settle MS            after the last timestamp, wait MS and then report the resident
//                          memory of the program's whole process tree and its processes' names
//   --then COMMAND         after --settle, run COMMAND (through the shell) while the program is
//                          still there; its output goes to ours
//   --click X,Y --back X,Y --clicks N --port P
//                          then click the window at X,Y N times; after each click wait for the
//                          first HTTP request line at 127.0.0.1:P (answered with a tiny page)
//                          and print the time from the button's press to it; click at the
//                          --back point after each one
//   --type X,Y,TEXT        then click the window at X,Y and type TEXT (printable ASCII)
//   --play X,Y             then click the window at X,Y and print when every --frame area first
//                          held its pixels (frame_ms, since the press)
//   --frame X,Y,W,H,R,G,B>=N   (or <=N) a window-relative area and how many of its pixels must
//                          show this colour (repeatable)
//   --fullscreen X,Y       then rest the pointer on the window at X,Y, click there and print when
//                          every --full area of the screen first held (fullscreen_ms, since the
//                          press)
//   --full X,Y,W,H,R,G,B>=N    (or <=N) the same for an area of the screen (repeatable)
//   --root                 the program draws inside a window that is already there (a virtual
//                          desktop): no map is awaited, --expect and --click points are on the
//                          screen
//   --timeout S            give up after S seconds (default 20)
// With a window manager, window-relative points are in the program's own window inside the
// manager's frame.
// Output: key=value lines on stdout. Exit 0 when everything asked for was seen.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Expect {
  int x, y, r, g, b;
};
struct Point {
  int x = -1, y = -1;
};
// At least (or at most) `count` pixels of an area show a colour.
struct AreaCount {
  int x, y, w, h, r, g, b;
  bool atLeast;
  long count;
};

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "startprobe: %s\n", why.c_str());
  std::exit(2);
}

int IgnoreXErrors(Display*, XErrorEvent*) {
  return 0;  // the window may go or be unmapped between two requests
}

int Shift(unsigned long mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

bool PixelIs(Display* d, Window w, const Expect& e) {
  XImage* image = XGetImage(d, w, e.x, e.y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long p = XGetPixel(image, 0, 0);
  const int r = int((p & image->red_mask) >> Shift(image->red_mask));
  const int g = int((p & image->green_mask) >> Shift(image->green_mask));
  const int b = int((p & image->blue_mask) >> Shift(image->blue_mask));
  XDestroyImage(image);
  return std::abs(r - e.r) <= 2 && std::abs(g - e.g) <= 2 && std::abs(b - e.b) <= 2;
}

// Decoded video is never exact: a colour counts within this distance per channel.
constexpr int kVideoTolerance = 16;

// How many pixels of the area show its colour; -1 when it cannot be read.
long ColourCount(Display* d, Window w, const AreaCount& a) {
  XImage* image = XGetImage(d, w, a.x, a.y, unsigned(a.w), unsigned(a.h), AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  const int rs = Shift(image->red_mask), gs = Shift(image->green_mask),
            bs = Shift(image->blue_mask);
  long n = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      n += std::abs(int((p & image->red_mask) >> rs) - a.r) <= kVideoTolerance &&
           std::abs(int((p & image->green_mask) >> gs) - a.g) <= kVideoTolerance &&
           std::abs(int((p & image->blue_mask) >> bs) - a.b) <= kVideoTolerance;
    }
  XDestroyImage(image);
  return n;
}

bool HasWmState(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, w, XInternAtom(d, "WM_STATE", False), 0, 0, False, AnyPropertyType, &type,
                     &format, &items, &after, &data);
  if (data != nullptr) XFree(data);
  return type != None;
}

// The window in `w`'s tree that a window manager manages (it carries WM_STATE), or 0.
Window ManagedIn(Display* d, Window w) {
  if (HasWmState(d, w)) return w;
  Window rootReturn, parent, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &rootReturn, &parent, &children, &count) != 0) {
    for (unsigned int k = 0; k < count && found == 0; ++k) found = ManagedIn(d, children[k]);
    if (children != nullptr) XFree(children);
  }
  return found;
}

// Every process whose ancestry leads to `root`, itself included.
std::vector<pid_t> Tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t ppid;
      if (rest >> state >> ppid) parent[pid] = ppid;
    }
    closedir(proc);
  }
  std::vector<pid_t> tree;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t at = pid; at > 1;) {
      if (at == root) {
        tree.push_back(pid);
        break;
      }
      auto up = parent.find(at);
      if (up == parent.end()) break;
      at = up->second;
    }
  }
  return tree;
}

long FieldKb(const std::string& file, const char* name) {
  std::ifstream in(file);
  std::string line;
  const std::size_t length = std::strlen(name);
  while (std::getline(in, line))
    if (line.compare(0, length, name) == 0) return std::atol(line.c_str() + length);
  return 0;
}

// Anonymous blocks of exactly one decoded picture's size (rounded up to pages as malloc maps
// them): how many copies of the pixels the process holds.
int PictureSizedBlocks(pid_t pid, long pictureBytes) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    char perms[8] = {};
    unsigned long offset = 0;
    char dev[16] = {};
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %15s %lu", &from, &to, perms, &offset, dev,
                    &inode) != 6 ||
        inode != 0)
      continue;
    const long size = long(to - from);
    if (size >= pictureBytes && size < pictureBytes + 3 * 4096) ++count;
  }
  return count;
}

struct Connection {
  int fd;
  std::string received;
  double firstByte = 0;
};

constexpr char kAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 26\r\n"
    "Connection: close\r\n\r\n<!DOCTYPE html><p>ok</p>\n";

// The stand-in parse service: answers everything with a tiny page, and says when a request
// line for the parse address arrived.
class Listener {
 public:
  explicit Listener(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 16) != 0)
      Fail("cannot listen on port " + std::to_string(port));
  }

  // Serves until a parse request arrives or the deadline passes; its arrival time or 0.
  double WaitForParseRequest(double deadline, std::string* line) {
    while (Now() < deadline) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (const Connection& c : connections_) fds.push_back({c.fd, POLLIN, 0});
      poll(fds.data(), fds.size(), 5);
      for (;;) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) break;
        connections_.push_back({client, {}, 0});
      }
      double found = 0;
      for (auto at = connections_.begin(); at != connections_.end();) {
        char buffer[4096];
        const ssize_t n = read(at->fd, buffer, sizeof buffer);
        if (n > 0) {
          if (at->received.empty()) at->firstByte = Now();
          at->received.append(buffer, std::size_t(n));
        }
        const bool closed = n == 0 || (n < 0 && errno != EAGAIN);
        if (!closed && at->received.find("\r\n\r\n") == std::string::npos) {
          ++at;
          continue;
        }
        if (!closed) {
          if (write(at->fd, kAnswer, sizeof kAnswer - 1) < 0) {
            // the program went away; nothing to answer
          }
          const std::string first = at->received.substr(0, at->received.find("\r\n"));
          if (first.rfind("GET /?url=", 0) == 0 && found == 0) {
            found = at->firstByte;
            if (line != nullptr) *line = first;
          }
        }
        close(at->fd);
        at = connections_.erase(at);
      }
      if (found != 0) return found;
    }
    return 0;
  }

 private:
  int fd_ = -1;
  std::vector<Connection> connections_;
};

void Click(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
}

// Whether typed keys reach `w`: the keyboard focus is in it, or follows the pointer.
bool KeysReach(Display* d, Window w) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == PointerRoot) return true;
  while (focus != None && focus != w) {
    Window rootReturn, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, focus, &rootReturn, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    focus = parent == rootReturn ? None : parent;
  }
  return focus == w;
}

// Types printable ASCII, with Shift where the keymap needs it for the character.
void Type(Display* d, const std::string& text) {
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (const char c : text) {
    const KeySym sym = static_cast<unsigned char>(c);  // Latin-1 keysyms are the characters
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) Fail(std::string("no key types ") + c);
    const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XFlush(d);
  }
}

AreaCount ParseArea(const char* text) {
  AreaCount a;
  char relation[3] = {};
  if (std::sscanf(text, "%d,%d,%d,%d,%d,%d,%d%2[<>=]%ld", &a.x, &a.y, &a.w, &a.h, &a.r, &a.g, &a.b,
                  relation, &a.count) != 9 ||
      (std::strcmp(relation, ">=") != 0 && std::strcmp(relation, "<=") != 0))
    Fail(std::string("bad area ") + text);
  a.atLeast = relation[0] == '>';
  return a;
}

Point ParsePoint(const char* text) {
  Point p;
  if (std::sscanf(text, "%d,%d", &p.x, &p.y) != 2) Fail(std::string("bad point ") + text);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Expect> expects;
  std::vector<AreaCount> frame, full;
  Point typeAt, play, fullscreen;
  std::string typed;
  int settleMs = -1, clicks = 0, port = 0;
  double timeout = 20;
  long pictureBytes = 1393L * 860 * 4;
  Point click, back;
  bool onRoot = false;
  std::string then;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) Fail("missing value for " + option);
    const char* value = argv[++i];
    if (option == "--expect") {
      Expect e;
      if (std::sscanf(value, "%d,%d,%d,%d,%d", &e.x, &e.y, &e.r, &e.g, &e.b) != 5)
        Fail("bad --expect");
      expects.push_back(e);
    } else if (option == "--root") {
      onRoot = true;
      --i;  // takes no value
    } else if (option == "--then") {
      then = value;
    } else if (option == "--settle") {
      settleMs = std::atoi(value);
    } else if (option == "--timeout") {
      timeout = std::atof(value);
    } else if (option == "--click") {
      click = ParsePoint(value);
    } else if (option == "--back") {
      back = ParsePoint(value);
    } else if (option == "--clicks") {
      clicks = std::atoi(value);
    } else if (option == "--port") {
      port = std::atoi(value);
    } else if (option == "--type") {
      int used = 0;
      if (std::sscanf(value, "%d,%d,%n", &typeAt.x, &typeAt.y, &used) != 2 || used == 0)
        Fail("bad --type");
      typed = value + used;
    } else if (option == "--play") {
      play = ParsePoint(value);
    } else if (option == "--frame") {
      frame.push_back(ParseArea(value));
    } else if (option == "--fullscreen") {
      fullscreen = ParsePoint(value);
    } else if (option == "--full") {
      full.push_back(ParseArea(value));
    } else if (option == "--picture-bytes") {
      pictureBytes = std::atol(value);
    } else {
      Fail("unknown option " + option);
    }
  }
  if (i + 1 >= argc) Fail("usage: startprobe [options] -- PROGRAM ARGS...");
  char** program = argv + i + 1;

  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) Fail("cannot open the display");
  XSetErrorHandler(IgnoreXErrors);
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  // Listening before the start, so the program never finds the port closed.
  Listener* listener = clicks > 0 ? new Listener(port) : nullptr;

  // On a shared screen the last run's pixels must be gone first, or they would be taken for ours.
  if (onRoot && !expects.empty()) {
    auto showing = [&] {
      for (const Expect& e : expects)
        if (!PixelIs(d, root, e)) return false;
      return true;
    };
    for (int k = 0; k < 300 && showing(); ++k) usleep(10000);
    if (showing()) Fail("the expected pixels show before the program starts");
  }

  const double start = Now();
  const pid_t child = fork();
  if (child < 0) Fail("fork failed");
  if (child == 0) {
    setpgid(0, 0);
    execvp(program[0], program);
    std::_Exit(127);
  }
  setpgid(child, child);
  const double deadline = start + timeout * 1000;

  auto finish = [&](int code) {
    kill(-child, SIGTERM);
    for (int k = 0; k < 200 && waitpid(child, nullptr, WNOHANG) == 0; ++k) usleep(10000);
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Helpers that left the group (a web engine's sandbox) go with a signal of their own.
    for (pid_t pid : Tree(child)) kill(pid, SIGKILL);
    std::fflush(stdout);
    std::exit(code);
  };

  Window window = onRoot ? root : 0;
  double mapped = start;
  while (window == 0) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect && window == 0) {
        mapped = Now();
        window = event.xmap.window;
      }
    }
    if (window != 0) break;
    if (Now() > deadline || waitpid(child, nullptr, WNOHANG) == child) {
      std::printf("error=no window mapped\n");
      finish(1);
    }
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, 5);
  }
  if (!onRoot) std::printf("mapped_ms=%.2f\n", mapped - start);
  if (const Window managed = onRoot ? 0 : ManagedIn(d, window)) window = managed;

  double last = mapped;
  if (!expects.empty()) {
    double painted = 0;
    while (painted == 0) {
      bool all = true;
      for (const Expect& e : expects) all = all && PixelIs(d, window, e);
      if (all) {
        painted = Now();
        break;
      }
      if (Now() > deadline) {
        std::printf("error=pixels never showed\n");
        finish(1);
      }
      usleep(1000);
    }
    std::printf("painted_ms=%.2f\n", painted - start);
    std::printf("procs_at_paint=%zu\n", Tree(child).size());
    last = painted;
  }

  if (settleMs >= 0) {
    const double until = last + settleMs;
    while (Now() < until) usleep(10000);
    long rss = 0, pss = 0;
    const std::vector<pid_t> tree = Tree(child);
    for (pid_t pid : tree) {
      rss += FieldKb("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
      pss += FieldKb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
    }
    std::printf("procs_settled=%zu\nrss_kb=%ld\npss_kb=%ld\npicture_blocks=%d\n", tree.size(), rss,
                pss, PictureSizedBlocks(child, pictureBytes));
    std::string commands;
    for (pid_t pid : tree) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (std::getline(comm, name)) commands += (commands.empty() ? "" : ",") + name;
    }
    std::printf("settled_commands=%s\n", commands.c_str());
    std::fflush(stdout);
    if (!then.empty() && std::system(then.c_str()) != 0) std::printf("error=--then failed\n");
  }

  int rootX = 0, rootY = 0;
  Window unused;
  XTranslateCoordinates(d, window, root, 0, 0, &rootX, &rootY, &unused);
  // When every area holds: the time, or the run ends naming `what`.
  auto waitUntil = [&](Window w, const std::vector<AreaCount>& areas, const char* what) {
    for (;;) {
      bool all = true;
      std::string seen;  // for the report when it never happens
      for (const AreaCount& a : areas) {
        const long n = ColourCount(d, w, a);
        all = all && n >= 0 && (a.atLeast ? n >= a.count : n <= a.count);
        char one[64];
        std::snprintf(one, sizeof one, " %ld (%s%ld)", n, a.atLeast ? ">=" : "<=", a.count);
        seen += one;
      }
      if (all) return Now();
      if (Now() > deadline) {
        std::printf("error=%s never showed; pixels of the areas' colours:%s\n", what, seen.c_str());
        finish(1);
      }
      usleep(1000);
    }
  };
  if (typeAt.x >= 0) {
    Click(d, rootX + typeAt.x, rootY + typeAt.y);
    // A window manager may hold the click until it has acted on it, while keys pass it by: a
    // pointer move after the click shows when the server let the click through.
    XTestFakeMotionEvent(d, -1, rootX + typeAt.x + 1, rootY + typeAt.y, CurrentTime);
    for (;;) {
      Window rootReturn, child;
      int x = 0, y = 0, wx = 0, wy = 0;
      unsigned int mask = 0;
      XQueryPointer(d, root, &rootReturn, &child, &x, &y, &wx, &wy, &mask);
      if (x == rootX + typeAt.x + 1 && KeysReach(d, window)) break;
      if (Now() > deadline) {
        std::printf("error=the click on the address box never landed\n");
        finish(1);
      }
      usleep(1000);
    }
    Type(d, typed);
  }
  if (play.x >= 0) {
    const double pressed = Now();
    Click(d, rootX + play.x, rootY + play.y);
    std::printf("frame_ms=%.2f\n", waitUntil(window, frame, "the video") - pressed);
    std::fflush(stdout);
  }
  if (fullscreen.x >= 0) {
    // A player shows its controls while the pointer moves over it, and takes a moment to.
    XTestFakeMotionEvent(d, -1, rootX + fullscreen.x, rootY + fullscreen.y, CurrentTime);
    XFlush(d);
    usleep(700000);
    const double pressed = Now();
    Click(d, rootX + fullscreen.x, rootY + fullscreen.y);
    std::printf("fullscreen_ms=%.2f\n", waitUntil(root, full, "the fullscreen video") - pressed);
  }

  if (clicks > 0) {
    for (int n = 0; n < clicks; ++n) {
      const double pressed = Now();
      Click(d, rootX + click.x, rootY + click.y);
      std::string line;
      const double arrived = listener->WaitForParseRequest(Now() + 10000, &line);
      if (arrived == 0) {
        std::printf("error=no request after click %d\n", n + 1);
        finish(1);
      }
      std::printf("click_ms=%.3f\n", arrived - pressed);
      if (n == 0) std::printf("request=%s\n", line.c_str());
      if (back.x >= 0) Click(d, rootX + back.x, rootY + back.y);
      // Let the page settle and the return land before the next press.
      listener->WaitForParseRequest(Now() + 120, nullptr);
    }
  }
  finish(0);
}
