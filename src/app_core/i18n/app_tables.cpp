#include "app_core/i18n/app_tables.h"

#include "core/embed.h"

ORVO_DECLARE_EMBEDDED(orvo_i18n_restart_table);
ORVO_DECLARE_EMBEDDED(orvo_i18n_pane_table);
ORVO_DECLARE_EMBEDDED(orvo_i18n_migration_table);

namespace orvo::app_core {

std::string_view restart_table_json() noexcept { return ORVO_EMBEDDED(orvo_i18n_restart_table); }
std::string_view pane_table_json() noexcept { return ORVO_EMBEDDED(orvo_i18n_pane_table); }
std::string_view migration_table_json() noexcept { return ORVO_EMBEDDED(orvo_i18n_migration_table); }

}  // namespace orvo::app_core
