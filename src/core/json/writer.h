#pragma once
// Writing JSON text.
//
// `write` renders a value tree compactly (`{"a":1,"b":[true,null]}`) or pretty
// (two-space indent, `"key": value`, empty containers as `[]` and `{}`).
// Integers are written exactly; floats with the shortest digits that read back
// to the same value, always with a fraction or exponent ("1.0", "1e20");
// strings escape the quote, backslash and control characters (\b \f \n \r \t,
// others as \u00XX) and keep all other UTF-8 as it is.
//
// `TextWriter` is the streaming writer behind `write` and the record writers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace orvo::core::json {

struct WriteOptions {
  bool pretty = false;
};

class TextWriter {
 public:
  explicit TextWriter(WriteOptions options = {}) : pretty_(options.pretty) {}

  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  // A float that is not finite is written as null.
  void f64(double v);
  void f32(float v);
  void string(std::string_view s);
  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view k);
  void end_object();
  // Writes an already rendered value as it stands.
  void raw(std::string_view json);
  void value(const Value& v);

  std::string& text() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  std::string out_;
  bool pretty_;
  // One entry per open container: whether it has elements yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

void append_escaped_string(std::string& out, std::string_view s);

std::string write(const Value& value, WriteOptions options = {});

}  // namespace orvo::core::json
