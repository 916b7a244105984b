#include "engine/export/tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orvo::engine::export_ {
namespace {

struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  std::uint64_t pos = 0;
  std::string error;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->pos >= f->bytes.size() || size <= 0) return 0;
  const std::size_t n = std::min<std::uint64_t>(std::uint64_t(size), f->bytes.size() - f->pos);
  std::memcpy(buf, f->bytes.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (size <= 0) return 0;
  const std::uint64_t end = f->pos + std::uint64_t(size);
  try {
    if (end > f->bytes.size()) f->bytes.resize(end);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(f->bytes.data() + f->pos, buf, std::size_t(size));
  f->pos = end;
  return size;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  std::uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->bytes.size() : 0;
  f->pos = base + off;
  return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* f = static_cast<MemoryFile*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (f->error.empty()) f->error = module && *module ? std::string(module) + ": " + text : text;
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
  void operator()(TIFF* t) const noexcept { TIFFClose(t); }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_tiff(const void* samples,
                                                                  std::uint32_t width,
                                                                  std::uint32_t height,
                                                                  int channels, int bit_depth) {
  MemoryFile file;
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> opts(TIFFOpenOptionsAlloc(),
                                                                       &TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), &on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), &on_warning, &file);
  auto failed = [&](const char* fallback) {
    return std::unexpected(file.error.empty() ? std::string(fallback) : file.error);
  };
  {
    std::unique_ptr<TIFF, Closer> tif(TIFFClientOpenExt("export.tif", "wl", &file, mem_read,
                                                        mem_write, mem_seek, mem_close, mem_size,
                                                        mem_map, mem_unmap, opts.get()));
    if (!tif) return failed("cannot open the TIFF writer");
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bit_depth);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (channels == 4) {
      const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const std::size_t stride = std::size_t(width) * channels * (bit_depth / 8);
    for (std::uint32_t y = 0; y < height; ++y) {
      auto* row = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(samples) + stride * y);
      if (TIFFWriteScanline(t, row, y, 0) != 1) return failed("cannot write a TIFF row");
    }
    if (!TIFFWriteDirectory(t)) return failed("cannot write the TIFF directory");
  }
  if (!file.error.empty()) return std::unexpected(file.error);
  return std::move(file.bytes);
}

}  // namespace orvo::engine::export_
