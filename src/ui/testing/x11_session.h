#pragma once
// Test support for windows: an X display for the test (the one in DISPLAY,
// else a private Xvfb started for the test), lookup of top-level windows by
// title, synthetic key presses and window-close requests, the CLIPBOARD
// selection as text, and screenshots of the whole screen as PNG.
//
// Tests that need a display skip when neither exists.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::ui::testing {

class X11Session {
 public:
  // Uses DISPLAY when it names a reachable server; otherwise starts Xvfb
  // (1920 x 1080, 24 bits) and sets DISPLAY for this process and its children.
  static std::optional<X11Session> open();
  X11Session(X11Session&&) noexcept;
  X11Session& operator=(X11Session&&) noexcept;
  ~X11Session();

  const std::string& display() const { return display_; }
  // The first top-level window (searched recursively) whose WM_NAME is `title`.
  std::optional<unsigned long> find_window(const std::string& title) const;
  std::optional<unsigned long> wait_window(const std::string& title,
                                           std::chrono::milliseconds limit) const;
  std::string window_title(unsigned long window) const;
  // Sends a key press and release (an X keysym such as XK_Escape) to the window.
  bool send_key(unsigned long window, unsigned long keysym) const;
  // The text on the CLIPBOARD selection, waiting at most `limit` for its owner.
  std::optional<std::string> clipboard_text(std::chrono::milliseconds limit) const;
  // Saves the whole screen as a PNG.
  bool screenshot(const std::string& png_path) const;
  // The window's rectangle on the screen: x, y, width, height.
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Rect> window_rect(unsigned long window) const;
  // The colour of one screen pixel as 0xRRGGBB.
  std::optional<std::uint32_t> pixel(int x, int y) const;

 private:
  X11Session() = default;
  void* dpy_ = nullptr;  // Display*
  pid_t server_ = -1;
  std::string display_;
};

}  // namespace orvo::ui::testing
