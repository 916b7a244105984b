#pragma once
// Translation tables and lookup.
//
// Every user-visible text is a key resolved here. A lookup tries the
// language's base table, then the tables registered at run time for that
// language, then (Traditional Chinese only) the Simplified Chinese base and
// registered tables, then the English ones, and yields the key itself when no
// table holds it. Any thread may call any function.

#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "app_core/i18n/language.h"

namespace orvo::i18n {

// One placeholder argument; the value is already formatted by the caller.
struct Arg {
  std::string_view name;
  std::string_view value;
};
using Args = std::span<const Arg>;

void set_language(Language language);
Language current_language();

// The text of `key` in `language`, or the key itself when no table holds it.
std::string translate_in(Language language, std::string_view key);
std::string translate(std::string_view key);

// Replaces "{{name}}" then "{name}" for each argument in order; unknown
// placeholders stay, unused arguments are ignored.
std::string fill_placeholders(std::string_view text, Args args);
std::string fill_placeholders(std::string_view text, std::initializer_list<Arg> args);

std::string translate_with(std::string_view key, Args args);
std::string translate_with(std::string_view key, std::initializer_list<Arg> args);

// Looks up stem + ".one" when the argument named `count_name` reads as the
// unsigned decimal number 1 (optional "+", leading zeros allowed), otherwise
// stem + ".other", then fills every argument.
std::string translate_plural_in(Language language, std::string_view stem, std::string_view count_name,
                                Args args);
std::string translate_plural_in(Language language, std::string_view stem, std::string_view count_name,
                                std::initializer_list<Arg> args);
std::string translate_plural(std::string_view stem, std::string_view count_name, Args args);
std::string translate_plural(std::string_view stem, std::string_view count_name,
                             std::initializer_list<Arg> args);

// Merges an extra-table document (an object with the sections "en", "zh",
// "zh-Hant", "ms", "ta", each an object of key to text). A refused document
// changes nothing; the error is a text.
std::expected<void, std::string> register_extra_table(std::string_view json_text);

// Whether any base or registered table holds `key` exactly.
bool has_key(std::string_view key);

// "0.1.9" -> "0.1.9 Alpha" for 0.x.y versions (build part after "+" kept);
// any other version text is returned unchanged.
std::string release_label(std::string_view version, Language language);

}  // namespace orvo::i18n
