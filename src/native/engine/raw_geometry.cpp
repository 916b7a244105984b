#include "native/engine/raw_geometry.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "native/engine/libraw_compat.h"

namespace orvo::pipeline {

RawSizes copy_raw_sizes(const LibRaw& raw) {
  const libraw_image_sizes_t& s = raw.imgdata.sizes;
  RawSizes out;
  out.raw_width = s.raw_width;
  out.raw_height = s.raw_height;
  out.width = s.width;
  out.height = s.height;
  out.left_margin = s.left_margin;
  out.top_margin = s.top_margin;
  out.iwidth = s.iwidth;
  out.iheight = s.iheight;
  out.pixel_aspect = s.pixel_aspect;
  out.flip = s.flip;
  for (int i = 0; i < 2; ++i) {
    const libraw_compat::InsetCrop c = libraw_compat::inset_crop(raw, i);
    out.raw_inset_crops[i] = RawInsetCrop{c.cleft, c.ctop, c.cwidth, c.cheight};
  }
  return out;
}

RawRect preferred_raw_crop(const RawSizes& s) {
  const RawRect active{s.left_margin, s.top_margin, s.width, s.height};
  if (s.width == 0 || s.height == 0 || s.pixel_aspect != 1.0 ||
      uint64_t(s.left_margin) + s.width > s.raw_width ||
      uint64_t(s.top_margin) + s.height > s.raw_height) {
    return active;
  }
  for (int i : {1, 0}) {
    const RawInsetCrop& c = s.raw_inset_crops[i];
    if (c.cwidth == 0 || c.cheight == 0) continue;
    if (c.cleft < s.left_margin || c.ctop < s.top_margin) continue;
    if (uint64_t(c.cleft) + c.cwidth > uint64_t(s.left_margin) + s.width) continue;
    if (uint64_t(c.ctop) + c.cheight > uint64_t(s.top_margin) + s.height) continue;
    if (uint64_t(c.cwidth) * 100 < uint64_t(s.width) * 55) continue;
    if (uint64_t(c.cheight) * 100 < uint64_t(s.height) * 55) continue;
    return RawRect{c.cleft, c.ctop, c.cwidth, c.cheight};
  }
  return active;
}

RawRect map_crop_to_output(const RawSizes& s, int shrink, uint32_t output_width,
                           uint32_t output_height, int flip) {
  const RawRect whole{0, 0, output_width, output_height};
  const uint64_t div = uint64_t(shrink) + 1;
  const RawRect c = preferred_raw_crop(s);
  auto ceil_div = [div](uint64_t v) { return (v + div - 1) / div; };
  uint64_t W = ceil_div(s.width);
  uint64_t H = ceil_div(s.height);
  // A crop left of the active area cannot come from preferred_raw_crop; guard
  // the subtraction all the same.
  if (c.x < s.left_margin || c.y < s.top_margin) return whole;
  uint64_t x = (c.x - s.left_margin) / div;
  uint64_t y = (c.y - s.top_margin) / div;
  uint64_t w = ceil_div(c.width);
  uint64_t h = ceil_div(c.height);
  if (flip == -1 || flip == 65535) flip = 0;
  if (flip > 7 || flip < 0) return whole;
  if (x + w > W || y + h > H) return whole;
  if (flip & 1) x = W - w - x;
  if (flip & 2) y = H - h - y;
  if (flip & 4) {
    std::swap(x, y);
    std::swap(w, h);
    std::swap(W, H);
  }
  if (W == output_width && H == output_height) {
    return RawRect{static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(w),
                   static_cast<uint32_t>(h)};
  }
  return whole;
}

void crop_processed_image(const LibRaw& raw, const RawSizes& sizes,
                          libraw_processed_image_t* image) {
  if (image == nullptr || image->type != LIBRAW_IMAGE_BITMAP ||
      (image->bits != 8 && image->bits != 16) || image->colors < 1) {
    return;
  }
  const int flip = raw.imgdata.params.user_flip >= 0 ? raw.imgdata.params.user_flip : sizes.flip;
  const int shrink = raw.imgdata.params.half_size;
  const uint32_t width = image->width;
  const uint32_t height = image->height;
  const RawRect r = map_crop_to_output(sizes, shrink, width, height, flip);
  if (r == RawRect{0, 0, width, height}) return;
  const uint64_t p = uint64_t(image->bits / 8) * image->colors;
  if (uint64_t(image->data_size) < p * width * height) return;
  unsigned char* data = image->data;
  for (uint32_t i = 0; i < r.height; ++i) {
    std::memmove(data + i * uint64_t(r.width) * p, data + p * ((uint64_t(r.y) + i) * width + r.x),
                 r.width * p);
  }
  image->width = static_cast<ushort>(r.width);
  image->height = static_cast<ushort>(r.height);
  image->data_size = static_cast<unsigned>(p * r.width * r.height);
}

int exif_orientation_from_flip(int flip) {
  static constexpr int kMap[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  if (flip == -1 || flip == 65535) return 1;
  if (flip >= 0 && flip <= 7) return kMap[flip];
  throw std::runtime_error("unsupported RAW thumbnail orientation");
}

}  // namespace orvo::pipeline
