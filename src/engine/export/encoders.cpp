#include "engine/export/encoders.h"

#include <fmt/format.h>

#include <algorithm>

#include "app_core/host/host.h"
#include "engine/export/exif/containers.h"
#include "engine/export/exif/tiff_fields.h"
#include "engine/export/icc_embed.h"
#include "engine/export/png_codec.h"
#include "engine/export/tiff_codec.h"
#include "engine/export/working_icc.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::export_ {
namespace {

using icc_embed::Container;

std::expected<EncodedBytes, std::string> with_working_profile(EncodedBytes bytes,
                                                              Container container) {
  auto profile = working_icc::profile_bytes(false);
  if (!profile) return std::unexpected(profile.error());
  return icc_embed::embed_profile(std::move(bytes), container, *profile);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool turned(std::uint32_t orientation) {
  return orientation == 3 || orientation == 5 || orientation == 6 || orientation == 7 ||
         orientation == 8;
}

exif::ExifField orientation_one(std::uint8_t ifd) {
  return {ifd, 274, 3, 1, {1, 0}};
}

bool kept_by_filter(const exif::ExifField& f, MetadataPolicy policy) {
  if (f.ifd == exif::kGpsIfd) return false;
  if (f.ifd == exif::kIfd0 && f.tag == exif::kGpsPointerTag) return false;
  if (f.ifd == exif::kExifIfd && (f.tag == 37500 || f.tag == 40965)) return false;
  if (policy == MetadataPolicy::RemoveGps) return true;
  if (f.ifd == exif::kIfd0) return f.tag == 271 || f.tag == 272 || f.tag == 306;
  if (f.ifd == exif::kExifIfd) {
    return f.tag == 33434 || f.tag == 33437 || f.tag == 34855 || f.tag == 36867 ||
           f.tag == 37386 || f.tag == 42036;
  }
  return false;
}

// The EXIF block of the policy written in the source's byte order, or
// nothing when the source cannot be used.
std::optional<EncodedBytes> rewritten_exif(std::span<const std::uint8_t> source,
                                           MetadataPolicy policy, bool jpeg_source) {
  auto stream = exif::find_tiff_stream(source);
  if (!stream) return std::nullopt;
  auto read = exif::read_tiff_fields(exif::SliceSource(*stream), exif::ExifReadLimits{}, {}, false);
  if (!read) return std::nullopt;
  std::vector<exif::ExifField> fields = std::move(read->fields);
  if (policy != MetadataPolicy::PreserveAll) {
    std::erase_if(fields, [&](const exif::ExifField& f) { return !kept_by_filter(f, policy); });
  }
  if (policy == MetadataPolicy::PreserveAll) {
    std::optional<std::uint32_t> primary;
    for (const auto& f : fields) {
      if (f.ifd == exif::kIfd0 && f.tag == 274) primary = exif::first_unsigned(f);
    }
    if (primary && turned(*primary)) {
      for (auto& f : fields) {
        if (f.tag == 274 && f.ifd == exif::kIfd0) f = orientation_one(f.ifd);
      }
    }
  } else if (!jpeg_source) {
    for (auto& f : fields) {
      if (f.tag != 274 || f.ifd != exif::kIfd0) continue;
      if (auto v = exif::first_unsigned(f); v && turned(*v)) f = orientation_one(f.ifd);
    }
  }
  auto block = exif::serialize_exif_block(fields, read->big_endian);
  if (!block) return std::nullopt;
  return std::move(*block);
}

void append_segment(EncodedBytes& out, std::uint8_t marker, std::span<const std::uint8_t> prefix,
                    std::span<const std::uint8_t> body) {
  const std::size_t len = 2 + prefix.size() + body.size();
  out.insert(out.end(), {0xFF, marker, std::uint8_t(len >> 8), std::uint8_t(len)});
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

std::expected<void, std::string> check_rgb16_samples(std::size_t count, std::uint32_t width,
                                                     std::uint32_t height) {
  if (count == 0 || width == 0 || height == 0) {
    return std::unexpected(std::string("encode output: empty pixel buffer"));
  }
  auto expected = limits::checked_image_byte_len(width, height, 3);
  if (!expected) return std::unexpected(fmt::format("encode output: {}", expected.error()));
  if (count != *expected) {
    return std::unexpected(fmt::format("encode output: pixel buffer is {} samples, expected {} for {}x{}",
                                       count, *expected, width, height));
  }
  return {};
}

EncodedBytes add_jpeg_metadata(EncodedBytes jpeg, SourceMetadata source,
                               const MetadataOptions& metadata) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return jpeg;
  EncodedBytes segments;
  static constexpr std::uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (source && metadata.policy != MetadataPolicy::RemoveAll) {
    const bool jpeg_source = source->size() >= 2 && (*source)[0] == 0xFF && (*source)[1] == 0xD8;
    if (metadata.policy == MetadataPolicy::PreserveAll && jpeg_source) {
      for (auto seg : exif::jpeg_exif_segments(*source)) segments.insert(segments.end(), seg.begin(), seg.end());
    } else if (auto block = rewritten_exif(*source, metadata.policy, jpeg_source);
               block && block->size() <= 65527) {
      append_segment(segments, 0xE1, kExifId, *block);
    }
  }
  const std::string_view artist = trim(metadata.artist), copyright = trim(metadata.copyright);
  std::string comment;
  if (!artist.empty() && !copyright.empty()) {
    comment = fmt::format("Artist: {}; Copyright: {}", artist, copyright);
  } else if (!artist.empty()) {
    comment = fmt::format("Artist: {}", artist);
  } else if (!copyright.empty()) {
    comment = fmt::format("Copyright: {}", copyright);
  }
  if (comment.size() > 65533) comment.resize(65533);
  if (!comment.empty()) {
    append_segment(segments, 0xFE, {},
                   std::span(reinterpret_cast<const std::uint8_t*>(comment.data()), comment.size()));
  }
  if (segments.empty()) return jpeg;
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

std::expected<EncodedBytes, std::string> encode_rgb16_jpeg(std::span<const std::uint16_t> samples,
                                                           std::uint32_t width,
                                                           std::uint32_t height, int quality,
                                                           SourceMetadata source,
                                                           const MetadataOptions& metadata) {
  if (auto ok = check_rgb16_samples(samples.size(), width, height); !ok) {
    return std::unexpected(ok.error());
  }
  auto host = app_core::installed_host();
  if (!host) return std::unexpected(host.error());
  auto jpeg = (*host)->encode_jpeg_rgb16(samples, width, height, std::clamp(quality, 1, 100));
  if (!jpeg) return std::unexpected(jpeg.error());
  if (jpeg->empty()) return std::unexpected(std::string("encode_rgb16_to_jpeg failed"));
  return with_working_profile(add_jpeg_metadata(std::move(*jpeg), source, metadata),
                              Container::Jpeg);
}

std::expected<EncodedBytes, std::string> encode_rgba16_export(
    std::span<const std::uint16_t> samples, std::uint32_t width, std::uint32_t height,
    ExportFormat format, ExportBitDepth bit_depth) {
  if (format == ExportFormat::Jpeg) {
    return std::unexpected(std::string("RGBA16 JPEG must be flattened first"));
  }
  if (bit_depth == ExportBitDepth::Float32) {
    return std::unexpected(std::string(
        "32-bit float export needs the float pipeline (TIFF, identity geometry, no "
        "resize/watermark/overlay)"));
  }
  auto expected = limits::checked_image_byte_len(width, height, 4);
  if (!expected) return std::unexpected(fmt::format("encode output: {}", expected.error()));
  if (samples.size() != *expected || samples.empty()) {
    return std::unexpected(std::string("encode output: RGBA16 buffer shape"));
  }
  const char* name = format == ExportFormat::Png ? "Png" : "Tiff";
  std::expected<EncodedBytes, std::string> encoded;
  if (bit_depth == ExportBitDepth::Eight) {
    std::vector<std::uint8_t> eight(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      eight[i] = static_cast<std::uint8_t>((std::uint32_t(samples[i]) * 255 + 32767) / 65535);
    }
    encoded = format == ExportFormat::Png ? encode_png(eight.data(), width, height, 4, 8)
                                          : encode_tiff(eight.data(), width, height, 4, 8);
  } else {
    encoded = format == ExportFormat::Png ? encode_png(samples.data(), width, height, 4, 16)
                                          : encode_tiff(samples.data(), width, height, 4, 16);
  }
  if (!encoded) return std::unexpected(fmt::format("{} encode failed: {}", name, encoded.error()));
  return with_working_profile(std::move(*encoded),
                              format == ExportFormat::Png ? Container::Png : Container::Tiff);
}

std::expected<EncodedBytes, std::string> finish_rgb16_export(
    std::span<const std::uint16_t> samples, std::uint32_t width, std::uint32_t height,
    ExportFormat format, int jpeg_quality, SourceMetadata source,
    const MetadataOptions& metadata) {
  if (auto ok = check_rgb16_samples(samples.size(), width, height); !ok) {
    return std::unexpected(ok.error());
  }
  if (format == ExportFormat::Jpeg) {
    return encode_rgb16_jpeg(samples, width, height, jpeg_quality, source, metadata);
  }
  if (samples.size() < std::size_t(width) * height * 3) {
    return std::unexpected(std::string("encode output: dimension/buffer mismatch"));
  }
  auto encoded = format == ExportFormat::Png ? encode_png(samples.data(), width, height, 3, 16)
                                             : encode_tiff(samples.data(), width, height, 3, 16);
  if (!encoded) {
    return std::unexpected(fmt::format("{} encode failed: {}",
                                       format == ExportFormat::Png ? "PNG" : "TIFF",
                                       encoded.error()));
  }
  return with_working_profile(std::move(*encoded),
                              format == ExportFormat::Png ? Container::Png : Container::Tiff);
}

}  // namespace orvo::engine::export_
