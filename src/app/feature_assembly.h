#pragma once
// Builds the thirteen feature modules in their fixed dispatch order: system,
// shell, files, browse, text, vector, tools, tone, detail, measure, layers,
// retouch, develop.

#include <memory>
#include <vector>

#include "native/bridge/native_codecs.h"
#include "ui/feature_module.h"

namespace orvo::app {

using FeatureList = std::vector<std::unique_ptr<ui::FeatureModule>>;

// The program's version text.
inline constexpr std::string_view kVersion = "0.1.9";
inline constexpr std::chrono::seconds kUpdateRecheckInterval{1800};

// Develop, retouch, browse and layers each hold a reference to `codecs` when
// it is present.
FeatureList build_feature_modules(std::shared_ptr<const native::NativeCodecs> codecs);

}  // namespace orvo::app
