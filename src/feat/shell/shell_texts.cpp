#include "feat/shell/shell_texts.h"

#include <mutex>

#include "app_core/i18n/i18n.h"
#include "core/embed.h"
#include "core/log.h"
#include "ui/rail/rail_launch.h"

ORVO_DECLARE_EMBEDDED(orvo_feat_shell_texts);

namespace orvo::feat::shell {

void register_shell_texts() {
  static std::once_flag once;
  std::call_once(once, [] {
    ui::register_rail_texts();
    if (auto r = i18n::register_extra_table(ORVO_EMBEDDED(orvo_feat_shell_texts)); !r) {
      ORVO_LOG_ERROR("orvo_feat_shell", "shell translations: {}", r.error());
    }
  });
}

}  // namespace orvo::feat::shell
