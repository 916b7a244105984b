#include "native/engine/raw_identify.h"

#include <libraw.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "native/engine/raw_geometry.h"
#include "native/engine/raw_open.h"

namespace orvo::pipeline {

// Reaches LibRaw's parsed TIFF directory table and the raw data offset.
class IdentifyLibRaw : public LibRaw {
 public:
  ~IdentifyLibRaw() override = default;
  unsigned ifd_count() const { return libraw_internal_data.identify_data.tiff_nifds; }
  const tiff_ifd_t& ifd(unsigned i) const { return tiff_ifd[i]; }
  INT64 raw_data_offset() const { return libraw_internal_data.unpacker_data.data_offset; }
};

namespace {

uint32_t status_from_libraw(int rc) {
  switch (rc) {
    case LIBRAW_FILE_UNSUPPORTED:
    case LIBRAW_NOT_IMPLEMENTED:
      return kRawNotSupported;
    case LIBRAW_TOO_BIG:
      return kRawTooLarge;
    case LIBRAW_UNSUFFICIENT_MEMORY:
      return kRawOutOfMemory;
    default:
      return kRawUnreadable;
  }
}

bool ascii_iequal_prefix(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]);
    unsigned char b = static_cast<unsigned char>(prefix[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

void identify_into(RawIdentity& id, const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) {
    id.status = kRawEmptyInput;
    return;
  }
  auto raw = std::make_unique<LibRaw>();
  if (const int rc = open_raw_buffer(*raw, data, size, false, false); rc != 0) {
    id.status = status_from_libraw(rc);
    return;
  }
  try {
    ensure_supported_decoder(*raw);
  } catch (const std::bad_alloc&) {
    id.status = kRawOutOfMemory;
    return;
  } catch (const std::exception&) {
    id.status = kRawNotSupported;
    return;
  } catch (...) {
    id.status = kRawUnexpected;
    return;
  }
  const libraw_image_sizes_t& s = raw->imgdata.sizes;
  const uint64_t frame = uint64_t(s.raw_width) * s.raw_height;
  if (frame == 0 || frame > kMaxRawFramePixels) {
    id.status = kRawTooLarge;
    return;
  }
  const libraw_iparams_t& p = raw->imgdata.idata;
  id.make = printable_ascii_field(p.normalized_make, sizeof p.normalized_make);
  if (id.make.empty()) id.make = printable_ascii_field(p.make, sizeof p.make);
  id.model = printable_ascii_field(p.normalized_model, sizeof p.normalized_model);
  if (id.model.empty()) id.model = printable_ascii_field(p.model, sizeof p.model);
  id.raw_width = s.raw_width;
  id.raw_height = s.raw_height;
  id.active_left = s.left_margin;
  id.active_top = s.top_margin;
  id.active_width = s.width;
  id.active_height = s.height;
  const RawSizes sizes = copy_raw_sizes(*raw);

  if (const int rc = raw->adjust_sizes_info_only(); rc != 0) {
    id.status = status_from_libraw(rc);
    return;
  }
  const libraw_image_sizes_t& after = raw->imgdata.sizes;
  const int flip = after.flip;
  const RawRect r = map_crop_to_output(sizes, 0, after.iwidth, after.iheight, flip);
  const RawRect c = preferred_raw_crop(sizes);
  uint32_t aw = sizes.width;
  uint32_t ah = sizes.height;
  if (flip >= 0 && (flip & 4)) std::swap(aw, ah);
  if (aw == after.iwidth && ah == after.iheight && sizes.pixel_aspect == 1.0) {
    id.active_size_width = sizes.width;
    id.active_size_height = sizes.height;
    id.crop_x = c.x - sizes.left_margin;
    id.crop_y = c.y - sizes.top_margin;
    id.crop_width = c.width;
    id.crop_height = c.height;
    static constexpr uint8_t kMap[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    id.orientation = (flip >= 0 && flip <= 7) ? kMap[flip] : 1;
  }
  id.output_width = r.width;
  id.output_height = r.height;
  id.flip = flip;
  const uint64_t out = uint64_t(after.iwidth) * after.iheight;
  id.status = (out != 0 && out <= kMaxRawFramePixels) ? kRawUsable : kRawTooLarge;
}

}  // namespace

RawIdentity identify_raw(const uint8_t* data, size_t size) noexcept {
  RawIdentity id;
  try {
    identify_into(id, data, size);
    return id;
  } catch (const std::bad_alloc&) {
    id = RawIdentity{};
    id.status = kRawOutOfMemory;
  } catch (...) {
    id = RawIdentity{};
    id.status = kRawUnexpected;
  }
  return id;
}

double determinant_with_pivoting(const double* m, int n) {
  if (n <= 0 || n > 4) return 0.0;
  double a[4][4];
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) a[r][c] = m[r * n + c];
  double det = 1.0;
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r) {
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    if (a[pivot][col] == 0.0) return 0.0;
    if (pivot != col) {
      for (int c = 0; c < n; ++c) std::swap(a[pivot][c], a[col][c]);
      det = -det;
    }
    det *= a[col][col];
    for (int r = col + 1; r < n; ++r) {
      const double f = a[r][col] / a[col][col];
      for (int c = col; c < n; ++c) a[r][c] -= f * a[col][c];
    }
  }
  return det;
}

uint32_t rounded_u32(double v) {
  if (!std::isfinite(v) || v < 0.5 || v > 4294967294.5) return 0;
  return static_cast<uint32_t>(v + 0.5);
}

RawColourInfo read_raw_colour_info(std::string_view path) {
  auto raw = std::make_unique<IdentifyLibRaw>();
  open_raw_path(*raw, path);
  RawColourInfo info;
  const libraw_colordata_t& color = raw->imgdata.color;
  info.colors = static_cast<uint32_t>(raw->imgdata.idata.colors);
  info.flip = raw->imgdata.sizes.flip;
  for (int i = 0; i < 4; ++i) {
    info.cam_mul[i] = color.cam_mul[i];
    info.pre_mul[i] = color.pre_mul[i];
    for (int j = 0; j < 3; ++j) info.cam_xyz[i][j] = color.cam_xyz[i][j];
  }
  info.matrix_valid = 1;
  if (raw->imgdata.idata.dng_version == 0) return info;

  const unsigned ifds = std::min(raw->ifd_count(), 10u);
  const tiff_ifd_t* raw_ifd = nullptr;
  for (unsigned i = 0; i < ifds; ++i) {
    if (INT64(raw->ifd(i).offset) == raw->raw_data_offset()) {
      raw_ifd = &raw->ifd(i);
      break;
    }
  }
  const tiff_ifd_t* ifd0 = ifds > 0 ? &raw->ifd(0) : nullptr;
  const int n = std::clamp<int>(raw->imgdata.idata.colors, 3, 4);

  int slot = -1;
  const libraw_dng_color_t* cm_source = nullptr;
  for (int s : {1, 0}) {
    if (raw_ifd && (raw_ifd->dng_color[s].parsedfields & LIBRAW_DNGFM_COLORMATRIX)) {
      cm_source = &raw_ifd->dng_color[s];
    } else if (ifd0 && (ifd0->dng_color[s].parsedfields & LIBRAW_DNGFM_COLORMATRIX)) {
      cm_source = &ifd0->dng_color[s];
    }
    if (cm_source) {
      slot = s;
      break;
    }
  }
  if (slot < 0) return info;

  double cc[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  bool have_calibration = false;
  const libraw_dng_color_t* cal_source = nullptr;
  if (raw_ifd && (raw_ifd->dng_color[slot].parsedfields & LIBRAW_DNGFM_CALIBRATION)) {
    cal_source = &raw_ifd->dng_color[slot];
  } else if (ifd0 && (ifd0->dng_color[slot].parsedfields & LIBRAW_DNGFM_CALIBRATION)) {
    cal_source = &ifd0->dng_color[slot];
  }
  if (cal_source) {
    have_calibration = true;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) cc[r][c] = cal_source->calibration[r][c];
  }
  double ab[4] = {1, 1, 1, 1};
  const libraw_dng_levels_t* ab_source = nullptr;
  if (raw_ifd && (raw_ifd->dng_levels.parsedfields & LIBRAW_DNGFM_ANALOGBALANCE)) {
    ab_source = &raw_ifd->dng_levels;
  } else if (ifd0 && (ifd0->dng_levels.parsedfields & LIBRAW_DNGFM_ANALOGBALANCE)) {
    ab_source = &ifd0->dng_levels;
  }
  if (ab_source) {
    for (int i = 0; i < 4; ++i) ab[i] = ab_source->analogbalance[i];
  }

  bool valid = true;
  for (int r = 0; r < n && valid; ++r) {
    if (!std::isfinite(ab[r]) || !(ab[r] > 0.0)) valid = false;
    for (int c = 0; c < 3 && valid; ++c) valid = std::isfinite(cm_source->colormatrix[r][c]);
    for (int c = 0; c < n && valid; ++c) valid = std::isfinite(cc[r][c]);
  }
  if (valid && have_calibration) {
    double m[16];
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) m[r * n + c] = cc[r][c];
    const double det = determinant_with_pivoting(m, n);
    valid = std::isfinite(det) && std::fabs(det) > 1e-9;
  }
  if (!valid) {
    info.matrix_valid = 0;
    for (auto& row : info.cam_xyz) row.fill(0.0f);
    return info;
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) {
      double v = 0.0;
      if (r < n) {
        double sum = 0.0;
        for (int j = 0; j < n; ++j) sum += cc[r][j] * double(cm_source->colormatrix[j][c]);
        v = ab[r] * sum;
      }
      info.cam_xyz[r][c] = static_cast<float>(v);
    }
  }
  return info;
}

std::string capture_camera_text(const std::string& make, const std::string& model) {
  if (make.empty()) return model;
  if (model.empty()) return make;
  if (ascii_iequal_prefix(model, make)) return model;
  return make + " " + model;
}

std::string capture_shutter_text(double seconds) {
  if (!std::isfinite(seconds) || !(seconds > 0.0)) return {};
  // Written without the locale: "%.1fs" and "1/%u" in the C locale.
  char buf[48];
  if (seconds >= 1.0) {
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, seconds, std::chars_format::fixed, 1);
    if (r.ec != std::errc{}) return {};
    return std::string(buf, r.ptr) + "s";
  }
  const uint32_t denominator = rounded_u32(1.0 / seconds);
  if (denominator == 0) return {};
  return "1/" + std::to_string(denominator);
}

RawCaptureSummary read_raw_capture_summary(std::string_view path) {
  auto raw = std::make_unique<LibRaw>();
  open_raw_path(*raw, path);
  const libraw_iparams_t& p = raw->imgdata.idata;
  const std::string make = trimmed_field(p.make, 64);
  const std::string model = trimmed_field(p.model, 64);
  const std::string camera = capture_camera_text(make, model);
  std::string lens = trimmed_field(raw->imgdata.lens.Lens, 128);
  if (lens.empty()) lens = trimmed_field(raw->imgdata.lens.makernotes.Lens, 128);

  RawCaptureSummary out;
  const RawSizes sizes = copy_raw_sizes(*raw);
  out.width = sizes.raw_width != 0 ? sizes.raw_width : sizes.width;
  out.height = sizes.raw_height != 0 ? sizes.raw_height : sizes.height;
  const RawRect active{sizes.left_margin, sizes.top_margin, sizes.width, sizes.height};
  if (!(preferred_raw_crop(sizes) == active)) {
    if (const int rc = raw->adjust_sizes_info_only(); rc != 0) throw_libraw_error("RAW image size", rc);
    const uint32_t iw = raw->imgdata.sizes.iwidth;
    const uint32_t ih = raw->imgdata.sizes.iheight;
    const RawRect r = map_crop_to_output(sizes, 0, iw, ih, sizes.flip);
    if (!(r == RawRect{0, 0, iw, ih})) {
      out.width = r.width;
      out.height = r.height;
    }
  }
  const libraw_imgother_t& o = raw->imgdata.other;
  out.iso = rounded_u32(o.iso_speed);
  out.aperture_x100 = rounded_u32(double(o.aperture) * 100.0);
  out.focal_length_x10 = rounded_u32(double(o.focal_len) * 10.0);

  const std::string shutter = capture_shutter_text(o.shutter);
  std::string date;
  if (o.timestamp >= 1) {
    const time_t t = o.timestamp;
    struct tm local {};
    char buf[32];
    if (localtime_r(&t, &local) != nullptr && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local) != 0) {
      date = buf;
    }
  }
  if (out.width) out.flags |= kCaptureWidth;
  if (out.height) out.flags |= kCaptureHeight;
  if (out.iso) out.flags |= kCaptureIso;
  if (out.aperture_x100) out.flags |= kCaptureAperture;
  if (out.focal_length_x10) out.flags |= kCaptureFocal;
  if (!shutter.empty()) out.flags |= kCaptureShutter;
  if (!date.empty()) out.flags |= kCaptureDate;
  for (const std::string* s : std::initializer_list<const std::string*>{&camera, &lens, &date, &shutter}) {
    out.texts.insert(out.texts.end(), s->begin(), s->end());
    out.texts.push_back(0);
  }
  return out;
}

RawImageSize read_raw_image_size(std::string_view path) {
  auto raw = std::make_unique<LibRaw>();
  open_raw_path(*raw, path);
  const RawSizes sizes = copy_raw_sizes(*raw);
  const RawRect c = preferred_raw_crop(sizes);
  RawImageSize out;
  out.width = c.width;
  out.height = c.height;
  const int flip = sizes.flip;
  if (flip >= 0 && flip <= 7) {
    out.has_orientation = true;
    out.orientation = static_cast<uint8_t>(exif_orientation_from_flip(flip));
  }
  return out;
}

}  // namespace orvo::pipeline
