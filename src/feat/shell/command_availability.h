#pragma once
// Whether a registry command can run now, and if not, the translated reason
// the chrome shows on the disabled control. Pure: it reads the command, the
// frame's shared state and what the document information cache says about
// the active document's native layers.

#include <cstdint>
#include <optional>
#include <string>

#include "feat/shell/command_registry.h"
#include "ui/shared.h"

namespace orvo::feat::shell {

// The cache's answer: only Yes counts as yes.
enum class NativeLayer : std::uint8_t { No = 0, Yes = 1, Unknown = 2 };

std::optional<std::string> disabled_reason(const CommandSpec& command, const ui::Shared& shared,
                                           NativeLayer native);

// A command that needs an open document (and is refused while busy).
bool is_document_bound(const CommandSpec& command);

}  // namespace orvo::feat::shell
