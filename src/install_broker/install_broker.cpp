#include "install_broker/install_broker.h"

#include <cstdio>
#include <optional>

#include "core/numeric.h"

namespace orvo::install_broker {
namespace {

std::optional<std::uint64_t> handle_value(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto value = core::parse_number<std::uint64_t>(text);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

}  // namespace

std::expected<void, std::string> run(std::uint64_t, std::uint64_t) {
  return std::unexpected(std::string("install broker not available in this build"));
}

BrokerOutcome run_if_requested(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "--control-handle") return {};
  bool ok = false;
  if (args.size() == 4 && args[2] == "--reply-handle") {
    const auto control = handle_value(args[1]);
    const auto reply = handle_value(args[3]);
    if (control && reply) ok = run(*control, *reply).has_value();
  }
  if (ok) return {true, 0};
  std::fputs("install broker unavailable\n", stderr);
  return {true, 1};
}

}  // namespace orvo::install_broker
