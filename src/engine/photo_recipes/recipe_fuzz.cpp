// Fuzzes the photo recipe readers: the first byte picks a version, a revert
// journal entry or a bare recipe; the rest is read as JSON text and, when it
// parses, as a value. What reads is written back pretty, read again and
// compared; the denoise check runs on whatever denoise record was read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/photo_recipes/recipe.h"

namespace {

namespace json = orvo::core::json;
namespace pr = orvo::engine::photo_recipes;

void check(bool ok) {
  if (!ok) std::abort();
}

const pr::Recipe& recipe_of(const pr::Recipe& r) { return r; }
const pr::Recipe& recipe_of(const pr::Version& v) { return v.recipe; }
const pr::Recipe& recipe_of(const pr::RevertEntry& e) { return e.previous_recipe; }

template <class T>
void exercise(std::string_view text) {
  if (auto parsed = json::parse(text)) {
    if (auto v = json::read_value<T>(*parsed)) (void)json::write_value(*v);
  }
  auto r = json::read_text<T>(text);
  if (!r) return;
  if (const auto& d = recipe_of(*r).raw_denoise) (void)d->validate();
  (void)pr::raw_opening_default_identity(recipe_of(*r).raw_opening_default);
  const std::string pretty = json::write_text(*r, {.pretty = true});
  check(json::count_size(*r).value() == json::write_text(*r).size());
  auto again = json::read_text<T>(pretty);
  if (!again) {
    check(pretty.find("null") != std::string::npos);
    return;
  }
  check(json::write_text(*again, {.pretty = true}) == pretty);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      exercise<pr::Version>(text);
      break;
    case 1:
      exercise<pr::RevertEntry>(text);
      break;
    default:
      exercise<pr::Recipe>(text);
      break;
  }
  return 0;
}
