#include "native/bridge/raw_errors.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "core/log.h"

namespace orvo::native {
namespace {

struct Entry {
  std::string_view language;
  std::string_view key;
  std::string_view text;
};

constexpr std::array<Entry, 5> kTable{{
    {"en", kCoolscanKey,
     "Nikon COOLSCAN NEF decoding is unsupported. Open a TIFF exported by the scanner software "
     "instead."},
    {"zh", kCoolscanKey, "暂不支持解码 Nikon COOLSCAN NEF。请改为打开扫描软件导出的 TIFF。"},
    {"zh-Hant", kCoolscanKey, "尚不支援解碼 Nikon COOLSCAN NEF。請改為開啟掃描軟體匯出的 TIFF。"},
    {"ms", kCoolscanKey,
     "Penyahkodan Nikon COOLSCAN NEF belum disokong. Buka TIFF yang dieksport oleh perisian "
     "pengimbas."},
    {"ta", kCoolscanKey,
     "Nikon COOLSCAN NEF கோப்பை வாசிப்பதற்கான ஆதரவு இல்லை. ஸ்கேனர் மென்பொருளிலிருந்து ஏற்றுமதி "
     "செய்த TIFF கோப்பைத் திறக்கவும்."},
}};

std::atomic<LanguageSource> g_language_source{nullptr};

// Every language must carry the same keys; checked once, on first use.
void check_table_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::set<std::string_view> languages;
    for (const Entry& e : kTable) languages.insert(e.language);
    for (std::string_view lang : languages) {
      std::set<std::string_view> keys;
      std::set<std::string_view> english;
      for (const Entry& e : kTable) {
        if (e.language == lang) keys.insert(e.key);
        if (e.language == "en") english.insert(e.key);
      }
      if (keys != english) {
        ORVO_LOG_ERROR("orvo_native::raw_errors",
                       "native RAW error translations must have identical key sets");
        std::abort();
      }
    }
  });
}

}  // namespace

void set_language_source(LanguageSource source) noexcept { g_language_source.store(source); }

std::string translate_raw_error(std::string_view language, std::string_view key) {
  check_table_once();
  for (const Entry& e : kTable) {
    if (e.language == language && e.key == key) return std::string(e.text);
  }
  for (const Entry& e : kTable) {
    if (e.language == "en" && e.key == key) return std::string(e.text);
  }
  return std::string(key);
}

std::string coolscan_unsupported_text() {
  std::string language = "en";
  if (LanguageSource source = g_language_source.load()) {
    try {
      language = source();
    } catch (...) {
      language = "en";
    }
  }
  return translate_raw_error(language, kCoolscanKey);
}

}  // namespace orvo::native
