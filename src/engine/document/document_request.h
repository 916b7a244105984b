#pragma once
// A request the user interface sends for one document, and the receipt the
// engine answers it with.
//
// The request names what to do: undo, redo, a jump in the history (carrying
// the history entry), or a named document command (its id, a line feed and
// a JSON argument) that the document session's dispatcher reads.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/document/document_state.h"
#include "engine/error/engine_error.h"

namespace orvo::engine {

struct DocumentRequest {
  enum class Kind : std::uint8_t { Undo, Redo, JumpHistory, Command };
  Kind kind = Kind::Command;
  std::string text;  // the history entry, or the named command

  static DocumentRequest undo() { return {Kind::Undo, {}}; }
  static DocumentRequest redo() { return {Kind::Redo, {}}; }
  static DocumentRequest jump_history(std::string entry) {
    return {Kind::JumpHistory, std::move(entry)};
  }
  static DocumentRequest command(std::string text) { return {Kind::Command, std::move(text)}; }
  bool operator==(const DocumentRequest&) const = default;
};

// The engine's answer to a document request that it ran: the outcome (an
// error when the command was refused), the document's state afterwards and
// whether the command took effect. `size_changed` is set when the command
// may have changed the image size; `width` and `height` are the size after it.
struct DocumentReceipt {
  std::optional<EngineError> outcome;
  DocumentState state;
  bool applied = false;
  bool size_changed = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const DocumentReceipt&) const = default;
};

}  // namespace orvo::engine
