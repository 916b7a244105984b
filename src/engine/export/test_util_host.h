#pragma once
// A host for the export tests: the real application host, or one whose JPEG
// encoder records its arguments and returns a fixed tiny JPEG.

#include <memory>
#include <mutex>

#include "app_core/host/app_host.h"
#include "app_core/host/host.h"

namespace orvo::engine::export_::testing {

class RecordingJpegHost final : public app_core::Host {
 public:
  app_core::TextResult<std::vector<std::uint8_t>> encode_jpeg_rgb16(
      std::span<const std::uint16_t> samples, std::uint32_t width, std::uint32_t height,
      std::int32_t quality) const override {
    std::lock_guard lock(mutex_);
    last_samples.assign(samples.begin(), samples.end());
    last_width = width, last_height = height, last_quality = quality;
    return result;
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::uint16_t> last_samples;
  mutable std::uint32_t last_width = 0, last_height = 0;
  mutable std::int32_t last_quality = -1;
  app_core::TextResult<std::vector<std::uint8_t>> result =
      std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9};
};

// Installs `host` for the test's lifetime and the application host after it.
class ScopedHost {
 public:
  explicit ScopedHost(std::shared_ptr<const app_core::Host> host) { app_core::install_host(host); }
  ~ScopedHost() { app_core::install_host(std::make_shared<app_core::AppHost>()); }
};

}  // namespace orvo::engine::export_::testing
