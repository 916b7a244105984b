#include "engine/layers/layered/sidecar/probes.h"

#include <array>
#include <cstddef>

#include "core/json/reader.h"

namespace orvo::engine::layers::sidecar {

namespace {

constexpr std::size_t max_brackets = 128;

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// Compares a key token's raw content with `key`, decoding its escapes when it
// has any and is short enough to be an escaped spelling of the key.
bool token_matches(std::string_view raw, bool has_backslash, std::string_view key) {
  if (raw == key) return true;
  if (!has_backslash || raw.size() > key.size() * 6 + 2) return false;
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted.push_back('"');
  quoted.append(raw);
  quoted.push_back('"');
  auto value = core::json::parse_strict(quoted);
  if (!value) return false;
  const std::string* decoded = value->as_string();
  return decoded != nullptr && *decoded == key;
}

// Reads a string token whose opening quote is at `open`. Returns the index
// just past the closing quote, or text.size() when the text ends inside it.
struct Token {
  std::string_view raw;
  bool has_backslash = false;
  bool closed = false;
  std::size_t end = 0;
};

Token read_token(std::string_view text, std::size_t open) {
  Token t;
  std::size_t i = open + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      t.has_backslash = true;
      i += 2;
      continue;
    }
    if (c == '"') {
      t.raw = text.substr(open + 1, i - open - 1);
      t.closed = true;
      t.end = i + 1;
      return t;
    }
    ++i;
  }
  t.end = text.size();
  return t;
}

}  // namespace

bool json_has_top_level_key(std::string_view text, std::string_view key) {
  std::size_t i = skip_space(text, 0);
  if (i >= text.size() || text[i] != '{') return false;
  std::array<char, max_brackets> stack{};
  std::size_t depth = 1;
  stack[0] = '{';
  char last = '{';
  ++i;
  while (i < text.size()) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    switch (c) {
      case '"': {
        const bool candidate = depth == 1 && (last == '{' || last == ',');
        const Token t = read_token(text, i);
        if (!t.closed) return false;
        if (candidate && token_matches(t.raw, t.has_backslash, key)) return true;
        last = '"';
        i = t.end;
        continue;
      }
      case '{':
      case '[':
        if (depth >= max_brackets) return true;
        stack[depth++] = c;
        break;
      case '}':
      case ']': {
        const char open = c == '}' ? '{' : '[';
        if (stack[depth - 1] != open || depth == 1) return false;
        --depth;
        break;
      }
      default: break;
    }
    last = c;
    ++i;
  }
  return false;
}

std::vector<std::optional<std::string>> json_top_level_integer_texts(std::string_view text,
                                                                     std::string_view key) {
  std::vector<std::optional<std::string>> out;
  std::size_t i = skip_space(text, 0);
  if (i >= text.size() || text[i] != '{') return out;
  std::size_t depth = 1;
  char last = '{';
  ++i;
  while (i < text.size()) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
      continue;
    }
    if (c == '"') {
      const bool candidate = depth == 1 && (last == '{' || last == ',');
      const Token t = read_token(text, i);
      if (!t.closed) return out;
      i = t.end;
      last = '"';
      if (!candidate || !token_matches(t.raw, t.has_backslash, key)) continue;
      i = skip_space(text, i);
      if (i >= text.size() || text[i] != ':') continue;
      i = skip_space(text, i + 1);
      last = ':';
      const std::size_t start = i;
      while (i < text.size() && is_digit(text[i])) ++i;
      const std::string_view digits = text.substr(start, i - start);
      const bool ends_well = i == text.size() || is_space(text[i]) || text[i] == ',' || text[i] == '}';
      const bool well_formed = !digits.empty() && (digits[0] != '0' || digits.size() == 1);
      if (well_formed && ends_well) {
        out.emplace_back(std::string(digits));
      } else {
        out.emplace_back(std::nullopt);
      }
      if (!digits.empty()) last = digits.back();
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return out;
    }
    last = c;
    ++i;
  }
  return out;
}

bool sidecar_needs_staged_pair(std::string_view sidecar_bytes) {
  const auto versions = json_top_level_integer_texts(sidecar_bytes, "version");
  if (versions.empty() || !versions.front()) return false;
  return *versions.front() == "6" || *versions.front() == "7";
}

}  // namespace orvo::engine::layers::sidecar
