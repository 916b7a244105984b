#pragma once
// The structural "debug" rendering used inside engine messages and logs: texts
// in double quotes with backslash escapes, optional values as None / Some(v).

#include <optional>
#include <string>
#include <string_view>

namespace orvo::core {

// Appends `text` in double quotes; a double quote or backslash gets a backslash
// before it, tab, carriage return, line feed and NUL become \t \r \n \0, and
// other control characters become \u{1b}.
void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

}  // namespace orvo::core
