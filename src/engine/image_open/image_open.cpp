#include "engine/image_open/image_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "app_core/host/host.h"
#include "core/unique_fd.h"
#include "engine/image_open/decoders.h"
#include "engine/image_open/icc_profile.h"
#include "engine/limits/image_size.h"

namespace orvo::engine::image_open {
namespace {

constexpr std::uint64_t kMaxProfile = 4 * 1024 * 1024;

std::unexpected<EngineError> invalid(std::string text) {
  return std::unexpected(EngineError::invalid_parameter(std::move(text)));
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

bool is_classic_tiff(std::span<const std::uint8_t> h) {
  return h.size() >= 4 && ((h[0] == 0x49 && h[1] == 0x49 && h[2] == 0x2A && h[3] == 0) ||
                           (h[0] == 0x4D && h[1] == 0x4D && h[2] == 0 && h[3] == 0x2A));
}

}  // namespace

bool MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset > bytes_.size() || bytes_.size() - offset < out.size()) return false;
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

std::expected<std::optional<ProfileBytes>, std::string> read_tiff_icc_tag(ByteSource& src, std::uint64_t length) {
  const auto fail = [] { return std::unexpected(std::string("Cannot read embedded TIFF ICC profile")); };
  std::uint8_t head[8];
  if (!src.read_at(0, head)) return fail();
  const bool le = head[0] == 0x49 && head[1] == 0x49 && head[2] == 0x2A && head[3] == 0;
  const bool be = head[0] == 0x4D && head[1] == 0x4D && head[2] == 0 && head[3] == 0x2A;
  if (!le && !be) return fail();
  auto u16 = [&](const std::uint8_t* p) { return std::uint16_t(be ? p[0] << 8 | p[1] : p[0] | p[1] << 8); };
  auto u32 = [&](const std::uint8_t* p) {
    return be ? be32(p) : std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  };
  const std::uint64_t o = u32(head + 4);
  if (o < 8 || o + 2 > length) return fail();
  std::uint8_t two[2];
  if (!src.read_at(o, two)) return fail();
  const std::uint64_t c = u16(two);
  if (o + 2 + 12 * c + 4 > length) return fail();
  std::optional<ProfileBytes> profile;
  for (std::uint64_t i = 0; i < c; ++i) {
    std::uint8_t e[12];
    if (!src.read_at(o + 2 + 12 * i, e)) return fail();
    if (u16(e) != 34675) continue;
    if (profile) return fail();
    const std::uint16_t type = u16(e + 2);
    const std::uint64_t count = u32(e + 4), offset = u32(e + 8);
    if (type != 1 && type != 7) return fail();
    if (count < 128 || count > kMaxProfile) return fail();
    if (offset + count > length) return fail();
    ProfileBytes bytes(count);
    if (!src.read_at(offset, bytes)) return fail();
    profile = std::move(bytes);
  }
  return profile;
}

std::expected<std::optional<ProfileBytes>, EngineError> read_psd_icc_resource(ByteSource& src, std::uint64_t length) {
  const auto fail = [] { return invalid("Cannot read image metadata"); };
  std::uint8_t head[30];
  if (!src.read_at(0, head)) return fail();
  if (std::memcmp(head, "8BPS", 4) != 0) return fail();
  const unsigned version = unsigned(head[4]) << 8 | head[5];
  if (version != 1 && version != 2) return fail();
  const std::uint64_t cm = be32(head + 26);
  std::uint8_t four[4];
  if (!src.read_at(cm + 30, four)) return fail();
  const std::uint64_t end = cm + std::uint64_t(be32(four)) + 34;
  if (end > length) return fail();
  std::optional<ProfileBytes> profile;
  std::uint64_t pos = cm + 34;
  std::uint32_t blocks = 0;
  while (pos < end) {
    if (end - pos < 12) return fail();
    std::uint8_t h[8];
    if (!src.read_at(pos, h)) return fail();
    if (std::memcmp(h, "8BIM", 4) != 0) return fail();
    const unsigned id = unsigned(h[4]) << 8 | h[5];
    const std::uint64_t n = h[6] & ~1u;
    if (pos + n + 12 > end) return fail();
    if (!src.read_at(pos + n + 8, four)) return fail();
    const std::uint64_t s = be32(four);
    if (pos + n + 12 + s > end) return fail();
    if (id == 1039 && !profile) {
      if (s > kMaxProfile) return invalid("ICC profile exceeds size limit");
      ProfileBytes bytes(s);
      if (!src.read_at(pos + n + 12, bytes)) return fail();
      profile = std::move(bytes);
    }
    pos += n + 12 + s + (s & 1);
    if (++blocks >= 100000) return fail();
  }
  if (profile && profile->empty()) return std::nullopt;
  return profile;
}

std::expected<std::optional<ProfileBytes>, EngineError> read_embedded_icc(std::string_view path_text) {
  auto host = app_core::installed_host();
  if (!host) return invalid("Image host is unavailable");
  auto resolved = (*host)->resolve_input_path(std::filesystem::path(path_text));
  if (!resolved) return invalid("Cannot read image path");
  const std::filesystem::path& path = *resolved;
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return invalid("Cannot open image");
  if ((*host)->is_raw_path(path)) return std::nullopt;

  FileSource source(fd.get());
  std::uint8_t head[4] = {0, 0, 0, 0};
  std::size_t got = 0;
  while (got < 4) {
    const ssize_t n = ::pread(fd.get(), head + got, 4 - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  auto file_size = [&]() -> std::optional<std::uint64_t> {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  };
  if (std::memcmp(head, "8BPS", 4) == 0) {
    auto size = file_size();
    if (!size) return invalid("Cannot read image metadata");
    return read_psd_icc_resource(source, *size);
  }
  if (is_classic_tiff(std::span(head, 4))) {
    auto size = file_size();
    if (!size) return invalid("Cannot read image metadata");
    auto tag = read_tiff_icc_tag(source, *size);
    if (!tag) return invalid("Cannot read embedded ICC profile");
    return std::move(*tag);
  }

  // The decoders read from memory; a file read whole cannot change under
  // them while they look at it.
  auto size = file_size();
  if (!size || *size > std::uint64_t(SIZE_MAX / 2)) return invalid("Cannot open image");
  std::vector<std::uint8_t> content;
  try {
    content.resize(static_cast<std::size_t>(*size));
  } catch (const std::bad_alloc&) {
    return invalid("Cannot open image");
  }
  if (!source.read_at(0, content)) return invalid("Cannot detect image format");
  const std::span<const std::uint8_t> bytes = content;
  ImageFormat format = format_from_content(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
  if (format == ImageFormat::Unknown) format = format_from_extension(path);
  if (auto ok = open_decoder(bytes, format, DecoderLimits{}); !ok) {
    const auto k = ok.error().kind;
    if (k == DecoderError::Kind::Decoding) return invalid("Cannot read image metadata");
    return invalid("Cannot read image metadata: " + ok.error().text);
  }
  auto profile = decoder_icc_profile(bytes, format);
  if (!profile) return invalid("Cannot read embedded ICC profile");
  return std::move(*profile);
}

std::expected<DecodedRgba16, ExportFailure> decode_bytes_rgba16(std::span<const std::uint8_t> bytes) {
  const auto failed = [](const std::string& text) {
    return std::unexpected(ExportFailure::failed("decode source: " + text));
  };
  const ImageFormat format = format_from_content(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
  if (auto ok = open_decoder(bytes, format, DecoderLimits{}); !ok) return failed(ok.error().text);
  std::optional<ProfileBytes> profile;
  if (is_classic_tiff(bytes)) {
    MemorySource source(bytes);
    auto tag = read_tiff_icc_tag(source, bytes.size());
    if (!tag) return failed(tag.error());
    profile = std::move(*tag);
  } else {
    auto found = decoder_icc_profile(bytes, format);
    if (!found) return failed(found.error().text);
    profile = std::move(*found);
  }
  auto image = decode_rgba16(bytes, format, DecoderLimits{});
  if (!image) return failed(image.error().text);
  auto expected = limits::checked_image_byte_len(image->width, image->height, 4);
  if (!expected) return failed(expected.error());
  if (*expected != image->samples.size()) return failed("decoded source size mismatch");
  if (profile) {
    auto pixels = std::span(reinterpret_cast<std::uint8_t*>(image->samples.data()), image->samples.size() * 2);
    auto converted = convert_to_working_space(*profile, pixels, SampleDepth::Sixteen, false);
    if (!converted) {
      if (converted.error().kind() == EngineError::Kind::UnsupportedOperation) {
        return std::unexpected(ExportFailure::refused(converted.error().text()));
      }
      return failed(converted.error().display());
    }
  }
  return DecodedRgba16{std::move(image->samples), image->width, image->height};
}

std::expected<DecodedRgba16, std::string> decode_bytes_rgba16_text(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_bytes_rgba16(bytes);
  if (decoded) return std::move(*decoded);
  if (decoded.error().kind == ExportFailure::Kind::Cancelled) return std::unexpected(std::string("export_cancelled"));
  return std::unexpected(decoded.error().text);
}

}  // namespace orvo::engine::image_open
