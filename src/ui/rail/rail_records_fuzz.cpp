// Reads arbitrary text as a screen-mode choice, a view intent and a rail
// launch command; whatever reads must write back to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/rail/rail_launch.h"
#include "ui/rail/rail_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvo::ui;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto choice = read_choice(text)) {
    auto again = read_choice(write_choice(*choice));
    if (!again || !(*again == *choice)) std::abort();
  }
  if (auto intent = read_view_intent(text)) {
    auto again = read_view_intent(write_view_intent(*intent));
    if (!again || !(*again == *intent)) std::abort();
  }
  const Action action = Action::custom(std::string(text));
  if (auto envelope = parse_rail_launch(action)) {
    const Action command = envelope->to_command();
    auto again = parse_rail_launch(command);
    if (!again || !(*again == *envelope)) std::abort();
  }
  return 0;
}
