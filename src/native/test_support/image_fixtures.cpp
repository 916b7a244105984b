#include "native/test_support/image_fixtures.h"

#include <stb_image_write.h>
#include <tiffio.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

// Compiled into libstb but declared only in the implementation part of its header.
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int data_len, int* out_len,
                                             int quality);

namespace orvo::native::testing {
namespace {

void require(int ok, const std::filesystem::path& path) {
  if (ok == 0) throw std::runtime_error("cannot write fixture " + path.string());
}

void put_be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (i * 8)) & 0xFF));
}

}  // namespace

std::vector<uint8_t> make_rgba_pattern(uint32_t width, uint32_t height) {
  std::vector<uint8_t> p(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &p[(size_t(y) * width + x) * 4];
      px[0] = static_cast<uint8_t>(x * 7 + y * 3);
      px[1] = static_cast<uint8_t>(x ^ y);
      px[2] = static_cast<uint8_t>((x * y) >> 3);
      px[3] = static_cast<uint8_t>(255 - ((x + y) & 63));
    }
  }
  return p;
}

void write_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
               uint32_t channels, const std::vector<uint8_t>& pixels) {
  require(stbi_write_png(path.c_str(), int(width), int(height), int(channels), pixels.data(),
                         int(width * channels)),
          path);
}

void write_bmp(const std::filesystem::path& path, uint32_t width, uint32_t height,
               uint32_t channels, const std::vector<uint8_t>& pixels) {
  require(stbi_write_bmp(path.c_str(), int(width), int(height), int(channels), pixels.data()), path);
}

void write_jpeg(const std::filesystem::path& path, uint32_t width, uint32_t height,
                uint32_t channels, const std::vector<uint8_t>& pixels, int quality) {
  require(stbi_write_jpg(path.c_str(), int(width), int(height), int(channels), pixels.data(),
                         quality),
          path);
}

void write_tiff_rgba(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     const std::vector<uint8_t>& rgba) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("cannot write fixture " + path.string());
  std::unique_ptr<TIFF, void (*)(TIFF*)> guard(tif, [](TIFF* t) { TIFFClose(t); });
  uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFWriteScanline(tif, const_cast<uint8_t*>(&rgba[size_t(y) * width * 4]), y, 0) != 1) {
      throw std::runtime_error("cannot write fixture row " + path.string());
    }
  }
}

// A minimal 16-bit RGB PNG: stb_image_write only writes 8 bits.
void write_png16(const std::filesystem::path& path, uint32_t width, uint32_t height,
                 const std::vector<uint16_t>& rgb) {
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (uint32_t x = 0; x < width * 3; ++x) {
      const uint16_t v = rgb[size_t(y) * width * 3 + x];
      raw.push_back(static_cast<char>(v >> 8));
      raw.push_back(static_cast<char>(v & 0xFF));
    }
  }
  int zlen = 0;
  unsigned char* z = stbi_zlib_compress(reinterpret_cast<unsigned char*>(raw.data()),
                                        int(raw.size()), &zlen, 8);
  if (!z) throw std::runtime_error("cannot compress fixture");
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&png](const char* type, const std::string& data) {
    put_be32(png, static_cast<uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    png += body;
    // CRC-32 over type and data.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : body) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put_be32(png, crc ^ 0xFFFFFFFFu);
  };
  std::string ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr += std::string("\x10\x02\x00\x00\x00", 5);  // 16 bits, RGB, deflate, no filter, no interlace
  chunk("IHDR", ihdr);
  chunk("IDAT", std::string(reinterpret_cast<char*>(z), size_t(zlen)));
  std::free(z);
  chunk("IEND", std::string());
  std::ofstream out(path, std::ios::binary);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + path.string());
}

}  // namespace orvo::native::testing
