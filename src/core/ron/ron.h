#pragma once
// A small RON (Rusty Object Notation) reader and writer: enough for the
// settings store (a map of string keys to string values) and the settings
// record written inside it (structs, lists, maps, options, strings, numbers).
//
// The reader takes UTF-8 text, allows comments (line and nested block) and
// trailing commas, bounds the nesting depth and refuses anything after the
// value except white space and comments. The writer produces the compact form
// (no spaces, no line breaks) and, for string maps, a pretty form.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvo::core::ron {

inline constexpr std::size_t kDefaultNestingLimit = 128;

struct Error {
  std::string message;
  std::size_t line = 0;    // 1-based; 0 when the error has no position (writer)
  std::size_t column = 0;  // 1-based, in bytes

  // "message at line L column C" (just the message without a position).
  std::string text() const;
  bool operator==(const Error&) const = default;
};

struct Value;

struct MapEntry;
struct StructField;

struct Value {
  enum class Kind {
    Unit,    // () or a bare identifier such as an enum variant (then `name` is set)
    Bool,
    Integer,
    Float,
    String,
    Char,
    List,    // [a, b]
    Map,     // {k: v}
    Struct,  // (field: v) or Name(field: v)
    Tuple,   // (a, b) or Name(a, b)
    Option,  // None, or Some(v) (then `items` holds v)
  };

  Kind kind = Kind::Unit;
  bool boolean = false;
  // Integers: non-negative ones are kept unsigned, negative ones signed.
  std::variant<std::uint64_t, std::int64_t> integer = std::uint64_t{0};
  double floating = 0.0;
  std::string text;                  // String and Char
  std::optional<std::string> name;   // struct, tuple or unit name when written
  std::vector<Value> items;          // List, Tuple, Option (0 or 1 element)
  std::vector<MapEntry> entries;     // Map, in written order
  std::vector<StructField> fields;   // Struct, in written order

  static Value unit();
  static Value boolean_value(bool b);
  static Value unsigned_integer(std::uint64_t v);
  static Value signed_integer(std::int64_t v);
  static Value float_value(double v);
  static Value string(std::string s);
  static Value list(std::vector<Value> items);
  static Value map(std::vector<MapEntry> entries);
  static Value structure(std::vector<StructField> fields, std::optional<std::string> name = std::nullopt);
  static Value none();
  static Value some(Value inner);

  bool is_string() const { return kind == Kind::String; }
  bool operator==(const Value&) const;
};

struct MapEntry {
  Value key;
  Value value;
  bool operator==(const MapEntry&) const = default;
};

struct StructField {
  std::string name;
  Value value;
  bool operator==(const StructField&) const = default;
};

inline bool Value::operator==(const Value& o) const {
  return kind == o.kind && boolean == o.boolean && integer == o.integer &&
         floating == o.floating && text == o.text &&
         name == o.name && items == o.items && entries == o.entries && fields == o.fields;
}

// Reads exactly one value; only white space and comments may follow it.
std::expected<Value, Error> parse(std::string_view text, std::size_t nesting_limit = kDefaultNestingLimit);

enum class DuplicateKeys { Refuse, LastWins };

// Reads one map whose keys and values are all strings (quoted or raw). With
// Refuse a repeated key fails with "duplicate storage key"; with LastWins the
// later value replaces the earlier one in place. Entries keep their order.
std::expected<std::vector<std::pair<std::string, std::string>>, Error> read_string_map(
    std::string_view text, DuplicateKeys duplicates, std::size_t nesting_limit = kDefaultNestingLimit);

// The compact form: no spaces, no line breaks, struct names left out, floats
// always with a fraction or exponent. Non-finite floats and nesting deeper
// than the limit fail.
std::expected<std::string, Error> write_compact(const Value& value,
                                                std::size_t nesting_limit = kDefaultNestingLimit);

// A string map in the pretty layout: "{", then one entry per line indented by
// four spaces, `"key": "value",`, then "}"; lines end with `newline`.
std::string write_pretty_string_map(const std::vector<std::pair<std::string, std::string>>& entries,
                                    std::string_view newline = "\r\n");

// A RON string literal for `text` (quotes and escapes included).
std::string quote(std::string_view text);

}  // namespace orvo::core::ron
