#pragma once
// Strict Base64: the original alphabet (A-Z a-z 0-9 + /) with '=' padding, as
// libsodium's original variant defines it. Decoding refuses everything else:
// white space, missing or extra padding, the URL-safe alphabet, and leftover
// bits that are not zero.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::core {

enum class Base64Error { Invalid };

// "invalid base64".
std::string_view describe(Base64Error error) noexcept;

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace orvo::core
