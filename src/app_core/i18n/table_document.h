#pragma once
// Reading translation documents: a table document (one object of key to
// text) and an extra-table document (an object of language sections, each an
// object of key to text).

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvo::i18n {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using TextTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
using SectionMap = std::map<std::string, TextTable, std::less<>>;

// Nothing when the text is not one JSON object whose members are all texts.
std::optional<TextTable> read_text_table(std::string_view json_text);

// The JSON reader's message (with " at line L column C" where it knows the
// place) when the text is not an object of objects of texts.
std::expected<SectionMap, std::string> read_section_document(std::string_view json_text);

}  // namespace orvo::i18n
