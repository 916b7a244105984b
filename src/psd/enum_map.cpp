#include "psd/enum_map.h"

#include "psd/text.h"

namespace orvo::psd {

EnumMap::EnumMap(std::string prefix, std::string default_name, const std::vector<Pair>& pairs)
    : prefix_(std::move(prefix)), default_name_(std::move(default_name)) {
  for (const auto& [name, code] : pairs) forward_.emplace(std::string(name), std::string(code));
  reverse_ = invert(forward_);
}

std::map<std::string, std::string> EnumMap::invert(const std::map<std::string, std::string>& forward) {
  std::map<std::string, std::string> out;
  for (const auto& [name, code] : forward) out.emplace(code, name);
  return out;
}

std::expected<std::string, std::string> EnumMap::decode(std::string_view value) const {
  auto dot = value.find('.');
  std::string_view piece;
  if (dot != std::string_view::npos) {
    piece = value.substr(dot + 1);
    auto next = piece.find('.');
    if (next != std::string_view::npos) piece = piece.substr(0, next);
  }
  if (piece.empty()) {
    auto it = reverse_.find("");
    if (it != reverse_.end()) return it->second;
    return default_name_;
  }
  std::string p(piece);
  if (auto it = reverse_.find(p); it != reverse_.end()) return it->second;
  if (forward_.contains(p)) return p;
  std::string d = decamelize(p);
  if (forward_.contains(d)) return d;
  return std::unexpected("Unrecognized value for enum: '" + std::string(value) + "'");
}

std::expected<std::string, std::string> EnumMap::encode(std::optional<std::string_view> name) const {
  std::string code;
  if (name) {
    auto it = forward_.find(std::string(*name));
    if (it == forward_.end()) return std::unexpected("Invalid value for enum: '" + std::string(*name) + "'");
    code = it->second;
  } else if (auto it = forward_.find(default_name_); it != forward_.end()) {
    code = it->second;
  }
  return prefix_ + "." + code;
}

namespace {
// Lower-case mapping for the letters identifiers meet: Latin-1, Latin
// Extended-A, Greek and Cyrillic capitals.
void append_lower(std::string& out, char32_t cp) {
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) ||
      (cp >= 0x410 && cp <= 0x42F)) {
    append_utf8(out, cp + 0x20);
  } else if (cp >= 0x400 && cp <= 0x40F) {
    append_utf8(out, cp + 0x50);
  } else if (cp == 0x130) {
    append_utf8(out, 'i');
    append_utf8(out, 0x307);
  } else if (cp == 0x178) {
    append_utf8(out, 0xFF);
  } else if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) {
    append_utf8(out, (cp % 2 == 0) ? cp + 1 : cp);
  } else if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) {
    append_utf8(out, (cp % 2 == 1) ? cp + 1 : cp);
  } else {
    append_utf8(out, cp);
  }
}
}  // namespace

std::string decamelize(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char32_t cp : code_points(text)) {
    if (cp >= 'A' && cp <= 'Z') {
      out.push_back(' ');
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
    } else if (cp >= 0xC0) {
      append_lower(out, cp);
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

}  // namespace orvo::psd
