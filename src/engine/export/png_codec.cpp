#include "engine/export/png_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace orvo::engine::export_ {
namespace {

// libpng reports errors through longjmp; every function that calls it keeps
// only trivially destructible locals between setjmp and the calls.
struct Session {
  std::jmp_buf jump;
  char message[256] = "libpng error";
  std::vector<std::uint8_t>* out = nullptr;
  std::span<const std::uint8_t> in;
  std::size_t read_at = 0;
};

void on_error(png_structp png, png_const_charp msg) {
  auto* s = static_cast<Session*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", msg ? msg : "libpng error");
  std::longjmp(s->jump, 1);
}
void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t len) {
  auto* s = static_cast<Session*>(png_get_io_ptr(png));
  s->out->insert(s->out->end(), data, data + len);
}
void on_flush(png_structp) {}

void on_read(png_structp png, png_bytep data, png_size_t len) {
  auto* s = static_cast<Session*>(png_get_io_ptr(png));
  if (s->in.size() - s->read_at < len) png_error(png, "Read Error: file is truncated");
  std::memcpy(data, s->in.data() + s->read_at, len);
  s->read_at += len;
}

bool write_png(Session& s, const void* samples, std::uint32_t w, std::uint32_t h, int channels,
               int depth, std::span<const std::uint8_t> icc, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (setjmp(s.jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (!info) png_error(png, "out of memory");
  png_set_write_fn(png, &s, on_write, on_flush);
  png_set_IHDR(png, info, w, h, depth, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!icc.empty()) {
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc.data(),
                 static_cast<png_uint_32>(icc.size()));
  }
  png_write_info(png, info);
  if (depth == 16) png_set_swap(png);  // samples are native little-endian
  const std::size_t stride = std::size_t(w) * channels * (depth / 8);
  for (std::uint32_t y = 0; y < h; ++y) {
    rows[y] = const_cast<png_bytep>(static_cast<const std::uint8_t*>(samples) + stride * y);
  }
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

enum class ReadStep { Failed, Header, Done };

struct Header {
  png_uint_32 w = 0, h = 0;
  std::size_t rowbytes = 0;
};

// Reads the header, sets the RGBA8 transforms, asks `room` for the pixel
// buffer and fills it. `room` returns the rows or null to refuse.
template <class Room>
bool read_png(Session& s, const PngDecodeLimits& limits, Header& hdr, Room room) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (setjmp(s.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (!info) png_error(png, "out of memory");
  png_set_read_fn(png, &s, on_read);
  png_set_user_limits(png, limits.max_width, limits.max_height);
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(limits.max_alloc));
  png_read_info(png, info);
  int depth = 0, color = 0;
  png_get_IHDR(png, info, &hdr.w, &hdr.h, &depth, &color, nullptr, nullptr, nullptr);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  hdr.rowbytes = png_get_rowbytes(png, info);
  const std::uint64_t stated = std::uint64_t(hdr.rowbytes) * hdr.h;
  if (stated > limits.max_alloc) png_error(png, "Chunk data is too large: image exceeds the decode memory limit");
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(limits.max_alloc - stated));
  png_bytep* rows = room(hdr);
  if (!rows) png_error(png, "out of memory");
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    const void* samples, std::uint32_t width, std::uint32_t height, int channels, int bit_depth,
    std::span<const std::uint8_t> icc_profile) {
  std::vector<std::uint8_t> out;
  std::vector<png_bytep> rows(height);
  Session s;
  s.out = &out;
  if (!write_png(s, samples, width, height, channels, bit_depth, icc_profile, rows.data())) {
    return std::unexpected(std::string(s.message));
  }
  return out;
}

std::expected<Rgba8Image, std::string> decode_png_rgba8(std::span<const std::uint8_t> png,
                                                        const PngDecodeLimits& limits) {
  Rgba8Image img;
  std::vector<png_bytep> rows;
  Session s;
  s.in = png;
  Header hdr;
  bool room_failed = false;
  const bool ok = read_png(s, limits, hdr, [&](const Header& h) -> png_bytep* {
    try {
      img.samples.resize(h.rowbytes * h.h);
      rows.resize(h.h);
    } catch (const std::bad_alloc&) {
      room_failed = true;
      return nullptr;
    }
    for (std::size_t y = 0; y < h.h; ++y) rows[y] = img.samples.data() + h.rowbytes * y;
    return rows.data();
  });
  if (!ok) return std::unexpected(std::string(room_failed ? "out of memory" : s.message));
  img.width = hdr.w;
  img.height = hdr.h;
  return img;
}

}  // namespace orvo::engine::export_
