#include "app_core/host/raw_extensions.h"

#include <array>
#include <string>
#include <string_view>

namespace orvo::app_core {

std::string lower_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool is_raw_file_extension(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 22> kRaw{"raw", "arw", "cr2", "cr3", "crw", "nef", "nrw", "orf",
                                                         "raf", "dng", "rw2", "pef", "sr2", "srf", "srw", "x3f",
                                                         "iiq", "erf", "mos", "kdc", "dcs", "mrw"};
  const std::string ext = lower_extension(path);
  if (ext.empty()) return false;
  for (std::string_view r : kRaw) {
    if (ext == r) return true;
  }
  return false;
}

}  // namespace orvo::app_core
