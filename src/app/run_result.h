#pragma once
// The result of the application run: success, or the error of the user
// interface's own run, or an application-creation failure holding a text.

#include <expected>
#include <string>

namespace orvo::app {

struct RunError {
  enum class Kind { AppCreation, Toolkit };
  Kind kind = Kind::AppCreation;
  std::string text;

  static RunError app_creation(std::string text) { return {Kind::AppCreation, std::move(text)}; }
  // The structural rendering printed after "Error: ", e.g. AppCreation("text").
  std::string debug() const;
};

using RunResult = std::expected<void, RunError>;

// Writes "Error: " and the error's debug rendering as one line to standard error.
void print_run_error(const RunError& error);

}  // namespace orvo::app
