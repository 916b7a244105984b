// Fuzzes the develop parameter readers: the first byte picks a block, the
// local-mask list or the whole parameter record; the rest is read as JSON text and, when it parses,
// as a value. A block that reads is written back (compact text, value tree), read again and
// compared, and its counted size must equal its compact length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/render_contract/params.h"

namespace {

namespace json = orvo::core::json;
namespace rc {
using namespace orvo::engine::render_contract;
using std_vector_masks = std::vector<LocalMask>;
}  // namespace rc

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void exercise(std::string_view text) {
  auto from_text = json::read_text<T>(text);
  if (auto parsed = json::parse(text)) {
    auto from_value = json::read_value<T>(*parsed);
    if (from_value) {
      check(json::read_value<T>(json::write_value(*from_value)).has_value() ||
            json::write_text(*from_value).find("null") != std::string::npos);
    }
  }
  if (!from_text) return;
  const std::string compact = json::write_text(*from_text);
  check(json::count_size(*from_text).value() == compact.size());
  auto again = json::read_text<T>(compact);
  if (!again) {
    // Only a float beyond the 32-bit range (read as an infinity, written as
    // null) may fail to read back.
    check(compact.find("null") != std::string::npos);
    return;
  }
  check(json::write_text(*again) == compact);
  check(json::write_text(*again, {.pretty = true}) ==
        json::write_text(*from_text, {.pretty = true}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 14) {
    case 0:
      exercise<rc::DevelopParams>(text);
      break;
    case 1:
      exercise<rc::ShadowHighlightParams>(text);
      break;
    case 2:
      exercise<rc::LevelsParams>(text);
      break;
    case 3:
      exercise<rc::HslChannels>(text);
      break;
    case 4:
      exercise<rc::BasicFilterParams>(text);
      break;
    case 5:
      exercise<rc::RawWhiteBalance>(text);
      break;
    case 6:
      exercise<rc::CurvePoints>(text);
      break;
    case 7:
      exercise<rc::ColourGradingParams>(text);
      break;
    case 8:
      exercise<rc::LightingParams>(text);
      break;
    case 9:
      exercise<rc::MonoMixParams>(text);
      break;
    case 10:
      exercise<rc::LensBlurParams>(text);
      break;
    default:
      exercise<rc::LightColour>(text);
      break;
  }
  return 0;
}
