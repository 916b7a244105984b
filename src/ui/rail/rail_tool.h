#pragma once
// The tool rail's vocabulary: plain data and pure functions, no drawing.
//
// A `RailTool` is one of 46 kinds: the 37 canvas tools (same numbers and
// order as `Tool`), then nine commands of feature modules that sit on the
// rail (the develop local masks, the white-balance picker, the navigator,
// quick selection, the screen-mode chooser, the rail customisation and the
// tool presets). Every kind has an id text: the command id a rail click
// sends, the text stored for the tool in saved rail preferences and the key
// of every lookup. Ids compare byte for byte.
//
// Each workspace offers a set of canvas tools (`offers`), can show a list of
// rail tools (`rail_tools`) and has a default rail (`RailLayout::default_for`):
// titled families of slots (buttons), each slot standing for one or more
// tools, plus the view group.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/action.h"

namespace orvo::ui {

class Shared;
struct RailToolState;
struct RailLaunch;

class RailTool {
 public:
  enum class Kind : std::uint8_t {
    // 0..36: the canvas tools, numbered as `Tool`.
    LocalLinear = 37,
    LocalRadial = 38,
    LocalBrush = 39,
    WbPick = 40,
    Navigator = 41,
    QuickMask = 42,
    ScreenMode = 43,
    RailCustomise = 44,
    ToolPresets = 45,
  };
  static constexpr std::size_t kCount = 46;

  constexpr RailTool() noexcept : value_(static_cast<std::uint8_t>(Tool::Select)) {}
  constexpr RailTool(Tool tool) noexcept : value_(static_cast<std::uint8_t>(tool)) {}
  constexpr RailTool(Kind kind) noexcept : value_(static_cast<std::uint8_t>(kind)) {}
  // The kind numbered `index`; none past the last kind.
  static constexpr std::optional<RailTool> from_index(std::size_t index) noexcept {
    if (index >= kCount) return std::nullopt;
    return RailTool(static_cast<std::uint8_t>(index));
  }

  constexpr std::uint8_t index() const noexcept { return value_; }
  // The canvas tool, for kinds 0 to 36.
  constexpr std::optional<Tool> tool() const noexcept {
    if (value_ < kToolCount) return static_cast<Tool>(value_);
    return std::nullopt;
  }
  constexpr bool is_canvas_tool() const noexcept { return value_ < kToolCount; }
  // The three develop local masks (they share one launch command).
  constexpr bool is_local_mask() const noexcept {
    return value_ >= static_cast<std::uint8_t>(Kind::LocalLinear) &&
           value_ <= static_cast<std::uint8_t>(Kind::LocalBrush);
  }

  std::string_view id() const noexcept;
  std::string_view title_key() const noexcept;
  // The kind whose id is exactly `text`.
  static std::optional<RailTool> parse_id(std::string_view text) noexcept;
  // The canvas tool whose id is exactly `text`.
  static std::optional<RailTool> from_id(std::string_view text) noexcept;

  // Whether the tool can be used now, and why not (rail_availability.cpp).
  RailToolState availability(const Shared& shared) const;
  // What a click on the tool does now: its launch action, or the refusal.
  RailLaunch launch_action(const Shared& shared) const;

  friend constexpr bool operator==(RailTool, RailTool) = default;

 private:
  explicit constexpr RailTool(std::uint8_t value) noexcept : value_(value) {}
  std::uint8_t value_;
};

// A rail tool's state for its button: a tool with a reason is disabled and
// not active. Features publish the state of their command tools in
// `Shared::rail_status`.
struct RailToolState {
  std::optional<std::string> reason;  // translated
  bool enabled = false;
  bool active = false;
  bool operator==(const RailToolState&) const = default;
};

// The action that launches a rail tool, or the translated refusal.
struct RailLaunch {
  std::optional<Action> action;
  std::optional<std::string> refusal;
};

// The label key of a canvas tool: the rail tool's title key.
inline std::string_view tool_label_key(Tool tool) noexcept { return RailTool(tool).title_key(); }

// Whether the workspace offers the canvas tool.
bool offers(Workspace workspace, Tool tool) noexcept;

// Every rail tool the workspace can show, given the tool now in use: the
// offered canvas tools in canonical order (`select` first, `layers` never)
// plus the active one where it may stand in, then the workspace's commands.
std::vector<RailTool> rail_tools(Workspace workspace, RailTool active);

// One button of the rail.
struct RailSlot {
  std::string key;     // unique within a workspace's default rail
  std::string family;  // the owning family's name; "view" for the view group
  std::vector<RailTool> members;
  bool pinned = false;
  RailTool selected = Tool::Select;  // the member the button shows and launches

  // A slot that is not pinned and has its first member selected; `members`
  // must not be empty.
  static RailSlot make(std::string key, std::string family, std::vector<RailTool> members);
  bool operator==(const RailSlot&) const = default;
};

// A slot key with its member list, before empty slots are left out.
struct RailSlotSpec {
  std::string_view key;
  std::vector<RailTool> members;
};

// One titled group of the rail.
struct RailFamily {
  std::string name;
  std::string title_key;  // "r71.group." + name
  std::vector<RailSlot> slots;

  // Leaves out the specifications whose member list is empty.
  static RailFamily make(std::string name, std::vector<RailSlotSpec> specs);
  bool operator==(const RailFamily&) const = default;
};

// The rail of one workspace.
struct RailLayout {
  std::vector<RailFamily> families;
  std::vector<RailSlot> view;  // the view group, titled "r71.group.view"

  static RailLayout default_for(Workspace workspace);
  bool operator==(const RailLayout&) const = default;
};

// Further tools the rail adds to a slot's popup: in Develop, the colour
// slot also offers the white-balance picker.
std::vector<RailTool> colour_slot_extras(Workspace workspace, const RailSlot& slot);

}  // namespace orvo::ui
