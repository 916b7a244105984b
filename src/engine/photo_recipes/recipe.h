#pragma once
// A photo's recipe records as JSON (core/json/record.h): the recipe frame
// (`Recipe`) with its decoded source frame, RAW opening default and RAW
// denoise record, the catalogue's versions and revert journal entries, and the
// fingerprint of the source file. All of them are strict: a recipe written by
// a newer program with an extra key cannot be read; the open path shows the
// unknown-field text as a notice.
//
// The opening outcome is externally tagged: "Matched", or {"Fallback": reason}
// with one of the twelve reason names (also {"Fallback": {"Reason": null}}).
//
// The readers check shapes and integer ranges only. `RawDenoiseRecipe::validate`
// is the value check the recipe store runs before a stored denoise is used.
// `bounded_sha256` is kept exactly as read (either letter case); the store
// compares what it wrote.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "engine/records/develop_vocabulary.h"
#include "engine/render_contract/local_mask_rasters.h"
#include "engine/render_contract/params.h"

namespace orvo::engine::photo_recipes {

namespace json = core::json;
using records::FallbackReason;
using records::IsoSource;
using render_contract::RawWhiteBalance;
using render_contract::RenderContractParams;
using render_contract::SidecarMaskRaster;

struct SourceFingerprint {
  std::uint64_t size = 0;
  std::uint64_t modified_secs = 0;
  std::uint32_t modified_nanos = 0;
  std::string bounded_sha256;
  bool operator==(const SourceFingerprint&) const = default;
};

using U32Pair = std::array<std::uint32_t, 2>;

struct DecodedSourceFrame {
  U32Pair active_size{};
  U32Pair crop_origin{};
  U32Pair crop_size{};
  std::uint8_t orientation = 1;
  bool operator==(const DecodedSourceFrame&) const = default;
};

// "Matched" when `fallback` is empty.
struct RawOpeningOutcome {
  std::optional<FallbackReason> fallback;
  bool matched() const { return !fallback; }
  bool operator==(const RawOpeningOutcome&) const = default;
};

struct RawOpeningDefault {
  std::uint32_t revision = 0;
  RawOpeningOutcome outcome;
  RenderContractParams tone;
  bool operator==(const RawOpeningDefault&) const = default;
};

// "none", or the SHA-256 (64 lowercase hex digits) of the default's compact
// text, keys in declaration order and floats at their own width.
std::string raw_opening_default_identity(const std::optional<RawOpeningDefault>& opening_default);

struct RawDenoiseRecipe {
  std::uint32_t schema = 1;
  std::string algorithm;
  std::uint8_t amount = 0;
  std::uint8_t detail = 0;
  std::uint32_t iso_used = 0;
  IsoSource iso_source = IsoSource::exif;
  std::uint32_t sigma_bits = 0;  // bit pattern of the 32-bit noise level
  std::string source_file_sha256;
  std::string source_pixels_sha256;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  std::string orientation_crop;
  std::string decoder_route;
  std::string decoder_version;
  std::string opening_default;
  std::string colour;
  std::string output_pixels_sha256;

  // The first broken rule's message, in the order the store tests them.
  std::optional<std::string_view> validate() const;
  bool operator==(const RawDenoiseRecipe&) const = default;
};

// The version of the linked RAW decoder, as a denoise record stores it.
std::string_view linked_raw_decoder_version();

struct Recipe {
  std::optional<DecodedSourceFrame> decoded_source_frame;
  std::optional<RawOpeningDefault> raw_opening_default;
  RenderContractParams document;
  std::optional<RenderContractParams> layer;
  std::optional<RawWhiteBalance> as_shot;
  std::optional<std::uint32_t> required_local_mask_schema;
  std::vector<SidecarMaskRaster> local_mask_rasters;  // null refused; absent is empty
  std::optional<RawDenoiseRecipe> raw_denoise;
  bool operator==(const Recipe&) const = default;
};

struct Version {
  std::string id;
  std::string name;
  std::uint64_t created_ms = 0;
  std::uint64_t modified_ms = 0;
  std::uint64_t revision = 0;
  Recipe recipe;
  bool operator==(const Version&) const = default;
};

struct RevertEntry {
  std::string batch_id;
  std::string version_id;
  std::uint64_t applied_revision = 0;
  Recipe previous_recipe;
  bool reverted = false;
  bool operator==(const RevertEntry&) const = default;
};

// --- Descriptions ---------------------------------------------------------------------

// The externally tagged opening outcome, read from a plain value on every route
// (so both routes give the same texts); a text-route error takes the position
// where the outcome ends.
struct RawOpeningOutcomeCodec {
  static std::expected<RawOpeningOutcome, json::Error> from_value(const json::Value& v);

  template <class S>
  json::Status read(S& s, RawOpeningOutcome& out) const {
    auto value = s.value();
    if (!value) return std::unexpected(value.error());
    auto r = from_value(*value);
    if (!r) {
      if constexpr (requires { s.reader(); })
        return std::unexpected(s.reader().fix(std::move(r.error())));
      return std::unexpected(std::move(r.error()));
    }
    out = *r;
    return {};
  }
  template <class W>
  void write(W& w, const RawOpeningOutcome& v) const {
    if (!v.fallback) {
      w.string("Matched");
      return;
    }
    w.begin_object();
    w.key("Fallback");
    w.string(records::wire_name(*v.fallback));
    w.end_object();
  }
};

constexpr auto describe_json(std::type_identity<RawOpeningOutcome>) {
  return RawOpeningOutcomeCodec{};
}

constexpr auto describe_json(std::type_identity<SourceFingerprint>) {
  using T = SourceFingerprint;
  return json::record<T>("SourceFingerprint", json::field("size", &T::size),
                         json::field("modified_secs", &T::modified_secs),
                         json::field("modified_nanos", &T::modified_nanos),
                         json::field("bounded_sha256", &T::bounded_sha256))
      .strict();
}

constexpr auto describe_json(std::type_identity<DecodedSourceFrame>) {
  using T = DecodedSourceFrame;
  return json::record<T>("DecodedSourceFrame", json::field("active_size", &T::active_size),
                         json::field("crop_origin", &T::crop_origin),
                         json::field("crop_size", &T::crop_size),
                         json::field("orientation", &T::orientation))
      .strict();
}

constexpr auto describe_json(std::type_identity<RawOpeningDefault>) {
  using T = RawOpeningDefault;
  return json::record<T>("RawOpeningDefault", json::field("revision", &T::revision),
                         json::field("outcome", &T::outcome, RawOpeningOutcomeCodec{}),
                         json::field("tone", &T::tone))
      .strict();
}

constexpr auto describe_json(std::type_identity<RawDenoiseRecipe>) {
  using T = RawDenoiseRecipe;
  return json::record<T>(
             "RawDenoiseRecipe", json::field("schema", &T::schema),
             json::field("algorithm", &T::algorithm), json::field("amount", &T::amount),
             json::field("detail", &T::detail), json::field("iso_used", &T::iso_used),
             json::field("iso_source", &T::iso_source), json::field("sigma_bits", &T::sigma_bits),
             json::field("source_file_sha256", &T::source_file_sha256),
             json::field("source_pixels_sha256", &T::source_pixels_sha256),
             json::field("width", &T::width), json::field("height", &T::height),
             json::field("depth", &T::depth), json::field("orientation_crop", &T::orientation_crop),
             json::field("decoder_route", &T::decoder_route),
             json::field("decoder_version", &T::decoder_version),
             json::field("opening_default", &T::opening_default), json::field("colour", &T::colour),
             json::field("output_pixels_sha256", &T::output_pixels_sha256))
      .strict();
}

constexpr auto describe_json(std::type_identity<Recipe>) {
  using T = Recipe;
  return json::record<T>(
             "Recipe", json::field("decoded_source_frame", &T::decoded_source_frame).skip_if_none(),
             json::field("raw_opening_default", &T::raw_opening_default).skip_if_none(),
             json::field("document", &T::document), json::field("layer", &T::layer),
             json::field("as_shot", &T::as_shot),
             json::field("required_local_mask_schema", &T::required_local_mask_schema)
                 .defaulted()
                 .skip_if_none(),
             json::field("local_mask_rasters", &T::local_mask_rasters)
                 .defaulted()
                 .skip_if_default(),
             json::field("raw_denoise", &T::raw_denoise).defaulted().skip_if_none())
      .strict();
}

constexpr auto describe_json(std::type_identity<Version>) {
  using T = Version;
  return json::record<T>("Version", json::field("id", &T::id), json::field("name", &T::name),
                         json::field("created_ms", &T::created_ms),
                         json::field("modified_ms", &T::modified_ms),
                         json::field("revision", &T::revision), json::field("recipe", &T::recipe))
      .strict();
}

constexpr auto describe_json(std::type_identity<RevertEntry>) {
  using T = RevertEntry;
  return json::record<T>("RevertEntry", json::field("batch_id", &T::batch_id),
                         json::field("version_id", &T::version_id),
                         json::field("applied_revision", &T::applied_revision),
                         json::field("previous_recipe", &T::previous_recipe),
                         json::field("reverted", &T::reverted))
      .strict();
}

}  // namespace orvo::engine::photo_recipes
