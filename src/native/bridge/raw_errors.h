#pragma once
// The one RAW failure users meet as a translated sentence: Nikon COOLSCAN
// scans. The table is registered once; the text follows the current language.

#include <string>
#include <string_view>

namespace orvo::native {

inline constexpr std::string_view kCoolscanKey = "raw.coolscan_unsupported";

// Gives the current interface language ("en", "zh", "zh-Hant", "ms", "ta" ...).
using LanguageSource = std::string (*)();

// Installs the function the bridge asks for the current language (the
// application's translation service). Without one, English is used.
void set_language_source(LanguageSource source) noexcept;

// The translation of `key` in `language`, falling back to English; the key
// itself when no table has it.
std::string translate_raw_error(std::string_view language, std::string_view key);

// The COOLSCAN sentence in the current language.
std::string coolscan_unsupported_text();

}  // namespace orvo::native
