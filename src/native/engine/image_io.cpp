#include "native/engine/image_io.h"

#include <stb_image.h>
#include <tiffio.h>

#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "native/engine/boundary.h"

namespace orvo::pipeline {
namespace {

constexpr std::string_view kTag = "[pipeline_image_io] ";

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct StbFree {
  void operator()(unsigned char* p) const noexcept { stbi_image_free(p); }
};

void header_failure(const std::string& path) {
  report_line(fmt::format("{}Failed to read image header: {}", kTag, path));
}

bool within_decode_budget(uint64_t width, uint64_t height) {
  if (width > kMaxDecodeEdge || height > kMaxDecodeEdge || width * height > kMaxDecodePixels) {
    report_line(fmt::format("{}Image exceeds decode budget: {}x{} ({} MP, max 150 MP)", kTag, width,
                            height, width * height / 1'000'000));
    return false;
  }
  return true;
}

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Refuses a plain uncompressed bitmap whose header declares more pixel data
// than the file holds. Returns false when the load must stop.
bool truncated_bmp_guard(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) return false;
  const uint64_t file_size = static_cast<uint64_t>(end);
  in.seekg(0, std::ios::beg);
  std::array<unsigned char, 54> h{};
  in.read(reinterpret_cast<char*>(h.data()), h.size());

  if (h[0] != 'B' || h[1] != 'M' || file_size < 54) return true;
  const uint32_t info_size = le32(&h[14]);
  const uint32_t compression = le32(&h[30]);
  const uint16_t bits = le16(&h[28]);
  const int32_t height = static_cast<int32_t>(le32(&h[22]));
  const int32_t width = static_cast<int32_t>(le32(&h[18]));
  const uint32_t offset = le32(&h[10]);
  const bool plain_bits = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 ||
                          bits == 24 || bits == 32;
  if (info_size < 40 || compression != 0 || !plain_bits || height == 0 || width <= 0 ||
      offset > file_size) {
    return true;
  }
  const uint64_t abs_height =
      height < 0 ? uint64_t(-(int64_t)height) : static_cast<uint64_t>(height);
  const uint64_t stride = (uint64_t(bits) * uint64_t(width) + 31) / 32 * 4;
  const uint64_t declared = uint64_t(offset) + abs_height * stride;
  if (file_size < declared) {
    report_line(fmt::format(
        "{}Truncated BMP: file has {} bytes, header declares {} (data at {}, {}x{}x{}bpp)", kTag,
        file_size, declared, offset, width, abs_height, bits));
    return false;
  }
  return true;
}

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The PNG decoder reserves each chunk's declared length before reading it,
// so a few bytes declaring a 2 GiB chunk would reserve 2 GiB. A PNG whose
// chunks up to IEND do not all fit in the file is cut short, and the decoder
// would refuse it anyway: refuse it before decoding. Returns false when the
// load must stop; any other file passes.
bool png_chunks_fit(const std::string& path) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  unsigned char sig[8] = {};
  in.read(reinterpret_cast<char*>(sig), sizeof sig);
  if (in.gcount() != sizeof sig || std::memcmp(sig, kSignature, sizeof sig) != 0) return true;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) return false;
  const uint64_t file_size = static_cast<uint64_t>(end);
  uint64_t at = sizeof sig;
  for (;;) {
    unsigned char head[8] = {};
    in.seekg(static_cast<std::streamoff>(at), std::ios::beg);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (in.gcount() != sizeof head) return false;
    const uint64_t length = be32(head);
    // Length, type, data and CRC.
    if (length > 0x7FFFFFFF || file_size - at < 12 + length) return false;
    at += 12 + length;
    if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
  }
}

bool is_tiff(const unsigned char* magic, size_t n) {
  if (n < 4) return false;
  return (magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
         (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42) ||
         (magic[0] == 'I' && magic[1] == 'I' && magic[2] == 43 && magic[3] == 0) ||
         (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 43);
}

int quiet_tiff_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const noexcept { TIFFClose(t); }
};

// Plain 8-bit RGB or RGBA strips are read as stored, so unassociated alpha
// stays straight (libtiff's RGBA reader premultiplies it). Returns false for
// any other layout, which then goes through the RGBA reader.
enum class PlainRead { NotPlain, Done, Failed };
PlainRead read_plain_rgb8(TIFF* tif, uint32_t width, uint32_t height, std::vector<uint8_t>& rgba) {
  uint16_t bps = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  if (TIFFIsTiled(tif) || TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps) != 1 ||
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp) != 1 ||
      TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
    return PlainRead::NotPlain;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  const bool straight_alpha = spp == 4 && extra_count == 1 && extra != nullptr &&
                              extra[0] == EXTRASAMPLE_UNASSALPHA;
  if (bps != 8 || photometric != PHOTOMETRIC_RGB || planar != PLANARCONFIG_CONTIG ||
      orientation != ORIENTATION_TOPLEFT || !(spp == 3 || straight_alpha)) {
    return PlainRead::NotPlain;
  }
  const tmsize_t line = TIFFScanlineSize(tif);
  if (line != tmsize_t(width) * spp) return PlainRead::NotPlain;
  std::vector<uint8_t> row(static_cast<size_t>(line));
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, row.data(), y, 0) != 1) return PlainRead::Failed;
    uint8_t* out = rgba.data() + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      out[x * 4 + 0] = row[size_t(x) * spp + 0];
      out[x * 4 + 1] = row[size_t(x) * spp + 1];
      out[x * 4 + 2] = row[size_t(x) * spp + 2];
      out[x * 4 + 3] = spp == 4 ? row[size_t(x) * 4 + 3] : 255;
    }
  }
  return PlainRead::Done;
}

DecodedImage load_tiff(const std::string& path) {
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> opts(TIFFOpenOptionsAlloc(),
                                                                       &TIFFOpenOptionsFree);
  if (!opts) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), &quiet_tiff_handler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), &quiet_tiff_handler, nullptr);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpenExt(path.c_str(), "r", opts.get()));
  uint32_t width = 0;
  uint32_t height = 0;
  if (!tif || TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
    header_failure(path);
    return {};
  }
  if (!within_decode_budget(width, height)) return {};
  DecodedImage out;
  out.pixels.resize(size_t(width) * height * 4);
  const PlainRead plain = read_plain_rgb8(tif.get(), width, height, out.pixels);
  if (plain == PlainRead::Failed) {
    report_line(fmt::format("{}Failed to load image: {}", kTag, path));
    return {};
  }
  if (plain == PlainRead::Done) {
    out.width = width;
    out.height = height;
    out.channels = 4;
    return out;
  }
  // TIFFReadRGBAImageOriented packs A<<24|B<<16|G<<8|R; in memory on a
  // little-endian machine that is R, G, B, A.
  // Stop at the first damaged strip or tile: without that the reader skips it
  // and reports success with part of the image missing.
  static_assert(std::endian::native == std::endian::little);
  if (TIFFReadRGBAImageOriented(tif.get(), width, height,
                                reinterpret_cast<uint32_t*>(out.pixels.data()),
                                ORIENTATION_TOPLEFT, 1) != 1) {
    report_line(fmt::format("{}Failed to load image: {}", kTag, path));
    return {};
  }
  out.width = width;
  out.height = height;
  out.channels = 4;
  return out;
}

DecodedImage load(std::string_view path_view) {
  const std::string path(path_view);
  // A NUL inside the path would open a different, shorter path.
  if (path.find('\0') != std::string::npos) {
    header_failure(path);
    return {};
  }
  int width = 0;
  int height = 0;
  int stored_channels = 0;
  {
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
      header_failure(path);
      return {};
    }
    unsigned char magic[4] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, f.get());
    if (is_tiff(magic, got)) {
      f.reset();
      return load_tiff(path);
    }
    std::rewind(f.get());
    if (stbi_info_from_file(f.get(), &width, &height, &stored_channels) == 0 || width <= 0 ||
        height <= 0) {
      header_failure(path);
      return {};
    }
  }
  if (!within_decode_budget(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) return {};
  if (!truncated_bmp_guard(path)) return {};
  if (!png_chunks_fit(path)) {
    report_line(fmt::format("{}Failed to load image: {}", kTag, path));
    return {};
  }

  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    report_line(fmt::format("{}Failed to load image: {}", kTag, path));
    return {};
  }
  int w = 0;
  int h = 0;
  int c = 0;
  std::unique_ptr<unsigned char, StbFree> data(stbi_load_from_file(f.get(), &w, &h, &c, 4));
  f.reset();
  // The file may have changed between the header read and the decode: the
  // decoded size must pass the same budget.
  if (!data || w < 1 || h < 1 || static_cast<uint64_t>(w) > kMaxDecodeEdge ||
      static_cast<uint64_t>(h) > kMaxDecodeEdge ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxDecodePixels) {
    report_line(fmt::format("{}Failed to load image: {}", kTag, path));
    return {};
  }
  DecodedImage out;
  const size_t bytes = size_t(w) * size_t(h) * 4;
  out.pixels.assign(data.get(), data.get() + bytes);
  out.width = static_cast<uint32_t>(w);
  out.height = static_cast<uint32_t>(h);
  out.channels = 4;
  return out;
}

}  // namespace

DecodedImage pipeline_image_io(std::string_view path) { return load(path); }

}  // namespace orvo::pipeline
