#include "core/json/value.h"

#include "core/debug_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace orvo::core::json {

Value::Value(double d) noexcept {
  if (std::isfinite(d)) v_ = d;
}

std::optional<bool> Value::as_bool() const noexcept {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) {
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
    return std::nullopt;
  }
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;
}

std::optional<double> Value::as_f64() const noexcept {
  switch (kind()) {
    case Kind::u64: return static_cast<double>(get_u64());
    case Kind::i64: return static_cast<double>(get_i64());
    case Kind::f64: return get_f64();
    default: return std::nullopt;
  }
}

const Value* Value::find(std::string_view key) const noexcept {
  auto* o = as_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) noexcept {
  auto* o = as_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) noexcept { return a.v_ == b.v_; }

std::string Error::to_string() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->first, position->second);
}

Unexpected Unexpected::of(const Value& v) {
  switch (v.kind()) {
    case Kind::null: return null();
    case Kind::boolean: return boolean(v.get_bool());
    case Kind::u64: return unsigned_int(v.get_u64());
    case Kind::i64: return signed_int(v.get_i64());
    case Kind::f64: return floating(v.get_f64());
    case Kind::string: return string(*v.as_string());
    case Kind::array: return sequence();
    case Kind::object: return map();
  }
  return null();
}

namespace {

}  // namespace

std::string Unexpected::to_string() const {
  switch (what) {
    case What::null: return "null";
    case What::boolean: return b ? "boolean `true`" : "boolean `false`";
    case What::unsigned_int: return fmt::format("integer `{}`", u);
    case What::signed_int: return fmt::format("integer `{}`", i);
    case What::floating: return "floating point `" + float_text(f) + "`";
    case What::string: {
      std::string out = "string ";
      core::append_debug_quoted(out, s);
      return out;
    }
    case What::sequence: return "sequence";
    case What::map: return "map";
    case What::unit: return "unit value";
  }
  return {};
}

namespace msg {

Error custom(std::string text) { return Error{std::move(text), std::nullopt}; }

Error missing_field(std::string_view name) { return custom(fmt::format("missing field `{}`", name)); }

Error duplicate_field(std::string_view name) { return custom(fmt::format("duplicate field `{}`", name)); }

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) {
    out = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    out = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out += fmt::format("`{}`", names[i]);
    }
  }
  return out;
}

Error unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return custom(fmt::format("unknown field `{}`, there are no fields", name));
  return custom(fmt::format("unknown field `{}`, expected {}", name, name_list(expected)));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return custom(fmt::format("unknown variant `{}`, there are no variants", name));
  return custom(fmt::format("unknown variant `{}`, expected {}", name, name_list(expected)));
}

Error invalid_type(const Unexpected& found, std::string_view expected) {
  return custom(fmt::format("invalid type: {}, expected {}", found.to_string(), expected));
}

Error invalid_value(const Unexpected& found, std::string_view expected) {
  return custom(fmt::format("invalid value: {}, expected {}", found.to_string(), expected));
}

Error invalid_length(std::size_t count, std::string_view expected) {
  return custom(fmt::format("invalid length {}, expected {}", count, expected));
}

}  // namespace msg

// Plain notation from 1e-5 (1e-6 for f32) up to below 1e16 (1e13 for f32).
void append_float_text(std::string& out, double value) { append_shortest_float(out, value, -5, 15); }
void append_float_text(std::string& out, float value) { append_shortest_float(out, value, -6, 12); }

std::string float_text(double value) {
  std::string s;
  append_float_text(s, value);
  return s;
}

std::string float_text(float value) {
  std::string s;
  append_float_text(s, value);
  return s;
}

}  // namespace orvo::core::json
