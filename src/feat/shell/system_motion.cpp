#include "feat/shell/system_motion.h"

#include <gio/gio.h>

namespace orvo::feat::shell {

std::optional<bool> desktop_animations_enabled() {
  // Look the schema up first: creating settings for a missing schema aborts.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return std::nullopt;
  std::optional<bool> result;
  if (g_settings_schema_has_key(schema, "enable-animations")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    if (settings) {
      result = g_settings_get_boolean(settings, "enable-animations") != FALSE;
      g_object_unref(settings);
    }
  }
  g_settings_schema_unref(schema);
  return result;
}

}  // namespace orvo::feat::shell
