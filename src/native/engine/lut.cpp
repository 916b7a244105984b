#include "native/engine/lut.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/numeric.h"
#include "native/engine/boundary.h"

namespace orvo::pipeline {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  constexpr std::string_view kTrim = " \t\r\n";
  const size_t b = s.find_first_not_of(kTrim);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kTrim);
  return s.substr(b, e - b + 1);
}

std::vector<std::string_view> tokens(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    const size_t b = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// Reads a leading integer the way the standard string-to-integer conversion
// does (leading white space and one sign allowed, stops at the first
// non-digit), without the locale.
int32_t read_int(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const size_t digits_begin = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits_begin) throw std::invalid_argument("invalid stoi argument");
  int64_t value = 0;
  for (size_t k = digits_begin; k < i; ++k) {
    value = value * 10 + (s[k] - '0');
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) {
      throw std::out_of_range("stoi argument out of range");
    }
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw std::out_of_range("stoi argument out of range");
  }
  return static_cast<int32_t>(value);
}

// Reads a leading float the way the standard string-to-float conversion does
// (leading white space and a sign allowed, stops at the first character that
// cannot continue the number), without the locale.
float read_float(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  float value = 0.0f;
  const char* first = s.data() + i;
  const char* last = s.data() + s.size();
  if (first == last || *first == '+' || *first == '-') throw std::invalid_argument("invalid stof argument");
  const auto r = std::from_chars(first, last, value, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) throw std::invalid_argument("invalid stof argument");
  if (r.ec == std::errc::result_out_of_range) throw std::out_of_range("stof argument out of range");
  return negative ? -value : value;
}

void read_triple(const std::vector<std::string_view>& t, std::array<float, 3>& out,
                 const char* keyword) {
  if (t.size() < 4) throw std::runtime_error(fmt::format("{} needs 3 values", keyword));
  for (size_t i = 0; i < 3; ++i) out[i] = read_float(t[i + 1]);
}

}  // namespace

CubeLut parse_cube_text(std::string_view text) {
  if (text.empty()) throw std::runtime_error("Empty LUT text");
  CubeLut lut;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line.front() == '#') continue;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = trim(line.substr(0, hash));
      if (line.empty()) continue;
    }
    const std::vector<std::string_view> t = tokens(line);
    if (t.empty()) continue;
    const std::string_view key = t[0];
    if (key == "TITLE") {
      std::string title;
      for (size_t i = 1; i < t.size(); ++i) {
        if (i > 1) title.push_back(' ');
        title.append(t[i]);
      }
      if (title.size() > 1 && title.front() == '"' && title.back() == '"') {
        title = title.substr(1, title.size() - 2);
      }
      lut.title = std::move(title);
    } else if (key == "LUT_3D_SIZE") {
      if (t.size() < 2) throw std::runtime_error("LUT_3D_SIZE missing value");
      // A negative size wraps to a large unsigned value and fails the range check.
      lut.size = static_cast<uint32_t>(read_int(t[1]));
    } else if (key == "LUT_1D_SIZE") {
      throw std::runtime_error("1D LUT not supported in 3D pipeline");
    } else if (key == "DOMAIN_MIN") {
      read_triple(t, lut.domain_min, "DOMAIN_MIN");
    } else if (key == "DOMAIN_MAX") {
      read_triple(t, lut.domain_max, "DOMAIN_MAX");
    } else {
      if (t.size() != 3) {
        throw std::runtime_error(fmt::format("LUT data line must have exactly 3 floats: {}", line));
      }
      float v[3];
      try {
        for (size_t i = 0; i < 3; ++i) v[i] = read_float(t[i]);
      } catch (const std::exception&) {
        throw std::runtime_error(fmt::format("Invalid float in LUT data: {}", line));
      }
      lut.data.insert(lut.data.end(), v, v + 3);
    }
    if (nl == text.size()) break;
  }
  if (lut.size == 0) throw std::runtime_error("LUT_3D_SIZE not declared");
  if (lut.size < kMinLutSize || lut.size > kMaxLutSize) {
    throw std::runtime_error(fmt::format("LUT_3D_SIZE out of range [2, 65]: {}", lut.size));
  }
  const uint64_t expected = uint64_t(lut.size) * lut.size * lut.size * 3;
  if (lut.data.size() != expected) {
    throw std::runtime_error(fmt::format("LUT data size mismatch: expected {} floats, got {}",
                                         expected, lut.data.size()));
  }
  return lut;
}

CubeLut read_cube_file(std::string_view path) {
  const std::string p(path);
  std::ifstream in;
  if (p.find('\0') == std::string::npos) in.open(p, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("Cannot open LUT file: {}", p));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return parse_cube_text(buffer.str());
}

std::vector<uint8_t> lut_to_rgba8(const CubeLut& lut) {
  for (size_t c = 0; c < 3; ++c) {
    if (lut.domain_min[c] != 0.0f || lut.domain_max[c] != 1.0f) {
      throw std::runtime_error(fmt::format(
          "LUT domain other than 0..1 is not supported: DOMAIN_MIN {} {} {}, DOMAIN_MAX {} {} {}",
          core::number_text(lut.domain_min[0]), core::number_text(lut.domain_min[1]),
          core::number_text(lut.domain_min[2]), core::number_text(lut.domain_max[0]),
          core::number_text(lut.domain_max[1]), core::number_text(lut.domain_max[2])));
    }
  }
  const size_t entries = lut.data.size() / 3;
  std::vector<uint8_t> out(entries * 4);
  for (size_t i = 0; i < entries; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      // NaN reads as 0 through the saturating conversion.
      const float v = std::clamp(lut.data[i * 3 + c], 0.0f, 1.0f) * 255.0f;
      out[i * 4 + c] = core::saturating_cast<uint8_t>(v);
    }
    out[i * 4 + 3] = 255;
  }
  return out;
}

std::vector<uint8_t> load_lut_from_path(std::string_view path, int32_t& out_size,
                                        LutInfo& info) noexcept {
  out_size = 0;
  info = LutInfo{};
  try {
    const CubeLut lut = read_cube_file(path);
    std::vector<uint8_t> table = lut_to_rgba8(lut);
    LutInfo filled;
    filled.size = static_cast<int32_t>(lut.size);
    filled.has_title = lut.title.empty() ? 0 : 1;
    std::memcpy(filled.title, lut.title.data(), std::min<size_t>(lut.title.size(), 127));
    out_size = filled.size;
    info = filled;
    return table;
  } catch (const std::exception& e) {
    report_line(fmt::format("[load_lut_from_path] error: {}", e.what()));
  } catch (...) {
    report_line("[load_lut_from_path] error: unknown exception");
  }
  out_size = 0;
  info = LutInfo{};
  return {};
}

}  // namespace orvo::pipeline
