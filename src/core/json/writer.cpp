#include "core/json/writer.h"

#include <charconv>
#include <cmath>

namespace orvo::core::json {

namespace {

struct EscapeTable {
  char code[256];  // 0: as is; 'u': \u00XX; else the letter after the backslash
  constexpr EscapeTable() : code() {
    for (int c = 0; c < 0x20; ++c) code[c] = 'u';
    code['\b'] = 'b';
    code['\f'] = 'f';
    code['\n'] = 'n';
    code['\r'] = 'r';
    code['\t'] = 't';
    code['"'] = '"';
    code['\\'] = '\\';
  }
};
constexpr EscapeTable escape_table{};

}  // namespace

void append_escaped_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char e = escape_table.code[static_cast<unsigned char>(s[i])];
    if (!e) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(s[i]);
      out += "u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    } else {
      out.push_back(e);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void TextWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(has_items_.size() * 2, ' ');
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (pretty_) newline_indent();
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextWriter::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void TextWriter::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void TextWriter::f64(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  append_float_text(out_, v);
}

void TextWriter::f32(float v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  append_float_text(out_, v);
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_escaped_string(out_, s);
}

void TextWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void TextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
}

void TextWriter::end_array() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (pretty_ && had) newline_indent();
  out_.push_back(']');
}

void TextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(false);
}

void TextWriter::key(std::string_view k) {
  before_value();
  append_escaped_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void TextWriter::end_object() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (pretty_ && had) newline_indent();
  out_.push_back('}');
}

void TextWriter::value(const Value& v) {
  switch (v.kind()) {
    case Kind::null: null(); break;
    case Kind::boolean: boolean(v.get_bool()); break;
    case Kind::u64: u64(v.get_u64()); break;
    case Kind::i64: i64(v.get_i64()); break;
    case Kind::f64: f64(v.get_f64()); break;
    case Kind::string: string(*v.as_string()); break;
    case Kind::array:
      begin_array();
      for (const auto& e : *v.as_array()) value(e);
      end_array();
      break;
    case Kind::object:
      begin_object();
      for (const auto& [k, e] : *v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

std::string write(const Value& value, WriteOptions options) {
  TextWriter w(options);
  w.value(value);
  return w.take();
}

}  // namespace orvo::core::json
