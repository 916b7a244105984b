#include "ui/rail/rail_records.h"

namespace orvo::ui {
namespace {

namespace json = core::json;

// The JSON argument of a named command: everything after the first line feed.
std::optional<std::string_view> argument_of(std::string_view text, std::string_view id) {
  const auto lf = text.find('\n');
  if (lf == std::string_view::npos || text.substr(0, lf) != id) return std::nullopt;
  return text.substr(lf + 1);
}

}  // namespace

std::expected<Choice, json::Error> read_choice(std::string_view text) { return json::read_text<Choice>(text); }
std::string write_choice(const Choice& choice) { return json::write_text(choice); }

std::expected<ViewIntent, json::Error> read_view_intent(std::string_view text) {
  return json::read_text<ViewIntent>(text);
}
std::string write_view_intent(const ViewIntent& intent) { return json::write_text(intent); }

std::expected<RailEnvelope, json::Error> read_rail_envelope(std::string_view text) {
  return json::read_text<RailEnvelope>(text);
}
std::string write_rail_envelope(const RailEnvelope& envelope) { return json::write_text(envelope); }

std::optional<Choice> choice_from_command(std::string_view text) {
  if (text.size() <= 24 || text.size() > kMaxRecordCommandBytes) return std::nullopt;
  auto argument = argument_of(text, kScreenModeChoose);
  if (!argument) return std::nullopt;
  auto choice = read_choice(*argument);
  if (!choice) return std::nullopt;
  return std::move(*choice);
}

std::optional<ViewIntent> view_intent_from_command(std::string_view text) {
  auto argument = argument_of(text, kCanvasView);
  if (!argument) return std::nullopt;
  auto intent = read_view_intent(*argument);
  if (!intent) return std::nullopt;
  return *intent;
}

std::string_view screen_mode_name(ScreenMode mode) noexcept {
  return json::Describe<ScreenMode>::enumeration.wire_name(mode);
}

}  // namespace orvo::ui
