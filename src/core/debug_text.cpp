#include "core/debug_text.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace orvo::core {

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

namespace {

template <typename F>
void append_shortest_impl(std::string& out, F value, int min_plain, int max_plain) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  char digits[32];
  int length = 0;
  for (std::size_t i = 0; i < epos; ++i) {
    if (sci[i] != '.') digits[length++] = sci[i];
  }
  int exp10 = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int kk = exp10 + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int zeros = kk - length;
  const bool plain = exp10 >= min_plain && exp10 <= max_plain;
  if (plain && zeros >= 0) {
    out.append(digits, static_cast<std::size_t>(length));
    out.append(static_cast<std::size_t>(zeros), '0');
    out += ".0";
  } else if (plain && kk > 0) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(length - kk));
  } else if (plain) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(length));
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(length - 1));
    }
    out.push_back('e');
    char eb[16];
    auto er = std::to_chars(eb, eb + sizeof eb, exp10);
    out.append(eb, er.ptr);
  }
}

}  // namespace

void append_shortest_float(std::string& out, double value, int min_plain, int max_plain) {
  append_shortest_impl(out, value, min_plain, max_plain);
}
void append_shortest_float(std::string& out, float value, int min_plain, int max_plain) {
  append_shortest_impl(out, value, min_plain, max_plain);
}

void append_debug_float(std::string& out, float value) { append_shortest_impl(out, value, -4, 15); }
void append_debug_float(std::string& out, double value) { append_shortest_impl(out, value, -4, 15); }

std::string debug_float(float value) {
  std::string out;
  append_debug_float(out, value);
  return out;
}

std::string debug_float(double value) {
  std::string out;
  append_debug_float(out, value);
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

}  // namespace orvo::core
