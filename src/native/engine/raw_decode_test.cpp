#include "native/engine/raw_decode.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <thread>

#include "native/engine/raw_geometry.h"
#include "native/engine/raw_identify.h"
#include "native/test_support/dng_writer.h"

extern char** environ;

namespace orvo::pipeline {
namespace {

namespace nt = native::testing;
using nt::DngLayout;
using nt::DngSpec;

std::string decode_error(const std::vector<uint8_t>& bytes, int mode = 0) {
  uint32_t w = 0, h = 0;
  try {
    decode_raw_to_rgb16(bytes.data(), bytes.size(), w, h, mode);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Overwrites the value of `tag` (SHORT or LONG) in the first IFD of a
// little-endian classic TIFF.
void patch_ifd0_tag(std::vector<uint8_t>& tiff, uint16_t tag, uint32_t value) {
  auto u16 = [&](size_t at) { return uint16_t(tiff[at] | tiff[at + 1] << 8); };
  const size_t ifd = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | size_t(tiff[7]) << 24;
  const uint16_t count = u16(ifd);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t e = ifd + 2 + size_t(i) * 12;
    if (u16(e) != tag) continue;
    const uint16_t type = u16(e + 2);
    ASSERT_TRUE(type == 3 || type == 4);
    for (int k = 0; k < (type == 3 ? 2 : 4); ++k) tiff[e + 8 + k] = uint8_t(value >> (8 * k));
    return;
  }
  FAIL() << "tag " << tag << " not found";
}

// A 16-bit PPM written by dcraw_emu, as interleaved samples.
struct Ppm {
  uint32_t width = 0, height = 0;
  std::vector<uint16_t> samples;
};

Ppm read_ppm16(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t maxval = 0;
  Ppm p;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  std::vector<uint8_t> raw(size_t(p.width) * p.height * 6);
  in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
  if (magic != "P6" || maxval != 65535 || !in) return {};
  p.samples.resize(raw.size() / 2);
  for (size_t i = 0; i < p.samples.size(); ++i) p.samples[i] = uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]);
  return p;
}

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_dcraw_emu() { return std::system("command -v dcraw_emu >/dev/null 2>&1") == 0; }

TEST(RawDecode, PortraitBayerKeepsNeutralPatchesNeutral) {
  DngSpec desc;
  desc.width = 96;
  desc.height = 64;
  desc.orientation = 6;
  const auto bytes = nt::make_dng(desc);
  uint32_t w = 0, h = 0;
  uint8_t standard = 9;
  const auto px = decode_raw_to_rgb16(bytes.data(), bytes.size(), w, h, 0, &standard);
  ASSERT_EQ(w, 64u);
  ASSERT_EQ(h, 96u);
  ASSERT_EQ(px.size(), size_t(w) * h * 3);
  EXPECT_EQ(standard, 1);
  // Orientation 6 turns the sensor 90 degrees clockwise: output (x, y) shows
  // sensor (y, H - 1 - x). Sample the centre of every patch.
  int neutral_checked = 0;
  for (uint32_t py = 0; py < desc.height / desc.patch_size; ++py) {
    for (uint32_t pxi = 0; pxi < desc.width / desc.patch_size; ++pxi) {
      const nt::ScenePatch patch = nt::scene_patch(pxi, py);
      const uint32_t sx = pxi * desc.patch_size + desc.patch_size / 2;
      const uint32_t sy = py * desc.patch_size + desc.patch_size / 2;
      const uint32_t ox = desc.height - 1 - sy;
      const uint32_t oy = sx;
      const uint16_t* p = &px[(size_t(oy) * w + ox) * 3];
      if (patch.neutral) {
        EXPECT_NEAR(p[0], p[1], 300) << pxi << "," << py;
        EXPECT_NEAR(p[2], p[1], 300) << pxi << "," << py;
        ++neutral_checked;
      } else {
        const int t = patch.tinted_channel;
        for (int c = 0; c < 3; ++c) {
          if (c != t) {
            EXPECT_GT(p[t], p[c]) << pxi << "," << py;
          }
        }
      }
    }
  }
  EXPECT_GT(neutral_checked, 10);
}

TEST(RawDecode, MatchesDcrawEmuWithTheSameSettings) {
  if (!have_dcraw_emu()) GTEST_SKIP() << "dcraw_emu (libraw-bin) is not installed";
  nt::TempDir dir;
  // The visible crop (DefaultCrop 4, 6, 70 x 44 of an 80 x 56 sensor) as it
  // lands in dcraw_emu's oriented, uncropped output.
  struct Case {
    uint16_t orientation;
    bool crop;
    uint32_t x, y, w, h;
  };
  for (const Case& c : {Case{6, false, 0, 0, 56, 80}, Case{1, false, 0, 0, 80, 56},
                        Case{1, true, 4, 6, 70, 44}, Case{6, true, 6, 4, 44, 70},
                        Case{3, true, 6, 6, 70, 44}, Case{8, true, 6, 6, 44, 70}}) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " crop " << c.crop);
    DngSpec desc;
    desc.width = 80;
    desc.height = 56;
    desc.orientation = c.orientation;
    if (c.crop) desc.default_crop = std::array<uint32_t, 4>{4, 6, 70, 44};
    const auto path = dir / ("o" + std::to_string(c.orientation) + (c.crop ? "c" : "") + ".dng");
    nt::write_dng(path, desc);
    ASSERT_EQ(run({"dcraw_emu", "-w", "-o", "1", "-6", "-g", "2.4", "12.92", "-W", "-q", "0",
                   "-b", "1.0", path.string()}),
              0);
    const Ppm ref = read_ppm16(path.string() + ".ppm");
    ASSERT_FALSE(ref.samples.empty());
    std::vector<uint16_t> want;
    for (uint32_t y = c.y; y < c.y + c.h; ++y) {
      const uint16_t* row = &ref.samples[(size_t(y) * ref.width + c.x) * 3];
      want.insert(want.end(), row, row + size_t(c.w) * 3);
    }
    const auto bytes = nt::read_file_bytes(path);
    uint32_t w = 0, h = 0;
    const auto px = decode_raw_to_rgb16(bytes.data(), bytes.size(), w, h, 0);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_TRUE(px == want);
  }
}

TEST(RawDecode, LayoutsAndToneModes) {
  for (DngLayout layout : {DngLayout::Bayer, DngLayout::XTrans, DngLayout::LinearRaw}) {
    SCOPED_TRACE(static_cast<int>(layout));
    DngSpec desc;
    desc.layout = layout;
    desc.width = 72;
    desc.height = 48;
    const auto bytes = nt::make_dng(desc);
    uint32_t w = 0, h = 0;
    uint8_t flag = 7;
    const auto display = decode_raw_to_rgb16(bytes.data(), bytes.size(), w, h, 0);
    EXPECT_EQ(display.size(), size_t(w) * h * 3);
    EXPECT_GT(w, 0u);
    const auto linear = decode_raw_to_rgb16(bytes.data(), bytes.size(), w, h, 1, &flag);
    EXPECT_EQ(flag, 0);  // never set for scene-linear output
    ASSERT_EQ(linear.size(), display.size());
    // The display curve lifts mid-tones above the linear values.
    uint64_t sum_display = 0, sum_linear = 0;
    for (size_t i = 0; i < display.size(); ++i) {
      sum_display += display[i];
      sum_linear += linear[i];
    }
    EXPECT_GT(sum_display, sum_linear);
  }
}

TEST(RawDecode, RefusalsAndBudget) {
  uint32_t w = 5, h = 5;
  EXPECT_TRUE(decode_raw_to_rgb16(nullptr, 0, w, h, 0).empty());
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(h, 0u);

  const std::vector<uint8_t> junk(4096, 0x5A);
  EXPECT_EQ(decode_error(junk), "This camera's RAW format isn't supported yet: Unknown camera");

  DngSpec desc;
  desc.width = 32;
  desc.height = 32;
  desc.with_preview = false;
  auto over = nt::make_dng(desc);
  patch_ifd0_tag(over, 256, 15000);
  patch_ifd0_tag(over, 257, 10001);  // 150,015,000 pixels
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(decode_error(over), "This RAW image is too large to open safely: Orvo Test Camera");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[decode_raw_to_rgb16] RAW frame exceeds decode budget: raw=15000x10001 (150 MP, max "
            "150 MP)\n");
  const RawIdentity id = identify_raw(over.data(), over.size());
  EXPECT_EQ(id.status, kRawTooLarge);

  // Exactly 150,000,000 passes the budget; the missing data then fails inside LibRaw.
  auto edge = nt::make_dng(desc);
  patch_ifd0_tag(edge, 256, 15000);
  patch_ifd0_tag(edge, 257, 10000);
  ::testing::internal::CaptureStderr();
  const std::string err = decode_error(edge);
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.find("exceeds decode budget"), std::string::npos);
  EXPECT_EQ(err.find("too large"), std::string::npos) << err;

  // A DNG cut short is refused with a message, never a crash.
  auto cut = nt::make_dng(desc);
  cut.resize(cut.size() / 3);
  EXPECT_NE(decode_error(cut), "");
}

}  // namespace
}  // namespace orvo::pipeline

namespace orvo::pipeline {
namespace {

TEST(RawDecode, ConcurrentDecodesAgree) {
  native::testing::DngSpec desc;
  desc.width = 64;
  desc.height = 48;
  desc.orientation = 6;
  const auto bytes = native::testing::make_dng(desc);
  uint32_t w = 0, h = 0;
  const auto want = decode_raw_to_rgb16(bytes.data(), bytes.size(), w, h, 0);
  std::vector<std::vector<uint16_t>> got(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      uint32_t tw = 0, th = 0;
      got[i] = decode_raw_to_rgb16(bytes.data(), bytes.size(), tw, th, 0);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_TRUE(g == want);
}

}  // namespace
}  // namespace orvo::pipeline
