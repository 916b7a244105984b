#include "ui/shared.h"

#include <algorithm>

namespace orvo::ui {

bool Shared::live_flag(std::string_view key) const {
  auto it = settings.extra.find(key);
  return it != settings.extra.end() && it->second.as_bool().value_or(false);
}

bool Shared::action_queued(const Action& action) const {
  return std::find(actions.begin(), actions.end(), action) != actions.end();
}

const AccessNode* Shared::find_node(std::string_view label) const {
  for (const auto& n : access_nodes) {
    if (n.label == label) return &n;
  }
  return nullptr;
}

}  // namespace orvo::ui
