#include "app_core/i18n/i18n.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "app_core/i18n/table_document.h"
#include "core/embed.h"

ORVO_DECLARE_EMBEDDED(orvo_i18n_base_en);
ORVO_DECLARE_EMBEDDED(orvo_i18n_base_zh);
ORVO_DECLARE_EMBEDDED(orvo_i18n_base_zh_hant);
ORVO_DECLARE_EMBEDDED(orvo_i18n_base_ms);
ORVO_DECLARE_EMBEDDED(orvo_i18n_base_ta);
ORVO_DECLARE_EMBEDDED(orvo_i18n_linux_en);
ORVO_DECLARE_EMBEDDED(orvo_i18n_linux_zh);
ORVO_DECLARE_EMBEDDED(orvo_i18n_linux_zh_hant);
ORVO_DECLARE_EMBEDDED(orvo_i18n_linux_ms);
ORVO_DECLARE_EMBEDDED(orvo_i18n_linux_ta);

namespace orvo::i18n {

namespace {

using Tables = std::array<TextTable, Language::count>;

// Stops the process: the base tables and their overlay are part of the build,
// so a defect here is ours, never the user's.
[[noreturn]] void stop(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

Tables build_base_tables() {
  const std::array<std::string_view, Language::count> base_docs{
      ORVO_EMBEDDED(orvo_i18n_base_en), ORVO_EMBEDDED(orvo_i18n_base_zh),
      ORVO_EMBEDDED(orvo_i18n_base_zh_hant), ORVO_EMBEDDED(orvo_i18n_base_ms),
      ORVO_EMBEDDED(orvo_i18n_base_ta)};
  const std::array<std::string_view, Language::count> overlay_docs{
      ORVO_EMBEDDED(orvo_i18n_linux_en), ORVO_EMBEDDED(orvo_i18n_linux_zh),
      ORVO_EMBEDDED(orvo_i18n_linux_zh_hant), ORVO_EMBEDDED(orvo_i18n_linux_ms),
      ORVO_EMBEDDED(orvo_i18n_linux_ta)};

  Tables tables;
  for (std::size_t i = 0; i < Language::count; ++i) {
    // An unreadable base document leaves an empty table; the overlay check
    // below then stops the process.
    if (auto table = read_text_table(base_docs[i])) tables[i] = std::move(*table);
  }
  // The Linux overlay words the three file-permission texts for this
  // platform's file manager.
  for (std::size_t i = 0; i < Language::count; ++i) {
    auto overlay = read_text_table(overlay_docs[i]);
    if (!overlay) stop("Linux permission strings");
    if (overlay->size() != 3) {
      std::string message = "assertion `left == right` failed: Linux permission strings\n  left: " +
                            std::to_string(overlay->size()) + "\n right: 3";
      stop(message);
    }
    for (auto& [key, text] : *overlay) {
      auto it = tables[i].find(key);
      if (it == tables[i].end()) stop("Linux copy must replace an existing key");
      it->second = text;
    }
  }
  return tables;
}

const Tables& base_tables() {
  static const Tables tables = build_base_tables();
  return tables;
}

struct ExtraTables {
  std::shared_mutex mutex;
  Tables tables;
};

ExtraTables& extra_tables() {
  static ExtraTables extra;
  return extra;
}

struct CurrentLanguage {
  std::shared_mutex mutex;
  Language language = Language::English;
};

CurrentLanguage& current() {
  static CurrentLanguage state;
  return state;
}

const std::string* find_in(const TextTable& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

void replace_all(std::string& text, std::string_view pattern, std::string_view value) {
  if (pattern.empty()) return;
  std::size_t pos = text.find(pattern);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (pos != std::string::npos) {
    out.append(text, from, pos - from);
    out.append(value);
    from = pos + pattern.size();
    pos = text.find(pattern, from);
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

// "1", "+1", "01", ... but not "-1", "1.0", " 1", "" or a number beyond 64 bits.
bool reads_as_one(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return false;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  return n == 1;
}

std::string plural_in(Language language, std::string_view stem, std::string_view count_name, Args args) {
  bool one = false;
  for (const Arg& arg : args) {
    if (arg.name == count_name) {
      one = reads_as_one(arg.value);
      break;
    }
  }
  std::string key(stem);
  key += one ? ".one" : ".other";
  return fill_placeholders(translate_in(language, key), args);
}

bool is_digits_without_leading_zero(std::string_view field) {
  if (field.empty()) return false;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
  }
  return field.size() == 1 || field.front() != '0';
}

}  // namespace

void set_language(Language language) {
  auto& state = current();
  std::unique_lock lock(state.mutex);
  state.language = language;
}

Language current_language() {
  auto& state = current();
  std::shared_lock lock(state.mutex);
  return state.language;
}

std::string translate_in(Language language, std::string_view key) {
  const Tables& base = base_tables();
  if (const std::string* hit = find_in(base[language.index()], key)) return *hit;

  auto& extra = extra_tables();
  std::shared_lock lock(extra.mutex);
  if (const std::string* hit = find_in(extra.tables[language.index()], key)) return *hit;
  if (language == Language::TraditionalChinese) {
    constexpr std::size_t zh = Language(Language::SimplifiedChinese).index();
    if (const std::string* hit = find_in(base[zh], key)) return *hit;
    if (const std::string* hit = find_in(extra.tables[zh], key)) return *hit;
  }
  constexpr std::size_t en = Language(Language::English).index();
  if (language != Language::English) {
    if (const std::string* hit = find_in(base[en], key)) return *hit;
    if (const std::string* hit = find_in(extra.tables[en], key)) return *hit;
  }
  return std::string(key);
}

std::string translate(std::string_view key) { return translate_in(current_language(), key); }

std::string fill_placeholders(std::string_view text, Args args) {
  std::string out(text);
  std::string pattern;
  for (const Arg& arg : args) {
    pattern.assign("{{").append(arg.name).append("}}");
    replace_all(out, pattern, arg.value);
    pattern.assign("{").append(arg.name).append("}");
    replace_all(out, pattern, arg.value);
  }
  return out;
}

std::string fill_placeholders(std::string_view text, std::initializer_list<Arg> args) {
  return fill_placeholders(text, Args(args.begin(), args.size()));
}

std::string translate_with(std::string_view key, Args args) {
  return fill_placeholders(translate(key), args);
}

std::string translate_with(std::string_view key, std::initializer_list<Arg> args) {
  return translate_with(key, Args(args.begin(), args.size()));
}

std::string translate_plural_in(Language language, std::string_view stem, std::string_view count_name,
                                Args args) {
  return plural_in(language, stem, count_name, args);
}

std::string translate_plural_in(Language language, std::string_view stem, std::string_view count_name,
                                std::initializer_list<Arg> args) {
  return plural_in(language, stem, count_name, Args(args.begin(), args.size()));
}

std::string translate_plural(std::string_view stem, std::string_view count_name, Args args) {
  return plural_in(current_language(), stem, count_name, args);
}

std::string translate_plural(std::string_view stem, std::string_view count_name,
                             std::initializer_list<Arg> args) {
  return plural_in(current_language(), stem, count_name, Args(args.begin(), args.size()));
}

std::expected<void, std::string> register_extra_table(std::string_view json_text) {
  auto sections = read_section_document(json_text);
  if (!sections) return std::unexpected(std::move(sections.error()));

  // This platform's shortcut wording.
  for (auto& [tag, table] : *sections) {
    for (auto& [key, text] : table) replace_all(text, "Ctrl/Cmd", "Ctrl");
  }

  std::array<TextTable*, 3> required{};
  constexpr std::array<std::string_view, 3> required_tags{"en", "zh", "ms"};
  for (std::size_t i = 0; i < required.size(); ++i) {
    auto it = sections->find(required_tags[i]);
    if (it == sections->end()) return std::unexpected("missing locale " + std::string(required_tags[i]));
    required[i] = &it->second;
  }
  const TextTable& en = *required[0];
  auto same_keys = [&en](const TextTable& other) {
    if (other.size() != en.size()) return false;
    for (const auto& [key, text] : other) {
      if (!en.contains(key)) return false;
    }
    return true;
  };
  if (!same_keys(*required[1]) || !same_keys(*required[2])) {
    return std::unexpected(std::string("extra i18n locales have different key sets"));
  }
  TextTable empty;
  auto optional_section = [&](std::string_view tag) -> TextTable& {
    auto it = sections->find(tag);
    return it == sections->end() ? empty : it->second;
  };
  TextTable& ta = optional_section("ta");
  for (const auto& [key, text] : ta) {
    if (!en.contains(key)) return std::unexpected(std::string("extra i18n ta locale has unknown keys"));
  }
  TextTable& zh_hant = optional_section("zh-Hant");
  for (const auto& [key, text] : zh_hant) {
    if (!en.contains(key)) return std::unexpected(std::string("extra i18n zh-Hant locale has unknown keys"));
  }

  const std::array<const TextTable*, Language::count> ordered{required[0], required[1], &zh_hant,
                                                              required[2], &ta};
  auto& extra = extra_tables();
  std::unique_lock lock(extra.mutex);
  for (std::size_t i = 0; i < Language::count; ++i) {
    for (const auto& [key, text] : *ordered[i]) extra.tables[i].insert_or_assign(key, text);
  }
  return {};
}

bool has_key(std::string_view key) {
  const Tables& base = base_tables();
  auto& extra = extra_tables();
  std::shared_lock lock(extra.mutex);
  for (const TextTable& table : base) {
    if (table.contains(key)) return true;
  }
  for (const TextTable& table : extra.tables) {
    if (table.contains(key)) return true;
  }
  return false;
}

std::string release_label(std::string_view version, Language language) {
  std::string_view core = version;
  if (auto plus = version.find('+'); plus != std::string_view::npos) {
    core = version.substr(0, plus);
    std::string_view build = version.substr(plus + 1);
    // One or more dot-separated identifiers of ASCII letters, digits and hyphens.
    std::size_t start = 0;
    while (true) {
      std::size_t dot = build.find('.', start);
      std::string_view ident = build.substr(start, dot == std::string_view::npos ? build.npos : dot - start);
      if (ident.empty()) return std::string(version);
      for (char c : ident) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return std::string(version);
      }
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  std::array<std::string_view, 3> fields;
  std::size_t n = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = core.find('.', start);
    if (n == fields.size()) return std::string(version);
    fields[n++] = core.substr(start, dot == std::string_view::npos ? core.npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (n != 3 || fields[0] != "0" || !is_digits_without_leading_zero(fields[1]) ||
      !is_digits_without_leading_zero(fields[2])) {
    return std::string(version);
  }
  std::string label(version);
  label += ' ';
  label += translate_in(language, "app.releaseAlpha");
  return label;
}

}  // namespace orvo::i18n
