#include "app/feature_assembly.h"

#include <cstdlib>

#include "feat/browse/browse_feature.h"
#include "feat/detail/detail_feature.h"
#include "feat/develop/develop_feature.h"
#include "feat/files/files_feature.h"
#include "feat/layers/layers_feature.h"
#include "feat/measure/measure_feature.h"
#include "feat/retouch/retouch_feature.h"
#include "feat/shell/shell_feature.h"
#include "feat/system/system_feature.h"
#include "feat/text/text_feature.h"
#include "feat/tone/tone_feature.h"
#include "feat/tools/tools_feature.h"
#include "feat/vector/vector_feature.h"

namespace orvo::app {

FeatureList build_feature_modules(std::shared_ptr<const native::NativeCodecs> codecs) {
  // Features that take the codecs first.
  auto develop = std::make_unique<feat::develop::DevelopFeature>();
  auto retouch = std::make_unique<feat::retouch::RetouchFeature>(codecs);
  auto browse = std::make_unique<feat::browse::BrowseFeature>();
  if (codecs) {
    develop->set_codecs(codecs);
    browse->set_codecs(codecs);
  }
  auto layers = std::make_unique<feat::layers::LayersFeature>(std::move(codecs));

  auto [sender, receiver] =
      core::channel<feat::system::SystemMessage>(feat::system::kSystemChannelCapacity);
  feat::system::SystemFeatureInit init;
  init.version = std::string(kVersion);
  init.production_ready = feat::system::release_production_ready();
  init.last_check = std::chrono::steady_clock::now();
  init.recheck_interval = kUpdateRecheckInterval;
  init.sender = std::move(sender);
  init.receiver = std::move(receiver);
  auto system = std::make_unique<feat::system::SystemFeature>(std::move(init));

  auto shell = std::make_unique<feat::shell::ShellFeature>();
  auto files = std::make_unique<feat::files::FilesFeature>(feat::files::new_canvas_defaults());
  auto text = std::make_unique<feat::text::TextFeature>(feat::text::TextStyle{});
  auto vector = std::make_unique<feat::vector::VectorFeature>();
  const bool xfast = std::getenv("ORVO_XFAST_PHASES") != nullptr;
  auto tools =
      std::make_unique<feat::tools::ToolsFeature>(feat::tools::default_tool_options(), xfast);

  FeatureList list;
  list.reserve(13);
  list.push_back(std::move(system));
  list.push_back(std::move(shell));
  list.push_back(std::move(files));
  list.push_back(std::move(browse));
  list.push_back(std::move(text));
  list.push_back(std::move(vector));
  list.push_back(std::move(tools));
  list.push_back(std::make_unique<feat::tone::ToneFeature>());
  list.push_back(std::make_unique<feat::detail::DetailFeature>());
  list.push_back(std::make_unique<feat::measure::MeasureFeature>());
  list.push_back(std::move(layers));
  list.push_back(std::move(retouch));
  list.push_back(std::move(develop));
  return list;
}

}  // namespace orvo::app
