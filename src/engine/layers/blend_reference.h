#pragma once
// The reference table of the blend kernel: (destination, source, mode,
// opacity) -> result cases computed by `blend_pixel`, and rows of
// `set_lum_clip`, written as text with every float as its bit pattern. The
// table is kept in testdata/layers/blend_reference.txt; the kernel's tests
// check that it still reproduces the file, and the GPU composite pass is
// checked against the same file (bit for bit in codes 17..25).
//
// Text form, one case a line, fields separated by one space, floats as eight
// lower-case hex digits of their IEEE-754 bits:
//   pixel <wire name> <dst r g b a> <src r g b a> <opacity> <result r g b a>
//   lum <colour r g b> <l> <result r g b>
// Lines starting with '#' are comments.

#include <array>
#include <string>
#include <vector>

#include "engine/layers/blend.h"

namespace orvo::engine::layers {

struct BlendReferenceCase {
  BlendMode mode = BlendMode::Normal;
  std::array<float, 4> dst{};
  std::array<float, 4> src{};
  float opacity = 1.0f;
  std::array<float, 4> result{};
};

struct SetLumClipCase {
  std::array<float, 3> colour{};
  float l = 0.0f;
  std::array<float, 3> result{};
};

// The cases with their results from the CPU kernel, in a fixed order.
std::vector<BlendReferenceCase> blend_reference_cases();
std::vector<SetLumClipCase> set_lum_clip_reference_cases();
// The whole table in its text form.
std::string blend_reference_text();

}  // namespace orvo::engine::layers
