#pragma once
// The application creator: called once by the main window's loop, it wires
// the engine's wake hook to the window's repaint, installs the interface
// fonts, builds the application object and queues the start-up notice.

#include <memory>
#include <optional>
#include <string>

#include "app/fonts.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "engine/owner/engine_handle.h"

namespace orvo::app {

struct AppCreatorInput {
  Settings settings;
  std::optional<std::string> notice_key;
  std::optional<engine::EngineHandle> engine;
  std::shared_ptr<const FontDefinitions> fonts;
  std::shared_ptr<const native::NativeCodecs> codecs;
  FeatureList features;  // tests; empty: the thirteen modules
};

AppCreator make_app_creator(AppCreatorInput input);

}  // namespace orvo::app
