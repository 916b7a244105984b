#pragma once
// UTF-8 helpers shared by the text readers and writers.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::core {

// Length (2 to 4) of the well-formed multi-byte sequence at p, or 0 when the
// bytes there are not one (overlong forms and surrogates are refused). ASCII
// bytes are the caller's to handle.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept;

// Whether all of `bytes` is well-formed UTF-8.
bool valid_utf8(std::string_view bytes) noexcept;

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

}  // namespace orvo::core
