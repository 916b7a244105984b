#include "ui/testing/x11_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stb/stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

extern char** environ;

namespace orvo::ui::testing {
namespace {

Display* as_display(void* p) { return static_cast<Display*>(p); }

std::optional<pid_t> start_xvfb(std::string& display) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  std::vector<std::string> args{"Xvfb", "-displayfd",   "3",         "-screen",
                                "0",    "1920x1080x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (devnull >= 0) ::close(devnull);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  display = ":" + number;
  return pid;
}

void walk(Display* dpy, Window w, const std::function<bool(Window)>& visit, int depth = 0) {
  if (depth > 4 || visit(w)) return;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) walk(dpy, children[i], visit, depth + 1);
  if (children) XFree(children);
}

}  // namespace

std::optional<X11Session> X11Session::open() {
  X11Session s;
  const char* env = std::getenv("DISPLAY");
  if (env && *env) {
    if (Display* d = XOpenDisplay(env)) {
      s.dpy_ = d;
      s.display_ = env;
      return s;
    }
  }
  auto pid = start_xvfb(s.display_);
  if (!pid) return std::nullopt;
  s.server_ = *pid;
  for (int i = 0; i < 100 && !s.dpy_; ++i) {
    s.dpy_ = XOpenDisplay(s.display_.c_str());
    if (!s.dpy_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!s.dpy_) return std::nullopt;  // the destructor stops the server
  ::setenv("DISPLAY", s.display_.c_str(), 1);
  return s;
}

X11Session::X11Session(X11Session&& o) noexcept
    : dpy_(std::exchange(o.dpy_, nullptr)),
      server_(std::exchange(o.server_, -1)),
      display_(std::move(o.display_)) {}

X11Session& X11Session::operator=(X11Session&& o) noexcept {
  if (this != &o) {
    this->~X11Session();
    dpy_ = std::exchange(o.dpy_, nullptr);
    server_ = std::exchange(o.server_, -1);
    display_ = std::move(o.display_);
  }
  return *this;
}

X11Session::~X11Session() {
  if (dpy_) XCloseDisplay(as_display(std::exchange(dpy_, nullptr)));
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
    server_ = -1;
  }
}

std::string X11Session::window_title(unsigned long window) const {
  Display* d = as_display(dpy_);
  std::string out;
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, net_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    if (!out.empty()) return out;
  }
  char* name = nullptr;
  if (XFetchName(d, window, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

std::optional<unsigned long> X11Session::find_window(const std::string& title) const {
  Display* d = as_display(dpy_);
  std::optional<unsigned long> found;
  walk(d, DefaultRootWindow(d), [&](Window w) {
    XWindowAttributes attrs{};
    if (w != DefaultRootWindow(d) && XGetWindowAttributes(d, w, &attrs) &&
        attrs.map_state == IsViewable && window_title(w) == title) {
      found = w;
      return true;
    }
    return found.has_value();
  });
  return found;
}

std::optional<unsigned long> X11Session::wait_window(const std::string& title,
                                                     std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (auto w = find_window(title)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

bool X11Session::send_key(unsigned long window, unsigned long keysym) const {
  Display* d = as_display(dpy_);
  XKeyEvent e{};
  e.display = d;
  e.window = window;
  e.root = DefaultRootWindow(d);
  e.subwindow = None;
  e.time = CurrentTime;
  e.same_screen = True;
  e.keycode = XKeysymToKeycode(d, keysym);
  if (e.keycode == 0) return false;
  e.type = KeyPress;
  bool ok = XSendEvent(d, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&e)) != 0;
  e.type = KeyRelease;
  ok = XSendEvent(d, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&e)) != 0 && ok;
  XFlush(d);
  return ok;
}

std::optional<std::string> X11Session::clipboard_text(std::chrono::milliseconds limit) const {
  Display* d = as_display(dpy_);
  Window me = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom prop = XInternAtom(d, "ORVO_TEST_CLIP", False);
  XConvertSelection(d, clipboard, utf8, prop, me, CurrentTime);
  XFlush(d);
  std::optional<std::string> out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    XEvent ev;
    if (XCheckTypedWindowEvent(d, me, SelectionNotify, &ev)) {
      if (ev.xselection.property != None) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, me, prop, 0, 65536, True, AnyPropertyType, &type, &format, &n,
                               &after, &data) == Success &&
            data) {
          out = std::string(reinterpret_cast<char*>(data), n);
          XFree(data);
        }
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XDestroyWindow(d, me);
  return out;
}

bool X11Session::screenshot(const std::string& png_path) const {
  Display* d = as_display(dpy_);
  Window root = DefaultRootWindow(d);
  XWindowAttributes attrs{};
  XGetWindowAttributes(d, root, &attrs);
  XImage* img = XGetImage(d, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!img) return false;
  std::vector<unsigned char> rgb(std::size_t(attrs.width) * attrs.height * 3);
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      unsigned char* o = &rgb[(std::size_t(y) * attrs.width + x) * 3];
      o[0] = static_cast<unsigned char>((p & img->red_mask) >> 16);
      o[1] = static_cast<unsigned char>((p & img->green_mask) >> 8);
      o[2] = static_cast<unsigned char>(p & img->blue_mask);
    }
  }
  XDestroyImage(img);
  return stbi_write_png(png_path.c_str(), attrs.width, attrs.height, 3, rgb.data(),
                        attrs.width * 3) != 0;
}

std::optional<X11Session::Rect> X11Session::window_rect(unsigned long window) const {
  Display* d = as_display(dpy_);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, window, &attrs)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, attrs.width, attrs.height};
}

std::optional<std::uint32_t> X11Session::pixel(int x, int y) const {
  Display* d = as_display(dpy_);
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  const unsigned long p = XGetPixel(img, 0, 0);
  const std::uint32_t rgb = static_cast<std::uint32_t>(((p & img->red_mask) >> 16) << 16 |
                                                       ((p & img->green_mask) >> 8) << 8 | (p & img->blue_mask));
  XDestroyImage(img);
  return rgb;
}

}  // namespace orvo::ui::testing
