#include "core/json/writer.h"

#include <charconv>
#include <cmath>
#include <limits>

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

// Writes the quoted, escaped form of `s` as pieces through `put`.
template <class Put>
void escape_into(Put&& put, std::string_view s) {
  put(std::string_view("\"", 1));
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char e = escape_table.code[static_cast<unsigned char>(s[i])];
    if (!e) continue;
    put(s.substr(run, i - run));
    run = i + 1;
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(s[i]);
      const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      put(std::string_view(esc, 6));
    } else {
      const char esc[2] = {'\\', e};
      put(std::string_view(esc, 2));
    }
  }
  put(s.substr(run));
  put(std::string_view("\"", 1));
}

}  // namespace

void append_escaped_string(std::string& out, std::string_view s) {
  escape_into([&](std::string_view piece) { out.append(piece); }, s);
}

void TextWriter::add(std::uint64_t n) {
  if (failure_) return;
  if (sink_ == Sink::size_count) {
    if (n > std::numeric_limits<std::uint64_t>::max() - count_) {
      failure_ = metadata_overflow;
      return;
    }
    count_ += n;
  } else {
    count_ = n > std::numeric_limits<std::uint64_t>::max() - count_
                 ? std::numeric_limits<std::uint64_t>::max()
                 : count_ + n;
    if (count_ > analysis_capture_limit_bytes) failure_ = analysis_capture_limit;
  }
}

void TextWriter::put(char c) {
  if (sink_ == Sink::text) {
    out_.push_back(c);
  } else {
    add(1);
  }
}

void TextWriter::put(std::string_view s) {
  if (sink_ == Sink::text) {
    out_.append(s);
  } else if (!s.empty()) {
    add(s.size());
  }
}

void TextWriter::put_string(std::string_view s) {
  escape_into([&](std::string_view piece) { put(piece); }, s);
}

std::expected<std::uint64_t, Error> TextWriter::counted() const {
  if (failure_) return std::unexpected(Error{std::string(*failure_), std::nullopt});
  return count_;
}

void TextWriter::newline_indent() {
  put('\n');
  for (std::size_t i = 0; i < has_items_.size(); ++i) put(std::string_view("  ", 2));
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) put(',');
  has_items_.back() = true;
  if (pretty_) newline_indent();
}

void TextWriter::null() {
  before_value();
  put("null");
}

void TextWriter::boolean(bool b) {
  before_value();
  put(b ? std::string_view("true") : std::string_view("false"));
}

void TextWriter::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void TextWriter::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void TextWriter::f64(double v) {
  before_value();
  if (!std::isfinite(v)) {
    put("null");
    return;
  }
  if (sink_ == Sink::text) {
    append_float_text(out_, v);
  } else {
    scratch_.clear();
    append_float_text(scratch_, v);
    put(scratch_);
  }
}

void TextWriter::f32(float v) {
  before_value();
  if (!std::isfinite(v)) {
    put("null");
    return;
  }
  if (sink_ == Sink::text) {
    append_float_text(out_, v);
  } else {
    scratch_.clear();
    append_float_text(scratch_, v);
    put(scratch_);
  }
}

void TextWriter::string(std::string_view s) {
  before_value();
  put_string(s);
}

void TextWriter::raw(std::string_view json) {
  before_value();
  put(json);
}

void TextWriter::begin_array() {
  before_value();
  put('[');
  has_items_.push_back(false);
}

void TextWriter::end_array() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (pretty_ && had) newline_indent();
  put(']');
}

void TextWriter::begin_object() {
  before_value();
  put('{');
  has_items_.push_back(false);
}

void TextWriter::key(std::string_view k) {
  before_value();
  put_string(k);
  put(pretty_ ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void TextWriter::end_object() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (pretty_ && had) newline_indent();
  put('}');
}

void TextWriter::value(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      null();
      break;
    case Kind::boolean:
      boolean(v.get_bool());
      break;
    case Kind::u64:
      u64(v.get_u64());
      break;
    case Kind::i64:
      i64(v.get_i64());
      break;
    case Kind::f64:
      f64(v.get_f64());
      break;
    case Kind::string:
      string(*v.as_string());
      break;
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
