#pragma once
// Text conversions shared by the PSD codec: ISO 8859-1 and UTF-16 to UTF-8,
// UTF-8 to code points and UTF-16, and the escaped rendering of texts inside
// error messages.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace orvo::psd {

// Each byte becomes the character of the same code (U+0000 to U+00FF).
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes);
std::string latin1_to_utf8(std::string_view bytes);

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string decode_utf16_lossy(std::span<const std::uint16_t> units);

using core::append_utf8;

// The code points of a UTF-8 text; invalid sequences give U+FFFD per byte.
std::vector<char32_t> code_points(std::string_view text);

// Bytes decoded as UTF-8; each invalid sequence (its longest valid start)
// becomes one U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// UTF-16 code units of a UTF-8 text (characters above U+FFFF as pairs).
std::vector<std::uint16_t> utf8_to_utf16(std::string_view text);

// Debug rendering of a text without the surrounding quotes: backslash and both
// quotes get a backslash, tab, CR, LF and NUL become \t \r \n \0, other
// non-printable characters \u{hex}.
std::string escape_debug(std::string_view text);

// The text between double quotes, escaped as above.
std::string debug_quoted(std::string_view text);

}  // namespace orvo::psd
