#pragma once
// The validation of a develop parameter record before use, and the block
// checks it consults.
//
// RenderContractParams::validate (declared with the record) looks at the
// blocks in a fixed order and reports the first failure only, as an
// InvalidParameter text; it never clamps or repairs. Offending floats are
// written in their debug form (core/debug_text.h): 100.01, NaN, inf.
//
// Two checks here are only the first stage of what the render contract will
// check: validate_local_masks runs the per-mask metadata and shape checks and
// the composite limits, but not yet the check of the mask set as a whole.
// The halo planning of window develops is in develop.h.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/error/engine_error.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::render_contract {

// Nothing, or "basic brightness, contrast and saturation must be finite within
// -1..1" (tested first) or "basic blur must be finite within 0..1".
std::optional<std::string_view> validate_basic(const BasicFilterParams& basic);
// Kelvin values (kelvin, then as_shot_kelvin) within 1667..25000, the tint
// offset within -100..100, the as-shot tint within -500..500.
std::optional<std::string_view> validate_raw_white_balance(const RawWhiteBalance& wb);
// The lens blur's own check, then its local-mask focus must name a mask of
// the record ("lensBlur.focusMissing").
std::expected<void, EngineError> validate_lens_blur(const RenderContractParams& params);
// At most four masks with distinct ids, adjustments and shapes within their
// ranges ("invalid local adjustment mask metadata"; a raster source id of 0
// gives "local mask raster source id must be positive"), composite limits.
std::expected<void, EngineError> validate_local_masks(std::span<const LocalMask> masks);

}  // namespace orvo::engine::render_contract
