#include "app_core/i18n/text.h"

#include <cstdint>

namespace orvo::i18n {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 with `bad` set
// to the length of the maximal invalid subpart to replace.
std::size_t valid_sequence(std::string_view s, std::size_t& bad) noexcept {
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= s.size()) break;
    const auto b = static_cast<std::uint8_t>(s[i]);
    const std::uint8_t l = (i == 1) ? lo : 0x80;
    const std::uint8_t h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  if (i == need + 1) return i;
  bad = i;
  return 0;
}

}  // namespace


std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t bad = 0;
    std::size_t n = valid_sequence(bytes.substr(pos), bad);
    if (n > 0) {
      out.append(bytes.substr(pos, n));
      pos += n;
    } else {
      out.append("\xEF\xBF\xBD");
      pos += bad;
    }
  }
  return out;
}

std::string path_display_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  return path_text(name.empty() ? path : name);
}

}  // namespace orvo::i18n
