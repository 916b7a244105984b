#pragma once
// Writers of ordinary image fixtures (PNG, JPEG, BMP, TIFF) for tests.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvo::native::testing {

// A deterministic RGBA8 test pattern with varied colour and alpha.
std::vector<uint8_t> make_rgba_pattern(uint32_t width, uint32_t height);

// `pixels` holds width * height * channels bytes. Each throws on failure.
void write_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
               uint32_t channels, const std::vector<uint8_t>& pixels);
void write_png16(const std::filesystem::path& path, uint32_t width, uint32_t height,
                 const std::vector<uint16_t>& rgb);  // 16-bit RGB
void write_bmp(const std::filesystem::path& path, uint32_t width, uint32_t height,
               uint32_t channels, const std::vector<uint8_t>& pixels);
void write_jpeg(const std::filesystem::path& path, uint32_t width, uint32_t height,
                uint32_t channels, const std::vector<uint8_t>& pixels, int quality);
void write_tiff_rgba(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     const std::vector<uint8_t>& rgba);

}  // namespace orvo::native::testing
