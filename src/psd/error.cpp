#include "psd/error.h"

#include <fmt/format.h>

#include "psd/text.h"

namespace orvo::psd {

PsdCodecError PsdCodecError::invalid_signature(std::string signature, std::uint64_t offset) {
  PsdCodecError e(Kind::InvalidSignature);
  e.text_ = std::move(signature);
  e.a_ = offset;
  return e;
}

PsdCodecError PsdCodecError::strict_violation(std::string message) {
  PsdCodecError e(Kind::StrictViolation);
  e.text_ = std::move(message);
  return e;
}

PsdCodecError PsdCodecError::exceeded_memory_limit(std::uint64_t requested, std::uint64_t available) {
  PsdCodecError e(Kind::ExceededMemoryLimit);
  e.a_ = requested;
  e.b_ = available;
  return e;
}

PsdCodecError PsdCodecError::invalid_box_size(std::string_view kind, std::int64_t width, std::int64_t height) {
  PsdCodecError e(Kind::InvalidBoxSize);
  e.text_ = std::string(kind);
  e.w_ = width;
  e.h_ = height;
  return e;
}

std::string PsdCodecError::to_string() const {
  switch (kind_) {
    case Kind::UnexpectedEndOfBuffer: return "Reading bytes exceeding buffer length";
    case Kind::ReadingPastEndOfFile: return "Reading past end of file";
    case Kind::InvalidSignature: return fmt::format("Invalid signature: '{}' at 0x{:x}", escape_debug(text_), a_);
    case Kind::SizeTooLarge: return "Sizes larger than 4GB are not supported";
    case Kind::SectionExceedsFileSize: return "Section exceeds file size";
    case Kind::StrictViolation: return text_;
    case Kind::ExceededMemoryLimit:
      return fmt::format("Exceeded memory limit: needed {} bytes, {} bytes left in budget", a_, b_);
    case Kind::InvalidBoxSize: return fmt::format("Invalid {} size: {}x{}", text_, w_, h_);
  }
  return {};
}

std::string PsdCodecError::debug_string() const {
  switch (kind_) {
    case Kind::UnexpectedEndOfBuffer: return "UnexpectedEndOfBuffer";
    case Kind::ReadingPastEndOfFile: return "ReadingPastEndOfFile";
    case Kind::InvalidSignature:
      return fmt::format("InvalidSignature {{ signature: {}, offset: {} }}", debug_quoted(text_), a_);
    case Kind::SizeTooLarge: return "SizeTooLarge";
    case Kind::SectionExceedsFileSize: return "SectionExceedsFileSize";
    case Kind::StrictViolation: return fmt::format("StrictViolation({})", debug_quoted(text_));
    case Kind::ExceededMemoryLimit:
      return fmt::format("ExceededMemoryLimit {{ requested: {}, available: {} }}", a_, b_);
    case Kind::InvalidBoxSize:
      return fmt::format("InvalidBoxSize {{ kind: {}, width: {}, height: {} }}", debug_quoted(text_), w_, h_);
  }
  return {};
}

std::ostream& operator<<(std::ostream& os, const PsdCodecError& e) { return os << e.debug_string(); }

ChannelEncodeError ChannelEncodeError::unsupported_bit_depth(std::uint32_t depth) {
  ChannelEncodeError e;
  e.kind_ = Kind::UnsupportedBitDepth;
  e.v_[0] = depth;
  return e;
}

ChannelEncodeError ChannelEncodeError::invalid_bitmap(std::uint64_t width, std::uint64_t height,
                                                      std::uint64_t offsets, std::uint64_t data_len) {
  ChannelEncodeError e;
  e.kind_ = Kind::InvalidBitmap;
  e.v_[0] = width;
  e.v_[1] = height;
  e.v_[2] = offsets;
  e.v_[3] = data_len;
  return e;
}

ChannelEncodeError ChannelEncodeError::row_too_long(std::uint64_t row, std::uint64_t length, std::uint64_t maximum) {
  ChannelEncodeError e;
  e.kind_ = Kind::RowTooLong;
  e.v_[0] = row;
  e.v_[1] = length;
  e.v_[2] = maximum;
  return e;
}

std::string ChannelEncodeError::to_string() const {
  switch (kind_) {
    case Kind::UnsupportedBitDepth:
      return fmt::format("Unsupported channel bit depth: {} (expected 8, 16 or 32)", v_[0]);
    case Kind::InvalidBitmap:
      return fmt::format("Invalid bitmap for RLE encoding: {}x{}, {} channel offset(s), {} bytes of RGBA8 data",
                         v_[0], v_[1], v_[2], v_[3]);
    case Kind::RowTooLong:
      return fmt::format(
          "Compressed row {} is {} bytes, more than the {} a row-length entry can address (use the PSB format for "
          "bitmaps this wide)",
          v_[0], v_[1], v_[2]);
  }
  return {};
}

std::ostream& operator<<(std::ostream& os, const ChannelEncodeError& e) { return os << e.to_string(); }

std::string EngineDataError::debug_string() const { return "EngineDataError(" + debug_quoted(message) + ")"; }

PsdCodecError from_engine_data_error(const EngineDataError& e) {
  return PsdCodecError::strict_violation("EngineData: " + e.debug_string());
}

}  // namespace orvo::psd
