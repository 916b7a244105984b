#include "app/run_result.h"

#include <cstdio>

#include "core/debug_text.h"

namespace orvo::app {

std::string RunError::debug() const {
  std::string out = kind == Kind::AppCreation ? "AppCreation(" : "Toolkit(";
  core::append_debug_quoted(out, text);
  out.push_back(')');
  return out;
}

void print_run_error(const RunError& error) {
  const std::string line = "Error: " + error.debug() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace orvo::app
