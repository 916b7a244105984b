#include "engine/render_contract/curve_table.h"

#include <cmath>

#include "core/numeric.h"

namespace orvo::engine::render_contract {

bool curve_table_active(std::span<const float> table) {
  if (table.size() != kCurveSamples) return false;
  for (std::size_t i = 0; i < kCurveSamples; ++i) {
    if (table[i] != static_cast<float>(i % 256) / 255.0f) return true;
  }
  return false;
}

void apply_active_curve_table(Rgb& rgb, std::span<const float> table) {
  for (std::size_t c = 0; c < 3; ++c) {
    const float* t = table.data() + c * 256;
    const float q = unit(rgb[c]) * 255.0f;
    const int i = core::saturating_cast<int>(std::floor(q));
    const int j = i < 0 ? 0 : (i > 255 ? 255 : i);
    const int k = (j < 254 ? j : 254) + 1;
    rgb[c] = t[j] + (q - static_cast<float>(j)) * (t[k] - t[j]);
  }
}

void apply_curve_table(Rgb& rgb, std::span<const float> table) {
  if (curve_table_active(table)) apply_active_curve_table(rgb, table);
}

}  // namespace orvo::engine::render_contract
