#include "app_core/i18n/language.h"

#include <string>

namespace orvo::i18n {

namespace {

constexpr std::array<std::string_view, Language::count> kTags{"en", "zh", "zh-Hant", "ms", "ta"};
constexpr std::array<std::string_view, Language::count> kNames{
    "English", "简体中文", "繁體中文", "Bahasa Melayu", "தமிழ்"};

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<Language> Language::from_tag(std::string_view tag) noexcept {
  while (!tag.empty() && is_space(tag.front())) tag.remove_prefix(1);
  while (!tag.empty() && is_space(tag.back())) tag.remove_suffix(1);
  // The longest accepted spelling is 7 bytes; anything longer is refused.
  if (tag.empty() || tag.size() > 7) return std::nullopt;
  char buf[8];
  for (std::size_t i = 0; i < tag.size(); ++i) {
    char c = tag[i];
    buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view t(buf, tag.size());
  if (t == "en") return English;
  if (t == "zh" || t == "zh-cn" || t == "zh-hans") return SimplifiedChinese;
  if (t == "zh-hant" || t == "zh-tw" || t == "zh-hk" || t == "zh-mo") return TraditionalChinese;
  if (t == "ms" || t == "ms-my") return Malay;
  if (t == "ta" || t == "ta-in" || t == "ta-my" || t == "ta-sg") return Tamil;
  return std::nullopt;
}

std::string_view Language::tag() const noexcept { return kTags[index()]; }

std::string_view Language::native_name() const noexcept { return kNames[index()]; }

}  // namespace orvo::i18n
