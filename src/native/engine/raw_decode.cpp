#include "native/engine/raw_decode.h"

#include <libraw.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstring>

#include <fmt/format.h>

#include "native/engine/boundary.h"
#include "native/engine/libraw_compat.h"
#include "native/engine/raw_geometry.h"
#include "native/engine/raw_open.h"

namespace orvo::pipeline {
namespace {

struct MemImageFree {
  void operator()(libraw_processed_image_t* p) const noexcept { LibRaw::dcraw_clear_mem(p); }
};

}  // namespace

void decode_raw_to_sink(const uint8_t* data, size_t size, int mode, const RawSampleSink& sink) {
  if (data == nullptr || size == 0) return;

  // The processor is large: keep it off the caller's stack.
  auto raw = std::make_unique<LibRaw>();
  const bool linear = mode == static_cast<int>(RawToneMode::SceneLinear);
  if (const int rc = open_raw_buffer(*raw, data, size, false, linear); rc != 0) {
    throw_raw_refusal(*raw, rc);
  }
  ensure_supported_decoder(*raw);
  const RawSizes sizes = copy_raw_sizes(*raw);
  const uint64_t pixels = uint64_t(sizes.raw_width) * sizes.raw_height;
  if (sizes.raw_width == 0 || sizes.raw_height == 0 || pixels > kMaxRawFramePixels) {
    report_line(fmt::format(
        "[decode_raw_to_rgb16] RAW frame exceeds decode budget: raw={}x{} ({} MP, max {} MP)",
        sizes.raw_width, sizes.raw_height, pixels / 1'000'000, kMaxRawFramePixels / 1'000'000));
    throw_raw_refusal(*raw, LIBRAW_TOO_BIG);
  }
  if (const int rc = raw->unpack(); rc != 0) throw_raw_refusal(*raw, rc);
  if (const int rc = raw->dcraw_process(); rc != 0) throw_raw_refusal(*raw, rc);

  int err = 0;
  std::unique_ptr<libraw_processed_image_t, MemImageFree> image(raw->dcraw_make_mem_image(&err));
  if (!image) {
    report_line(fmt::format("[decode_raw_to_rgb16] dcraw_make_mem_image failed ({})", err));
    return;
  }
  crop_processed_image(*raw, sizes, image.get());

  const uint64_t n = uint64_t(image->width) * image->height * 3;
  if (n == 0 || image->colors != 3 || (image->bits != 8 && image->bits != 16) ||
      uint64_t(image->data_size) < n * image->bits / 8) {
    return;
  }
  bool standard = false;
  if (!linear) {
    const libraw_output_params_t& p = raw->imgdata.params;
    standard = p.output_color == 1 && p.gamm[0] == 1.0 / 2.4 && p.gamm[1] == 12.92 &&
               p.output_bps == 16 && p.output_profile == nullptr && p.camera_profile == nullptr &&
               image->bits == 16 && image->colors == 3;
  }
  // The processed image is a copy of its own: free the processor's raw and
  // working buffers before the output is allocated.
  raw->recycle();

  const unsigned char* src = image->data;
  if (image->bits == 16) {
    sink(std::span<const uint8_t>(src, n * 2), image->width, image->height, standard);
    return;
  }
  std::vector<uint16_t> wide(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1 << 16), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) wide[i] = static_cast<uint16_t>(src[i] * 257u);
  });
  const uint32_t width = image->width;
  const uint32_t height = image->height;
  image.reset();
  sink(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(wide.data()), n * 2), width, height, standard);
}

std::vector<uint16_t> decode_raw_to_rgb16(const uint8_t* data, size_t size, uint32_t& width,
                                          uint32_t& height, int mode, uint8_t* standard_srgb) {
  width = 0;
  height = 0;
  if (standard_srgb) *standard_srgb = 0;
  std::vector<uint16_t> out;
  decode_raw_to_sink(data, size, mode, [&](std::span<const uint8_t> bytes, uint32_t w, uint32_t h, bool standard) {
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    width = w;
    height = h;
    if (standard_srgb) *standard_srgb = standard ? 1 : 0;
  });
  return out;
}

std::unique_ptr<std::vector<uint16_t>> decode_raw_to_rgb16_encoded(std::span<const uint8_t> bytes,
                                                                   uint32_t& width,
                                                                   uint32_t& height) {
  return std::make_unique<std::vector<uint16_t>>(
      decode_raw_to_rgb16(bytes.data(), bytes.size(), width, height, 0));
}

std::unique_ptr<std::vector<uint16_t>> decode_raw_to_rgb16_encoded_flagged(
    std::span<const uint8_t> bytes, uint32_t& width, uint32_t& height, uint8_t& standard_srgb) {
  return std::make_unique<std::vector<uint16_t>>(
      decode_raw_to_rgb16(bytes.data(), bytes.size(), width, height, 0, &standard_srgb));
}

std::unique_ptr<std::vector<uint16_t>> decode_raw_to_rgb16_linear(std::span<const uint8_t> bytes,
                                                                  uint32_t& width,
                                                                  uint32_t& height) {
  return std::make_unique<std::vector<uint16_t>>(
      decode_raw_to_rgb16(bytes.data(), bytes.size(), width, height, 1));
}

}  // namespace orvo::pipeline
