#include "psd/channels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/numeric.h"
#include "psd/deflate.h"
#include "psd/image_data.h"
#include "psd/packbits.h"
#include "psd/reader.h"

namespace orvo::psd {
namespace {
unsigned bytes_per_sample(unsigned depth) { return depth == 16 ? 2 : depth == 32 ? 4 : 1; }

std::uint8_t float_to_8(float f) {
  double v = f;
  if (std::isnan(v)) v = 0;
  v = std::clamp(v, 0.0, 1.0) * 255.0;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

// Writes one converted sample at `n` when it lies inside the target.
inline void put(RgbaImage* target, std::uint64_t n, std::uint8_t v) {
  if (n < target->data.size()) target->data[static_cast<std::size_t>(n)] = v;
}

std::uint64_t dim(const std::optional<double>& lo, const std::optional<double>& hi) {
  const auto a = core::saturating_cast<std::int64_t>(lo.value_or(0.0));
  const auto b = core::saturating_cast<std::int64_t>(hi.value_or(0.0));
  if (b <= a) return 0;
  return static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}
}  // namespace

std::uint8_t sample_to_8(const std::uint8_t* p, unsigned depth) {
  if (depth == 16) return p[0];
  if (depth == 32) {
    const std::uint32_t bits = (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
                               (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
    return float_to_8(std::bit_cast<float>(bits));
  }
  return p[0];
}

void write_raw_channel(std::span<const std::uint8_t> bytes, std::uint64_t size, RgbaImage* target, unsigned depth,
                       unsigned stride, unsigned offset) {
  if (!target || offset >= stride) return;
  const unsigned bps = (depth == 16 || depth == 32) ? depth / 8 : 1;
  const std::uint64_t pixels = static_cast<std::uint64_t>(target->width) * target->height;
  const std::uint64_t count = std::min<std::uint64_t>(pixels, size / bps);
  std::uint64_t n = offset;
  std::uint8_t zero[4] = {0, 0, 0, 0};
  for (std::uint64_t i = 0; i < count && n < target->data.size(); ++i, n += stride) {
    const std::uint64_t at = i * bps;
    const std::uint8_t* p = at + bps <= bytes.size() ? bytes.data() + at : zero;
    if (p == zero && at < bytes.size()) {
      // A sample split by the end of the data: its existing bytes, then zeros.
      std::uint8_t tmp[4] = {0, 0, 0, 0};
      std::memcpy(tmp, bytes.data() + at, bytes.size() - at);
      put(target, n, sample_to_8(tmp, depth == 16 || depth == 32 ? depth : 8));
      continue;
    }
    put(target, n, sample_to_8(p, depth == 16 || depth == 32 ? depth : 8));
  }
}

Status decode_rle_channels(Reader& r, RgbaImage* target, std::uint32_t width, std::uint32_t height, unsigned depth,
                           unsigned stride, std::span<const unsigned> offsets, bool large) {
  const std::uint64_t entries = static_cast<std::uint64_t>(offsets.size()) * height;
  const std::uint64_t table_bytes = entries * 4;
  if (auto s = r.reserve_memory(table_bytes); !s) return s;
  struct Release {
    Reader& r;
    std::uint64_t n;
    ~Release() { r.release_memory(n); }
  } release{r, table_bytes};

  const unsigned entry_size = large ? 4 : 2;
  if (r.remaining() / entry_size < entries) {
    r.skip(r.remaining());
    return fail(PsdCodecError::unexpected_end_of_buffer());
  }
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(entries));
  for (auto& c : counts) {
    if (large) {
      c = *r.read_u32();
    } else {
      c = *r.read_u16();
    }
  }
  if (depth != 8 && depth != 16 && depth != 32)
    return fail_strict(fmt::format("Unsupported bit depth for RLE channel data: {}", depth));
  const unsigned bps = depth / 8;
  std::vector<std::uint8_t> row;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    const std::uint32_t* rc = counts.data() + k * height;
    if (!target || offsets[k] >= stride || k >= stride) {
      for (std::uint32_t y = 0; y < height; ++y) r.skip(rc[y]);
      continue;
    }
    row.resize(static_cast<std::size_t>(width) * bps);
    std::uint64_t n = offsets[k];
    for (std::uint32_t y = 0; y < height; ++y) {
      auto in = r.view_bytes(rc[y]);
      if (!in) return fail(in.error());
      const std::size_t produced = unpack_bits(in->real, in->size, row);
      const std::size_t samples = std::min<std::size_t>(produced / bps, width);
      if (depth == 8) {
        // The common case, without the per-sample conversion.
        std::uint8_t* out = target->data.data();
        const std::uint64_t size = target->data.size();
        std::size_t i = 0;
        for (; i < samples && n < size; ++i, n += stride) out[n] = row[i];
        n += static_cast<std::uint64_t>(samples - i) * stride;
      } else {
        for (std::size_t i = 0; i < samples; ++i, n += stride) put(target, n, sample_to_8(row.data() + i * bps, depth));
      }
    }
  }
  return {};
}

void write_zip_samples(std::span<std::uint8_t> buf, RgbaImage* target, std::uint32_t width, std::uint32_t height,
                       unsigned depth, unsigned stride, unsigned offset, bool prediction) {
  if (!target || offset >= stride || width == 0) return;
  std::uint64_t n = offset;
  if (depth == 8) {
    if (prediction) {
      for (std::size_t y = 0; y < height; ++y) {
        const std::size_t start = y * width;
        if (start >= buf.size()) break;
        const std::size_t end = std::min<std::size_t>(start + width, buf.size());
        for (std::size_t x = start + 1; x < end; ++x) buf[x] = static_cast<std::uint8_t>(buf[x] + buf[x - 1]);
      }
    }
    const std::size_t count = std::min<std::size_t>(buf.size(), static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < count; ++i, n += stride) put(target, n, buf[i]);
  } else if (depth == 16) {
    const std::size_t count = std::min<std::size_t>(buf.size() / 2, static_cast<std::size_t>(width) * height);
    std::uint16_t prev = 0;
    for (std::size_t i = 0; i < count; ++i, n += stride) {
      auto v = static_cast<std::uint16_t>((buf[2 * i] << 8) | buf[2 * i + 1]);
      if (prediction) {
        if (i % width != 0) v = static_cast<std::uint16_t>(v + prev);
        prev = v;
      }
      put(target, n, static_cast<std::uint8_t>(v >> 8));
    }
  } else if (depth == 32) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    if (prediction) {
      for (std::size_t y = 0; y < height; ++y) {
        const std::size_t start = y * row_bytes;
        if (start + row_bytes > buf.size()) break;
        std::uint8_t* row = buf.data() + start;
        for (std::size_t x = 1; x < row_bytes; ++x) row[x] = static_cast<std::uint8_t>(row[x] + row[x - 1]);
        for (std::size_t x = 0; x < width; ++x, n += stride) {
          const std::uint8_t s[4] = {row[x], row[x + width], row[x + 2 * width], row[x + 3 * width]};
          put(target, n, sample_to_8(s, 32));
        }
      }
    } else {
      const std::size_t count = std::min<std::size_t>(buf.size() / 4, static_cast<std::size_t>(width) * height);
      for (std::size_t i = 0; i < count; ++i, n += stride) put(target, n, sample_to_8(buf.data() + 4 * i, 32));
    }
  }
}

void decode_zip_channel(std::span<const std::uint8_t> bytes, RgbaImage* target, std::uint32_t width,
                        std::uint32_t height, unsigned depth, unsigned stride, unsigned offset, bool prediction) {
  if (!target || offset >= stride) return;
  if (depth != 8 && depth != 16 && depth != 32) return;
  // Never inflate beyond what the channel can hold: a small hostile stream
  // must not expand without limit.
  const std::size_t limit = static_cast<std::size_t>(width) * height * bytes_per_sample(depth);
  std::vector<std::uint8_t> buf(limit);
  const InflateFormat first = looks_like_zlib(bytes) ? InflateFormat::Zlib : InflateFormat::Raw;
  const InflateFormat second = first == InflateFormat::Zlib ? InflateFormat::Raw : InflateFormat::Zlib;
  auto out = inflate_into(first, bytes, buf);
  if (!out) {
    std::fill(buf.begin(), buf.end(), 0);
    out = inflate_into(second, bytes, buf);
    if (!out) return;
  }
  buf.resize(out->produced);
  write_zip_samples(buf, target, width, height, depth, stride, offset, prediction);
}

Status decode_channel(Reader& r, std::uint64_t length, RgbaImage* target, PsdCompression compression,
                      std::uint32_t width, std::uint32_t height, unsigned depth, unsigned offset, bool large,
                      unsigned stride) {
  if (length == 0) return {};
  switch (compression) {
    case PsdCompression::Raw: {
      auto v = r.view_bytes(length);
      if (!v) return fail(v.error());
      write_raw_channel(v->real, v->size, target, depth, stride, offset);
      return {};
    }
    case PsdCompression::Rle: {
      const unsigned offs[1] = {offset};
      return decode_rle_channels(r, target, width, height, depth, stride, offs, large);
    }
    case PsdCompression::Zip:
    case PsdCompression::ZipWithPrediction: {
      auto v = r.view_bytes(length);
      if (!v) return fail(v.error());
      if (v->real.size() == v->size) {
        decode_zip_channel(v->real, target, width, height, depth, stride, offset,
                           compression == PsdCompression::ZipWithPrediction);
      } else {
        auto bytes = v->to_vector();
        decode_zip_channel(bytes, target, width, height, depth, stride, offset,
                           compression == PsdCompression::ZipWithPrediction);
      }
      return {};
    }
  }
  return {};
}

Result<std::optional<RgbaImage>> decode_layer_image(const PsdLayer& layer, LayerImageKind kind, Reader& parent) {
  if (!layer.raw_channels || layer.raw_channels->channels.empty()) return std::optional<RgbaImage>();
  const RawChannelData& raw = *layer.raw_channels;
  const unsigned depth = core::saturating_cast<unsigned>(raw.depth);
  const unsigned bps = depth <= 8 ? 1 : depth / 8;

  auto make_target = [&](std::uint64_t w, std::uint64_t h) -> Result<std::optional<RgbaImage>> {
    if (w == 0 || h == 0) return std::optional<RgbaImage>();
    const std::uint64_t need = mul_sat(mul_sat(mul_sat(w, h), 4), bps);
    if (auto budget = parent.budget_remaining(); budget && *budget < need)
      return fail(PsdCodecError::exceeded_memory_limit(need, *budget));
    RgbaImage img;
    img.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(w, UINT32_MAX));
    img.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(h, UINT32_MAX));
    img.data.assign(static_cast<std::size_t>(mul_sat(mul_sat(w, h), 4)), 0);
    return std::optional<RgbaImage>(std::move(img));
  };

  if (kind == LayerImageKind::Layer) {
    auto target = make_target(dim(layer.left, layer.right), dim(layer.top, layer.bottom));
    if (!target) return fail(target.error());
    RgbaImage* t = target->has_value() ? &**target : nullptr;
    bool had_alpha = false;
    for (const RawChannel& ch : raw.channels) {
      if (!ch.data) continue;
      unsigned offset;
      if (ch.id >= 0 && ch.id <= 2) {
        offset = static_cast<unsigned>(ch.id);
      } else if (ch.id == 3) {
        offset = 4;
      } else if (ch.id == -1) {
        offset = 3;
      } else {
        continue;
      }
      Reader child = Reader::child(*ch.data);
      if (auto s = decode_channel(child, ch.data->size(), t, static_cast<PsdCompression>(std::min<int>(ch.compression, 3)),
                                  t ? t->width : 0, t ? t->height : 0, depth, offset, raw.large, 4);
          !s)
        return fail(s.error());
      if (ch.id == -1) had_alpha = true;
    }
    if (!t) return std::optional<RgbaImage>();
    const std::size_t px = t->data.size() / 4;
    if (raw.color_mode == ColorMode::Grayscale) {
      for (std::size_t i = 0; i < px; ++i) t->data[4 * i + 1] = t->data[4 * i + 2] = t->data[4 * i];
    }
    if (!had_alpha) {
      for (std::size_t i = 0; i < px; ++i) t->data[4 * i + 3] = 255;
    }
    return target;
  }

  const std::optional<LayerMaskData>& mask = kind == LayerImageKind::UserMask ? layer.info.mask : layer.info.real_mask;
  const int want = kind == LayerImageKind::UserMask ? -2 : -3;
  std::optional<RgbaImage> result;
  for (const RawChannel& ch : raw.channels) {
    if (!ch.data || ch.id != want) continue;
    std::uint64_t w = 0, h = 0;
    if (mask) {
      w = dim(mask->left, mask->right);
      h = dim(mask->top, mask->bottom);
    }
    if (w == 0 || h == 0) continue;
    auto target = make_target(w, h);
    if (!target) return fail(target.error());
    RgbaImage& t = **target;
    Reader child = Reader::child(*ch.data);
    if (auto s = decode_channel(child, ch.data->size(), &t, static_cast<PsdCompression>(std::min<int>(ch.compression, 3)),
                                t.width, t.height, depth, 0, raw.large, 4);
        !s)
      return fail(s.error());
    const std::size_t px = t.data.size() / 4;
    for (std::size_t i = 0; i < px; ++i) {
      t.data[4 * i + 1] = t.data[4 * i + 2] = t.data[4 * i];
      t.data[4 * i + 3] = 255;
    }
    result = std::move(t);
  }
  return result;
}

Status decode_layer_images(PsdLayer& layer, bool store_as_image_data, Reader& parent) {
  auto store = [&](std::optional<RgbaImage> img, std::optional<RgbaImage>& image_data,
                   std::optional<RgbaImage>& canvas) {
    if (!img) return;
    parent.charge_memory(img->data.size());
    if (store_as_image_data) {
      image_data = std::move(img);
    } else {
      canvas = std::move(img);
    }
  };
  auto image = decode_layer_image(layer, LayerImageKind::Layer, parent);
  if (!image) return fail(image.error());
  store(std::move(*image), layer.image_data, layer.canvas);
  if (layer.info.mask) {
    auto m = decode_layer_image(layer, LayerImageKind::UserMask, parent);
    if (!m) return fail(m.error());
    store(std::move(*m), layer.info.mask->image_data, layer.info.mask->canvas);
  }
  if (layer.info.real_mask) {
    auto m = decode_layer_image(layer, LayerImageKind::RealUserMask, parent);
    if (!m) return fail(m.error());
    store(std::move(*m), layer.info.real_mask->image_data, layer.info.real_mask->canvas);
  }
  return {};
}

namespace {
std::string mode_name(ColorMode m) {
  switch (m) {
    case ColorMode::Cmyk: return "CMYK";
    case ColorMode::Multichannel: return "multichannel";
    case ColorMode::Duotone: return "duotone";
    case ColorMode::Lab: return "lab";
    default: return fmt::format("{}", static_cast<int>(m));
  }
}
}  // namespace

Result<RgbaImage> Reader::read_composite_image(const PsdDocument& doc) {
  auto comp = read_u16();
  if (!comp) return fail(comp.error());
  const PsdCompression compression = static_cast<PsdCompression>(std::min<int>(*comp, 3));
  const unsigned depth = core::saturating_cast<unsigned>(doc.bits_per_channel.value_or(8.0));
  const ColorMode mode = doc.color_mode.value_or(ColorMode::Rgb);
  const auto width = core::saturating_cast<std::uint32_t>(doc.width);
  const auto height = core::saturating_cast<std::uint32_t>(doc.height);
  const unsigned channel_count = core::saturating_cast<unsigned>(doc.channels.value_or(0.0));
  const unsigned bps = depth <= 8 ? 1 : depth / 8;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;

  if (budget_) {
    const std::uint64_t need = pixels * 4 * bps;
    if (*budget_ < need) return fail(PsdCodecError::exceeded_memory_limit(need, *budget_));
    if (auto s = reserve_memory(pixels * 4); !s) return fail(s.error());
  }
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.data.assign(static_cast<std::size_t>(pixels * 4), 0);
  for (std::size_t i = 0; i < pixels; ++i) out.data[4 * i + 3] = 255;

  switch (mode) {
    case ColorMode::Bitmap: {
      if (depth != 1) return fail_strict("Invalid bitsPerChannel for bitmap color mode");
      const std::uint64_t row_bytes = (static_cast<std::uint64_t>(width) + 7) / 8;
      std::vector<std::uint8_t> packed;
      if (compression == PsdCompression::Raw) {
        auto v = view_bytes(row_bytes * height);
        if (!v) return fail(v.error());
        bitmap_to_rgba(v->real, out.data, width, height);
      } else if (compression == PsdCompression::Rle) {
        RgbaImage tmp;
        tmp.width = width;
        tmp.height = height;
        tmp.data.assign(static_cast<std::size_t>(pixels), 0);
        const unsigned offs[1] = {0};
        if (auto s = decode_rle_channels(*this, &tmp, width, height, 8, 1, offs, large_); !s) return fail(s.error());
        bitmap_to_rgba(tmp.data, out.data, width, height);
      } else {
        return fail_strict(fmt::format("Compression not supported: {}", *comp));
      }
      break;
    }
    case ColorMode::Indexed: {
      if (depth != 8) return fail_strict("bitsPerChannel Not supproted");
      if (channel_count != 1) return fail_strict("Invalid channel count");
      if (!doc.palette) return fail_strict("Missing color palette");
      // Raw indexes are read too: ImageMagick writes its indexed files so.
      if (compression != PsdCompression::Rle && compression != PsdCompression::Raw)
        return fail_strict(fmt::format("Compression not supported: {}", *comp));
      RgbaImage idx;
      idx.width = width;
      idx.height = height;
      idx.data.assign(static_cast<std::size_t>(pixels), 0);
      const unsigned offs[1] = {0};
      if (compression == PsdCompression::Raw) {
        auto v = view_bytes(pixels);
        if (!v) return fail(v.error());
        write_raw_channel(v->real, v->size, &idx, 8, 1, 0);
      } else if (auto s = decode_rle_channels(*this, &idx, width, height, 8, 1, offs, large_); !s) {
        return fail(s.error());
      }
      const auto& pal = *doc.palette;
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t k = idx.data[i];
        if (k < pal.size()) {
          out.data[4 * i] = core::saturating_cast<std::uint8_t>(pal[k][0]);
          out.data[4 * i + 1] = core::saturating_cast<std::uint8_t>(pal[k][1]);
          out.data[4 * i + 2] = core::saturating_cast<std::uint8_t>(pal[k][2]);
        }
        out.data[4 * i + 3] = 255;
      }
      break;
    }
    case ColorMode::Grayscale:
    case ColorMode::Rgb: {
      std::vector<unsigned> offsets = mode == ColorMode::Grayscale ? std::vector<unsigned>{0}
                                                                   : std::vector<unsigned>{0, 1, 2};
      if (channel_count > 3) {
        for (unsigned c = 3; c < channel_count; ++c) offsets.push_back(c);
      } else if (global_alpha_) {
        offsets.push_back(3);
      }
      if (compression == PsdCompression::Raw) {
        for (unsigned off : offsets) {
          auto v = view_bytes(pixels * (depth / 8 == 0 ? 1 : depth / 8));
          if (!v) return fail(v.error());
          write_raw_channel(v->real, v->size, &out, depth, 4, off);
        }
      } else if (compression == PsdCompression::Rle) {
        if (auto s = decode_rle_channels(*this, &out, width, height, depth, 4, offsets, large_); !s)
          return fail(s.error());
      } else {
        if (depth != 8 && depth != 16 && depth != 32)
          return fail_strict(fmt::format("Unsupported bit depth for ZIP channel data: {}", depth));
        const std::uint64_t L = pixels * bps;
        for (unsigned off : offsets) {
          if (auto s = reserve_memory(L); !s) return fail(s.error());
          std::vector<std::uint8_t> buf(static_cast<std::size_t>(L));
          std::span<const std::uint8_t> rest;
          if (pos_ < data_.size()) rest = data_.subspan(static_cast<std::size_t>(pos_));
          auto attempt = [&](InflateFormat f) -> std::optional<std::size_t> {
            std::fill(buf.begin(), buf.end(), 0);
            auto o = inflate_into(f, rest, buf);
            if (!o || !o->ended || o->produced != L) return std::nullopt;
            return o->consumed;
          };
          const InflateFormat first = looks_like_zlib(rest) ? InflateFormat::Zlib : InflateFormat::Raw;
          auto used = attempt(first);
          if (!used) used = attempt(first == InflateFormat::Zlib ? InflateFormat::Raw : InflateFormat::Zlib);
          if (!used) {
            release_memory(L);
            return fail_strict(fmt::format(
                "Invalid ZIP channel data at 0x{:x}: no zlib or raw DEFLATE stream of {} bytes decodes here", pos_, L));
          }
          skip(*used);
          write_zip_samples(buf, &out, width, height, depth, 4, off, compression == PsdCompression::ZipWithPrediction);
          release_memory(L);
        }
      }
      if (mode == ColorMode::Grayscale) {
        for (std::size_t i = 0; i < pixels; ++i) out.data[4 * i + 1] = out.data[4 * i + 2] = out.data[4 * i];
      }
      break;
    }
    default: return fail_strict("Color mode not supported: " + mode_name(mode));
  }

  if (!out.data.empty() && global_alpha_ && depth == 8) {
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t a = out.data[4 * i + 3];
      if (a >= 1 && a <= 254) {
        const double f = 255.0 / a;
        for (int c = 0; c < 3; ++c) {
          const double v = out.data[4 * i + c] * f + (1.0 - f) * 255.0;
          out.data[4 * i + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
      }
    }
  }
  return out;
}

}  // namespace orvo::psd
