#include "psd/engine_data.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "psd/text.h"

namespace orvo::psd {

const EngineDataValue* EngineDataValue::get(std::string_view key) const {
  const auto* d = as_dictionary();
  if (!d) return nullptr;
  for (const auto& [k, val] : *d)
    if (k == key) return &val;
  return nullptr;
}

namespace {

bool is_ws(std::uint8_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// At most this many invalid bytes are reported one by one.
constexpr int kMaxReportedTokens = 8;

struct Item {
  enum class Kind : std::uint8_t { Array, Dictionary, Key } kind;
  EngineDataArray array;
  EngineDataDictionary dict;
  std::unordered_map<std::string, std::size_t> index;  // key -> entry position
  std::string key;
};

class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> in) : in_(in) {}

  std::expected<EngineDataValue, EngineDataError> run() {
    std::size_t end = in_.size();
    while (end > 0 && in_[end - 1] == 0) --end;
    skip_ws(end);
    while (pos_ < end) {
      if (auto s = token(); !s) return std::unexpected(s.error());
      skip_ws(end);
    }
    if (suppressed_ > 0) std::fprintf(stderr, "%d more invalid tokens skipped\n", suppressed_);
    if (result_) return std::move(*result_);
    if (!stack_.empty() && stack_.front().kind != Item::Kind::Key) return finish(std::move(stack_.front()));
    return EngineDataValue::null();
  }

 private:
  using Status = std::expected<void, EngineDataError>;
  static std::unexpected<EngineDataError> invalid() { return std::unexpected(EngineDataError{"Invalid data"}); }

  void skip_ws(std::size_t end) {
    while (pos_ < end && is_ws(in_[pos_])) ++pos_;
  }
  bool has(std::size_t n) const { return pos_ + n <= in_.size(); }
  bool next_is(std::string_view s) const {
    if (!has(s.size())) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (in_[pos_ + i] != static_cast<std::uint8_t>(s[i])) return false;
    return true;
  }

  static EngineDataValue finish(Item&& item) {
    if (item.kind == Item::Kind::Array) return EngineDataValue::array(std::move(item.array));
    return EngineDataValue::dictionary(std::move(item.dict));
  }

  Status push(Item::Kind kind) {
    if (stack_.size() >= kMaxEngineDataDepth) return std::unexpected(EngineDataError{"Nesting too deep"});
    stack_.push_back(Item{kind, {}, {}, {}, {}});
    return {};
  }

  Status add(EngineDataValue value) {
    if (stack_.empty()) return invalid();
    Item& top = stack_.back();
    if (top.kind == Item::Kind::Array) {
      top.array.push_back(std::move(value));
      return {};
    }
    if (top.kind == Item::Kind::Dictionary) return invalid();
    std::string key = std::move(top.key);
    stack_.pop_back();
    if (stack_.empty() || stack_.back().kind != Item::Kind::Dictionary) return invalid();
    Item& dict = stack_.back();
    if (auto it = dict.index.find(key); it != dict.index.end()) {
      dict.dict[it->second].second = std::move(value);
    } else {
      dict.index.emplace(key, dict.dict.size());
      dict.dict.emplace_back(std::move(key), std::move(value));
    }
    return {};
  }

  Status close() {
    if (stack_.empty()) return invalid();
    Item item = std::move(stack_.back());
    stack_.pop_back();
    if (item.kind == Item::Kind::Key) return invalid();
    EngineDataValue v = finish(std::move(item));
    if (stack_.empty()) {
      result_ = std::move(v);
      return {};
    }
    return add(std::move(v));
  }

  void invalid_token() {
    const std::uint8_t b = in_[pos_];
    ++pos_;
    if (reported_ < kMaxReportedTokens) {
      ++reported_;
      std::string ch;
      append_utf8(ch, b);
      std::fprintf(stderr, "Invalid token '%s' (%u) at %zu\n", ch.c_str(), static_cast<unsigned>(b), pos_);
    } else {
      ++suppressed_;
    }
  }

  Status token() {
    const std::uint8_t c = in_[pos_];
    switch (c) {
      case '<':
        if (next_is("<<")) {
          pos_ += 2;
          return push(Item::Kind::Dictionary);
        }
        invalid_token();
        return {};
      case '>':
        if (next_is(">>")) {
          pos_ += 2;
          return close();
        }
        invalid_token();
        return {};
      case '[': ++pos_; return push(Item::Kind::Array);
      case ']': ++pos_; return close();
      case '(': return string();
      case '/': return name();
      case 't':
        if (next_is("true")) {
          pos_ += 4;
          return add(EngineDataValue::boolean(true));
        }
        break;
      case 'f':
        if (next_is("false")) {
          pos_ += 5;
          return add(EngineDataValue::boolean(false));
        }
        break;
      case 'n':
        if (next_is("null")) {
          pos_ += 4;
          return add(EngineDataValue::null());
        }
        break;
      default:
        if (c == '-' || c == '.' || (c >= '0' && c <= '9')) return number();
    }
    invalid_token();
    return {};
  }

  Status string() {
    ++pos_;  // '('
    if (!has(1)) return invalid();
    if (in_[pos_] == ')') {
      ++pos_;
      return add(EngineDataValue::string({}));
    }
    if (!has(2) || in_[pos_] != 0xFE || in_[pos_ + 1] != 0xFF) return std::unexpected(EngineDataError{"Invalid utf-16 BOM"});
    pos_ += 2;
    std::vector<std::uint16_t> units;
    auto byte = [&]() -> std::optional<std::uint8_t> {
      if (!has(1)) return std::nullopt;
      if (in_[pos_] == '\\') {
        ++pos_;
        if (!has(1)) return std::nullopt;
      }
      return in_[pos_++];
    };
    while (true) {
      if (!has(1)) break;  // the input ended after a complete code unit
      if (in_[pos_] == ')') {
        ++pos_;
        break;
      }
      auto hi = byte();
      auto lo = hi ? byte() : std::nullopt;
      if (!hi || !lo) return invalid();
      units.push_back(static_cast<std::uint16_t>((*hi << 8) | *lo));
    }
    return add(EngineDataValue::string(decode_utf16_lossy(units)));
  }

  Status name() {
    ++pos_;  // '/'
    const std::size_t start = pos_;
    while (pos_ < in_.size() && !is_ws(in_[pos_])) ++pos_;
    std::string text = latin1_to_utf8(in_.subspan(start, pos_ - start));
    if (stack_.empty()) {
      if (auto s = push(Item::Kind::Dictionary); !s) return s;
    }
    if (stack_.back().kind == Item::Kind::Key) {
      if (text == "nil") return add(EngineDataValue::null());
      return add(EngineDataValue::string("/" + text));
    }
    if (auto s = push(Item::Kind::Key); !s) return s;
    stack_.back().key = std::move(text);
    return {};
  }

  Status number() {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && (in_[pos_] == '-' || in_[pos_] == '.' || (in_[pos_] >= '0' && in_[pos_] <= '9'))) ++pos_;
    std::string_view tok(reinterpret_cast<const char*>(in_.data() + start), pos_ - start);
    std::size_t i = 0;
    if (i < tok.size() && tok[i] == '-') ++i;
    bool dot = false;
    std::size_t last_digit = std::string_view::npos;
    for (; i < tok.size(); ++i) {
      const char ch = tok[i];
      if (ch >= '0' && ch <= '9') {
        last_digit = i;
      } else if (ch == '.' && !dot) {
        dot = true;
      } else {
        break;
      }
    }
    double value = std::numeric_limits<double>::quiet_NaN();
    if (last_digit != std::string_view::npos) {
      std::string prefix(tok.substr(0, last_digit + 1));
      // "-.5" and ".5": give the parser a leading zero to be safe.
      std::string norm = prefix;
      const std::size_t at = norm[0] == '-' ? 1 : 0;
      if (at < norm.size() && norm[at] == '.') norm.insert(at, "0");
      double d = 0;
      auto r = std::from_chars(norm.data(), norm.data() + norm.size(), d);
      if (r.ec == std::errc()) {
        value = d;
      } else if (r.ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero, with the sign kept.
        const bool negative = norm[0] == '-';
        const std::size_t digits = norm.find_first_not_of('-');
        const std::size_t point = norm.find('.');
        const std::string_view whole(norm.data() + digits, (point == std::string::npos ? norm.size() : point) - digits);
        const bool big = whole.find_first_not_of('0') != std::string_view::npos;
        value = big ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) value = -value;
      }
    }
    return add(EngineDataValue::number(value));
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::vector<Item> stack_;
  std::optional<EngineDataValue> result_;
  int reported_ = 0;
  int suppressed_ = 0;
};

// ---------------------------------------------------------------- serializer

constexpr std::string_view kRealKeys[] = {
    "XY",          "Axis",           "Zone",          "Tsume",           "Values",          "Leading",
    "GridSize",    "FontSize",       "EndIndent",     "PointBase",       "BoxBounds",       "SpaceAfter",
    "WordSpacing", "StartIndent",    "SpaceBefore",   "GridLeading",     "AutoLeading",     "GlyphSpacing",
    "OutlineWidth", "LetterSpacing", "VerticalScale", "BaselineShift",   "FirstLineIndent", "TransformPoint0",
    "TransformPoint1", "TransformPoint2", "HorizontalScale"};

bool is_real_key(std::optional<std::string_view> key) {
  if (!key) return false;
  for (auto k : kRealKeys)
    if (k == *key) return true;
  return false;
}

std::string number_text(double v, std::optional<std::string_view> key) {
  if (!is_real_key(key) && std::isfinite(v) && v == std::trunc(v) && v >= -2147483648.0 && v <= 2147483647.0) {
    return fmt::format("{}", static_cast<std::int32_t>(v));
  }
  return engine_real_text(v);
}

class Serializer {
 public:
  std::vector<std::uint8_t> out;

  void raw(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
  void tabs(int depth) { out.insert(out.end(), static_cast<std::size_t>(depth), '\t'); }
  void low_bytes(std::string_view text) {
    for (std::uint16_t u : utf8_to_utf16(text)) out.push_back(static_cast<std::uint8_t>(u & 0xFF));
  }

  void value(const EngineDataValue& v, std::optional<std::string_view> key, bool after_key, int depth) {
    if (v.as_dictionary()) {
      dictionary(*v.as_dictionary(), after_key, depth);
      return;
    }
    if (after_key) {
      out.push_back(' ');
    } else {
      tabs(depth);
    }
    switch (v.v.index()) {
      case 0: raw("null"); break;
      case 1: raw(number_text(*v.as_number(), key)); break;
      case 2: raw(*v.as_bool() ? "true" : "false"); break;
      case 3: string(*v.as_string(), key); break;
      case 4: array(*v.as_array(), key, depth); break;
      default: break;
    }
  }

  void string(const std::string& s, std::optional<std::string_view> key) {
    if (key && (*key == "99" || *key == "98") && !s.empty() && s[0] == '/') {
      low_bytes(s);
      return;
    }
    out.push_back('(');
    out.push_back(0xFE);
    out.push_back(0xFF);
    for (std::uint16_t u : utf8_to_utf16(s)) {
      for (std::uint8_t b : {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u & 0xFF)}) {
        if (b == '(' || b == ')' || b == '\\') out.push_back('\\');
        out.push_back(b);
      }
    }
    out.push_back(')');
  }

  void array(const EngineDataArray& a, std::optional<std::string_view> key, int depth) {
    bool numbers = true;
    for (const auto& e : a)
      if (!e.as_number()) numbers = false;
    if (numbers) {
      out.push_back('[');
      const bool rule = key && *key == "RunLengthArray";
      for (const auto& e : a) {
        out.push_back(' ');
        raw(rule ? number_text(*e.as_number(), key) : engine_real_text(*e.as_number()));
      }
      raw(" ]");
      return;
    }
    out.push_back('[');
    out.push_back('\n');
    for (const auto& e : a) {
      value(e, key, false, depth);
      out.push_back('\n');
    }
    tabs(depth);
    out.push_back(']');
  }

  void dictionary(const EngineDataDictionary& d, bool after_key, int depth) {
    if (after_key) out.push_back('\n');
    tabs(depth);
    raw("<<\n");
    auto entry = [&](const EngineDataEntry& e) {
      tabs(depth + 1);
      out.push_back('/');
      low_bytes(e.first);
      value(e.second, std::string_view(e.first), true, depth + 1);
      out.push_back('\n');
    };
    for (std::string_view first : {"99", "98"}) {
      for (const auto& e : d)
        if (e.first == first) {
          entry(e);
          break;
        }
    }
    bool seen99 = false, seen98 = false;
    for (const auto& e : d) {
      if (e.first == "99" && !seen99) {
        seen99 = true;
        continue;
      }
      if (e.first == "98" && !seen98) {
        seen98 = true;
        continue;
      }
      entry(e);
    }
    tabs(depth);
    raw(">>");
  }
};

}  // namespace

std::string engine_real_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{:.5f}", v);
  // Trailing zeros, keeping one digit after the point.
  for (std::size_t p = 1; p < s.size(); ++p) {
    const char before = s[p - 1];
    if (before < '0' || before > '9') continue;
    if (s.find_first_not_of('0', p) == std::string::npos) {
      s.resize(p);
      break;
    }
  }
  // Leading zeros before ".d" with d in 1..9.
  {
    std::size_t z = 0;
    while (z < s.size() && s[z] == '0') ++z;
    if (z > 0 && z + 1 < s.size() && s[z] == '.' && s[z + 1] >= '1' && s[z + 1] <= '9') s.erase(0, z);
  }
  // "-0.0d..." becomes "-.0d...".
  if (s.size() > 1 && s[0] == '-') {
    std::size_t z = 1;
    while (z < s.size() && s[z] == '0') ++z;
    if (z > 1 && z + 2 < s.size() && s[z] == '.' && s[z + 1] == '0' && s[z + 2] >= '0' && s[z + 2] <= '9') {
      s = "-.0" + s.substr(z + 2);
    }
  }
  return s;
}

std::expected<EngineDataValue, EngineDataError> parse_engine_data(std::span<const std::uint8_t> bytes) {
  return Parser(bytes).run();
}

std::vector<std::uint8_t> serialize_engine_data(const EngineDataValue& value) {
  Serializer s;
  s.out.reserve(1024);
  s.raw("\n\n");
  s.value(value, std::nullopt, false, 0);
  return std::move(s.out);
}

}  // namespace orvo::psd
