#pragma once
// Field codecs for the element forms that carry checks of their own, shared by
// the engine's record descriptions (core/json/record.h):
//
//   json::field("dehaze", &DevelopParams::dehaze, records::haze_detail_amount).defaulted()
//   json::field("kelvin", &Temperature::kelvin, records::checked_f32(1667, 25000,
//   "lighting.invalidValue")) json::field("raw_sha256", &Source::raw_sha256, records::sha256_text)
//   json::field("rgba_sha256", &Area::rgba_sha256)      // Digest: an array of 32 integers 0..255
//
// Optional elements need no codec of their own: a std::optional member reads
// null as absent (json::optional_of wraps a custom codec the same way).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"

namespace orvo::engine::records {

namespace json = core::json;

using Digest = std::array<std::uint8_t, 32>;

// Checked narrowing of a develop value to a 32-bit float: finite, within
// [lo, hi] (or [lo, hi) when `hi_open`, tested again on the narrowed value),
// and not a non-zero value whose float form is zero; a zero of either sign
// becomes +0, unless `refuse_negative_zero` refuses -0. Fails with `key` (a
// translation key).
struct F32Check {
  double lo;
  double hi;
  std::string_view key;
  bool hi_open = false;
  bool refuse_negative_zero = false;
};
std::expected<float, std::string> narrow_checked_f32(double value, const F32Check& check);
std::expected<float, std::string> narrow_checked_f32(double value, double lo, double hi,
                                                     std::string_view key);

// Reads any JSON number as a double, then narrows it as above.
struct CheckedF32 {
  double lo;
  double hi;
  std::string_view key;
  bool hi_open = false;
  bool refuse_negative_zero = false;

  template <class S>
  json::Status read(S& s, float& out) const {
    double d = 0;
    if (auto st = json::DefaultCodec<double>{}.read(s, d); !st) return st;
    auto r = narrow_checked_f32(d, F32Check{lo, hi, key, hi_open, refuse_negative_zero});
    if (!r) return std::unexpected(json::msg::custom(std::move(r.error())));
    out = *r;
    return {};
  }
  template <class W>
  void write(W& w, const float& v) const {
    w.f32(v);
  }
};

constexpr CheckedF32 checked_f32(double lo, double hi, std::string_view key) {
  return {lo, hi, key};
}
// The same with an open upper bound: lo <= v < hi, before and after narrowing.
constexpr CheckedF32 checked_f32_below(double lo, double hi, std::string_view key) {
  return {lo, hi, key, true};
}

// A develop float without a check of its own: any JSON number, narrowed to
// the nearest 32-bit float. A number beyond the float range becomes an
// infinity; the parameter validation refuses it before use.
struct AnyF32 {
  template <class S>
  json::Status read(S& s, float& out) const {
    double d = 0;
    if (auto st = json::DefaultCodec<double>{}.read(s, d); !st) return st;
    out = static_cast<float>(d);
    return {};
  }
  template <class W>
  void write(W& w, const float& v) const {
    w.f32(v);
  }
};
inline constexpr AnyF32 any_f32{};

// A described record read and then checked as a whole: `check` returns an
// error text (a translation key) or nothing. The check runs after every
// member has been read and checked, so a member's own refusal wins over it.
// `record` stays reachable for the record-name tests.
template <class T, class R>
struct ValidatedRecord {
  R record;
  std::optional<std::string_view> (*check)(const T&);

  template <class S>
  json::Status read(S& s, T& out) const {
    if (auto st = record.read(s, out); !st) return st;
    if (auto e = check(out)) return std::unexpected(json::msg::custom(std::string(*e)));
    return {};
  }
  template <class W>
  void write(W& w, const T& v) const {
    record.write(w, v);
  }
  template <class W>
  void write_fields(W& w, const T& v) const {
    record.write_fields(w, v);
  }
};

template <class T, class R>
constexpr ValidatedRecord<T, R> validated(R record,
                                          std::optional<std::string_view> (*check)(const T&)) {
  return {record, check};
}

// Haze and detail amounts (dehaze, clarity, texture): |v| <= 100.
inline constexpr CheckedF32 haze_detail_amount{-100.0, 100.0, "hazeDetail.invalidValue"};

inline constexpr std::string_view sha256_text_error = "SHA-256 must be 64 lowercase hex digits";

// Exactly 64 characters 0-9 a-f, two per byte, high digit first.
std::expected<Digest, std::string> parse_sha256_text(std::string_view text);
std::string sha256_hex(const Digest& digest);

// A SHA-256 digest written as 64 lowercase hex digits ("a string" otherwise).
struct Sha256Text {
  template <class S>
  json::Status read(S& s, Digest& out) const {
    std::string text;
    if (auto st = json::DefaultCodec<std::string>{}.read(s, text); !st) return st;
    auto d = parse_sha256_text(text);
    if (!d) return std::unexpected(json::msg::custom(std::move(d.error())));
    out = *d;
    return {};
  }
  template <class W>
  void write(W& w, const Digest& v) const {
    w.string(sha256_hex(v));
  }
};

inline constexpr Sha256Text sha256_text{};

// A 32-byte digest written as a JSON array of 32 integers 0..255 (the
// default form of Digest; named here for record descriptions that say so).
inline constexpr json::DefaultCodec<Digest> digest_array{};

}  // namespace orvo::engine::records
