#pragma once
// Whether the desktop wants animations: GNOME's
// org.gnome.desktop.interface "enable-animations", read through GSettings.
// None when the schema or the key is missing (the caller then reduces
// motion).

#include <optional>

namespace orvo::feat::shell {

std::optional<bool> desktop_animations_enabled();

}  // namespace orvo::feat::shell
