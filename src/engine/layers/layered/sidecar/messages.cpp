#include "engine/layers/layered/sidecar/messages.h"

#include <charconv>

#include <fmt/format.h>

namespace orvo::engine::layers::sidecar {

EngineError internal_from_text(std::string_view error) {
  return EngineError::internal_error(fmt::format("layered document IO: {}", error));
}

EngineError internal_from_json(const core::json::Error& error) { return internal_from_text(error.to_string()); }

std::expected<void, EngineError> check_adjustment_scope_version(std::uint32_t version) {
  if (version == 5 || version == 7) return {};
  return std::unexpected(EngineError::invalid_parameter(
      fmt::format("PSD requires a v5 QOR sidecar (adjustment scope); found version {}", version)));
}

std::optional<EngineError> sidecar_section_error(bool resource_bearing, std::string_view version_text,
                                                 std::string_view message) {
  if (!resource_bearing) return std::nullopt;
  return EngineError::invalid_parameter(fmt::format("Invalid v{} QOR sidecar: {}", version_text, message));
}

EngineError malformed_sidecar_error(std::optional<std::string_view> version_text, const core::json::Error& error) {
  return EngineError::invalid_parameter(
      fmt::format("Invalid v{} QOR sidecar: malformed JSON: {}", version_text.value_or("5"), error.to_string()));
}

std::optional<std::uint32_t> parse_version_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace orvo::engine::layers::sidecar
