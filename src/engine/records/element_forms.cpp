#include "engine/records/element_forms.h"

#include <cmath>

namespace orvo::engine::records {

std::expected<float, std::string> narrow_checked_f32(double value, const F32Check& c) {
  auto refuse = [&] { return std::unexpected(std::string(c.key)); };
  if (!std::isfinite(value) || value < c.lo || value > c.hi || (c.hi_open && value >= c.hi))
    return refuse();
  if (c.refuse_negative_zero && value == 0.0 && std::signbit(value)) return refuse();
  const float narrowed = static_cast<float>(value);
  if (narrowed == 0.0f) {
    if (value != 0.0) return refuse();
    return 0.0f;  // -0 becomes +0
  }
  if (c.hi_open && static_cast<double>(narrowed) >= c.hi) return refuse();
  return narrowed;
}

std::expected<float, std::string> narrow_checked_f32(double value, double lo, double hi,
                                                     std::string_view key) {
  return narrow_checked_f32(value, F32Check{lo, hi, key});
}

std::expected<Digest, std::string> parse_sha256_text(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.size() != 64) return std::unexpected(std::string(sha256_text_error));
  Digest out{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(std::string(sha256_text_error));
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

std::string sha256_hex(const Digest& digest) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

}  // namespace orvo::engine::records
