#pragma once
// ZIP (zlib) compression of channel data and the inflate primitive the
// channel decoders read through.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "psd/model.h"

namespace orvo::psd {

// One zlib stream of the whole input at level 6.
std::vector<std::uint8_t> deflate_compress(std::span<const std::uint8_t> input);

// One zlib stream per channel offset, concatenated; none for no offsets.
std::optional<std::vector<std::uint8_t>> write_data_zip(const RgbaImage& image, std::span<const unsigned> offsets);

// As write_data_zip with the samples widened to 16 or 32 bits first.
std::optional<std::vector<std::uint8_t>> write_data_zip_at_depth(const RgbaImage& image,
                                                                 std::span<const unsigned> offsets, unsigned depth);

enum class InflateFormat : std::uint8_t { Zlib, Raw };

struct InflateError {
  enum class Kind : std::uint8_t { InvalidInput, UnexpectedEof };
  Kind kind;
  std::string text;  // "corrupt deflate stream" or "incomplete deflate stream"
};

// A decoder over in-memory compressed input.
class Inflater {
 public:
  Inflater(InflateFormat format, std::span<const std::uint8_t> input);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates into `out`; returns the bytes produced, 0 only once the stream
  // has ended.
  std::expected<std::size_t, InflateError> read(std::span<std::uint8_t> out);
  // Input bytes consumed so far.
  std::size_t consumed() const;
  bool finished() const { return finished_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool finished_ = false;
};

std::expected<std::size_t, InflateError> inflate_read(Inflater& decoder, std::span<std::uint8_t> out);

// Zlib framing detection: at least 2 bytes, method nibble 8 and the 16-bit
// header a multiple of 31.
bool looks_like_zlib(std::span<const std::uint8_t> data);

struct InflateOutcome {
  std::size_t produced = 0;  // bytes written into the output
  std::size_t consumed = 0;  // input bytes the stream took
  bool ended = false;        // the stream ended within the output's room
};

// Inflates into `out` until it is full or the stream ends. When the output is
// full, `ended` tells whether the stream ends right there.
std::expected<InflateOutcome, InflateError> inflate_into(InflateFormat format, std::span<const std::uint8_t> input,
                                                         std::span<std::uint8_t> out);

}  // namespace orvo::psd
