#pragma once
// One-pass questions about a companion sidecar's raw JSON text, asked before
// (or instead of) a full parse: whether the outermost object holds a member,
// and which unsigned integers a top-level member holds. They walk the bytes
// once, build no tree and never fail: malformed text simply gives false or
// fewer entries.
//
// "Top level" means directly inside the outermost braces. Whitespace is space,
// tab, line feed and carriage return. A member name written with JSON escapes
// (`"\u0076ersion"`) matches its decoded form, as long as the escaped token is
// at most six times the name plus two bytes long.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::engine::layers::sidecar {

// True when the outermost object has a member named `key`. A text nested more
// than 128 brackets deep counts as holding any key asked for, so a caller that
// uses the answer to decide whether to look closer always looks.
bool json_has_top_level_key(std::string_view text, std::string_view key);

// One entry per top-level occurrence of `key`, in text order: the value's
// digit text when it is an unsigned integer written without a leading zero,
// none otherwise.
std::vector<std::optional<std::string>> json_top_level_integer_texts(std::string_view text,
                                                                     std::string_view key);

// True when the first top-level `version` of the sidecar is exactly 6 or 7:
// such a pair is published in stages. Later repetitions are not looked at.
bool sidecar_needs_staged_pair(std::string_view sidecar_bytes);

}  // namespace orvo::engine::layers::sidecar
