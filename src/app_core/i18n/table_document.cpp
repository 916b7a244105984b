#include "app_core/i18n/table_document.h"

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/value.h"

namespace orvo::i18n {

namespace json = core::json;

namespace {

// Copies an object of texts into a table, or gives the type error of the
// first member that is not a text.
std::expected<TextTable, json::Error> to_table(const json::Value& value) {
  const json::Object* object = value.as_object();
  if (object == nullptr) return std::unexpected(json::msg::invalid_type(json::Unexpected::of(value), "a map"));
  TextTable table;
  table.reserve(object->size());
  for (const auto& [key, member] : *object) {
    const std::string* text = member.as_string();
    if (text == nullptr) {
      return std::unexpected(json::msg::invalid_type(json::Unexpected::of(member), "a string"));
    }
    table.emplace(key, *text);
  }
  return table;
}

}  // namespace

std::optional<TextTable> read_text_table(std::string_view json_text) {
  auto value = json::parse(json_text);
  if (!value) return std::nullopt;
  auto table = to_table(*value);
  if (!table) return std::nullopt;
  return std::move(*table);
}

std::expected<SectionMap, std::string> read_section_document(std::string_view json_text) {
  // Read straight from the text, so that a member of the wrong type is
  // reported with its line and column; a repeated section or key keeps its
  // last value.
  using Document = std::map<std::string, std::map<std::string, std::string>>;
  auto document = json::read_text<Document>(json_text);
  if (!document) return std::unexpected(document.error().to_string());
  SectionMap sections;
  for (auto& [tag, section] : *document) {
    TextTable table;
    table.reserve(section.size());
    for (auto& [key, text] : section) table.emplace(key, std::move(text));
    sections.emplace(tag, std::move(table));
  }
  return sections;
}

}  // namespace orvo::i18n
