#pragma once
// The application identifier: names the window class, the settings folder and
// the single-instance objects.

#include <expected>

#include "engine/error/engine_error.h"

namespace orvo::app {

inline constexpr const char* kApplicationId = "app.orvo.Photo";

// Makes the desktop group the program's windows under the application
// identifier (the window class of X11 and the app id of Wayland windows).
// Refused: internal error "app.identity.failed".
std::expected<void, engine::EngineError> set_app_user_model_id();

}  // namespace orvo::app
