#include "engine/qor2/pyramid/image_reader.h"

#include <png.h>
#include <stb/stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <initializer_list>
#include <optional>
#include <cstring>

#include "native/engine/image_io.h"

namespace orvo::engine::qor2 {

namespace {

using document::RenderFailure;
using document::RenderFailureKind;

std::unexpected<RenderFailure> failure(RenderFailureKind kind) { return std::unexpected(RenderFailure::of(kind)); }
std::unexpected<RenderFailure> decode_failed() { return failure(RenderFailureKind::TileDecodeFailed); }

std::optional<ImageFormat> sniff(const unsigned char* b, std::size_t n) {
  auto starts = [&](std::initializer_list<unsigned char> sig) {
    return n >= sig.size() && std::equal(sig.begin(), sig.end(), b);
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
  if (starts({'G', 'I', 'F', '8'})) return ImageFormat::Gif;
  if (starts({'B', 'M'})) return ImageFormat::Bmp;
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return ImageFormat::Tiff;
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return ImageFormat::Webp;
  return std::nullopt;
}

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

bool png_read_header(Png& p, std::FILE* f, PngHeader* h, const DecodeLimits* limits) {
  if (setjmp(png_jmpbuf(p.png))) return false;
  png_init_io(p.png, f);
  if (limits) png_set_user_limits(p.png, limits->max_width, limits->max_height);
  png_read_info(p.png, p.info);
  png_get_IHDR(p.png, p.info, &h->width, &h->height, &h->bit_depth, &h->colour_type, nullptr, nullptr, nullptr);
  return true;
}

// Sets the transforms to RGBA at 8 or 16 bits and returns the row length.
bool png_set_rgba(Png& p, const PngHeader& h, bool sixteen, png_size_t* row_bytes) {
  if (setjmp(png_jmpbuf(p.png))) return false;
  if (h.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(p.png);
  if (h.colour_type == PNG_COLOR_TYPE_GRAY && h.bit_depth < 8) png_set_expand_gray_1_2_4_to_8(p.png);
  if (png_get_valid(p.png, p.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(p.png);
  if (h.colour_type == PNG_COLOR_TYPE_GRAY || h.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(p.png);
  if (h.bit_depth == 16) {
    if (sixteen) {
      png_set_swap(p.png);  // little-endian samples
    } else {
      png_set_scale_16(p.png);
    }
  }
  png_set_filler(p.png, sixteen ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(p.png);
  png_read_update_info(p.png, p.info);
  *row_bytes = png_get_rowbytes(p.png, p.info);
  return true;
}

bool png_read_pixels(Png& p, png_bytepp rows) {
  if (setjmp(png_jmpbuf(p.png))) return false;
  png_read_image(p.png, rows);
  png_read_end(p.png, nullptr);
  return true;
}

std::expected<DecodedRgba, RenderFailure> decode_png(ImageReader& r, const DecodeLimits& limits, bool keep_16_bit) {
  Png p;
  if (!p.png || !p.info) return decode_failed();
  PngHeader h;
  if (!png_read_header(p, r.file.get(), &h, &limits)) return decode_failed();
  const bool sixteen = keep_16_bit && h.bit_depth == 16;
  const std::uint64_t bpp = sixteen ? 8 : 4;
  const std::uint64_t bytes = static_cast<std::uint64_t>(h.width) * h.height * bpp;
  if (h.width == 0 || h.height == 0 || bytes > limits.max_alloc_bytes) return decode_failed();
  png_size_t row_bytes = 0;
  if (!png_set_rgba(p, h, sixteen, &row_bytes) || row_bytes != h.width * bpp) return decode_failed();
  DecodedRgba out;
  out.pixels.resize(bytes);
  out.width = h.width;
  out.height = h.height;
  out.sixteen_bit = sixteen;
  std::vector<png_bytep> rows(h.height);
  for (png_uint_32 y = 0; y < h.height; ++y) {
    rows[y] = reinterpret_cast<png_bytep>(out.pixels.data()) + static_cast<std::size_t>(y) * row_bytes;
  }
  if (!png_read_pixels(p, rows.data())) return decode_failed();
  return out;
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
  const auto format = sniff(head, n);
  if (!format) return failure(RenderFailureKind::SourceMissing);
  r.format = *format;
  rewind(r);
  return r;
}

std::expected<ImageSize, RenderFailure> read_image_size(ImageReader& r) {
  ImageSize size;
  switch (r.format) {
    case ImageFormat::Png: {
      Png p;
      PngHeader h;
      if (!p.png || !p.info || !png_read_header(p, r.file.get(), &h, nullptr)) {
        rewind(r);
        return decode_failed();
      }
      size = {h.width, h.height};
      break;
    }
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
    case ImageFormat::Webp: {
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
  if (r.format != ImageFormat::Png) return false;
  Png p;
  PngHeader h;
  const bool ok = p.png && p.info && png_read_header(p, r.file.get(), &h, nullptr);
  rewind(r);
  return ok && h.bit_depth == 16;
}

std::expected<DecodedRgba, RenderFailure> decode_image(ImageReader& r, const DecodeLimits& limits, bool keep_16_bit) {
  switch (r.format) {
    case ImageFormat::Png:
      return decode_png(r, limits, keep_16_bit);
    case ImageFormat::Webp: {
      const auto data = read_all(r.file.get(), limits.max_alloc_bytes);
      int w = 0, h = 0;
      if (data.empty() || !WebPGetInfo(data.data(), data.size(), &w, &h)) return decode_failed();
      const std::uint64_t bytes = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4;
      if (static_cast<std::uint32_t>(w) > limits.max_width || static_cast<std::uint32_t>(h) > limits.max_height ||
          bytes + data.size() > limits.max_alloc_bytes) {
        return decode_failed();
      }
      DecodedRgba out;
      out.pixels.resize(bytes);
      out.width = static_cast<std::uint32_t>(w);
      out.height = static_cast<std::uint32_t>(h);
      if (!WebPDecodeRGBAInto(data.data(), data.size(), reinterpret_cast<std::uint8_t*>(out.pixels.data()),
                              out.pixels.size(), w * 4)) {
        return decode_failed();
      }
      return out;
    }
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::Bmp:
    case ImageFormat::Tiff:
      break;
  }
  // The native engine's loader reads these formats to 8-bit RGBA with its own
  // limits (32768 a side, 150 megapixels), inside ours.
  auto size = read_image_size(r);
  if (!size || size->width > limits.max_width || size->height > limits.max_height ||
      static_cast<std::uint64_t>(size->width) * size->height * 4 > limits.max_alloc_bytes) {
    return decode_failed();
  }
  pipeline::DecodedImage img = pipeline::pipeline_image_io(r.path);
  if (img.pixels.empty() || img.channels != 4) return decode_failed();
  DecodedRgba out;
  out.width = img.width;
  out.height = img.height;
  out.pixels.resize(img.pixels.size());
  std::memcpy(out.pixels.data(), img.pixels.data(), img.pixels.size());
  return out;
}

}  // namespace orvo::engine::qor2
