// The same scene developed here and by LibRaw's dcraw_emu (when installed):
// patch means agree after both are taken to linear sRGB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/raw_develop/dng_scene.h"
#include "engine/raw_develop/test_scene.h"

namespace orvo::engine::raw_develop {
namespace {

using native::testing::DngLayout;
using native::testing::DngSpec;

struct Rgb16 {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint16_t> samples;
};

// Reads a binary 16-bit PPM (P6, maxval 65535).
std::optional<Rgb16> read_ppm16(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned maxval = 0;
  Rgb16 img;
  if (!(in >> magic >> img.width >> img.height >> maxval) || magic != "P6" || maxval != 65535) return std::nullopt;
  in.get();
  std::vector<unsigned char> bytes(std::size_t{img.width} * img.height * 6);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) return std::nullopt;
  img.samples.resize(bytes.size() / 2);
  for (std::size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = std::uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return img;
}

TEST(RawDevelopAgainstLibRaw, PatchMeansAgreeWithDcrawEmu) {
  if (std::system("command -v dcraw_emu >/dev/null 2>&1") != 0) GTEST_SKIP() << "dcraw_emu is not installed";
  for (auto layout : {DngLayout::Bayer, DngLayout::LinearRaw}) {
    native::testing::TempDir dir;
    DngSpec desc;
    desc.layout = layout;
    desc.width = 192;
    desc.height = 128;
    desc.patch_size = 32;
    desc.with_preview = false;
    std::copy(testing::kTestCamera.begin(), testing::kTestCamera.end(), desc.color_matrix1.begin());
    const auto dng = dir / "scene.dng";
    native::testing::write_dng(dng, desc);
    const std::string cmd = "dcraw_emu -w -q 0 -4 -o 1 -Z " + (dir / "out.ppm").string() + " " + dng.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto theirs = read_ppm16(dir / "out.ppm");
    ASSERT_TRUE(theirs);

    RawDevelopParams params;
    params.highlight_mode = 1;
    auto ours = develop(testing::frame_from_dng_spec(desc), params);
    ASSERT_TRUE(ours) << ours.error().diagnostic();
    ASSERT_EQ(ours->width, theirs->width);
    ASSERT_EQ(ours->height, theirs->height);
    const Mat3 to_srgb = mul3(*invert3(srgb_to_xyz_matrix()), bt2020_to_xyz_matrix());

    // Patch means, then one scale (from the brightest patch's green) between the two.
    const std::uint32_t pw = desc.width / desc.patch_size, ph = desc.height / desc.patch_size;
    std::vector<std::array<double, 3>> a, b;
    for (std::uint32_t py = 0; py < ph; ++py) {
      for (std::uint32_t px = 0; px < pw; ++px) {
        std::array<double, 3> sa{}, sb{};
        std::uint32_t n = 0;
        for (std::uint32_t y = py * 32 + 6; y < py * 32 + 26; ++y) {
          for (std::uint32_t x = px * 32 + 6; x < px * 32 + 26; ++x) {
            const std::size_t i = (std::size_t{y} * ours->width + x) * 3;
            for (int c = 0; c < 3; ++c) {
              sa[c] += to_srgb[c][0] * ours->samples[i] + to_srgb[c][1] * ours->samples[i + 1] +
                       to_srgb[c][2] * ours->samples[i + 2];
              sb[c] += theirs->samples[i + c];
            }
            ++n;
          }
        }
        for (int c = 0; c < 3; ++c) sa[c] /= n, sb[c] /= n;
        a.push_back(sa);
        b.push_back(sb);
      }
    }
    // One scale between the two outputs, from the patches neither side clipped.
    // LibRaw clips camera channels before its matrix, which moves every
    // channel of a saturated patch: such patches are left out.
    auto unclipped = [&](std::size_t i, int c) {
      return b[i][c] > 0 && a[i][c] > 0 && std::max({b[i][0], b[i][1], b[i][2]}) < 65000;
    };
    double num = 0, den = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        if (unclipped(i, c)) num += a[i][c] * b[i][c], den += a[i][c] * a[i][c];
      }
    }
    ASSERT_GT(den, 0.0);
    const double scale = num / den;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        if (!unclipped(i, c)) continue;
        ++compared;
        // A few percent of the patch, with a floor for very dark channels.
        EXPECT_NEAR(a[i][c] * scale, b[i][c], 0.03 * b[i][c] + 200)
            << (layout == DngLayout::Bayer ? "bayer" : "linear") << " patch " << i << " channel " << c;
      }
    }
    EXPECT_GE(compared, a.size() * 3 / 2);
  }
}

}  // namespace
}  // namespace orvo::engine::raw_develop
