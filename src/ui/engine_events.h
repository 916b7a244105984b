#pragma once
// What the engine sends back to the interface: an event applied to the
// shared state by `Shared::apply_engine_event`, or an engine error.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/document/document_state.h"
#include "engine/error/engine_error.h"
#include "ui/notice.h"

namespace orvo::ui {

struct EngineUiEvent;

namespace event {

struct Nothing {
  bool operator==(const Nothing&) const = default;
};
struct StateChanged {
  engine::DocumentState state;
  bool operator==(const StateChanged&) const = default;
};
// The answer to a document request: `applied` when the command took effect.
struct CommandReceipt {
  std::optional<engine::EngineError> outcome;
  engine::DocumentState state;
  bool applied = false;
  bool operator==(const CommandReceipt&) const = default;
};
struct Opened {
  std::optional<engine::DocumentView> view;
  engine::DocumentState state;
  std::uint64_t document = 0;
  std::optional<std::string> path;
  std::uint8_t open_kind = 0;
  std::array<std::uint8_t, 7> open_flags{};
  bool operator==(const Opened&) const = default;
};
struct Closed {
  std::uint64_t document = 0;
  bool operator==(const Closed&) const = default;
};
struct ViewChanged {
  std::uint64_t document = 0;
  engine::DocumentView view;
  bool operator==(const ViewChanged&) const = default;
};
struct VectorChanged {
  engine::VectorSnapshot vector;
  std::uint64_t document = 0;
  bool operator==(const VectorChanged&) const = default;
};
struct NoticeEvent {
  Notice notice;
  bool operator==(const NoticeEvent&) const = default;
};
// Events applied in order, with the same tool name.
struct Batch {
  std::vector<EngineUiEvent> events;
  bool operator==(const Batch&) const;
};

}  // namespace event

struct EngineUiEvent {
  using Value = std::variant<event::Nothing, event::StateChanged, event::CommandReceipt,
                             event::Opened, event::Closed, event::ViewChanged, event::VectorChanged,
                             event::NoticeEvent, event::Batch>;
  Value value;

  EngineUiEvent() = default;
  template <typename T>
  requires std::is_constructible_v<Value, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, EngineUiEvent>)EngineUiEvent(T&& v)
      : value(std::forward<T>(v)) {}

  template <typename T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const EngineUiEvent&) const = default;
};

inline bool event::Batch::operator==(const Batch& other) const { return events == other.events; }

// The message of an engine task's reply channel.
using EngineReply = std::expected<EngineUiEvent, engine::EngineError>;

}  // namespace orvo::ui
