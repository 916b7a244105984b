#pragma once
// The JSON value tree, the error value of the JSON layer and the message
// builders that every reader shares.
//
// A `Value` is null, a boolean, a number (unsigned 64-bit integer, signed
// 64-bit integer for negative integers only, or a finite double), a string,
// an array or an object. Objects keep their members sorted by key (the order
// in which a value reader meets them); parsing keeps the last of repeated keys.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvo::core::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

class Value {
 public:
  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : v_(b) {}
  // Integers: a negative value is stored as i64, any other as u64.
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(i);
  }
  // A double that is not finite becomes null (JSON has no such number).
  Value(double d) noexcept;
  Value(float f) noexcept : Value(static_cast<double>(f)) {}
  Value(std::string s) noexcept : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) noexcept : v_(std::move(a)) {}
  Value(Object o) noexcept : v_(std::move(o)) {}

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_number() const noexcept { return kind() == Kind::u64 || kind() == Kind::i64 || kind() == Kind::f64; }
  bool is_u64() const noexcept { return kind() == Kind::u64; }
  bool is_i64() const noexcept { return kind() == Kind::i64; }
  bool is_f64() const noexcept { return kind() == Kind::f64; }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }

  std::optional<bool> as_bool() const noexcept;
  // The unsigned value of a non-negative integer.
  std::optional<std::uint64_t> as_u64() const noexcept;
  // Any integer that fits a signed 64-bit integer.
  std::optional<std::int64_t> as_i64() const noexcept;
  // Any number, converted to a double.
  std::optional<double> as_f64() const noexcept;
  const std::string* as_string() const noexcept { return std::get_if<std::string>(&v_); }
  std::string* as_string() noexcept { return std::get_if<std::string>(&v_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&v_); }
  Array* as_array() noexcept { return std::get_if<Array>(&v_); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&v_); }
  Object* as_object() noexcept { return std::get_if<Object>(&v_); }

  // Raw access for callers that already checked the kind.
  bool get_bool() const { return std::get<bool>(v_); }
  std::uint64_t get_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t get_i64() const { return std::get<std::int64_t>(v_); }
  double get_f64() const { return std::get<double>(v_); }

  // Member lookup on an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;

  // Structural equality: numbers compare by kind and value (1 differs from 1.0).
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// One error of the JSON layer. Text readers position their errors (1-based
// line; column as the text reader counts it); value readers do not.
struct Error {
  std::string message;
  std::optional<std::pair<std::size_t, std::size_t>> position;  // line, column

  // The message, followed by " at line {line} column {column}" when positioned.
  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

using Status = std::expected<void, Error>;

// The description of a value found where something else was expected.
struct Unexpected {
  enum class What : std::uint8_t { null, boolean, unsigned_int, signed_int, floating, string, sequence, map, unit };
  What what = What::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view s;  // for strings; must outlive the call that formats it

  static Unexpected null() { return {}; }
  static Unexpected boolean(bool v) { Unexpected u; u.what = What::boolean; u.b = v; return u; }
  static Unexpected unsigned_int(std::uint64_t v) { Unexpected u; u.what = What::unsigned_int; u.u = v; return u; }
  static Unexpected signed_int(std::int64_t v) { Unexpected u; u.what = What::signed_int; u.i = v; return u; }
  static Unexpected floating(double v) { Unexpected u; u.what = What::floating; u.f = v; return u; }
  static Unexpected string(std::string_view v) { Unexpected u; u.what = What::string; u.s = v; return u; }
  static Unexpected sequence() { Unexpected u; u.what = What::sequence; return u; }
  static Unexpected map() { Unexpected u; u.what = What::map; return u; }
  static Unexpected of(const Value& v);

  // "boolean `true`", "integer `5`", "floating point `1.5`", "string \"abc\"",
  // "sequence", "map", "null".
  std::string to_string() const;
};

// Message builders: the fixed forms every reader reports.
namespace msg {
Error custom(std::string text);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_field(std::string_view name, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error invalid_type(const Unexpected& found, std::string_view expected);
Error invalid_value(const Unexpected& found, std::string_view expected);
Error invalid_length(std::size_t count, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);
}  // namespace msg

// Floating-point text as JSON writers and messages show it: the shortest
// digits that read back to the same value, always with a fraction or an
// exponent ("1.0", "0.1", "1e20", "1.5e-7").
std::string float_text(double value);
std::string float_text(float value);
void append_float_text(std::string& out, double value);
void append_float_text(std::string& out, float value);

}  // namespace orvo::core::json
