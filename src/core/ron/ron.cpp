#include "core/ron/ron.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "core/utf8.h"

namespace orvo::core::ron {

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Value Value::unit() { return Value{}; }
Value Value::boolean_value(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}
Value Value::unsigned_integer(std::uint64_t x) {
  Value v;
  v.kind = Kind::Integer;
  v.integer = x;
  return v;
}
Value Value::signed_integer(std::int64_t x) {
  if (x >= 0) return unsigned_integer(static_cast<std::uint64_t>(x));
  Value v;
  v.kind = Kind::Integer;
  v.integer = x;
  return v;
}
Value Value::float_value(double x) {
  Value v;
  v.kind = Kind::Float;
  v.floating = x;
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}
Value Value::list(std::vector<Value> items) {
  Value v;
  v.kind = Kind::List;
  v.items = std::move(items);
  return v;
}
Value Value::map(std::vector<MapEntry> entries) {
  Value v;
  v.kind = Kind::Map;
  v.entries = std::move(entries);
  return v;
}
Value Value::structure(std::vector<StructField> fields, std::optional<std::string> name) {
  Value v;
  v.kind = Kind::Struct;
  v.fields = std::move(fields);
  v.name = std::move(name);
  return v;
}
Value Value::none() {
  Value v;
  v.kind = Kind::Option;
  return v;
}
Value Value::some(Value inner) {
  Value v;
  v.kind = Kind::Option;
  v.items.push_back(std::move(inner));
  return v;
}


namespace {


bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

class Parser {
 public:
  Parser(std::string_view text, std::size_t limit) : s_(text), limit_(limit) {}

  std::expected<Value, Error> parse_document() {
    if (!core::valid_utf8(s_)) return fail_at(0, "input is not valid UTF-8");
    if (auto e = skip_ws(); !e) return std::unexpected(e.error());
    auto v = parse_value(0);
    if (!v) return v;
    if (auto e = skip_ws(); !e) return std::unexpected(e.error());
    if (pos_ != s_.size()) return fail("trailing characters");
    return v;
  }

  std::size_t pos() const { return pos_; }
  std::unexpected<Error> fail(std::string message) const { return fail_at(pos_, std::move(message)); }

  std::unexpected<Error> fail_at(std::size_t at, std::string message) const {
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return std::unexpected(Error{std::move(message), line, col});
  }

  // White space and comments.
  std::expected<void, Error> skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        const std::size_t start = pos_;
        pos_ += 2;
        std::size_t depth = 1;
        while (depth > 0) {
          if (pos_ + 1 >= s_.size()) return fail_at(start, "unclosed block comment");
          if (s_[pos_] == '/' && s_[pos_ + 1] == '*') {
            ++depth;
            pos_ += 2;
          } else if (s_[pos_] == '*' && s_[pos_ + 1] == '/') {
            --depth;
            pos_ += 2;
          } else {
            ++pos_;
          }
        }
      } else {
        break;
      }
    }
    return {};
  }

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  std::expected<Value, Error> parse_value(std::size_t depth) {
    if (at_end()) return fail("unexpected end of input, expected a value");
    const char c = peek();
    if (c == '(') return parse_paren(depth, std::nullopt);
    if (c == '[') return parse_list(depth);
    if (c == '{') return parse_map(depth);
    if (c == '"') {
      auto s = parse_quoted_string();
      if (!s) return std::unexpected(s.error());
      return Value::string(std::move(*s));
    }
    if (c == 'r' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == '"' || s_[pos_ + 1] == '#')) {
      auto s = parse_raw_string();
      if (!s) return std::unexpected(s.error());
      return Value::string(std::move(*s));
    }
    if (c == '\'') return parse_char();
    if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return parse_number();
    if (is_ident_start(c)) return parse_identifier_value(depth);
    return fail("unexpected character, expected a value");
  }

  std::expected<void, Error> enter(std::size_t depth) {
    if (depth + 1 > limit_) return fail("exceeded the nesting limit");
    return {};
  }

  std::string_view parse_ident() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && is_ident_char(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  std::expected<Value, Error> parse_identifier_value(std::size_t depth) {
    const std::size_t start = pos_;
    const std::string_view id = parse_ident();
    if (id == "true") return Value::boolean_value(true);
    if (id == "false") return Value::boolean_value(false);
    if (id == "None") return Value::none();
    if (id == "Some") {
      if (auto e = skip_ws(); !e) return std::unexpected(e.error());
      if (peek() != '(') return fail("expected '(' after Some");
      if (auto e = enter(depth); !e) return std::unexpected(e.error());
      ++pos_;
      if (auto e = skip_ws(); !e) return std::unexpected(e.error());
      auto inner = parse_value(depth + 1);
      if (!inner) return inner;
      if (auto e = skip_ws(); !e) return std::unexpected(e.error());
      if (peek() == ',') {
        ++pos_;
        if (auto e = skip_ws(); !e) return std::unexpected(e.error());
      }
      if (peek() != ')') return fail("expected ')' to close Some");
      ++pos_;
      return Value::some(std::move(*inner));
    }
    if (id == "inf" || id == "NaN") return fail_at(start, "non-finite numbers are not supported");
    // A name before a struct or tuple, or a bare unit name.
    const std::size_t after = pos_;
    if (auto e = skip_ws(); !e) return std::unexpected(e.error());
    if (peek() == '(') return parse_paren(depth, std::string(id));
    pos_ = after;
    Value v = Value::unit();
    v.name = std::string(id);
    return v;
  }

  // After an element of a sequence closed by `close`: skips white space and a
  // separating comma. True when the sequence ends here (`close` is next, not
  // yet consumed); a trailing comma is allowed.
  std::expected<bool, Error> after_element(char close, std::string_view what) {
    if (auto e = skip_ws(); !e) return std::unexpected(e.error());
    if (peek() == ',') {
      ++pos_;
      if (auto e = skip_ws(); !e) return std::unexpected(e.error());
      return peek() == close;
    }
    if (peek() == close) return true;
    return fail(fmt::format("expected ',' or '{}' in a {}", close, what));
  }

  // "(" already next: unit, tuple or struct.
  std::expected<Value, Error> parse_paren(std::size_t depth, std::optional<std::string> name) {
    if (auto e = enter(depth); !e) return std::unexpected(e.error());
    ++pos_;
    if (auto e = skip_ws(); !e) return std::unexpected(e.error());
    if (peek() == ')') {
      ++pos_;
      Value v = Value::unit();
      v.name = std::move(name);
      return v;
    }
    // A struct when an identifier is followed by a colon.
    bool is_struct = false;
    if (is_ident_start(peek()) && !(peek() == 'r' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == '"' || s_[pos_ + 1] == '#'))) {
      const std::size_t save = pos_;
      parse_ident();
      if (auto e = skip_ws(); !e) return std::unexpected(e.error());
      is_struct = peek() == ':';
      pos_ = save;
    }
    if (is_struct) {
      std::vector<StructField> fields;
      for (;;) {
        if (!is_ident_start(peek())) return fail("expected a field name");
        std::string field(parse_ident());
        if (auto e = skip_ws(); !e) return std::unexpected(e.error());
        if (peek() != ':') return fail("expected ':' after a field name");
        ++pos_;
        if (auto e = skip_ws(); !e) return std::unexpected(e.error());
        auto v = parse_value(depth + 1);
        if (!v) return v;
        fields.push_back({std::move(field), std::move(*v)});
        auto done = after_element(')', "struct");
        if (!done) return std::unexpected(done.error());
        if (*done) break;
      }
      ++pos_;
      return Value::structure(std::move(fields), std::move(name));
    }
    std::vector<Value> items;
    for (;;) {
      auto v = parse_value(depth + 1);
      if (!v) return v;
      items.push_back(std::move(*v));
      auto done = after_element(')', "tuple");
      if (!done) return std::unexpected(done.error());
      if (*done) break;
    }
    ++pos_;
    Value v;
    v.kind = Value::Kind::Tuple;
    v.items = std::move(items);
    v.name = std::move(name);
    return v;
  }

  std::expected<Value, Error> parse_list(std::size_t depth) {
    if (auto e = enter(depth); !e) return std::unexpected(e.error());
    ++pos_;
    std::vector<Value> items;
    if (auto e = skip_ws(); !e) return std::unexpected(e.error());
    while (peek() != ']') {
      auto v = parse_value(depth + 1);
      if (!v) return v;
      items.push_back(std::move(*v));
      if (auto done = after_element(']', "list"); !done) return std::unexpected(done.error());
    }
    ++pos_;
    return Value::list(std::move(items));
  }

  std::expected<Value, Error> parse_map(std::size_t depth) {
    if (auto e = enter(depth); !e) return std::unexpected(e.error());
    ++pos_;
    std::vector<MapEntry> entries;
    if (auto e = skip_ws(); !e) return std::unexpected(e.error());
    while (peek() != '}') {
      auto k = parse_value(depth + 1);
      if (!k) return k;
      if (auto e = skip_ws(); !e) return std::unexpected(e.error());
      if (peek() != ':') return fail("expected ':' after a map key");
      ++pos_;
      if (auto e = skip_ws(); !e) return std::unexpected(e.error());
      auto v = parse_value(depth + 1);
      if (!v) return v;
      entries.push_back({std::move(*k), std::move(*v)});
      if (auto done = after_element('}', "map"); !done) return std::unexpected(done.error());
    }
    ++pos_;
    return Value::map(std::move(entries));
  }

  // One escape after the backslash; appends the character.
  std::expected<void, Error> parse_escape(std::string& out) {
    if (at_end()) return fail("unfinished escape");
    const char e = s_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); return {};
      case '\'': out.push_back('\''); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case '0': out.push_back('\0'); return {};
      case 'x': {
        if (pos_ + 2 > s_.size()) return fail("unfinished \\x escape");
        unsigned v = 0;
        auto r = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 2, v, 16);
        if (r.ec != std::errc{} || r.ptr != s_.data() + pos_ + 2) return fail("invalid \\x escape");
        if (v > 0x7F) return fail("\\x escape beyond ASCII");
        pos_ += 2;
        out.push_back(static_cast<char>(v));
        return {};
      }
      case 'u': {
        if (peek() != '{') return fail("expected '{' in a \\u escape");
        ++pos_;
        const std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != '}' && pos_ - start <= 6) ++pos_;
        if (pos_ >= s_.size() || s_[pos_] != '}' || pos_ == start || pos_ - start > 6) {
          return fail("invalid \\u escape");
        }
        std::uint32_t v = 0;
        auto r = std::from_chars(s_.data() + start, s_.data() + pos_, v, 16);
        if (r.ec != std::errc{} || r.ptr != s_.data() + pos_) return fail("invalid \\u escape");
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return fail("\\u escape is not a character");
        ++pos_;
        core::append_utf8(out, static_cast<char32_t>(v));
        return {};
      }
      default:
        return fail("unknown escape");
    }
  }

  std::expected<std::string, Error> parse_quoted_string() {
    const std::size_t start = pos_;
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) return fail_at(start, "unclosed string");
      const char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (auto e = parse_escape(out); !e) return std::unexpected(e.error());
      } else {
        out.push_back(c);
      }
    }
  }

  std::expected<std::string, Error> parse_raw_string() {
    const std::size_t start = pos_;
    ++pos_;  // r
    std::size_t hashes = 0;
    while (peek() == '#') {
      ++hashes;
      ++pos_;
    }
    if (peek() != '"') return fail("expected '\"' in a raw string");
    ++pos_;
    const std::size_t body = pos_;
    for (;;) {
      if (at_end()) return fail_at(start, "unclosed raw string");
      if (s_[pos_] == '"') {
        std::size_t n = 0;
        while (n < hashes && pos_ + 1 + n < s_.size() && s_[pos_ + 1 + n] == '#') ++n;
        if (n == hashes) {
          std::string out(s_.substr(body, pos_ - body));
          pos_ += 1 + hashes;
          return out;
        }
      }
      ++pos_;
    }
  }

  std::expected<Value, Error> parse_char() {
    ++pos_;
    std::string out;
    if (at_end()) return fail("unclosed character");
    if (s_[pos_] == '\\') {
      ++pos_;
      if (auto e = parse_escape(out); !e) return std::unexpected(e.error());
    } else if (s_[pos_] == '\'') {
      return fail("empty character");
    } else {
      // One UTF-8 encoded character (the input is known to be valid).
      const auto lead = static_cast<unsigned char>(s_[pos_]);
      const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      out.assign(s_.substr(pos_, len));
      pos_ += len;
    }
    if (peek() != '\'') return fail("expected '\\'' to close a character");
    ++pos_;
    Value v;
    v.kind = Value::Kind::Char;
    v.text = std::move(out);
    return v;
  }

  std::expected<Value, Error> parse_number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '+' || peek() == '-') {
      negative = peek() == '-';
      ++pos_;
    }
    if (is_ident_start(peek())) {
      const std::string_view id = parse_ident();
      if (id == "inf" || id == "NaN") return fail_at(start, "non-finite numbers are not supported");
      return fail_at(start, "invalid number");
    }
    int base = 10;
    if (peek() == '0' && pos_ + 1 < s_.size() &&
        (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'b' || s_[pos_ + 1] == 'o')) {
      base = s_[pos_ + 1] == 'x' ? 16 : s_[pos_ + 1] == 'b' ? 2 : 8;
      pos_ += 2;
    }
    std::string digits;
    bool is_float = false;
    auto digit_ok = [&](char c) {
      if (base == 16) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (base == 8) return c >= '0' && c <= '7';
      if (base == 2) return c == '0' || c == '1';
      return c >= '0' && c <= '9';
    };
    auto take_digits = [&] {
      std::size_t n = 0;
      while (pos_ < s_.size() && (digit_ok(s_[pos_]) || (s_[pos_] == '_' && n > 0))) {
        if (s_[pos_] != '_') {
          digits.push_back(s_[pos_]);
          ++n;
        }
        ++pos_;
      }
      return n;
    };
    std::size_t int_digits = take_digits();
    if (base == 10) {
      if (peek() == '.' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
        is_float = true;
        digits.push_back('.');
        ++pos_;
        take_digits();
      } else if (peek() == '.' && int_digits > 0) {
        // "1." is a float too.
        is_float = true;
        ++pos_;
      }
      if (int_digits == 0 && !is_float) return fail_at(start, "invalid number");
      if ((peek() == 'e' || peek() == 'E') && int_digits + (is_float ? 1 : 0) > 0) {
        is_float = true;
        digits.push_back('e');
        ++pos_;
        if (peek() == '+' || peek() == '-') digits.push_back(s_[pos_++]);
        const std::size_t before = digits.size();
        take_digits();
        if (digits.size() == before) return fail_at(start, "invalid number exponent");
      }
    } else if (int_digits == 0) {
      return fail_at(start, "invalid number");
    }
    if (pos_ < s_.size() && is_ident_char(s_[pos_])) return fail_at(start, "invalid number");
    if (is_float) {
      if (digits.front() == '.') digits.insert(digits.begin(), '0');
      double v = 0.0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
      if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size() || !std::isfinite(v)) {
        return fail_at(start, "number out of range");
      }
      return Value::float_value(negative ? -v : v);
    }
    std::uint64_t magnitude = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return fail_at(start, "integer out of range");
    if (!negative) return Value::unsigned_integer(magnitude);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (magnitude > kMinMagnitude) return fail_at(start, "integer out of range");
    if (magnitude == kMinMagnitude) return Value::signed_integer(std::numeric_limits<std::int64_t>::min());
    return Value::signed_integer(-static_cast<std::int64_t>(magnitude));
  }

 private:
  std::string_view s_;
  std::size_t limit_;
  std::size_t pos_ = 0;
};

// --- writer ---------------------------------------------------------------

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (u >= 0x10) out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::expected<void, Error> write_value(std::string& out, const Value& v, std::size_t depth, std::size_t limit) {
  auto nest = [&]() -> std::expected<void, Error> {
    if (depth + 1 > limit) return std::unexpected(Error{"exceeded the nesting limit"});
    return {};
  };
  switch (v.kind) {
    case Value::Kind::Unit:
      if (v.name) {
        out += *v.name;
      } else {
        out += "()";
      }
      return {};
    case Value::Kind::Bool:
      out += v.boolean ? "true" : "false";
      return {};
    case Value::Kind::Integer:
      std::visit([&](auto x) { out += std::to_string(x); }, v.integer);
      return {};
    case Value::Kind::Float: {
      if (!std::isfinite(v.floating)) return std::unexpected(Error{"non-finite numbers are not supported"});
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v.floating);
      std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
      out += t;
      if (t.find_first_of(".e") == std::string_view::npos) out += ".0";
      return {};
    }
    case Value::Kind::String:
      append_quoted(out, v.text);
      return {};
    case Value::Kind::Char: {
      out.push_back('\'');
      if (v.text == "'") {
        out += "\\'";
      } else if (v.text == "\\") {
        out += "\\\\";
      } else {
        std::string q;
        append_quoted(q, v.text);
        out += std::string_view(q).substr(1, q.size() - 2);
      }
      out.push_back('\'');
      return {};
    }
    case Value::Kind::List:
    case Value::Kind::Tuple: {
      if (auto e = nest(); !e) return e;
      const bool list = v.kind == Value::Kind::List;
      out.push_back(list ? '[' : '(');
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out.push_back(',');
        if (auto e = write_value(out, v.items[i], depth + 1, limit); !e) return e;
      }
      // A one-element tuple keeps its comma so it does not read back as a value.
      if (!list && v.items.size() == 1) out.push_back(',');
      out.push_back(list ? ']' : ')');
      return {};
    }
    case Value::Kind::Map: {
      if (auto e = nest(); !e) return e;
      out.push_back('{');
      for (std::size_t i = 0; i < v.entries.size(); ++i) {
        if (i) out.push_back(',');
        if (auto e = write_value(out, v.entries[i].key, depth + 1, limit); !e) return e;
        out.push_back(':');
        if (auto e = write_value(out, v.entries[i].value, depth + 1, limit); !e) return e;
      }
      out.push_back('}');
      return {};
    }
    case Value::Kind::Struct: {
      if (auto e = nest(); !e) return e;
      out.push_back('(');
      for (std::size_t i = 0; i < v.fields.size(); ++i) {
        if (i) out.push_back(',');
        out += v.fields[i].name;
        out.push_back(':');
        if (auto e = write_value(out, v.fields[i].value, depth + 1, limit); !e) return e;
      }
      out.push_back(')');
      return {};
    }
    case Value::Kind::Option:
      if (v.items.empty()) {
        out += "None";
        return {};
      }
      if (auto e = nest(); !e) return e;
      out += "Some(";
      if (auto e = write_value(out, v.items.front(), depth + 1, limit); !e) return e;
      out.push_back(')');
      return {};
  }
  return std::unexpected(Error{"unknown value kind"});
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text, std::size_t nesting_limit) {
  return Parser(text, nesting_limit).parse_document();
}

std::expected<std::vector<std::pair<std::string, std::string>>, Error> read_string_map(
    std::string_view text, DuplicateKeys duplicates, std::size_t nesting_limit) {
  Parser p(text, nesting_limit);
  auto doc = p.parse_document();
  if (!doc) return std::unexpected(doc.error());
  if (doc->kind != Value::Kind::Map) {
    return std::unexpected(Error{"invalid type, expected a RON storage string map", 1, 1});
  }
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(doc->entries.size());
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(doc->entries.size());
  for (auto& entry : doc->entries) {
    if (!entry.key.is_string() || !entry.value.is_string()) {
      return std::unexpected(Error{"invalid type, expected a RON storage string map", 1, 1});
    }
  }
  for (auto& entry : doc->entries) {
    auto found = seen.find(entry.key.text);
    if (found != seen.end()) {
      if (duplicates == DuplicateKeys::Refuse) return std::unexpected(Error{"duplicate storage key", 1, 1});
      out[found->second].second = std::move(entry.value.text);
      continue;
    }
    out.emplace_back(std::move(entry.key.text), std::move(entry.value.text));
    seen.emplace(out.back().first, out.size() - 1);
  }
  return out;
}

std::expected<std::string, Error> write_compact(const Value& value, std::size_t nesting_limit) {
  std::string out;
  if (auto e = write_value(out, value, 0, nesting_limit); !e) return std::unexpected(e.error());
  return out;
}

std::string write_pretty_string_map(const std::vector<std::pair<std::string, std::string>>& entries,
                                    std::string_view newline) {
  std::string out = "{";
  out += newline;
  for (const auto& [k, v] : entries) {
    out += "    ";
    append_quoted(out, k);
    out += ": ";
    append_quoted(out, v);
    out += ",";
    out += newline;
  }
  out += "}";
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace orvo::core::ron
