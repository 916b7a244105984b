#pragma once
// Request identifiers and request envelopes.
//
// A request identifier is a prefix, a hyphen and the next value of one
// process-wide counter that starts at 1 and is shared by every prefix
// ("ui-1", "ui-2", "crop-3", ...). Identifiers never repeat in a process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvo::engine {

std::string next_request_id(std::string_view prefix);

// An edit asked for by the user interface: the command labelled with a fresh
// "ui" request identifier, for one document, optionally only at an expected
// revision. `Command` is the document command type; `Revision` its revision.
template <typename Command, typename Revision>
struct RequestEnvelope {
  std::optional<Revision> expected_revision;
  std::string label;
  Command command;
  std::uint64_t document = 0;

  static RequestEnvelope make(std::uint64_t document, std::optional<Revision> expected, Command command) {
    return RequestEnvelope{std::move(expected), next_request_id("ui"), std::move(command), document};
  }
};

}  // namespace orvo::engine
