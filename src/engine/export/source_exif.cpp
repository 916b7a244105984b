#include "engine/export/source_exif.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "engine/export/exif/tiff_fields.h"

namespace orvo::engine::export_::source_exif {
namespace {

using Bytes = std::vector<std::uint8_t>;
using exif::ExifField;

EngineError unsupported(const char* text) { return EngineError::unsupported_operation(text); }
std::unexpected<EngineError> fail(const char* text) { return std::unexpected(unsupported(text)); }
std::unexpected<EngineError> cancelled_error() {
  return std::unexpected(EngineError::internal_error("source EXIF operation cancelled"));
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::uint64_t overhead(ExifContainer c) {
  switch (c) {
    case ExifContainer::Jpeg: return 16;
    case ExifContainer::Png: return 16;
    case ExifContainer::Tiff: return 24576;
    case ExifContainer::Psd: return 64;
  }
  return 0;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 |
         b[at + 3];
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | b[at + 1] << 8); }
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
void put_be32(Bytes& out, std::uint32_t v) {
  out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

bool shooting_field(const ExifField& f) {
  if (f.ifd == exif::kIfd0) return f.tag == 271 || f.tag == 272 || f.tag == 306;
  if (f.ifd == exif::kExifIfd) {
    return f.tag == 33434 || f.tag == 33437 || f.tag == 34855 || f.tag == 36867 ||
           f.tag == 37386 || f.tag == 42036;
  }
  return false;
}

ExifField ascii_field(std::uint16_t tag, std::string_view text) {
  Bytes v(text.begin(), text.end());
  v.push_back(0);
  return {exif::kIfd0, tag, 2, static_cast<std::uint32_t>(v.size()), std::move(v)};
}

ExifField long_field(std::uint16_t tag, std::uint32_t v) {
  return {exif::kExifIfd, tag, 4, 1,
          {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}};
}

// The fields of the capture's blob.
std::expected<std::vector<ExifField>, EngineError> captured_fields(const SourceExifBlob& blob) {
  std::span<const std::uint8_t> stream = blob.bytes;
  if (blob.form == SourceExifBlob::Form::JpegSegments) {
    const Bytes& b = blob.bytes;
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF || b[3] != 0xE1 ||
        b.size() < 6) {
      return fail("JPEG EXIF blob malformed");
    }
    const std::size_t len = std::size_t(b[4]) << 8 | b[5];
    static constexpr std::uint8_t kId[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (len <= 7 || b.size() < len + 4 || !std::equal(kId, kId + 6, b.begin() + 6)) {
      return fail("JPEG EXIF blob malformed");
    }
    stream = std::span(b).subspan(12, len - 8);
  }
  auto read = exif::read_tiff_fields(exif::SliceSource(stream), exif::ExifReadLimits{}, {}, false);
  if (!read) return std::unexpected(read.error());
  return std::move(read->fields);
}

std::expected<Bytes, EngineError> write_jpeg(Bytes in, const std::optional<Bytes>& block,
                                             std::string_view artist, std::string_view copyright) {
  if (in.size() < 2 || in[0] != 0xFF || in[1] != 0xD8) return in;
  Bytes segments;
  if (block) {
    if (block->size() > 65527) return fail("EXIF block exceeds the JPEG APP1 segment ceiling");
    const std::size_t len = block->size() + 8;
    segments.insert(segments.end(), {0xFF, 0xE1, std::uint8_t(len >> 8), std::uint8_t(len),
                                     'E', 'x', 'i', 'f', 0, 0});
    segments.insert(segments.end(), block->begin(), block->end());
  }
  std::string comment;
  if (!artist.empty() && !copyright.empty()) {
    comment = "Artist: " + std::string(artist) + "; Copyright: " + std::string(copyright);
  } else if (!artist.empty()) {
    comment = "Artist: " + std::string(artist);
  } else if (!copyright.empty()) {
    comment = "Copyright: " + std::string(copyright);
  }
  if (comment.size() > 65533) return fail("explicit attribution exceeds the JPEG COM ceiling");
  if (!comment.empty()) {
    const std::size_t len = comment.size() + 2;
    segments.insert(segments.end(), {0xFF, 0xFE, std::uint8_t(len >> 8), std::uint8_t(len)});
    segments.insert(segments.end(), comment.begin(), comment.end());
  }
  in.insert(in.begin() + 2, segments.begin(), segments.end());
  return in;
}

std::expected<Bytes, EngineError> write_png(const Bytes& in, const Bytes& block,
                                            const std::function<bool()>& cancelled) {
  static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (in.size() < 8 || !std::equal(kSig, kSig + 8, in.begin())) {
    return fail("encoded PNG signature invalid");
  }
  Bytes out;
  out.reserve(in.size() + block.size() + 12);
  out.insert(out.end(), in.begin(), in.begin() + 8);
  bool written = false;
  std::size_t pos = 8;
  for (;;) {
    if (cancelled && cancelled()) return cancelled_error();
    if (in.size() - pos < 12) {
      if (!written) return fail("encoded PNG has no IDAT/IEND chunk");
      return out;
    }
    const std::uint64_t len = be32(in, pos);
    if (len + 12 > in.size() - pos) return fail("encoded PNG chunk truncated");
    const char* type = reinterpret_cast<const char*>(&in[pos + 4]);
    if (!written && (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)) {
      put_be32(out, static_cast<std::uint32_t>(block.size()));
      const std::size_t type_at = out.size();
      out.insert(out.end(), {'e', 'X', 'I', 'f'});
      out.insert(out.end(), block.begin(), block.end());
      const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + type_at, static_cast<uInt>(block.size() + 4));
      put_be32(out, static_cast<std::uint32_t>(crc));
      written = true;
    }
    if (std::memcmp(type, "eXIf", 4) != 0) {
      out.insert(out.end(), in.begin() + pos, in.begin() + pos + len + 12);
    }
    pos += len + 12;
  }
}

std::expected<Bytes, EngineError> write_tiff(Bytes in, const std::vector<ExifField>& fields,
                                             const std::function<bool()>& cancelled) {
  if (in.size() < 8 || in[0] != 'I' || in[1] != 'I' || le16(in, 2) != 42) {
    return fail("encoded TIFF must be classic little-endian");
  }
  const std::uint64_t ifd = le32(in, 4);
  if (ifd > in.size() || in.size() - ifd < 2) return fail("encoded TIFF IFD0 outside the file");
  const std::uint16_t count = le16(in, ifd);
  if (count > 2048) return fail("encoded TIFF IFD0 too large");
  if (in.size() - ifd - 2 < std::uint64_t(count) * 12 + 4) return fail("encoded TIFF IFD0 truncated");
  const std::uint32_t link = le32(in, ifd + 2 + 12 * std::size_t(count));
  std::vector<exif::IfdEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    if (cancelled && cancelled()) return cancelled_error();
    const std::size_t e = ifd + 2 + 12 * i;
    const std::uint16_t tag = le16(in, e), type = le16(in, e + 2);
    const std::uint32_t n = le32(in, e + 4);
    if (tag == exif::kExifPointerTag || tag == exif::kGpsPointerTag) continue;
    if (std::any_of(fields.begin(), fields.end(),
                    [&](const ExifField& f) { return f.ifd == exif::kIfd0 && f.tag == tag; })) {
      continue;
    }
    const std::uint32_t size = exif::type_size(type);
    if (size == 0) return fail("encoded TIFF field type unsupported");
    const std::uint64_t bytes = std::uint64_t(n) * size;
    exif::IfdEntry entry{tag, type, n, {}};
    if (bytes <= 4) {
      entry.value.assign(in.begin() + e + 8, in.begin() + e + 8 + bytes);
    } else {
      const std::uint64_t at = le32(in, e + 8);
      if (at > in.size() || in.size() - at < bytes) return fail("encoded TIFF value outside the file");
      entry.value.assign(in.begin() + at, in.begin() + at + bytes);
    }
    entries.push_back(std::move(entry));
  }
  try {
    if (in.capacity() - in.size() < 24576) in.reserve(in.size() + 24576);
  } catch (const std::bad_alloc&) {
    return fail("EXIF output allocation refused");
  }
  for (const auto& [kind, pointer_tag] : {std::pair{exif::kExifIfd, exif::kExifPointerTag},
                                          std::pair{exif::kGpsIfd, exif::kGpsPointerTag}}) {
    std::vector<exif::IfdEntry> sub;
    for (const auto& f : fields) {
      if (f.ifd == kind) sub.push_back(exif::IfdEntry::field(f));
    }
    if (sub.empty()) continue;
    auto at = exif::write_ifd(in, std::move(sub), 0);
    if (!at) return std::unexpected(at.error());
    entries.push_back(exif::IfdEntry::sub_directory(pointer_tag, *at));
  }
  for (const auto& f : fields) {
    if (f.ifd == exif::kIfd0) entries.push_back(exif::IfdEntry::field(f));
  }
  auto at = exif::write_ifd(in, std::move(entries), link);
  if (!at) return std::unexpected(at.error());
  for (int i = 0; i < 4; ++i) in[4 + i] = std::uint8_t(*at >> (8 * i));
  return in;
}

std::expected<Bytes, EngineError> write_psd(const Bytes& in, const Bytes& block,
                                            const std::function<bool()>& cancelled) {
  if (in.size() < 34 || std::memcmp(in.data(), "8BPS", 4) != 0) {
    return fail("encoded PSD signature invalid");
  }
  const std::uint64_t mode_len = be32(in, 26);
  if (in.size() < 34 + mode_len) return fail("encoded PSD color-mode section truncated");
  const std::size_t section_len_at = 30 + mode_len;
  const std::uint64_t section_len = be32(in, section_len_at);
  const std::size_t start = section_len_at + 4;
  if (in.size() - start < section_len) return fail("encoded PSD resources truncated");
  const std::size_t end = start + section_len;
  Bytes section;
  section.reserve(block.size() + section_len + 32);
  std::size_t pos = start;
  while (pos < end) {
    if (cancelled && cancelled()) return cancelled_error();
    if (end - pos < 12 || std::memcmp(&in[pos], "8BIM", 4) != 0) {
      return fail("encoded PSD resource malformed");
    }
    const std::uint16_t id = std::uint16_t(in[pos + 4] << 8 | in[pos + 5]);
    const std::size_t name_len = (in[pos + 6] & ~1u) + 2;
    if (end - (pos + 6) < name_len + 4) return fail("encoded PSD resource truncated");
    const std::size_t size_at = pos + 6 + name_len;
    const std::uint64_t data_len = be32(in, size_at);
    const std::uint64_t padded = data_len + (data_len & 1);
    if (end - (size_at + 4) < data_len) return fail("encoded PSD resource data truncated");
    const std::size_t next = std::min<std::uint64_t>(end, size_at + 4 + padded);
    if (id != 1058) section.insert(section.end(), in.begin() + pos, in.begin() + next);
    pos = next;
  }
  section.insert(section.end(), {'8', 'B', 'I', 'M', 0x04, 0x22, 0, 0});
  put_be32(section, static_cast<std::uint32_t>(block.size()));
  section.insert(section.end(), block.begin(), block.end());
  if (block.size() % 2) section.push_back(0);
  if (section.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("EXIF output allocation refused");
  }
  Bytes out;
  out.reserve(in.size() - section_len + section.size() + 4);
  out.insert(out.end(), in.begin(), in.begin() + section_len_at);
  put_be32(out, static_cast<std::uint32_t>(section.size()));
  out.insert(out.end(), section.begin(), section.end());
  out.insert(out.end(), in.begin() + end, in.end());
  return out;
}

}  // namespace

std::expected<ExifWritePlan, EngineError> build_write_plan(const SourceExifCapture& capture,
                                                           ExifContainer container,
                                                           const MetadataOptions& metadata,
                                                           std::uint32_t width,
                                                           std::uint32_t height) {
  if (width == 0 || height == 0) return fail("EXIF output size must be non-zero");
  const std::string_view artist = trim(metadata.artist), copyright = trim(metadata.copyright);
  if (artist.size() > 65536 || copyright.size() > 65536) {
    return fail("explicit attribution exceeds the per-field limit");
  }
  const bool remove_all = metadata.policy == MetadataPolicy::RemoveAll;
  if (!remove_all && capture.status != SourceExifStatus::Absent &&
      capture.status != SourceExifStatus::Portable && capture.status != SourceExifStatus::MappedRaw) {
    return fail("source EXIF is unavailable; export with RemoveAll or choose another source");
  }
  const std::uint64_t source = remove_all || !capture.blob ? 0 : capture.blob->bytes.size();
  const std::uint64_t attribution =
      artist.empty() && copyright.empty() ? 0 : artist.size() + copyright.size() + 64;
  if (source + attribution == 0) return ExifWritePlan{};
  return ExifWritePlan{3 * source + 2 * attribution + 4096, source + attribution + overhead(container)};
}

std::expected<ExifWritePlan, EngineError> checked_write_plan(const SourceExifCapture& capture,
                                                             ExifContainer container,
                                                             const MetadataOptions& metadata,
                                                             std::uint32_t width,
                                                             std::uint32_t height,
                                                             std::uint64_t encoded_length) {
  auto plan = build_write_plan(capture, container, metadata, width, height);
  if (!plan) return plan;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (plan->output_bytes > kMax - encoded_length ||
      plan->work_bytes > kMax - encoded_length - plan->output_bytes) {
    return fail("EXIF write plan overflows the output ceiling");
  }
  return plan;
}

std::expected<std::vector<std::uint8_t>, EngineError> embed_source_exif(
    std::vector<std::uint8_t> encoded, const SourceExifCapture& capture, ExifContainer container,
    const MetadataOptions& metadata, std::uint32_t width, std::uint32_t height,
    const ExifWritePlan& plan, std::uint64_t admitted_job_bytes,
    const std::function<bool()>& cancelled) {
  if (cancelled && cancelled()) return cancelled_error();
  auto again = build_write_plan(capture, container, metadata, width, height);
  if (!again) return std::unexpected(again.error());
  if (*again != plan) return fail("EXIF write plan does not match the source and options");
  if (plan.work_bytes > std::numeric_limits<std::uint64_t>::max() - plan.output_bytes) {
    return fail("EXIF write plan overflow");
  }
  if (admitted_job_bytes < plan.work_bytes + plan.output_bytes) {
    return fail("EXIF write exceeds the admitted job bytes");
  }
  if (plan == ExifWritePlan{}) return encoded;

  std::vector<ExifField> fields;
  if (metadata.policy != MetadataPolicy::RemoveAll && capture.blob) {
    auto read = captured_fields(*capture.blob);
    if (!read) return std::unexpected(read.error());
    fields = std::move(*read);
  }
  if (metadata.policy == MetadataPolicy::ShootingOnly) {
    std::erase_if(fields, [](const ExifField& f) { return !shooting_field(f); });
  } else if (metadata.policy == MetadataPolicy::RemoveGps) {
    std::erase_if(fields, [](const ExifField& f) { return f.ifd == exif::kGpsIfd; });
  }
  const std::uint8_t o = capture.orientation;
  if (capture.orientation_applied && (o == 3 || o == 5 || o == 6 || o == 7 || o == 8)) {
    for (auto& f : fields) {
      if (f.ifd == exif::kIfd0 && f.tag == 274) f = {exif::kIfd0, 274, 3, 1, {1, 0}};
    }
  }
  for (auto& f : fields) {
    if (f.ifd != exif::kExifIfd) continue;
    if (f.tag == 40962) f = long_field(40962, width);
    if (f.tag == 40963) f = long_field(40963, height);
  }
  const std::string_view artist = trim(metadata.artist), copyright = trim(metadata.copyright);
  if (container != ExifContainer::Jpeg) {
    if (!artist.empty()) exif::set_field(fields, ascii_field(315, artist));
    if (!copyright.empty()) exif::set_field(fields, ascii_field(33432, copyright));
  }
  std::optional<Bytes> block;
  if (!fields.empty()) {
    auto written = exif::serialize_exif_block(fields);
    if (!written) return std::unexpected(written.error());
    block = std::move(*written);
  }
  if (cancelled && cancelled()) return cancelled_error();
  try {
    switch (container) {
      case ExifContainer::Jpeg: return write_jpeg(std::move(encoded), block, artist, copyright);
      case ExifContainer::Png:
        if (!block) return encoded;
        return write_png(encoded, *block, cancelled);
      case ExifContainer::Tiff:
        if (!block) return encoded;
        return write_tiff(std::move(encoded), fields, cancelled);
      case ExifContainer::Psd:
        if (!block) return encoded;
        return write_psd(encoded, *block, cancelled);
    }
  } catch (const std::bad_alloc&) {
    return fail("EXIF output allocation refused");
  }
  return encoded;
}

}  // namespace orvo::engine::export_::source_exif
