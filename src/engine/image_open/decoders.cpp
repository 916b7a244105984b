#include "engine/image_open/decoders.h"

#include <jpeglib.h>
#include <png.h>
#include <stb/stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orvo::engine::image_open {
namespace {

using Kind = DecoderError::Kind;

std::unexpected<DecoderError> error(Kind kind, std::string text) {
  return std::unexpected(DecoderError{kind, std::move(text)});
}

std::expected<void, DecoderError> check_size(std::uint64_t w, std::uint64_t h, std::uint64_t bytes_per_pixel,
                                             const DecoderLimits& limits) {
  if (w == 0 || h == 0) return error(Kind::Decoding, "image has no pixels");
  if (w > limits.max_width || h > limits.max_height) {
    return error(Kind::Limit, "image dimensions exceed the decoder limits");
  }
  if (w * h * bytes_per_pixel > limits.max_alloc) return error(Kind::Limit, "image exceeds the decoder memory limit");
  return {};
}

bool starts(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> p) {
  return b.size() >= p.size() && std::equal(p.begin(), p.end(), b.begin());
}

// ---- PNG ----------------------------------------------------------------

struct PngSession {
  std::jmp_buf jump;
  char message[256] = "PNG decode error";
  std::span<const std::uint8_t> in;
  std::size_t at = 0;
};

void png_fail(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngSession*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", msg ? msg : "PNG decode error");
  std::longjmp(s->jump, 1);
}
void png_quiet(png_structp, png_const_charp) {}
void png_from_memory(png_structp png, png_bytep data, png_size_t len) {
  auto* s = static_cast<PngSession*>(png_get_io_ptr(png));
  if (s->in.size() - s->at < len) png_error(png, "unexpected end of PNG data");
  std::memcpy(data, s->in.data() + s->at, len);
  s->at += len;
}

struct PngHeader {
  png_uint_32 w = 0, h = 0;
  int depth = 0;
  bool limit = false;
};

enum class PngWant { Header, Profile, Pixels };

// One libpng pass; only trivially destructible locals live between setjmp and
// the library calls.
bool png_pass(PngSession& s, PngWant want, const DecoderLimits& limits, PngHeader& hdr,
              std::vector<std::uint8_t>* profile, std::vector<std::uint16_t>* samples, std::vector<png_bytep>* rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, png_fail, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (setjmp(s.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (!info) png_error(png, "out of memory");
  png_set_read_fn(png, &s, png_from_memory);
  png_set_user_limits(png, limits.max_width, limits.max_height);
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(std::min<std::uint64_t>(limits.max_alloc, PNG_SIZE_MAX)));
  png_read_info(png, info);
  int color = 0;
  png_get_IHDR(png, info, &hdr.w, &hdr.h, &hdr.depth, &color, nullptr, nullptr, nullptr);
  const std::uint64_t bpp = hdr.depth == 16 ? 8 : 4;
  if (std::uint64_t(hdr.w) * hdr.h * bpp > limits.max_alloc) {
    hdr.limit = true;
    png_error(png, "image exceeds the decoder memory limit");
  }
  if (want == PngWant::Profile) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 len = 0;
    if (png_get_iCCP(png, info, &name, &compression, &data, &len) && data && len) {
      profile->assign(data, data + len);
    }
  }
  if (want == PngWant::Pixels) {
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && hdr.depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, hdr.depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    if (hdr.depth == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    // 8-bit rows are read into the upper half of each 16-bit row, then widened.
    for (png_uint_32 y = 0; y < hdr.h; ++y) {
      auto* row = reinterpret_cast<png_bytep>(samples->data() + std::size_t(y) * hdr.w * 4);
      (*rows)[y] = hdr.depth == 16 ? row : row + (std::size_t(hdr.w) * 8 - rowbytes);
    }
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- JPEG ---------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "JPEG decode error";
};

void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

enum class JpegWant { Header, Profile, Pixels };

bool jpeg_pass(JpegError& err, std::span<const std::uint8_t> in, JpegWant want, const DecoderLimits& limits,
               JDIMENSION& w, JDIMENSION& h, bool& limit, bool& unsupported_space,
               std::vector<std::uint8_t>* profile, std::vector<std::uint16_t>* samples, std::uint8_t* row) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, in.data(), static_cast<unsigned long>(in.size()));
  if (want == JpegWant::Profile) jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  w = cinfo.image_width, h = cinfo.image_height;
  if (w > limits.max_width || h > limits.max_height ||
      std::uint64_t(w) * h * 8 > limits.max_alloc) {
    limit = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (want == JpegWant::Profile) {
    JOCTET* data = nullptr;
    unsigned int len = 0;
    if (jpeg_read_icc_profile(&cinfo, &data, &len) && data) {
      profile->assign(data, data + len);
      std::free(data);
    }
  }
  if (want == JpegWant::Pixels) {
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
      unsupported_space = true;
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[1] = {row};
      const JDIMENSION y = cinfo.output_scanline;
      if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
      std::uint16_t* out = samples->data() + std::size_t(y) * w * 4;
      for (JDIMENSION x = 0; x < w; ++x) {
        out[x * 4] = std::uint16_t(row[x * 3] * 257);
        out[x * 4 + 1] = std::uint16_t(row[x * 3 + 1] * 257);
        out[x * 4 + 2] = std::uint16_t(row[x * 3 + 2] * 257);
        out[x * 4 + 3] = 65535;
      }
    }
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// ---- TIFF ---------------------------------------------------------------

struct TiffMemory {
  std::span<const std::uint8_t> bytes;
  std::uint64_t pos = 0;
  std::string error;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<TiffMemory*>(h);
  if (size <= 0 || m->pos >= m->bytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(std::uint64_t(size), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, n);
  m->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  const std::uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes.size() : 0;
  m->pos = base + off;
  return m->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes.size(); }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}
int tiff_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* m = static_cast<TiffMemory*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (m->error.empty()) m->error = text;
  return 1;
}
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const noexcept { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

std::expected<TiffPtr, DecoderError> tiff_open(TiffMemory& m, const DecoderLimits& limits) {
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> opts(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), &tiff_error, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), &tiff_warning, &m);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(limits.max_alloc));
  TiffPtr t(TIFFClientOpenExt("image.tif", "rm", &m, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                              tiff_map, tiff_unmap, opts.get()));
  if (!t) return error(Kind::Decoding, m.error.empty() ? "cannot read the TIFF header" : m.error);
  std::uint32_t w = 0, h = 0;
  std::uint16_t spp = 1, bps = 8;
  TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  if (auto ok = check_size(w, h, 8, limits); !ok) return std::unexpected(ok.error());
  return t;
}

std::expected<Rgba16Image, DecoderError> tiff_pixels(TIFF* t, TiffMemory& m) {
  Rgba16Image img;
  std::uint16_t spp = 1, bps = 8, photometric = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &img.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &img.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  const std::size_t px = std::size_t(img.width) * img.height;
  img.samples.assign(px * 4, 65535);
  const bool direct = bps == 16 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t) && spp >= 1 && spp <= 4 &&
                      (photometric == PHOTOMETRIC_RGB ? spp >= 3 : photometric == PHOTOMETRIC_MINISBLACK && spp <= 2);
  if (direct) {
    std::vector<std::uint16_t> row(std::size_t(img.width) * spp);
    if (std::size_t(TIFFScanlineSize(t)) > row.size() * 2) return error(Kind::Decoding, "unexpected TIFF row size");
    for (std::uint32_t y = 0; y < img.height; ++y) {
      if (TIFFReadScanline(t, row.data(), y, 0) != 1) {
        return error(Kind::Decoding, m.error.empty() ? "cannot read a TIFF row" : m.error);
      }
      std::uint16_t* out = img.samples.data() + std::size_t(y) * img.width * 4;
      for (std::uint32_t x = 0; x < img.width; ++x) {
        const std::uint16_t* p = row.data() + std::size_t(x) * spp;
        if (spp >= 3) {
          out[x * 4] = p[0], out[x * 4 + 1] = p[1], out[x * 4 + 2] = p[2];
          if (spp == 4) out[x * 4 + 3] = p[3];
        } else {
          out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = p[0];
          if (spp == 2) out[x * 4 + 3] = p[1];
        }
      }
    }
    return img;
  }
  std::vector<std::uint32_t> raster(px);
  if (!TIFFReadRGBAImageOriented(t, img.width, img.height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    return error(Kind::Decoding, m.error.empty() ? "cannot decode the TIFF image" : m.error);
  }
  for (std::size_t i = 0; i < px; ++i) {
    const std::uint32_t v = raster[i];
    img.samples[i * 4] = std::uint16_t(TIFFGetR(v) * 257);
    img.samples[i * 4 + 1] = std::uint16_t(TIFFGetG(v) * 257);
    img.samples[i * 4 + 2] = std::uint16_t(TIFFGetB(v) * 257);
    img.samples[i * 4 + 3] = std::uint16_t(TIFFGetA(v) * 257);
  }
  return img;
}

// ---- WebP, GIF, BMP -----------------------------------------------------

std::expected<void, DecoderError> webp_header(std::span<const std::uint8_t> in, const DecoderLimits& limits) {
  int w = 0, h = 0;
  if (!WebPGetInfo(in.data(), in.size(), &w, &h)) return error(Kind::Decoding, "invalid WebP data");
  return check_size(std::uint64_t(w), std::uint64_t(h), 8, limits);
}

std::expected<void, DecoderError> stb_header(std::span<const std::uint8_t> in, const DecoderLimits& limits) {
  int w = 0, h = 0, c = 0;
  if (in.size() > INT32_MAX || !stbi_info_from_memory(in.data(), int(in.size()), &w, &h, &c)) {
    return error(Kind::Decoding, "invalid image data");
  }
  return check_size(std::uint64_t(w), std::uint64_t(h), 8, limits);
}

Rgba16Image widen(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h) {
  Rgba16Image img{std::vector<std::uint16_t>(std::size_t(w) * h * 4), w, h};
  for (std::size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = std::uint16_t(rgba[i] * 257);
  return img;
}

}  // namespace

ImageFormat format_from_content(std::span<const std::uint8_t> b) {
  if (starts(b, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return ImageFormat::Png;
  if (starts(b, {0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
  if (starts(b, {'I', 'I', 42, 0}) || starts(b, {'M', 'M', 0, 42}) || starts(b, {'I', 'I', 43, 0}) ||
      starts(b, {'M', 'M', 0, 43})) {
    return ImageFormat::Tiff;
  }
  if (b.size() >= 12 && starts(b, {'R', 'I', 'F', 'F'}) && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::WebP;
  }
  if (starts(b, {'G', 'I', 'F', '8'})) return ImageFormat::Gif;
  if (starts(b, {'B', 'M'})) return ImageFormat::Bmp;
  return ImageFormat::Unknown;
}

ImageFormat format_from_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") return ImageFormat::Jpeg;
  if (ext == ".tif" || ext == ".tiff") return ImageFormat::Tiff;
  if (ext == ".webp") return ImageFormat::WebP;
  if (ext == ".gif") return ImageFormat::Gif;
  if (ext == ".bmp" || ext == ".dib") return ImageFormat::Bmp;
  return ImageFormat::Unknown;
}

std::expected<void, DecoderError> open_decoder(std::span<const std::uint8_t> in, ImageFormat format,
                                               const DecoderLimits& limits) {
  switch (format) {
    case ImageFormat::Png: {
      PngSession s;
      s.in = in;
      PngHeader hdr;
      if (!png_pass(s, PngWant::Header, limits, hdr, nullptr, nullptr, nullptr)) {
        return error(hdr.limit || std::strstr(s.message, "limit") ? Kind::Limit : Kind::Decoding, s.message);
      }
      return check_size(hdr.w, hdr.h, 8, limits);
    }
    case ImageFormat::Jpeg: {
      JpegError err;
      JDIMENSION w = 0, h = 0;
      bool limit = false, cmyk = false;
      if (!jpeg_pass(err, in, JpegWant::Header, limits, w, h, limit, cmyk, nullptr, nullptr, nullptr)) {
        return limit ? error(Kind::Limit, "image exceeds the decoder limits") : error(Kind::Decoding, err.message);
      }
      return {};
    }
    case ImageFormat::Tiff: {
      TiffMemory m;
      m.bytes = in;
      auto t = tiff_open(m, limits);
      if (!t) return std::unexpected(t.error());
      return {};
    }
    case ImageFormat::WebP: return webp_header(in, limits);
    case ImageFormat::Gif:
    case ImageFormat::Bmp: return stb_header(in, limits);
    case ImageFormat::Unknown: break;
  }
  return error(Kind::Unsupported, "the image format could not be determined");
}

std::expected<std::optional<std::vector<std::uint8_t>>, DecoderError> decoder_icc_profile(
    std::span<const std::uint8_t> in, ImageFormat format) {
  std::vector<std::uint8_t> profile;
  const DecoderLimits limits;
  switch (format) {
    case ImageFormat::Png: {
      PngSession s;
      s.in = in;
      PngHeader hdr;
      if (!png_pass(s, PngWant::Profile, limits, hdr, &profile, nullptr, nullptr)) {
        return error(Kind::Decoding, s.message);
      }
      break;
    }
    case ImageFormat::Jpeg: {
      JpegError err;
      JDIMENSION w = 0, h = 0;
      bool limit = false, cmyk = false;
      if (!jpeg_pass(err, in, JpegWant::Profile, limits, w, h, limit, cmyk, &profile, nullptr, nullptr)) {
        return error(Kind::Decoding, err.message);
      }
      break;
    }
    case ImageFormat::Tiff: {
      TiffMemory m;
      m.bytes = in;
      auto t = tiff_open(m, limits);
      if (!t) return std::unexpected(t.error());
      std::uint32_t len = 0;
      void* data = nullptr;
      if (TIFFGetField(t->get(), TIFFTAG_ICCPROFILE, &len, &data) && data && len) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        profile.assign(p, p + len);
      }
      break;
    }
    case ImageFormat::WebP: {
      WebPData data{in.data(), in.size()};
      WebPDemuxer* demux = WebPDemux(&data);
      if (!demux) return error(Kind::Decoding, "invalid WebP data");
      if (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) {
        WebPChunkIterator it;
        if (WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
          profile.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
          WebPDemuxReleaseChunkIterator(&it);
        }
      }
      WebPDemuxDelete(demux);
      break;
    }
    case ImageFormat::Gif:
    case ImageFormat::Bmp: return std::nullopt;
    case ImageFormat::Unknown: return error(Kind::Unsupported, "the image format could not be determined");
  }
  if (profile.empty()) return std::nullopt;
  return profile;
}

std::expected<Rgba16Image, DecoderError> decode_rgba16(std::span<const std::uint8_t> in, ImageFormat format,
                                                       const DecoderLimits& limits) {
  if (auto ok = open_decoder(in, format, limits); !ok) return std::unexpected(ok.error());
  switch (format) {
    case ImageFormat::Png: {
      PngSession s;
      s.in = in;
      PngHeader hdr;
      if (!png_pass(s, PngWant::Header, limits, hdr, nullptr, nullptr, nullptr)) return error(Kind::Decoding, s.message);
      Rgba16Image img{std::vector<std::uint16_t>(std::size_t(hdr.w) * hdr.h * 4), hdr.w, hdr.h};
      std::vector<png_bytep> rows(hdr.h);
      PngSession p;
      p.in = in;
      if (!png_pass(p, PngWant::Pixels, limits, hdr, nullptr, &img.samples, &rows)) {
        return error(Kind::Decoding, p.message);
      }
      if (hdr.depth != 16) {
        // Each row's 8-bit samples sit in its upper half: widen from the left,
        // reading ahead of where we write.
        for (std::uint32_t y = 0; y < hdr.h; ++y) {
          std::uint16_t* row = img.samples.data() + std::size_t(y) * hdr.w * 4;
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(row) + std::size_t(hdr.w) * 4;
          for (std::size_t i = 0; i < std::size_t(hdr.w) * 4; ++i) row[i] = std::uint16_t(bytes[i] * 257);
        }
      }
      return img;
    }
    case ImageFormat::Jpeg: {
      JpegError err;
      JDIMENSION w = 0, h = 0;
      bool limit = false, cmyk = false;
      if (!jpeg_pass(err, in, JpegWant::Header, limits, w, h, limit, cmyk, nullptr, nullptr, nullptr)) {
        return error(Kind::Decoding, err.message);
      }
      Rgba16Image img{std::vector<std::uint16_t>(std::size_t(w) * h * 4), w, h};
      std::vector<std::uint8_t> row(std::size_t(w) * 3);
      JpegError err2;
      if (!jpeg_pass(err2, in, JpegWant::Pixels, limits, w, h, limit, cmyk, nullptr, &img.samples, row.data())) {
        if (cmyk) return error(Kind::Unsupported, "CMYK JPEG images are not supported");
        return error(Kind::Decoding, err2.message);
      }
      return img;
    }
    case ImageFormat::Tiff: {
      TiffMemory m;
      m.bytes = in;
      auto t = tiff_open(m, limits);
      if (!t) return std::unexpected(t.error());
      return tiff_pixels(t->get(), m);
    }
    case ImageFormat::WebP: {
      int w = 0, h = 0;
      std::uint8_t* rgba = WebPDecodeRGBA(in.data(), in.size(), &w, &h);
      if (!rgba) return error(Kind::Decoding, "cannot decode the WebP image");
      Rgba16Image img = widen(rgba, std::uint32_t(w), std::uint32_t(h));
      WebPFree(rgba);
      return img;
    }
    case ImageFormat::Gif:
    case ImageFormat::Bmp: {
      int w = 0, h = 0, c = 0;
      std::uint8_t* rgba = stbi_load_from_memory(in.data(), int(in.size()), &w, &h, &c, 4);
      if (!rgba) return error(Kind::Decoding, stbi_failure_reason() ? stbi_failure_reason() : "cannot decode the image");
      Rgba16Image img = widen(rgba, std::uint32_t(w), std::uint32_t(h));
      stbi_image_free(rgba);
      return img;
    }
    case ImageFormat::Unknown: break;
  }
  return error(Kind::Unsupported, "the image format could not be determined");
}

}  // namespace orvo::engine::image_open
