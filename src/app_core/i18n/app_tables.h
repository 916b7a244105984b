#pragma once
// The translation tables the start-up path registers before anything else:
// restart texts, split and picture-in-picture pane texts, and the
// settings-migration and identity texts. Each is an extra-table document for
// i18n::register_extra_table.

#include <string_view>

namespace orvo::app_core {

std::string_view restart_table_json() noexcept;
std::string_view pane_table_json() noexcept;
std::string_view migration_table_json() noexcept;

}  // namespace orvo::app_core
