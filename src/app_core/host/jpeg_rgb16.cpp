#include "app_core/host/jpeg_rgb16.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace orvo::app_core {

namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr) {}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb16_builtin(std::span<const std::uint16_t> samples,
                                                                                std::uint32_t width,
                                                                                std::uint32_t height,
                                                                                std::int32_t quality) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > UINT64_MAX / 3 || pixels * 3 > SIZE_MAX) return std::unexpected(std::string("image too large"));
  if (width == 0 || height == 0 || samples.size() != pixels * 3) {
    return std::unexpected(std::string("RGB16 buffer size mismatch"));
  }
  if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    return std::unexpected(std::string("JPEG encode: image dimensions exceed the JPEG limit"));
  }
  std::vector<std::uint8_t> rgb8(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    rgb8[i] = static_cast<std::uint8_t>((std::uint32_t{samples[i]} * 255u + 32767u) / 65535u);
  }
  const int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;

  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  err.base.output_message = on_message;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Nothing with a destructor may be created between setjmp and the end of
  // the encoding.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return std::unexpected(std::string("JPEG encode: ") + err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, q, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t{width} * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = rgb8.data() + std::size_t{cinfo.next_scanline} * stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace orvo::app_core
