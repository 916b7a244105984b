#include "app/identity.h"

#include <cstdlib>

namespace orvo::app {

std::expected<void, engine::EngineError> set_app_user_model_id() {
  // SDL reads these when it creates windows.
  if (::setenv("SDL_VIDEO_X11_WMCLASS", kApplicationId, 1) != 0 ||
      ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", kApplicationId, 1) != 0) {
    return std::unexpected(engine::EngineError::internal_error("app.identity.failed"));
  }
  return {};
}

}  // namespace orvo::app
