#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <string>

namespace orvo::platform {

namespace {

bool ensure_fontconfig() {
  static const bool ok = FcInit() == FcTrue;
  return ok;
}

}  // namespace

std::vector<std::filesystem::path> fontconfig_font_dirs() {
  std::vector<std::filesystem::path> out;
  if (!ensure_fontconfig()) return out;
  FcStrList* list = FcConfigGetFontDirs(nullptr);
  if (list == nullptr) return out;
  while (FcChar8* dir = FcStrListNext(list)) {
    std::filesystem::path p(reinterpret_cast<const char*>(dir));
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) out.push_back(std::move(p));
  }
  FcStrListDone(list);
  return out;
}

std::vector<std::filesystem::path> fontconfig_font_files() {
  std::vector<std::filesystem::path> out;
  if (!ensure_fontconfig()) return out;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* set = (pattern && objects) ? FcFontList(nullptr, pattern, objects) : nullptr;
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
        out.emplace_back(reinterpret_cast<const char*>(file));
      }
    }
    FcFontSetDestroy(set);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return out;
}

bool fontconfig_has_family(std::string_view family) {
  if (!ensure_fontconfig()) return false;
  const std::string name(family);
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  const bool found = set != nullptr && set->nfont > 0;
  if (set) FcFontSetDestroy(set);
  if (objects) FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace orvo::platform
