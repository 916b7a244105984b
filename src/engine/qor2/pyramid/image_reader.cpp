#include "engine/qor2/pyramid/image_reader.h"

#include <png.h>
#include <stb/stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <span>

#include <algorithm>
#include <csetjmp>
#include <initializer_list>
#include <optional>
#include <cstring>


namespace orvo::engine::qor2 {

namespace {

using document::RenderFailure;
using document::RenderFailureKind;

std::unexpected<RenderFailure> failure(RenderFailureKind kind) { return std::unexpected(RenderFailure::of(kind)); }
std::unexpected<RenderFailure> decode_failed() { return failure(RenderFailureKind::TileDecodeFailed); }

void rewind(ImageReader& r) { std::fseek(r.file.get(), 0, SEEK_SET); }

// libpng reports errors by longjmp; every libpng call below runs in a
// function whose own frame holds the setjmp and no C++ object that the jump
// could skip.
struct Png {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Png() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                 [](png_structp p, png_const_charp) { png_longjmp(p, 1); }, [](png_structp, png_const_charp) {});
    if (png) info = png_create_info_struct(png);
  }
  ~Png() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;
};

struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
};

bool png_read_header(Png& p, std::FILE* f, PngHeader* h) {
  if (setjmp(png_jmpbuf(p.png))) return false;
  png_init_io(p.png, f);
  png_read_info(p.png, p.info);
  png_get_IHDR(p.png, p.info, &h->width, &h->height, &h->bit_depth, &h->colour_type, nullptr, nullptr, nullptr);
  return true;
}

std::vector<unsigned char> read_all(std::FILE* f, std::uint64_t limit) {
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (data.size() + n > limit) return {};
    data.insert(data.end(), buf, buf + n);
  }
  return data;
}

}  // namespace

std::expected<ImageReader, RenderFailure> open_image_reader(std::string_view path) {
  ImageReader r;
  r.path = std::string(path);
  r.file.reset(std::fopen(r.path.c_str(), "rbe"));
  if (!r.file) return failure(RenderFailureKind::SourceMissing);
  unsigned char head[16] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, r.file.get());
  const auto format = image_open::format_from_content(std::span<const std::uint8_t>(head, n));
  if (format == ImageFormat::Unknown) return failure(RenderFailureKind::SourceMissing);
  r.format = format;
  rewind(r);
  return r;
}

std::expected<ImageSize, RenderFailure> read_image_size(ImageReader& r) {
  ImageSize size;
  switch (r.format) {
    case ImageFormat::Png: {
      Png p;
      PngHeader h;
      if (!p.png || !p.info || !png_read_header(p, r.file.get(), &h)) {
        rewind(r);
        return decode_failed();
      }
      size = {h.width, h.height};
      break;
    }
    case ImageFormat::Unknown:
      return decode_failed();
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::Bmp: {
      int w = 0, h = 0, c = 0;
      if (!stbi_info_from_file(r.file.get(), &w, &h, &c) || w <= 0 || h <= 0) return decode_failed();
      size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
      break;
    }
    case ImageFormat::Tiff: {
      TIFF* tif = TIFFOpen(r.path.c_str(), "r");
      if (!tif) return decode_failed();
      std::uint32_t w = 0, h = 0;
      const bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1;
      TIFFClose(tif);
      if (!ok) return decode_failed();
      size = {w, h};
      break;
    }
    case ImageFormat::WebP: {
      unsigned char head[4096];
      const std::size_t n = std::fread(head, 1, sizeof head, r.file.get());
      int w = 0, h = 0;
      if (!WebPGetInfo(head, n, &w, &h)) {
        rewind(r);
        return decode_failed();
      }
      size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
      break;
    }
  }
  rewind(r);
  return size;
}

bool has_wide_samples(ImageReader& r) {
  if (r.format == ImageFormat::Tiff) {
    TIFF* tif = TIFFOpen(r.path.c_str(), "r");
    if (!tif) return false;
    std::uint16_t bits = 8;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tif);
    return bits > 8;
  }
  if (r.format != ImageFormat::Png) return false;
  Png p;
  PngHeader h;
  const bool ok = p.png && p.info && png_read_header(p, r.file.get(), &h);
  rewind(r);
  return ok && h.bit_depth == 16;
}

std::expected<DecodedRgba, RenderFailure> decode_image(ImageReader& r, const DecodeLimits& limits, bool keep_16_bit) {
  const auto bytes = read_all(r.file.get(), limits.max_alloc);
  rewind(r);
  if (bytes.empty()) return decode_failed();
  auto image = image_open::decode_rgba16(bytes, r.format, limits);
  if (!image) return decode_failed();
  DecodedRgba out;
  out.width = image->width;
  out.height = image->height;
  out.sixteen_bit = keep_16_bit;
  const std::size_t count = image->samples.size();
  if (keep_16_bit) {
    out.pixels.resize(count * 2);
    std::memcpy(out.pixels.data(), image->samples.data(), out.pixels.size());
  } else {
    out.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      out.pixels[i] = static_cast<std::byte>((image->samples[i] * 255u + 32767u) / 65535u);
    }
  }
  return out;
}

}  // namespace orvo::engine::qor2
