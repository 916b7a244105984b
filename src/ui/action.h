#pragma once
// Application actions: what a button press, a shortcut or a feature asks the
// application to do. User-interface code never acts on a press directly; it
// appends an action to the shared queue and the action loop carries it out.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::ui {

struct Action {
  enum class Kind : std::uint8_t {
    Quit,
    Custom,            // a named command: id, a line feed, a JSON argument
    FileOpenPath,      // `path`, `flag`
    ActivateDocument,  // `document`
    PasteBitmap,
    DiscardUnsaved,
  };
  Kind kind = Kind::Custom;
  std::string text;
  std::filesystem::path path;
  bool flag = false;
  std::uint64_t document = 0;

  static Action quit() { return {Kind::Quit, {}, {}, false, 0}; }
  static Action custom(std::string text) { return {Kind::Custom, std::move(text), {}, false, 0}; }
  static Action open_path(std::filesystem::path p, bool f = false) {
    return {Kind::FileOpenPath, {}, std::move(p), f, 0};
  }
  static Action activate(std::uint64_t id) { return {Kind::ActivateDocument, {}, {}, false, id}; }

  // The command id of a named command: the text up to the first line break.
  std::string_view command_id() const;
  // Quit is the exit request of the frame.
  bool is_exit_request() const { return kind == Kind::Quit; }
  bool operator==(const Action&) const = default;
};

}  // namespace orvo::ui
