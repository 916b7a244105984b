#include "engine/photo_recipes/recipe.h"

#include <libraw.h>

#include <bit>
#include <cmath>

#include "core/sha256.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::photo_recipes {

namespace {

bool lower_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

json::Error error(std::string text) { return json::Error{std::move(text), std::nullopt}; }

}  // namespace

std::expected<RawOpeningOutcome, json::Error> RawOpeningOutcomeCodec::from_value(
    const json::Value& v) {
  static constexpr std::array<std::string_view, 2> names{"Matched", "Fallback"};
  if (const std::string* s = v.as_string()) {
    if (*s == "Matched") return RawOpeningOutcome{};
    if (*s == "Fallback")
      return std::unexpected(error("invalid type: unit variant, expected newtype variant"));
    return std::unexpected(json::msg::unknown_variant(*s, names));
  }
  if (const json::Object* o = v.as_object()) {
    if (o->size() != 1) {
      return std::unexpected(
          json::msg::invalid_value(json::Unexpected::map(), "map with a single key"));
    }
    const auto& [key, payload] = *o->begin();
    if (key == "Matched") {
      if (!payload.is_null())
        return std::unexpected(json::msg::invalid_type(json::Unexpected::of(payload), "unit"));
      return RawOpeningOutcome{};
    }
    if (key == "Fallback") {
      auto reason = json::read_value<FallbackReason>(payload);
      if (!reason) return std::unexpected(reason.error());
      return RawOpeningOutcome{*reason};
    }
    return std::unexpected(json::msg::unknown_variant(key, names));
  }
  return std::unexpected(json::msg::invalid_type(json::Unexpected::of(v), "string or map"));
}

std::string raw_opening_default_identity(const std::optional<RawOpeningDefault>& opening_default) {
  if (!opening_default) return "none";
  return core::sha256_hex(json::write_text(*opening_default));
}

std::string_view linked_raw_decoder_version() { return libraw_version(); }

std::optional<std::string_view> RawDenoiseRecipe::validate() const {
  if (schema != 1) return "Unknown RAW noise reduction record version";
  if (algorithm != "multiscale-soft-r3") return "Unknown RAW noise reduction method";
  if (amount < 1 || amount > 100 || detail > 100)
    return "RAW noise reduction amount or detail out of range";
  if (iso_used < 1 || iso_used > 409600) return "RAW noise reduction ISO out of range";
  if (iso_source == IsoSource::fallback400 && iso_used != 400)
    return "RAW noise reduction fallback ISO must be 400";
  const float sigma = std::bit_cast<float>(sigma_bits);
  if (!std::isfinite(sigma) || sigma < std::bit_cast<float>(0x3B008081u) ||
      sigma > std::bit_cast<float>(0x3D40C0C1u)) {
    return "RAW noise reduction noise level out of range";
  }
  if (!lower_hex64(source_file_sha256) || !lower_hex64(source_pixels_sha256) ||
      !lower_hex64(output_pixels_sha256)) {
    return "RAW noise reduction record hash is malformed";
  }
  if (opening_default != "none" && !lower_hex64(opening_default)) {
    return "RAW noise reduction opening identity is malformed";
  }
  if (width < 1 || width > 32768 || height < 1 || height > 32768 ||
      !limits::checked_image_byte_len(width, height, 8)) {
    return "RAW noise reduction record size out of range";
  }
  if (depth != 16 || colour != "EncodedSrgb")
    return "RAW noise reduction needs a 16-bit encoded sRGB source";
  // The decoder version is compared with the linked decoder, not a fixed
  // release: a record this build writes must pass when it is read back.
  if (decoder_route != "libraw" || decoder_version != linked_raw_decoder_version() ||
      orientation_crop != "libraw-default-upright") {
    return "RAW noise reduction was made with a different RAW decoder";
  }
  return std::nullopt;
}

}  // namespace orvo::engine::photo_recipes
