#include "app/app_creator.h"

#include <imgui.h>

#include "app_core/i18n/i18n.h"

namespace orvo::app {

AppCreator make_app_creator(AppCreatorInput input) {
  auto owned = std::make_shared<AppCreatorInput>(std::move(input));
  return [owned](CreationContext& creation) -> std::expected<std::unique_ptr<App>, std::string> {
    AppCreatorInput in = std::move(*owned);
    // 1. Every task the engine finishes asks the window for a repaint.
    if (in.engine) {
      std::weak_ptr<ui::Context> weak = creation.ctx;
      in.engine->set_wake_hook(std::make_shared<const std::function<void()>>([weak] {
        if (auto ctx = weak.lock()) ctx->request_repaint();
      }));
    }
    // 2. The interface fonts.
    if (in.fonts && ImGui::GetCurrentContext() && creation.ctx)
      install_interface_fonts(*creation.ctx, *in.fonts);
    // 3. No render state: nothing is built.
    if (!creation.render_state)
      return std::unexpected(std::string("the GPU render state is missing"));
    // 4. The application object.
    AppInputs inputs;
    inputs.settings = std::move(in.settings);
    inputs.codecs = std::move(in.codecs);
    inputs.engine = std::move(in.engine);
    inputs.features = std::move(in.features);
    auto app = std::make_unique<App>(*creation.ctx, std::move(inputs));
    // 5. The start-up notice, in the application's language.
    if (in.notice_key) {
      const auto language =
          i18n::Language::from_tag(app->shared().settings.language).value_or(i18n::Language{});
      app->shared().push_notice(ui::Notice{strip_verbatim_prefixes(i18n::translate_in(language, *in.notice_key)),
                                           ui::NoticeLevel::Error,
                                           {}});
    }
    // 6. The shared start-up handle.
    app->set_keep_alive(in.fonts);
    return app;
  };
}

}  // namespace orvo::app
