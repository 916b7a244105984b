#pragma once
// Writes small DNG files for tests and benchmarks: a 16-bit Bayer or X-Trans
// mosaic (or a 3-channel LinearRaw image) with the tags LibRaw needs. The
// scene is a grid of flat patches, half of them neutral, so tests can check
// that neutral patches stay neutral after white balance.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvo::native::testing {

enum class DngLayout { Bayer, XTrans, LinearRaw };

struct DngSpec {
  DngLayout layout = DngLayout::Bayer;
  uint32_t width = 64;   // raw readout size
  uint32_t height = 48;
  uint16_t orientation = 1;  // TIFF orientation 1..8
  std::string make = "Orvo";
  std::string model = "Test Camera";
  // 2 x 2 CFA pattern (0 red, 1 green, 2 blue), row-major.
  std::array<uint8_t, 4> bayer_pattern{0, 1, 1, 2};
  uint16_t black_level = 512;
  uint16_t white_level = 16383;
  // XYZ to camera, row-major (written as ColorMatrix1, D65).
  std::array<float, 9> color_matrix1{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  std::optional<std::array<float, 9>> color_matrix2;  // written with illuminant A (17)
  std::optional<std::array<float, 9>> camera_calibration1;
  std::optional<std::array<float, 3>> analog_balance;
  std::array<float, 3> as_shot_neutral{0.5f, 1.0f, 0.7f};
  // DefaultCropOrigin (x, y) and DefaultCropSize (w, h) in raw pixels.
  std::optional<std::array<uint32_t, 4>> default_crop;
  std::string date_time;  // TIFF DateTime "YYYY:MM:DD HH:MM:SS" when not empty
  bool with_preview = true;  // a small JPEG-compressed RGB preview in IFD0
  uint32_t patch_size = 8;   // side of a flat scene patch in raw pixels
};

// Relative scene level (0..1) of the patch at patch column px, row py, and
// whether that patch is neutral. Colour patches tint one channel.
struct ScenePatch {
  float level = 0.0f;
  bool neutral = true;
  int tinted_channel = -1;  // 0 R, 1 G, 2 B when not neutral
};
ScenePatch scene_patch(uint32_t px, uint32_t py);

// The stored sample (black .. white) of colour c (0 R, 1 G, 2 B) at raw (x, y).
uint16_t scene_sample(const DngSpec& desc, uint32_t x, uint32_t y, int c);

// Writes the DNG to `path`; throws std::runtime_error on failure.
void write_dng(const std::filesystem::path& path, const DngSpec& desc);
// Writes the DNG to a temporary file and returns its bytes.
std::vector<uint8_t> make_dng(const DngSpec& desc);

// The colour (0, 1, 2) of the X-Trans site at (x, y) in the pattern written.
int xtrans_colour(uint32_t x, uint32_t y);

// A small RGB TIFF that LibRaw takes for a Nikon COOLSCAN film scan.
std::vector<uint8_t> make_coolscan_scan();

std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh folder under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvo::native::testing
