#pragma once
// The structural "debug" rendering used inside engine messages and logs: texts
// in double quotes with backslash escapes, optional values as None / Some(v),
// and numbers in their debug form (1.0, 0.0001, 1e16, 2.5e-7, NaN, inf).

#include <optional>
#include <string>
#include <string_view>

namespace orvo::core {

// Appends `text` in double quotes; a double quote or backslash gets a backslash
// before it, tab, carriage return, line feed and NUL become \t \r \n \0, and
// other control characters become \u{1b}.
void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

// Shortest digits that read back to the same value, laid out in plain decimal
// notation ("1.0", "0.25", "1500.0", "0.001") while the decimal exponent e of
// the leading digit (10^e <= |value| < 10^(e+1)) lies within [min_plain,
// max_plain], and otherwise as digits with an exponent without plus sign or
// leading zeros ("1e16", "2.5e-7"). Zero is "0.0" or "-0.0"; the non-finite
// values are "NaN", "inf" and "-inf". The JSON writer and the debug form below
// are this layout with their own bounds.
void append_shortest_float(std::string& out, double value, int min_plain, int max_plain);
void append_shortest_float(std::string& out, float value, int min_plain, int max_plain);

// The debug form of a number in engine messages: plain from 1e-4 up to (not
// including) 1e16, exponent form outside, always with a fraction part or an
// exponent: 100.01, 0.0001, 1e16, 2.5e-7, NaN, inf, -inf.
void append_debug_float(std::string& out, float value);
void append_debug_float(std::string& out, double value);
std::string debug_float(float value);
std::string debug_float(double value);

}  // namespace orvo::core
