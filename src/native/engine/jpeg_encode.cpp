#include "native/engine/jpeg_encode.h"

#include <stb_image_write.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "native/engine/boundary.h"

namespace orvo::pipeline {

void append_jpeg_bytes(void* context, void* chunk, int length) {
  if (context == nullptr || chunk == nullptr || length <= 0) return;
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(chunk);
  out->insert(out->end(), bytes, bytes + length);
}

std::vector<uint8_t> encode_rgb16_to_jpeg(const uint16_t* samples, uint32_t width, uint32_t height,
                                          int32_t quality) {
  if (samples == nullptr || width < 1 || width > 65535 || height < 1 || height > 65535 ||
      uint64_t(width) * height > 715'827'882ull) {
    return {};
  }
  const size_t n = size_t(width) * height * 3;
  std::vector<uint8_t> rgb8(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1 << 16), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      rgb8[i] = static_cast<uint8_t>((uint32_t(samples[i]) + 128) / 257);
    }
  });
  const int q = std::clamp<int32_t>(quality, 1, 100);
  std::vector<uint8_t> out;
  out.reserve(n / 8 + 1024);
  // The writer cannot throw through its C frames, so the callback must not
  // either: a failed append is remembered and reported after the call.
  struct Sink {
    std::vector<uint8_t>* out;
    bool failed = false;
  } sink{&out};
  auto callback = [](void* ctx, void* data, int size) {
    auto* s = static_cast<Sink*>(ctx);
    if (s->failed) return;
    try {
      append_jpeg_bytes(s->out, data, size);
    } catch (...) {
      s->failed = true;
    }
  };
  const int ok = stbi_write_jpg_to_func(callback, &sink, static_cast<int>(width),
                                        static_cast<int>(height), 3, rgb8.data(), q);
  if (sink.failed) throw std::bad_alloc();
  if (ok == 0) {
    report_line("[encode_rgb16_to_jpeg] stbi_write_jpg_to_func failed");
    return {};
  }
  return out;
}

std::unique_ptr<std::vector<uint8_t>> encode_rgb16_jpeg_bytes(std::span<const uint16_t> samples,
                                                              uint32_t width, uint32_t height,
                                                              int32_t quality) {
  if (samples.size() / 3 < uint64_t(width) * height) return std::make_unique<std::vector<uint8_t>>();
  return std::make_unique<std::vector<uint8_t>>(
      encode_rgb16_to_jpeg(samples.data(), width, height, quality));
}

}  // namespace orvo::pipeline
