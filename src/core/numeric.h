#pragma once
// Number helpers shared by every layer: saturating float-to-integer conversion
// and locale-free number text.

#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvo::core {

// Converts a floating-point value to an integer type without undefined
// behaviour: NaN becomes 0, values below or above the range clamp to its ends,
// everything else truncates toward zero (as a plain cast does in range).
template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From value) noexcept {
  if (std::isnan(value)) return 0;
  constexpr From lo = static_cast<From>(std::numeric_limits<To>::min());
  // The maximum of a wide integer type may round up when converted; compare
  // with >= against the rounded bound so the cast below is always in range.
  constexpr From hi = static_cast<From>(std::numeric_limits<To>::max());
  if (value <= lo) return std::numeric_limits<To>::min();
  if (value >= hi) return std::numeric_limits<To>::max();
  return static_cast<To>(value);
}

// Rounds to nearest (halves away from zero) and saturates.
template <std::integral To, std::floating_point From>
constexpr To saturating_round(From value) noexcept {
  return saturating_cast<To>(std::round(value));
}

// Parses the whole text as a number of type T (no leading '+', no white space,
// no locale). Returns nothing when the text is not exactly one number or does
// not fit T.
template <typename T>
std::optional<T> parse_number(std::string_view text) noexcept {
  T value{};
  const char* first = text.data();
  const char* last = text.data() + text.size();
  std::from_chars_result r;
  if constexpr (std::floating_point<T>) {
    r = std::from_chars(first, last, value, std::chars_format::general);
  } else {
    r = std::from_chars(first, last, value, 10);
  }
  if (r.ec != std::errc{} || r.ptr != last || text.empty()) return std::nullopt;
  return value;
}

// Shortest text that reads back to the same value ("1", "0.1", "1e+100").
template <typename T>
std::string number_text(T value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace orvo::core
