#pragma once
// Engine data: the PostScript-like text of dictionaries, arrays, names,
// numbers, strings and booleans that carries a text layer's styling.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "psd/error.h"

namespace orvo::psd {

struct EngineDataValue;
using EngineDataArray = std::vector<EngineDataValue>;
using EngineDataEntry = std::pair<std::string, EngineDataValue>;
// Entries in insertion order; readers take the first entry with a key.
using EngineDataDictionary = std::vector<EngineDataEntry>;

struct EngineDataValue {
  using Variant = std::variant<std::monostate, double, bool, std::string, EngineDataArray, EngineDataDictionary>;
  Variant v;

  static EngineDataValue null() { return {}; }
  static EngineDataValue number(double d) { return {Variant(std::in_place_index<1>, d)}; }
  static EngineDataValue boolean(bool b) { return {Variant(std::in_place_index<2>, b)}; }
  static EngineDataValue string(std::string s) { return {Variant(std::in_place_index<3>, std::move(s))}; }
  static EngineDataValue array(EngineDataArray a) { return {Variant(std::in_place_index<4>, std::move(a))}; }
  static EngineDataValue dictionary(EngineDataDictionary d) { return {Variant(std::in_place_index<5>, std::move(d))}; }

  bool is_null() const { return v.index() == 0; }
  const double* as_number() const { return std::get_if<1>(&v); }
  const bool* as_bool() const { return std::get_if<2>(&v); }
  const std::string* as_string() const { return std::get_if<3>(&v); }
  const EngineDataArray* as_array() const { return std::get_if<4>(&v); }
  const EngineDataDictionary* as_dictionary() const { return std::get_if<5>(&v); }
  // The first entry with the key, when this is a dictionary.
  const EngineDataValue* get(std::string_view key) const;

  friend bool operator==(const EngineDataValue& a, const EngineDataValue& b) { return a.v == b.v; }
};

// Deeper nesting fails the parse ("Nesting too deep").
inline constexpr std::size_t kMaxEngineDataDepth = 512;

std::expected<EngineDataValue, EngineDataError> parse_engine_data(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> serialize_engine_data(const EngineDataValue& value);

// The real-number form: five decimals, trailing zeros cut, leading zero
// dropped (".5", "-.04", "12.0").
std::string engine_real_text(double v);

}  // namespace orvo::psd
