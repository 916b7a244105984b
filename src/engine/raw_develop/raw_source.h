#pragma once
// The RAW source decode: file bytes to the oriented 16-bit sRGB image that
// opens, exports and merges use. LibRaw (through the host's RAW services) by
// default; with ORVO_RAW_ENGINE=orvo the own engine first, falling back to
// LibRaw with the reason attached.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/raw_develop/raw_develop.h"
#include "native/bridge/native_codecs.h"

namespace orvo::engine::raw_develop {

// The three RAW services of the host that the decode calls, each on the file's
// bytes. The application's host provides them; tests use fakes.
class RawSourceServices {
 public:
  virtual ~RawSourceServices() = default;
  virtual std::expected<native::Rgb16Frame, std::string> decode_raw_rgb16_tagged(
      std::span<const std::uint8_t> bytes) const = 0;
  virtual std::expected<native::RawInfo, std::string> raw_info(std::span<const std::uint8_t> bytes) const = 0;
  virtual std::expected<RawSensorFrame, std::string> raw_sensor_frame(std::span<const std::uint8_t> bytes) const = 0;
};

struct RawSourceDecode {
  std::vector<std::uint16_t> pixels;  // R, G, B interleaved, display orientation
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Present exactly when LibRaw produced the pixels.
  std::optional<std::string> fallback_reason;
  bool encoded = false;
};

inline constexpr const char* kM2OffReason = "M2 off (set ORVO_RAW_ENGINE=orvo to opt in)";

// The switches, from the variables' values (null when unset).
bool own_engine_requested(const char* value);
bool quality_oracle_requested(const char* value);

// LibRaw flip code to EXIF orientation (0 -> 1, 3 -> 3, 5 -> 8, 6 -> 6).
std::optional<std::uint8_t> orientation_from_flip(std::int32_t flip);
// Camera classes that stay on LibRaw while the oracle is off.
bool camera_class_quarantined(std::string_view make, std::string_view model);

// sRGB-encoded value of i / 65535, scaled to 0..65535; built once.
const std::array<std::uint16_t, 65536>& srgb16_encode_table();

// Linear BT.2020 to oriented 16-bit sRGB. Fails without a partial image when a
// worker cannot run.
std::expected<std::vector<std::uint16_t>, std::string> encode_srgb16(const DevelopedImage& image,
                                                                     std::uint8_t orientation);
// Rows per encode chunk for an output of `samples` values and `height` rows.
std::uint32_t encode_chunk_rows(std::uint64_t samples, std::uint32_t height, unsigned processors);

// The oracle's comparison: nothing when the own image passes, else the refusal.
std::optional<std::string> oracle_verdict(std::span<const std::uint16_t> own, std::span<const std::uint16_t> libraw);

std::expected<RawSourceDecode, std::string> decode_parallel(const RawSourceServices& services,
                                                            std::span<const std::uint8_t> bytes, bool own_engine_off,
                                                            bool oracle);
// decode_parallel with the switches read from the environment at this call.
std::expected<RawSourceDecode, std::string> raw_engine_choice_tagged(const RawSourceServices& services,
                                                                     std::span<const std::uint8_t> bytes);

}  // namespace orvo::engine::raw_develop
