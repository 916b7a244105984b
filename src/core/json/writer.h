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
// Besides writing text it can count: a counting writer runs the same code as
// the compact writer but keeps only the number of bytes the compact text would
// have. The size count fails with "metadata overflow" when that number would
// pass the largest unsigned 64-bit value; the capture count fails with
// "analysis capture limit" at the first piece that brings the total above
// 8,388,608 bytes (the total then includes that piece). A counting writer's
// first failure sticks: later writes are ignored and `counted()` reports it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace orvo::core::json {

struct WriteOptions {
  bool pretty = false;
};

inline constexpr std::string_view metadata_overflow = "metadata overflow";
inline constexpr std::string_view analysis_capture_limit = "analysis capture limit";
inline constexpr std::uint64_t analysis_capture_limit_bytes = 8'388'608;

class TextWriter {
 public:
  explicit TextWriter(WriteOptions options = {}) : pretty_(options.pretty) {}

  // Counting writers, starting from `start` bytes already counted.
  static TextWriter size_count(std::uint64_t start = 0) {
    return TextWriter(Sink::size_count, start);
  }
  static TextWriter capture_count(std::uint64_t start = 0) {
    return TextWriter(Sink::capture_count, start);
  }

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

  // A counting writer's byte count, or its first failure.
  std::expected<std::uint64_t, Error> counted() const;

 private:
  enum class Sink : std::uint8_t { text, size_count, capture_count };
  TextWriter(Sink sink, std::uint64_t start) : pretty_(false), sink_(sink), count_(start) {}

  void before_value();
  void newline_indent();
  void put(char c);
  void put(std::string_view s);
  void put_string(std::string_view s);
  void add(std::uint64_t n);

  std::string out_;
  bool pretty_;
  Sink sink_ = Sink::text;
  std::uint64_t count_ = 0;
  std::optional<std::string_view> failure_;
  std::string scratch_;
  // One entry per open container: whether it has elements yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

void append_escaped_string(std::string& out, std::string_view s);

std::string write(const Value& value, WriteOptions options = {});

}  // namespace orvo::core::json
