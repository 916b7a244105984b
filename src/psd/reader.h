#pragma once
// The PSD/PSB reader: entry point, options and the byte cursor every reader of
// the codec works on.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "psd/color.h"
#include "psd/error.h"
#include "psd/model.h"

namespace orvo::psd {

struct PsdReadOptions {
  // Starting value of the memory budget; none tracks no budget.
  std::optional<std::uint64_t> memory_limit;
  bool skip_layer_image_data = false;
  bool skip_composite_image_data = false;
  bool skip_thumbnail = false;
  bool propagate_block_errors = false;
  bool store_as_image_data = false;
  bool keep_raw_data = false;
  bool strict = false;
};

// Tolerant reads past the end return zeros up to this many bytes per call.
inline constexpr std::uint64_t kMaxTolerantRead = 104857600;

// A run of bytes taken by a tolerant read: the bytes that exist, followed by
// zeros up to `size`.
struct ByteView {
  std::span<const std::uint8_t> real;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> to_vector() const;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data, const PsdReadOptions& options = {});
  // A reader over one channel's bytes: no budget, every flag off.
  static Reader child(std::span<const std::uint8_t> data);

  const PsdReadOptions& options() const { return options_; }
  std::uint64_t position() const { return pos_; }
  void set_position(std::uint64_t pos) { pos_ = pos; }
  std::uint64_t length() const { return data_.size(); }
  std::span<const std::uint8_t> data() const { return data_; }
  // Bytes between the cursor and the end of the data (0 past the end).
  std::uint64_t remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
  bool strict() const { return options_.strict; }
  bool large() const { return large_; }
  void set_large(bool large) { large_ = large; }
  bool global_alpha() const { return global_alpha_; }
  void set_global_alpha(bool v) { global_alpha_ = v; }
  std::optional<std::uint64_t> budget_remaining() const { return budget_; }
  void set_budget(std::optional<std::uint64_t> budget) { budget_ = budget; }

  Result<std::uint8_t> read_u8();
  Result<std::uint16_t> read_u16();
  Result<std::int16_t> read_i16();
  Result<std::uint32_t> read_u32();
  Result<std::int32_t> read_i32();
  Result<std::uint32_t> read_u32_le();
  Result<float> read_f32();
  Result<double> read_f64();
  // Four bytes as one value in file order.
  Result<std::uint32_t> read_key();

  // The tolerant byte read: past the end it gives zeros (at most 100 MiB),
  // or fails when strict.
  Result<std::vector<std::uint8_t>> read_bytes(std::uint64_t n);
  // As read_bytes without copying the bytes.
  Result<ByteView> view_bytes(std::uint64_t n);
  void skip(std::uint64_t n);

  Result<std::string> read_ascii_string(std::uint64_t n);
  Result<std::string> read_signature();
  // "8BIM" followed by a four-character key; gives the key.
  Result<std::string> read_8bim_key();
  // Strict per-byte ISO 8859-1 read.
  Result<std::string> read_ascii_chars(std::uint64_t n);
  Result<std::string> read_latin1_chars(std::uint64_t n) { return read_ascii_chars(n); }
  Result<std::string> read_pascal_string(unsigned unit);
  Result<std::string> read_unicode_string_with_length(std::uint64_t count);
  Result<std::string> read_utf16_units(std::uint64_t count) { return read_unicode_string_with_length(count); }
  Result<std::string> read_unicode_string();
  Result<std::string> read_unicode_string_le(std::uint64_t count);
  Result<std::string> read_utf16le_units(std::uint64_t count) { return read_unicode_string_le(count); }
  Result<PsdColor> read_color();

  // A StrictViolation when strict, success otherwise.
  Status strict_violation(std::string message) const;
  // Looks for a signature at 0, +1, -1, ... +4, -4 from the cursor.
  Result<std::string> find_signature(const std::function<bool(std::string_view)>& test);

  Status reserve_memory(std::uint64_t n);
  void release_memory(std::uint64_t n);
  // Lowers the budget by n, stopping at zero.
  void charge_memory(std::uint64_t n);

  // A section length: 4 bytes, or 8 when `eight` (high word must be 0).
  Result<std::uint64_t> read_length(bool eight);
  // position + length, failing when it lies beyond the data.
  Result<std::uint64_t> section_end(std::uint64_t length) const;
  // The end check of a section (strict only), then position = end.
  Status finish_section(std::uint64_t end);

  // The whole file, front to back.
  Result<PsdDocument> read_document();

  // Layer and mask information (the fourth section).
  Result<bool> read_layer_and_mask_info(PsdDocument& doc);
  Status read_layer_info(PsdDocument& doc);
  // One tagged block into `target`; `doc` is given for the section's
  // trailing blocks so that "Lr16"/"Lr32" can add layers.
  Status read_additional_info_block(AdditionalInfo& target, PsdDocument* doc);

  // The merged image at the cursor.
  Result<RgbaImage> read_composite_image(const PsdDocument& doc);

  // One pattern record of a "Patt" block.
  Result<PsdPattern> read_pattern();

 private:
  Status read_header(PsdDocument& doc);
  Status read_color_mode_data(PsdDocument& doc);
  Status read_image_resources(PsdDocument& doc);
  Result<PsdLayer> read_layer_record(std::vector<std::pair<std::int16_t, std::uint64_t>>& channels);
  Status read_layer_mask(PsdLayer& layer);
  Status read_blending_ranges(PsdLayer& layer);

  std::span<const std::uint8_t> data_;
  PsdReadOptions options_;
  std::uint64_t pos_ = 0;
  bool large_ = false;
  bool global_alpha_ = false;
  std::optional<std::uint64_t> budget_;
};

// Reads a PSD or PSB file held in memory.
Result<PsdDocument> read_psd(std::span<const std::uint8_t> bytes, const PsdReadOptions& options = {});

// Accepts the signatures that may start an image resource.
bool is_image_resource_signature(std::string_view s);

// Four bytes as a list of four numbers 0..255.
Result<std::vector<double>> read_blending_range(Reader& r);

// "8BIM" and a blend key; an unknown key gives Normal.
Result<PsdBlendMode> read_blend_key(Reader& r);

}  // namespace orvo::psd
