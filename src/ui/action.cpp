#include "ui/action.h"

namespace orvo::ui {

std::string_view Action::command_id() const {
  std::string_view t = text;
  const auto nl = t.find('\n');
  return nl == std::string_view::npos ? t : t.substr(0, nl);
}

}  // namespace orvo::ui
