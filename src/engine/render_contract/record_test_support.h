#pragma once
// Table helpers shared by the record tests of this folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace orvo::engine::render_contract::testing_rows {

namespace json = core::json;

// --- Helpers ---------------------------------------------------------------------

struct Row {
  std::string json;
  std::string text_error;   // "" when the text reader accepts
  std::string value_error;  // "" when the value reader accepts; "-" when the text does not parse
};

// Reads each row through the text reader and, when the text parses, the value reader.
template <class T>
inline void check_rows(const std::vector<Row>& rows) {
  for (const auto& r : rows) {
    auto text = json::read_text<T>(r.json);
    if (r.text_error.empty()) {
      EXPECT_TRUE(text.has_value()) << r.json << " -> " << text.error().to_string();
    } else if (text) {
      ADD_FAILURE() << r.json << " read, expected " << r.text_error;
    } else {
      EXPECT_EQ(text.error().to_string(), r.text_error) << r.json;
    }
    auto parsed = json::parse(r.json);
    if (r.value_error == "-") {
      EXPECT_FALSE(parsed.has_value()) << r.json;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << r.json;
    auto value = json::read_value<T>(*parsed);
    if (r.value_error.empty()) {
      EXPECT_TRUE(value.has_value()) << r.json << " -> " << value.error().to_string();
      if (value && text) {
        EXPECT_EQ(json::write_text(*value), json::write_text(*text)) << r.json;
      }
    } else if (value) {
      ADD_FAILURE() << r.json << " read from the value, expected " << r.value_error;
    } else {
      EXPECT_EQ(value.error().to_string(), r.value_error) << r.json;
    }
  }
}

// The same refusal on both routes, unpositioned on both (a whole-record check
// or a failure of the outermost value).
inline Row both(std::string json, std::string error) { return {std::move(json), error, error}; }

// A refusal of a nested value: positioned on the text route only.
inline Row nested(std::string json, const std::string& error, const std::string& position) {
  return {std::move(json), error + position, error};
}

// Every route back to the same block: pretty and compact text, the value
// tree, both readers; the counted sizes equal the compact length.
template <class T>
inline void round_trip(const T& block) {
  const std::string compact = json::write_text(block);
  const std::string pretty = json::write_text(block, {.pretty = true});
  for (const std::string& text : {compact, pretty}) {
    auto back = json::read_text<T>(text);
    ASSERT_TRUE(back.has_value()) << text << " -> " << back.error().to_string();
    EXPECT_EQ(*back, block) << text;
  }
  const json::Value value = json::write_value(block);
  auto from_value = json::read_value<T>(value);
  ASSERT_TRUE(from_value.has_value())
      << json::write(value) << " -> " << from_value.error().to_string();
  EXPECT_EQ(*from_value, block);
  EXPECT_EQ(json::count_size(block).value(), compact.size()) << compact;
  EXPECT_EQ(json::count_capture(block).value(), compact.size()) << compact;
}

// The text of the golden record file testdata/records/<name>, none when it
// cannot be read. With ORVO_UPDATE_GOLDEN set, `current` is written there
// first (to refresh the file after a deliberate format change).
inline std::optional<std::string> golden_record_text(const std::string& name, const std::string& current) {
  const std::string path = std::string(ORVO_SOURCE_DIR) + "/testdata/records/" + name;
  if (std::getenv("ORVO_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << current;
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) return std::nullopt;
  std::stringstream file;
  file << in.rdbuf();
  return file.str();
}

}  // namespace orvo::engine::render_contract::testing_rows
