#pragma once
// Reading JSON text.
//
// `parse` reads a whole document into a `Value` (null allowed, the last of
// repeated keys kept, nesting limited to 128 levels, only white space after the
// value). `parse_strict` / `read_strict_json_value` read the strict form that
// refuses null, non-finite numbers and repeated member names.
//
// `TextReader` is the streaming reader under both and under the record layer
// (core/json/record.h): it walks the bytes once, decodes strings and numbers,
// keeps the nesting budget and positions its errors. Lines count from 1; the
// column of an error is the number of bytes from the start of its line to the
// point the error names (the byte just read, or the byte about to be read).
// Input must be UTF-8: a string holding invalid UTF-8 is refused.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.h"

namespace orvo::core::json {

// Syntax error texts of the text reader.
namespace syntax {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace syntax

// Texts of the strict reader's own refusals.
namespace strict {
inline constexpr std::string_view explicit_null = "explicit null is not allowed";
inline constexpr std::string_view nonfinite = "nonfinite number";
inline constexpr std::string_view duplicate_member_prefix = "duplicate JSON member: ";
}  // namespace strict

inline constexpr int default_depth_budget = 128;

// A number as the reader found it.
struct Number {
  enum class Type : std::uint8_t { u64, i64, f64 } type = Type::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  Unexpected unexpected() const {
    switch (type) {
      case Type::u64: return Unexpected::unsigned_int(u);
      case Type::i64: return Unexpected::signed_int(i);
      case Type::f64: return Unexpected::floating(f);
    }
    return Unexpected::null();
  }
  double as_double() const {
    return type == Type::u64 ? static_cast<double>(u) : type == Type::i64 ? static_cast<double>(i) : f;
  }
};

class TextReader {
 public:
  explicit TextReader(std::string_view text, int depth_budget = default_depth_budget) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), depth_(depth_budget) {}

  std::string_view text() const noexcept { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  bool at_end() const noexcept { return p_ == end_; }

  // Line and column of a byte offset.
  std::pair<std::size_t, std::size_t> position_of(std::size_t offset) const noexcept;
  // Error positioned at the last byte read.
  Error error(std::string_view message) const { return positioned(std::string(message), offset()); }
  // Error positioned at the byte about to be read.
  Error peek_error(std::string_view message) const {
    return positioned(std::string(message), offset() + (p_ < end_ ? 1 : 0));
  }
  // Gives an unpositioned error the position of the last byte read.
  Error fix(Error e) const {
    if (!e.position) e.position = position_of(offset());
    return e;
  }

  // Skips white space (space, tab, LF, CR); returns the next byte or -1 at the end.
  int peek_ws() noexcept {
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++p_;
      } else {
        return c;
      }
    }
    return -1;
  }
  int peek() const noexcept { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  void eat() noexcept { ++p_; }

  // After the first letter of true/false/null: the remaining letters.
  Status parse_ident(std::string_view rest);
  // At a digit, or just after a '-' (positive = false).
  std::expected<Number, Error> parse_number(bool positive);
  // Just after the opening quote; the view lives until the next string read.
  std::expected<std::string_view, Error> parse_string();

  // Nesting budget: enter() before eating '[' or '{', leave() after the value.
  Status enter() {
    if (--depth_ == 0) return std::unexpected(peek_error(syntax::recursion_limit));
    return {};
  }
  void leave() noexcept { ++depth_; }
  int depth_budget() const noexcept { return depth_; }
  void set_depth_budget(int budget) noexcept { depth_ = budget; }

  // Array stepping after '['. `first` is cleared by the call.
  std::expected<bool, Error> has_next_element(bool& first);
  // Object stepping after '{': the next key, or nothing at '}'.
  std::expected<std::optional<std::string_view>, Error> next_key(bool& first);
  Status parse_colon();
  // Closing of an array or object whose reading ended (well or not).
  Status end_seq();
  Status end_map();
  // Only white space may remain.
  Status end();

  // Skips one value (checking its syntax, not its depth) and returns its raw text.
  std::expected<std::string_view, Error> skip_value();

  // Describes the next value for an invalid-type error, consuming scalars the
  // way a reader of the expected type would, and positions the error.
  Error peek_invalid_type(std::string_view expected);

  // Reads one value into a tree. Ordinary reading (strict = false) keeps the
  // last of repeated keys; strict reading refuses null, non-finite numbers and
  // repeated keys with their own texts.
  std::expected<Value, Error> parse_value(bool strict);

 private:
  Error positioned(std::string message, std::size_t offset) const {
    return Error{std::move(message), position_of(offset)};
  }
  Status parse_escape();
  Status parse_unicode_escape();
  std::expected<std::uint16_t, Error> decode_hex_escape();
  template <bool Strict>
  std::expected<Value, Error> parse_value_impl();

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_;
  std::string scratch_;
  std::vector<Value> stack_;
};

// Ordinary reading of a whole document.
std::expected<Value, Error> parse(std::string_view text);

// The strict reader: one value at the reader's position (leading white space
// skipped); the caller sets the nesting budget and checks what follows.
std::expected<Value, Error> read_strict_json_value(TextReader& reader);
// A whole document through the strict reader (budget 128, trailing characters refused).
std::expected<Value, Error> parse_strict(std::string_view text);

}  // namespace orvo::core::json
