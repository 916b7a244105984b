#include "native/test_support/dng_writer.h"

#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace orvo::native::testing {
namespace {

constexpr uint16_t kPhotometricLinearRaw = 34892;

constexpr int kXTrans[6][6] = {
    {1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
    {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1},
};

struct TiffCloser {
  void operator()(TIFF* t) const noexcept { TIFFClose(t); }
};

void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(std::string("DNG writer: cannot set ") + what);
}

// Sets an array-valued tag, passing the count and element type the linked
// libtiff declares for it.
void set_array(TIFF* tif, uint32_t tag, const std::vector<double>& values, const char* what) {
  const TIFFField* f = TIFFFieldWithTag(tif, tag);
  if (f == nullptr) throw std::runtime_error(std::string("DNG writer: unknown tag ") + what);
  const int elem = TIFFFieldSetGetSize(f);
  const TIFFDataType type = TIFFFieldDataType(f);
  const bool is_float = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
                        type == TIFF_DOUBLE;
  std::vector<unsigned char> storage(values.size() * static_cast<size_t>(elem));
  for (size_t i = 0; i < values.size(); ++i) {
    unsigned char* p = storage.data() + i * static_cast<size_t>(elem);
    if (is_float && elem == 4) {
      const float v = static_cast<float>(values[i]);
      std::memcpy(p, &v, 4);
    } else if (is_float && elem == 8) {
      std::memcpy(p, &values[i], 8);
    } else if (elem == 1) {
      const uint8_t v = static_cast<uint8_t>(values[i]);
      std::memcpy(p, &v, 1);
    } else if (elem == 2) {
      const uint16_t v = static_cast<uint16_t>(values[i]);
      std::memcpy(p, &v, 2);
    } else if (elem == 4) {
      const uint32_t v = static_cast<uint32_t>(values[i]);
      std::memcpy(p, &v, 4);
    } else if (elem == 8) {
      const uint64_t v = static_cast<uint64_t>(values[i]);
      std::memcpy(p, &v, 8);
    } else {
      throw std::runtime_error(std::string("DNG writer: unexpected storage for ") + what);
    }
  }
  int ok = 0;
  if (!TIFFFieldPassCount(f)) {
    ok = TIFFSetField(tif, tag, storage.data());
  } else if (TIFFFieldSetGetCountSize(f) == 4) {
    ok = TIFFSetField(tif, tag, static_cast<uint32_t>(values.size()), storage.data());
  } else {
    ok = TIFFSetField(tif, tag, static_cast<int>(values.size()), storage.data());
  }
  check(ok, what);
}

std::vector<double> to_doubles(const float* v, size_t n) { return std::vector<double>(v, v + n); }

void write_preview(TIFF* tif, const DngSpec& desc) {
  const uint32_t pw = std::max<uint32_t>(16, desc.width / 4);
  const uint32_t ph = std::max<uint32_t>(16, desc.height / 4);
  check(TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE), "NewSubFileType");
  check(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, pw), "ImageWidth");
  check(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, ph), "ImageLength");
  check(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8), "BitsPerSample");
  check(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3), "SamplesPerPixel");
  check(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "PlanarConfig");
  check(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG), "Compression");
  check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR), "Photometric");
  check(TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), "JPEGColorMode");
  check(TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90), "JPEGQuality");
  check(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (ph + 15) / 16 * 16), "RowsPerStrip");
  std::vector<uint8_t> row(size_t(pw) * 3);
  for (uint32_t y = 0; y < ph; ++y) {
    for (uint32_t x = 0; x < pw; ++x) {
      const ScenePatch p = scene_patch(x * 4 / desc.patch_size, y * 4 / desc.patch_size);
      for (int c = 0; c < 3; ++c) {
        float v = p.level;
        if (!p.neutral && c != p.tinted_channel) v *= 0.4f;
        row[size_t(x) * 3 + c] = static_cast<uint8_t>(std::lround(v * 255.0f));
      }
    }
    if (TIFFWriteScanline(tif, row.data(), y, 0) != 1) throw std::runtime_error("DNG writer: preview row");
  }
}

void set_camera_tags(TIFF* tif, const DngSpec& desc) {
  check(TIFFSetField(tif, TIFFTAG_MAKE, desc.make.c_str()), "Make");
  check(TIFFSetField(tif, TIFFTAG_MODEL, desc.model.c_str()), "Model");
  check(TIFFSetField(tif, TIFFTAG_ORIENTATION, desc.orientation), "Orientation");
  check(TIFFSetField(tif, TIFFTAG_SOFTWARE, "orvo test DNG writer"), "Software");
  if (!desc.date_time.empty()) {
    check(TIFFSetField(tif, TIFFTAG_DATETIME, desc.date_time.c_str()), "DateTime");
  }
  set_array(tif, TIFFTAG_DNGVERSION, {1, 4, 0, 0}, "DNGVersion");
  set_array(tif, TIFFTAG_DNGBACKWARDVERSION, {1, 1, 0, 0}, "DNGBackwardVersion");
  const std::string unique = desc.make + " " + desc.model;
  check(TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, unique.c_str()), "UniqueCameraModel");
  set_array(tif, TIFFTAG_COLORMATRIX1, to_doubles(desc.color_matrix1.data(), 9), "ColorMatrix1");
  check(TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21), "CalibrationIlluminant1");
  if (desc.color_matrix2) {
    set_array(tif, TIFFTAG_COLORMATRIX2, to_doubles(desc.color_matrix2->data(), 9), "ColorMatrix2");
    check(TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT2, 17), "CalibrationIlluminant2");
  }
  if (desc.camera_calibration1) {
    set_array(tif, TIFFTAG_CAMERACALIBRATION1, to_doubles(desc.camera_calibration1->data(), 9),
              "CameraCalibration1");
  }
  if (desc.analog_balance) {
    set_array(tif, TIFFTAG_ANALOGBALANCE, to_doubles(desc.analog_balance->data(), 3), "AnalogBalance");
  }
  set_array(tif, TIFFTAG_ASSHOTNEUTRAL, to_doubles(desc.as_shot_neutral.data(), 3), "AsShotNeutral");
}

void write_raw_ifd(TIFF* tif, const DngSpec& desc) {
  const bool linear = desc.layout == DngLayout::LinearRaw;
  const uint16_t spp = linear ? 3 : 1;
  check(TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0), "NewSubFileType");
  check(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, desc.width), "ImageWidth");
  check(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, desc.height), "ImageLength");
  check(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16), "BitsPerSample");
  check(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp), "SamplesPerPixel");
  check(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "PlanarConfig");
  check(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), "Compression");
  check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, linear ? kPhotometricLinearRaw : PHOTOMETRIC_CFA),
        "Photometric");
  check(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, desc.height), "RowsPerStrip");
  if (desc.layout == DngLayout::Bayer) {
    set_array(tif, TIFFTAG_CFAREPEATPATTERNDIM, {2, 2}, "CFARepeatPatternDim");
    set_array(tif, TIFFTAG_CFAPATTERN,
              {double(desc.bayer_pattern[0]), double(desc.bayer_pattern[1]),
               double(desc.bayer_pattern[2]), double(desc.bayer_pattern[3])},
              "CFAPattern");
  } else if (desc.layout == DngLayout::XTrans) {
    set_array(tif, TIFFTAG_CFAREPEATPATTERNDIM, {6, 6}, "CFARepeatPatternDim");
    std::vector<double> pattern;
    for (const auto& r : kXTrans)
      for (int c : r) pattern.push_back(c);
    set_array(tif, TIFFTAG_CFAPATTERN, pattern, "CFAPattern");
  }
  if (!linear) {
    set_array(tif, TIFFTAG_CFAPLANECOLOR, {0, 1, 2}, "CFAPlaneColor");
    check(TIFFSetField(tif, TIFFTAG_CFALAYOUT, 1), "CFALayout");
  }
  set_array(tif, TIFFTAG_BLACKLEVEL, {double(desc.black_level)}, "BlackLevel");
  set_array(tif, TIFFTAG_WHITELEVEL, {double(desc.white_level)}, "WhiteLevel");
  if (desc.default_crop) {
    const auto& c = *desc.default_crop;
    set_array(tif, TIFFTAG_DEFAULTCROPORIGIN, {double(c[0]), double(c[1])}, "DefaultCropOrigin");
    set_array(tif, TIFFTAG_DEFAULTCROPSIZE, {double(c[2]), double(c[3])}, "DefaultCropSize");
  }
  std::vector<uint16_t> row(size_t(desc.width) * spp);
  for (uint32_t y = 0; y < desc.height; ++y) {
    for (uint32_t x = 0; x < desc.width; ++x) {
      if (linear) {
        for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = scene_sample(desc, x, y, c);
      } else {
        const int c = desc.layout == DngLayout::Bayer
                          ? desc.bayer_pattern[(y % 2) * 2 + (x % 2)]
                          : xtrans_colour(x, y);
        row[x] = scene_sample(desc, x, y, c);
      }
    }
    if (TIFFWriteScanline(tif, row.data(), y, 0) != 1) throw std::runtime_error("DNG writer: raw row");
  }
}

}  // namespace

int xtrans_colour(uint32_t x, uint32_t y) { return kXTrans[y % 6][x % 6]; }

ScenePatch scene_patch(uint32_t px, uint32_t py) {
  ScenePatch p;
  p.level = 0.05f + 0.85f * static_cast<float>((px * 7 + py * 3) % 10) / 9.0f;
  p.neutral = (px + py) % 2 == 0;
  p.tinted_channel = p.neutral ? -1 : static_cast<int>((px + py * 2) % 3);
  return p;
}

uint16_t scene_sample(const DngSpec& desc, uint32_t x, uint32_t y, int c) {
  const ScenePatch p = scene_patch(x / desc.patch_size, y / desc.patch_size);
  float v = p.level;
  if (!p.neutral && c != p.tinted_channel) v *= 0.4f;
  const float range = float(desc.white_level - desc.black_level);
  const float s = float(desc.black_level) + range * v * desc.as_shot_neutral[size_t(c)];
  return static_cast<uint16_t>(std::lround(s));
}

void write_dng(const std::filesystem::path& path, const DngSpec& desc) {
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "w"));
  if (!tif) throw std::runtime_error("DNG writer: cannot create " + path.string());
  TIFF* t = tif.get();
  set_camera_tags(t, desc);
  if (desc.with_preview) {
    set_array(t, TIFFTAG_SUBIFD, {0}, "SubIFDs");
    write_preview(t, desc);
    if (TIFFWriteDirectory(t) != 1) throw std::runtime_error("DNG writer: IFD0");
    write_raw_ifd(t, desc);
  } else {
    write_raw_ifd(t, desc);
  }
  if (TIFFWriteDirectory(t) != 1) throw std::runtime_error("DNG writer: raw IFD");
  tif.reset();
}

std::vector<uint8_t> make_dng(const DngSpec& desc) {
  TempDir dir;
  const auto path = dir / "frame.dng";
  write_dng(path, desc);
  return read_file_bytes(path);
}

std::vector<uint8_t> make_coolscan_scan() {
  TempDir dir;
  const auto path = dir / "scan.nef";
  {
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "w"));
    if (!tif) throw std::runtime_error("cannot create " + path.string());
    TIFF* t = tif.get();
    check(TIFFSetField(t, TIFFTAG_MAKE, "Nikon"), "Make");
    check(TIFFSetField(t, TIFFTAG_MODEL, "COOLSCAN"), "Model");
    check(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64), "ImageWidth");
    check(TIFFSetField(t, TIFFTAG_IMAGELENGTH, 64), "ImageLength");
    check(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8), "BitsPerSample");
    check(TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3), "SamplesPerPixel");
    check(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB), "Photometric");
    check(TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "PlanarConfig");
    check(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64), "RowsPerStrip");
    std::vector<uint8_t> row(64 * 3, 100);
    for (uint32_t y = 0; y < 64; ++y) {
      if (TIFFWriteScanline(t, row.data(), y, 0) != 1) throw std::runtime_error("scan row");
    }
  }
  return read_file_bytes(path);
}

std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-native-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace orvo::native::testing
