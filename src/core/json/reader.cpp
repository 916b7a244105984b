#include "core/json/reader.h"

#include "core/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace orvo::core::json {

namespace {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end the plain run of a string: quote, backslash, control
// characters and every non-ASCII byte (checked as UTF-8).
struct StringStops {
  bool stop[256];
  constexpr StringStops() : stop() {
    for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  }
};
constexpr StringStops string_stops{};

}  // namespace

std::pair<std::size_t, std::size_t> TextReader::position_of(std::size_t offset) const noexcept {
  offset = std::min(offset, static_cast<std::size_t>(end_ - begin_));
  std::size_t start_of_line = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  return {line, offset - start_of_line};
}

Status TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return std::unexpected(error(syntax::eof_value));
    char c = *p_++;
    if (c != expected) return std::unexpected(error(syntax::expected_ident));
  }
  return {};
}

std::expected<Number, Error> TextReader::parse_number(bool positive) {
  const char* start = positive ? p_ : p_ - 1;
  if (p_ == end_) return std::unexpected(error(syntax::eof_value));
  char c = *p_++;
  std::uint64_t sig = 0;
  bool is_float = false;
  // Decimal significand and exponent for the exact fast path; `exact` is
  // cleared when the digits do not fit.
  bool exact = true;
  int exp10 = 0;
  if (c == '0') {
    if (is_digit(peek())) return std::unexpected(peek_error(syntax::invalid_number));
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (p_ < end_ && is_digit(*p_)) {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      if (sig > (UINT64_MAX - d) / 10) {
        is_float = true;  // too long for an integer: read as a double
        exact = false;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        break;
      }
      sig = sig * 10 + d;
      ++p_;
    }
  } else {
    return std::unexpected(error(syntax::invalid_number));
  }
  std::uint64_t mant = sig;
  if (peek() == '.') {
    is_float = true;
    ++p_;
    if (!is_digit(peek())) {
      return std::unexpected(peek_error(p_ == end_ ? syntax::eof_value : syntax::invalid_number));
    }
    while (p_ < end_ && is_digit(*p_)) {
      if (exact && mant < 100000000000000000ull) {
        mant = mant * 10 + static_cast<std::uint64_t>(*p_ - '0');
        --exp10;
      } else {
        exact = false;
      }
      ++p_;
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++p_;
    bool negative_exp = false;
    if (peek() == '+' || peek() == '-') negative_exp = *p_++ == '-';
    if (p_ == end_) return std::unexpected(error(syntax::eof_value));
    char e = *p_++;
    if (!is_digit(e)) return std::unexpected(error(syntax::invalid_number));
    int ev = e - '0';
    while (p_ < end_ && is_digit(*p_)) {
      if (ev < 100000) ev = ev * 10 + (*p_ - '0');
      ++p_;
    }
    exp10 += negative_exp ? -ev : ev;
  }
  if (is_float && exact && mant <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
    // Both operands are exact doubles, so one correctly rounded operation
    // gives the correctly rounded value.
    static constexpr double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double d = static_cast<double>(mant);
    d = exp10 < 0 ? d / pow10[-exp10] : d * pow10[exp10];
    Number n;
    n.type = Number::Type::f64;
    n.f = positive ? d : -d;
    return n;
  }
  Number n;
  if (!is_float) {
    if (positive) {
      n.type = Number::Type::u64;
      n.u = sig;
    } else if (sig == 0 || sig > static_cast<std::uint64_t>(INT64_MAX) + 1) {
      // "-0" and negative integers beyond i64 are doubles.
      n.type = Number::Type::f64;
      n.f = -static_cast<double>(sig);
    } else {
      n.type = Number::Type::i64;
      n.i = static_cast<std::int64_t>(0 - sig);
    }
    return n;
  }
  n.type = Number::Type::f64;
  auto r = std::from_chars(start, p_, n.f, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: the power of ten of the leading significant digit tells.
    const char* q = start + (positive ? 0 : 1);
    long lead = -1;  // power of ten of the first significant digit, relative to the point
    long int_digits = 0;
    bool found = false;
    const char* s = q;
    for (; s < p_ && is_digit(*s); ++s, ++int_digits) {
      if (!found && *s != '0') {
        found = true;
        lead = int_digits;  // index among integer digits
      }
    }
    long frac_index = 0;
    if (s < p_ && *s == '.') {
      ++s;
      for (; s < p_ && is_digit(*s); ++s) {
        ++frac_index;
        if (!found && *s != '0') {
          found = true;
          lead = int_digits + frac_index - 1;
        }
      }
    }
    long exp = 0;
    if (s < p_ && (*s == 'e' || *s == 'E')) {
      ++s;
      bool neg = false;
      if (*s == '+' || *s == '-') neg = *s++ == '-';
      for (; s < p_; ++s) {
        exp = std::min(exp * 10 + (*s - '0'), 100000000L);
      }
      if (neg) exp = -exp;
    }
    // value ~ 10^(int_digits - 1 - lead + exp)
    const long magnitude = int_digits - 1 - lead + exp;
    if (found && magnitude > 0) return std::unexpected(error(syntax::number_out_of_range));
    n.f = positive ? 0.0 : -0.0;
  } else if (r.ec != std::errc{} || !std::isfinite(n.f)) {
    return std::unexpected(error(syntax::number_out_of_range));
  }
  return n;
}

std::expected<std::uint16_t, Error> TextReader::decode_hex_escape() {
  if (end_ - p_ < 4) {
    p_ = end_;
    return std::unexpected(error(syntax::eof_string));
  }
  std::uint16_t n = 0;
  for (int i = 0; i < 4; ++i) {
    int v = hex_value(static_cast<unsigned char>(*p_++));
    if (v < 0) return std::unexpected(error(syntax::invalid_escape));
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

Status TextReader::parse_unicode_escape() {
  auto n1 = decode_hex_escape();
  if (!n1) return std::unexpected(n1.error());
  if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return std::unexpected(error(syntax::lone_leading_surrogate));
  if (*n1 < 0xD800 || *n1 > 0xDBFF) {
    core::append_utf8(scratch_, *n1);
    return {};
  }
  if (p_ == end_) return std::unexpected(error(syntax::eof_string));
  if (*p_++ != '\\') return std::unexpected(error(syntax::unexpected_end_of_hex_escape));
  if (p_ == end_) return std::unexpected(error(syntax::eof_string));
  if (*p_++ != 'u') return std::unexpected(error(syntax::unexpected_end_of_hex_escape));
  auto n2 = decode_hex_escape();
  if (!n2) return std::unexpected(n2.error());
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error(syntax::lone_leading_surrogate));
  const std::uint32_t cp = ((static_cast<std::uint32_t>(*n1 - 0xD800) << 10) | (*n2 - 0xDC00u)) + 0x10000u;
  core::append_utf8(scratch_, cp);
  return {};
}

Status TextReader::parse_escape() {
  if (p_ == end_) return std::unexpected(error(syntax::eof_string));
  switch (*p_++) {
    case '"': scratch_.push_back('"'); break;
    case '\\': scratch_.push_back('\\'); break;
    case '/': scratch_.push_back('/'); break;
    case 'b': scratch_.push_back('\b'); break;
    case 'f': scratch_.push_back('\f'); break;
    case 'n': scratch_.push_back('\n'); break;
    case 'r': scratch_.push_back('\r'); break;
    case 't': scratch_.push_back('\t'); break;
    case 'u': return parse_unicode_escape();
    default: return std::unexpected(error(syntax::invalid_escape));
  }
  return {};
}

std::expected<std::string_view, Error> TextReader::parse_string() {
  const char* start = p_;
  bool copied = false;
  bool bad_utf8 = false;
  for (;;) {
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (!string_stops.stop[c]) {
        ++p_;
        continue;
      }
      if (c < 0x80) break;
      const std::size_t n = core::utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                          reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) {
        bad_utf8 = true;
        ++p_;
      } else {
        p_ += n;
      }
    }
    if (p_ == end_) return std::unexpected(error(syntax::eof_string));
    const char c = *p_;
    if (c == '"') {
      std::string_view out;
      if (copied) {
        scratch_.append(start, p_);
        out = scratch_;
      } else {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      }
      ++p_;
      if (bad_utf8) return std::unexpected(error(syntax::invalid_unicode));
      return out;
    }
    if (c == '\\') {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(start, p_);
      ++p_;
      if (auto s = parse_escape(); !s) return std::unexpected(s.error());
      start = p_;
      continue;
    }
    ++p_;
    return std::unexpected(error(syntax::control_character));
  }
}

std::expected<bool, Error> TextReader::has_next_element(bool& first) {
  const int c = peek_ws();
  if (c < 0) return std::unexpected(peek_error(syntax::eof_list));
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c == ',') {
    eat();
    const int d = peek_ws();
    if (d == ']') return std::unexpected(peek_error(syntax::trailing_comma));
    if (d < 0) return std::unexpected(peek_error(syntax::eof_value));
    return true;
  }
  return std::unexpected(peek_error(syntax::expected_list_comma_or_end));
}

std::expected<std::optional<std::string_view>, Error> TextReader::next_key(bool& first) {
  int c = peek_ws();
  if (c == '}') return std::optional<std::string_view>{};
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    return std::unexpected(peek_error(syntax::eof_object));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error(syntax::expected_object_comma_or_end));
  }
  if (c == '"') {
    eat();
    auto s = parse_string();
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string_view>{*s};
  }
  if (c == '}') return std::unexpected(peek_error(syntax::trailing_comma));
  if (c < 0) return std::unexpected(peek_error(syntax::eof_value));
  return std::unexpected(peek_error(syntax::key_must_be_a_string));
}

Status TextReader::parse_colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return {};
  }
  if (c < 0) return std::unexpected(peek_error(syntax::eof_object));
  return std::unexpected(peek_error(syntax::expected_colon));
}

Status TextReader::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return std::unexpected(peek_error(syntax::trailing_comma));
    return std::unexpected(peek_error(syntax::trailing_characters));
  }
  if (c < 0) return std::unexpected(peek_error(syntax::eof_list));
  return std::unexpected(peek_error(syntax::trailing_characters));
}

Status TextReader::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return std::unexpected(peek_error(syntax::trailing_comma));
  if (c < 0) return std::unexpected(peek_error(syntax::eof_object));
  return std::unexpected(peek_error(syntax::trailing_characters));
}

Status TextReader::end() {
  if (peek_ws() >= 0) return std::unexpected(peek_error(syntax::trailing_characters));
  return {};
}

namespace {

// Number grammar only (no conversion), as a skipped value needs it.
Status skip_number(TextReader& r, bool positive) {
  (void)positive;
  auto fail_at = [&](std::string_view m, bool peek) {
    return std::unexpected(peek ? r.peek_error(m) : r.error(m));
  };
  if (r.at_end()) return fail_at(syntax::eof_value, false);
  const int c = r.peek();
  r.eat();
  if (c == '0') {
    if (is_digit(r.peek())) return fail_at(syntax::invalid_number, true);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(r.peek())) r.eat();
  } else {
    return fail_at(syntax::invalid_number, false);
  }
  if (r.peek() == '.') {
    r.eat();
    if (!is_digit(r.peek())) return fail_at(r.at_end() ? syntax::eof_value : syntax::invalid_number, true);
    while (is_digit(r.peek())) r.eat();
  }
  if (r.peek() == 'e' || r.peek() == 'E') {
    r.eat();
    if (r.peek() == '+' || r.peek() == '-') r.eat();
    if (r.at_end()) return fail_at(syntax::eof_value, false);
    const int e = r.peek();
    r.eat();
    if (!is_digit(e)) return fail_at(syntax::invalid_number, false);
    while (is_digit(r.peek())) r.eat();
  }
  return {};
}

}  // namespace

std::expected<std::string_view, Error> TextReader::skip_value() {
  // Iterative, so that deep nesting cannot exhaust the stack.
  std::string stack;
  int c = peek_ws();
  if (c < 0) return std::unexpected(peek_error(syntax::eof_value));
  const char* start = p_;
  for (;;) {
    c = peek_ws();
    if (c < 0) return std::unexpected(peek_error(syntax::eof_value));
    char frame = 0;
    switch (c) {
      case 'n': eat(); if (auto s = parse_ident("ull"); !s) return std::unexpected(s.error()); break;
      case 't': eat(); if (auto s = parse_ident("rue"); !s) return std::unexpected(s.error()); break;
      case 'f': eat(); if (auto s = parse_ident("alse"); !s) return std::unexpected(s.error()); break;
      case '-': eat(); if (auto s = skip_number(*this, false); !s) return std::unexpected(s.error()); break;
      case '"': eat(); if (auto s = parse_string(); !s) return std::unexpected(s.error()); break;
      case '[': case '{': frame = static_cast<char>(c); eat(); break;
      default:
        if (is_digit(c)) {
          if (auto s = skip_number(*this, true); !s) return std::unexpected(s.error());
          break;
        }
        return std::unexpected(peek_error(syntax::expected_value));
    }
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else {
      if (stack.empty()) return std::string_view(start, static_cast<std::size_t>(p_ - start));
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    for (;;) {
      const int d = peek_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        if (stack.empty()) return std::string_view(start, static_cast<std::size_t>(p_ - start));
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) return std::unexpected(peek_error(frame == '[' ? syntax::eof_list : syntax::eof_object));
      if (accept_comma) {
        return std::unexpected(peek_error(frame == '[' ? syntax::expected_list_comma_or_end
                                                       : syntax::expected_object_comma_or_end));
      }
      break;
    }
    if (frame == '{') {
      const int k = peek_ws();
      if (k < 0) return std::unexpected(peek_error(syntax::eof_object));
      if (k != '"') return std::unexpected(peek_error(syntax::key_must_be_a_string));
      eat();
      if (auto s = parse_string(); !s) return std::unexpected(s.error());
      const int colon = peek_ws();
      if (colon < 0) return std::unexpected(peek_error(syntax::eof_object));
      if (colon != ':') return std::unexpected(peek_error(syntax::expected_colon));
      eat();
    }
    stack.push_back(frame);
  }
}

Error TextReader::peek_invalid_type(std::string_view expected) {
  Error err;
  switch (peek()) {
    case 'n':
      eat();
      if (auto s = parse_ident("ull"); !s) return s.error();
      err = msg::invalid_type(Unexpected::null(), expected);
      break;
    case 't':
      eat();
      if (auto s = parse_ident("rue"); !s) return s.error();
      err = msg::invalid_type(Unexpected::boolean(true), expected);
      break;
    case 'f':
      eat();
      if (auto s = parse_ident("alse"); !s) return s.error();
      err = msg::invalid_type(Unexpected::boolean(false), expected);
      break;
    case '-': {
      eat();
      auto n = parse_number(false);
      if (!n) return n.error();
      err = msg::invalid_type(n->unexpected(), expected);
      break;
    }
    case '"': {
      eat();
      auto s = parse_string();
      if (!s) return s.error();
      err = msg::invalid_type(Unexpected::string(*s), expected);
      break;
    }
    case '[': err = msg::invalid_type(Unexpected::sequence(), expected); break;
    case '{': err = msg::invalid_type(Unexpected::map(), expected); break;
    default:
      if (is_digit(peek())) {
        auto n = parse_number(true);
        if (!n) return n.error();
        err = msg::invalid_type(n->unexpected(), expected);
        break;
      }
      return peek_error(syntax::expected_value);
  }
  return fix(std::move(err));
}

template <bool Strict>
std::expected<Value, Error> TextReader::parse_value_impl() {
  const int c = peek_ws();
  if (c < 0) return std::unexpected(peek_error(syntax::eof_value));
  switch (c) {
    case 'n':
      eat();
      if (auto s = parse_ident("ull"); !s) return std::unexpected(s.error());
      if constexpr (Strict) return std::unexpected(error(strict::explicit_null));
      return Value();
    case 't':
      eat();
      if (auto s = parse_ident("rue"); !s) return std::unexpected(s.error());
      return Value(true);
    case 'f':
      eat();
      if (auto s = parse_ident("alse"); !s) return std::unexpected(s.error());
      return Value(false);
    case '"': {
      eat();
      auto s = parse_string();
      if (!s) return std::unexpected(s.error());
      return Value(std::string(*s));
    }
    case '[': {
      if (auto s = enter(); !s) return std::unexpected(s.error());
      eat();
      // Elements gather on a stack shared by all levels, then move into an
      // array of exactly their number.
      const std::size_t base = stack_.size();
      bool first = true;
      for (;;) {
        auto more = has_next_element(first);
        if (!more) {
          stack_.resize(base);
          return std::unexpected(more.error());
        }
        if (!*more) break;
        auto v = parse_value_impl<Strict>();
        if (!v) {
          stack_.resize(base);
          return std::unexpected(v.error());
        }
        stack_.push_back(std::move(*v));
      }
      Array items(std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                  std::make_move_iterator(stack_.end()));
      stack_.resize(base);
      leave();
      if (auto s = end_seq(); !s) return std::unexpected(s.error());
      return Value(std::move(items));
    }
    case '{': {
      if (auto s = enter(); !s) return std::unexpected(s.error());
      eat();
      Object members;
      bool first = true;
      for (;;) {
        auto key = next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        Value* slot;
        if constexpr (Strict) {
          auto [it, inserted] = members.try_emplace(std::string(**key));
          if (!inserted) {
            return std::unexpected(error(std::string(strict::duplicate_member_prefix) + std::string(**key)));
          }
          slot = &it->second;
        } else {
          slot = &members.insert_or_assign(members.end(), std::string(**key), Value())->second;
        }
        if (auto s = parse_colon(); !s) return std::unexpected(s.error());
        auto v = parse_value_impl<Strict>();
        if (!v) return std::unexpected(v.error());
        *slot = std::move(*v);
      }
      leave();
      if (auto s = end_map(); !s) return std::unexpected(s.error());
      return Value(std::move(members));
    }
    default: {
      if (c == '-' || is_digit(c)) {
        if (c == '-') eat();
        auto n = parse_number(c != '-');
        if (!n) return std::unexpected(n.error());
        switch (n->type) {
          case Number::Type::u64: return Value(n->u);
          case Number::Type::i64: return Value(n->i);
          case Number::Type::f64:
            if constexpr (Strict) {
              if (!std::isfinite(n->f)) return std::unexpected(error(strict::nonfinite));
            }
            return Value(n->f);
        }
      }
      return std::unexpected(peek_error(syntax::expected_value));
    }
  }
}

std::expected<Value, Error> TextReader::parse_value(bool strict) {
  return strict ? parse_value_impl<true>() : parse_value_impl<false>();
}

std::expected<Value, Error> parse(std::string_view text) {
  TextReader r(text);
  auto v = r.parse_value(false);
  if (!v) return v;
  if (auto s = r.end(); !s) return std::unexpected(s.error());
  return v;
}

std::expected<Value, Error> read_strict_json_value(TextReader& reader) { return reader.parse_value(true); }

std::expected<Value, Error> parse_strict(std::string_view text) {
  TextReader r(text, default_depth_budget);
  auto v = read_strict_json_value(r);
  if (!v) return v;
  if (auto s = r.end(); !s) return std::unexpected(s.error());
  return v;
}

}  // namespace orvo::core::json
