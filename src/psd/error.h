#pragma once
// Error values of the PSD codec: PsdCodecError for every read and most writes,
// ChannelEncodeError for the packed-bits channel encoder and EngineDataError
// for the engine-data parser.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace orvo::psd {

class PsdCodecError {
 public:
  enum class Kind : std::uint8_t {
    UnexpectedEndOfBuffer,
    ReadingPastEndOfFile,
    InvalidSignature,
    SizeTooLarge,
    SectionExceedsFileSize,
    StrictViolation,
    ExceededMemoryLimit,
    InvalidBoxSize,
  };

  static PsdCodecError unexpected_end_of_buffer() { return PsdCodecError(Kind::UnexpectedEndOfBuffer); }
  static PsdCodecError reading_past_end_of_file() { return PsdCodecError(Kind::ReadingPastEndOfFile); }
  static PsdCodecError invalid_signature(std::string signature, std::uint64_t offset);
  static PsdCodecError size_too_large() { return PsdCodecError(Kind::SizeTooLarge); }
  static PsdCodecError section_exceeds_file_size() { return PsdCodecError(Kind::SectionExceedsFileSize); }
  static PsdCodecError strict_violation(std::string message);
  static PsdCodecError exceeded_memory_limit(std::uint64_t requested, std::uint64_t available);
  static PsdCodecError invalid_box_size(std::string_view kind, std::int64_t width, std::int64_t height);

  Kind kind() const { return kind_; }
  // The signature (InvalidSignature), the message (StrictViolation) or the
  // rectangle's kind (InvalidBoxSize); empty otherwise.
  const std::string& text() const { return text_; }
  std::uint64_t offset() const { return a_; }
  std::uint64_t requested() const { return a_; }
  std::uint64_t available() const { return b_; }
  std::int64_t width() const { return w_; }
  std::int64_t height() const { return h_; }

  // The display text.
  std::string to_string() const;
  // Variant name and fields, for diagnostics.
  std::string debug_string() const;

  bool operator==(const PsdCodecError&) const = default;

 private:
  explicit PsdCodecError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  std::uint64_t a_ = 0;
  std::uint64_t b_ = 0;
  std::int64_t w_ = 0;
  std::int64_t h_ = 0;
};

std::ostream& operator<<(std::ostream& os, const PsdCodecError& e);

template <typename T>
using Result = std::expected<T, PsdCodecError>;
using Status = std::expected<void, PsdCodecError>;

inline std::unexpected<PsdCodecError> fail(PsdCodecError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<PsdCodecError> fail_strict(std::string message) {
  return std::unexpected(PsdCodecError::strict_violation(std::move(message)));
}

class ChannelEncodeError {
 public:
  enum class Kind : std::uint8_t { UnsupportedBitDepth, InvalidBitmap, RowTooLong };

  static ChannelEncodeError unsupported_bit_depth(std::uint32_t depth);
  static ChannelEncodeError invalid_bitmap(std::uint64_t width, std::uint64_t height, std::uint64_t offsets,
                                           std::uint64_t data_len);
  static ChannelEncodeError row_too_long(std::uint64_t row, std::uint64_t length, std::uint64_t maximum);

  Kind kind() const { return kind_; }
  std::uint64_t value(int i) const { return v_[i]; }
  std::string to_string() const;
  bool operator==(const ChannelEncodeError&) const = default;

 private:
  Kind kind_ = Kind::UnsupportedBitDepth;
  std::uint64_t v_[4] = {0, 0, 0, 0};
};

std::ostream& operator<<(std::ostream& os, const ChannelEncodeError& e);

struct EngineDataError {
  std::string message;
  // EngineDataError("message") with debug escapes.
  std::string debug_string() const;
  bool operator==(const EngineDataError&) const = default;
};

// StrictViolation "EngineData: " followed by the error's debug rendering.
PsdCodecError from_engine_data_error(const EngineDataError& e);

}  // namespace orvo::psd
