#include "app/run_result.h"

#include "core/debug_text.h"

namespace orvo::app {

std::string RunError::debug() const {
  std::string out = kind == Kind::AppCreation ? "AppCreation(" : "Toolkit(";
  core::append_debug_quoted(out, text);
  out.push_back(')');
  return out;
}

}  // namespace orvo::app
