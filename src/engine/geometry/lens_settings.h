#pragma once
// The runtime form of a document's lens correction, as the develop geometry
// carries it. Its stored record, checks and binding to the photo's pixels live
// with the document's lens record.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvo::engine::geometry {

// The pixels a lens correction was made for. The source asset id and the
// shared pixels stay empty until the settings are bound to a lens source.
struct LensFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t source_asset_id = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // RGBA, 8 or 16 bits a sample
  std::array<std::uint8_t, 32> pixel_sha256{};               // SHA-256 of the colour bytes
  bool sixteen_bit = false;
  bool operator==(const LensFrame&) const = default;
};

struct LensCorrectionSettings {
  LensFrame frame;
  std::int32_t distortion_milli = 0;
  std::uint32_t strength_milli = 0;
  std::uint32_t zoom_bits = 0;  // bits of the f32 zoom factor of the lens model
  std::int32_t vignette_milli = 0;
  std::uint32_t midpoint_milli = 0;
  std::int32_t red_milli = 0;
  std::int32_t blue_milli = 0;
  std::uint32_t schema_version = 1;
  std::uint32_t vignette_mapping_version = 1;
  std::uint32_t fringe_model_version = 0;
  bool enabled = false;
  bool keep_filled_frame = false;

  // Enabled, with a non-zero strength and at least one non-zero amount.
  bool in_force() const {
    return enabled && strength_milli != 0 &&
           (distortion_milli != 0 || vignette_milli != 0 || red_milli != 0 || blue_milli != 0);
  }
  bool operator==(const LensCorrectionSettings&) const = default;
};

}  // namespace orvo::engine::geometry
