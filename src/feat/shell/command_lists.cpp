#include "feat/shell/command_lists.h"

#include <algorithm>

namespace orvo::feat::shell {

bool is_recordable_command_id(std::string_view id) {
  if (id.empty() || id.size() > 120) return false;
  for (const char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                    c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  for (std::string_view prefix : {"layer.", "photo.", "photos.", "recent.", "value."}) {
    if (id.starts_with(prefix)) return false;
  }
  return true;
}

void record_recent_command(std::vector<std::string>& recent, std::string_view id) {
  if (id.size() > 5 && id.starts_with("value.")) id.remove_prefix(6);
  if (!is_recordable_command_id(id)) return;
  std::erase(recent, id);
  recent.insert(recent.begin(), std::string(id));
  if (recent.size() > kCommandListLimit) recent.resize(kCommandListLimit);
}

std::vector<std::string> clean_command_list(const std::vector<std::string>& stored) {
  std::vector<std::string> kept;
  for (const auto& id : stored) {
    if (kept.size() == kCommandListLimit) break;
    if (is_recordable_command_id(id) && std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
  }
  return kept;
}

}  // namespace orvo::feat::shell
