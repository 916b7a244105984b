#pragma once
// The five interface languages.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::i18n {

class Language {
 public:
  // Index order: it selects a language's table in every set of five tables.
  enum Value : std::uint8_t {
    English = 0,
    SimplifiedChinese = 1,
    TraditionalChinese = 2,
    Malay = 3,
    Tamil = 4,
  };
  static constexpr std::size_t count = 5;

  constexpr Language() noexcept : value_(English) {}
  constexpr Language(Value value) noexcept : value_(value) {}

  // Canonical tag and alias spellings, after trimming white space and ASCII
  // lower-casing: en; zh, zh-cn, zh-hans; zh-hant, zh-tw, zh-hk, zh-mo; ms,
  // ms-my; ta, ta-in, ta-my, ta-sg. Anything else gives nothing.
  static std::optional<Language> from_tag(std::string_view tag) noexcept;
  static constexpr Language from_index(std::size_t index) noexcept {
    return Language(static_cast<Value>(index < count ? index : 0));
  }

  constexpr Value value() const noexcept { return value_; }
  constexpr std::size_t index() const noexcept { return value_; }
  // "en", "zh", "zh-Hant", "ms", "ta".
  std::string_view tag() const noexcept;
  // The language's own name, as the language picker shows it.
  std::string_view native_name() const noexcept;

  friend constexpr bool operator==(Language a, Language b) noexcept { return a.value_ == b.value_; }

 private:
  Value value_;
};

inline constexpr std::array<Language, Language::count> all_languages{
    Language::English, Language::SimplifiedChinese, Language::TraditionalChinese,
    Language::Malay, Language::Tamil};

}  // namespace orvo::i18n
