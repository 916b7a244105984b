#include "native/bridge/native_codecs.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>

#include "native/bridge/raw_errors.h"
#include "native/engine/raw_identify.h"
#include "native/test_support/dng_writer.h"

namespace orvo::native {
namespace {

namespace nt = testing;

TEST(RawDecodeBridge, EmptyInputAndRefusalsInAllForms) {
  auto codecs = create_native_codecs();
  const std::span<const uint8_t> empty;
  EXPECT_EQ(codecs->decode_raw_rgb16(empty).error(), "RAW decode: empty input");
  EXPECT_EQ(codecs->decode_raw_rgb16_tagged(empty).error(), "RAW decode: empty input");
  EXPECT_EQ(codecs->decode_raw_rgb16_linear(empty).error(), "RAW decode: empty input");
  const std::vector<uint8_t> junk(2048, 0x33);
  EXPECT_EQ(codecs->decode_raw_rgb16(junk).error(),
            "RAW decode: This camera's RAW format isn't supported yet: Unknown camera");
}

TEST(RawDecodeBridge, DecodesAPortraitDng) {
  auto codecs = create_native_codecs();
  nt::DngSpec desc;
  desc.width = 64;
  desc.height = 48;
  desc.orientation = 6;
  const auto dng = nt::make_dng(desc);
  auto tagged = codecs->decode_raw_rgb16_tagged(dng);
  ASSERT_TRUE(tagged.has_value()) << tagged.error();
  EXPECT_EQ(tagged->width, 48u);
  EXPECT_EQ(tagged->height, 64u);
  EXPECT_TRUE(tagged->encoded);
  auto plain = codecs->decode_raw_rgb16(dng);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->samples, tagged->samples);
  auto linear = codecs->decode_raw_rgb16_linear(dng);
  ASSERT_TRUE(linear.has_value());
  EXPECT_EQ(linear->samples.size(), plain->samples.size());
  EXPECT_NE(linear->samples, plain->samples);
}

TEST(RawDecodeBridge, ChecksWhatTheEngineReturns) {
  EXPECT_EQ(finish_rgb16_decode(std::vector<uint16_t>(2 * 2 * 3 - 1, 1), 2, 2).error(),
            "RAW decode: RGB16 buffer size mismatch");
  EXPECT_EQ(finish_rgb16_decode({}, 2, 2).error(), "RAW decode: native codec returned an empty buffer");
  EXPECT_EQ(finish_rgb16_decode(std::vector<uint16_t>(3, 1), 32769, 1).error(),
            "Image edge exceeds the 32768 pixel limit");
  EXPECT_TRUE(finish_rgb16_decode(std::vector<uint16_t>(12, 1), 2, 2).has_value());
}

std::string test_language = "en";
std::string current_test_language() { return test_language; }

TEST(RawDecodeBridge, CoolscanTextFollowsTheLanguage) {
  EXPECT_EQ(raw_decode_error_text("disk full"), "RAW decode: disk full");
  set_language_source(&current_test_language);
  struct Case {
    const char* language;
    const char* start;
  };
  for (const Case& c : {Case{"en", "Nikon COOLSCAN NEF decoding is unsupported."},
                        Case{"zh", "暂不支持解码"}, Case{"zh-Hant", "尚不支援解碼"},
                        Case{"ms", "Penyahkodan Nikon"}, Case{"ta", "Nikon COOLSCAN NEF கோப்பை"},
                        Case{"fr", "Nikon COOLSCAN NEF decoding is unsupported."}}) {
    test_language = c.language;
    EXPECT_EQ(raw_decode_error_text("RAW_COOLSCAN_UNSUPPORTED").rfind(c.start, 0), 0u) << c.language;
  }
  test_language = "zh";
  const auto scan = nt::make_coolscan_scan();
  auto codecs = create_native_codecs();
  EXPECT_EQ(codecs->decode_raw_rgb16_tagged(scan).error(),
            "暂不支持解码 Nikon COOLSCAN NEF。请改为打开扫描软件导出的 TIFF。");
  test_language = "en";
  EXPECT_EQ(codecs->decode_raw_rgb16(scan).error(),
            "Nikon COOLSCAN NEF decoding is unsupported. Open a TIFF exported by the scanner software "
            "instead.");
  set_language_source(nullptr);
}

TEST(RawInfoBridge, StatusesMapToKinds) {
  struct Case {
    uint32_t status;
    RawInfoFailure failure;
  };
  const Case cases[] = {
      {1, {RawInfoFailureKind::NoInput, ""}},
      {2, {RawInfoFailureKind::Unsupported, ""}},
      {3, {RawInfoFailureKind::Damaged, ""}},
      {4, {RawInfoFailureKind::TooLarge, ""}},
      {5, {RawInfoFailureKind::OutOfMemory, ""}},
      {6, {RawInfoFailureKind::Other, "RAW metadata identification failed"}},
      {99, {RawInfoFailureKind::Other, "RAW metadata identification failed"}},
  };
  for (const Case& c : cases) {
    pipeline::RawIdentity id;
    id.status = c.status;
    auto r = raw_info_from_identity(id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.failure) << c.status;
  }
  pipeline::RawIdentity big;
  big.status = 0;
  big.output_width = 15000;
  big.output_height = 10001;  // 150,000,001 pixels
  EXPECT_EQ(raw_info_from_identity(big).error().kind, RawInfoFailureKind::TooLarge);
}

TEST(RawInfoBridge, DescribesADng) {
  auto codecs = create_native_codecs();
  nt::DngSpec desc;
  desc.width = 80;
  desc.height = 56;
  desc.orientation = 8;
  desc.default_crop = std::array<uint32_t, 4>{4, 6, 70, 44};
  const auto dng = nt::make_dng(desc);
  auto info = codecs->raw_info(dng);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->make, "Orvo");
  EXPECT_EQ(info->model, "Test Camera");
  EXPECT_EQ(info->decoded_width, 44u);
  EXPECT_EQ(info->decoded_height, 70u);
  EXPECT_EQ(info->flip, 5);
  ASSERT_TRUE(info->crop_geometry.has_value());
  EXPECT_EQ(info->crop_geometry->orientation, 8);
  EXPECT_EQ(info->crop_geometry->crop_x, 4u);
  EXPECT_EQ(codecs->raw_info(std::span<const uint8_t>()).error().kind, RawInfoFailureKind::NoInput);
}

TEST(RawMetadataBridge, PathChecksAndADng) {
  auto codecs = create_native_codecs();
  const std::string bad = "RAW path is empty, too long, or contains NUL";
  EXPECT_EQ(codecs->raw_metadata("").error(), bad);
  EXPECT_EQ(codecs->raw_metadata(std::string(32768, 'a')).error(), bad);
  EXPECT_EQ(codecs->raw_metadata(std::string(32767, 'a')).error().rfind("RAW identify: ", 0), 0u);

  nt::TempDir dir;
  nt::DngSpec desc;
  desc.width = 80;
  desc.height = 56;
  desc.orientation = 6;
  nt::write_dng(dir / "m.dng", desc);
  auto m = codecs->raw_metadata((dir / "m.dng").string());
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->camera, "Orvo Test Camera");
  EXPECT_EQ(m->width, 80u);
  EXPECT_EQ(m->height, 56u);
  EXPECT_FALSE(m->shutter.has_value());
  ASSERT_TRUE(m->image_size.has_value());
  EXPECT_EQ(*m->image_size, std::pair(80u, 56u));
  ASSERT_TRUE(m->oriented_image_size.has_value());
  EXPECT_EQ(*m->oriented_image_size, std::pair(56u, 80u));
}

// LibRaw itself crashes on this file; the operations refuse it and this
// process goes on.
TEST(RawBridgeIsolation, AFileThatCrashesLibRawIsRefused) {
  const std::string path = ORVO_SOURCE_DIR "/testdata/native/libraw_crash.dng";
  const auto bytes = nt::read_file_bytes(path);
  auto codecs = create_native_codecs();
  const std::string refusal =
      "RAW decode: Cannot read this RAW file (it may be damaged or incomplete): Unknown camera";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(codecs->decode_raw_rgb16(bytes).error(), refusal);
  EXPECT_EQ(codecs->decode_raw_rgb16_tagged(bytes).error(), refusal);
  EXPECT_EQ(codecs->decode_raw_rgb16_linear(bytes).error(), refusal);
  EXPECT_EQ(codecs->raw_info(bytes).error().kind, RawInfoFailureKind::Damaged);
  EXPECT_EQ(codecs->raw_metadata(path).error(), "RAW identify: Corrupted data or unexpected EOF");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The worker ends by LibRaw's signal (or its sanitizer's report in such builds).
  EXPECT_NE(err.find("[decode_raw_to_rgb16] RAW worker "), std::string::npos) << err;
  EXPECT_NE(err.find("[identify_raw] RAW worker "), std::string::npos) << err;
}

std::vector<uint8_t> texts(std::initializer_list<std::string> fields) {
  std::vector<uint8_t> out;
  for (const auto& f : fields) {
    out.insert(out.end(), f.begin(), f.end());
    out.push_back(0);
  }
  return out;
}

TEST(RawMetadataBridge, CaptureReplyChecks) {
  const uint32_t all[5] = {6000, 4000, 200, 280, 500};
  const auto full = texts({"Cam", "Lens", "2024-01-02 03:04:05", "1/250"});
  struct Case {
    uint32_t flags;
    std::vector<uint8_t> block;
    std::string error;
  };
  std::vector<uint8_t> long_block(1025, 'a');
  const Case cases[] = {
      {128, full, "RAW metadata has invalid flags or string length"},
      {1, long_block, "RAW metadata has invalid flags or string length"},
      {1, {0xFF, 0, 0, 0, 0}, "RAW metadata is not valid UTF-8"},
      {1, texts({"a", "b", "c"}), "RAW metadata string fields are missing"},
      {1, texts({"a", "b", "c", "d", "e"}), "RAW metadata string fields are malformed"},
      {1, {'a', 0, 0, 0, 0, 'x'}, "RAW metadata string fields are malformed"},
      {1, texts({"a\tb", "", "", ""}), "RAW metadata contains control characters"},
      {32, texts({"Cam", "", "", ""}), "RAW metadata shutter is missing"},
      {64, texts({"Cam", "", "", ""}), "RAW metadata timestamp is missing"},
      {0, texts({"", "", "", ""}), "RAW metadata is empty"},
  };
  for (const Case& c : cases) {
    auto r = parse_capture_reply(c.flags, all, c.block);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  const uint32_t with_zero[5] = {6000, 0, 200, 280, 500};
  EXPECT_EQ(parse_capture_reply(3, with_zero, full).error(), "RAW metadata flagged a zero numeric field");

  auto ok = parse_capture_reply(127, all, full);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->width, 6000u);
  EXPECT_EQ(ok->iso, 200u);
  EXPECT_DOUBLE_EQ(*ok->aperture, 2.8);
  EXPECT_DOUBLE_EQ(*ok->focal_length_mm, 50.0);
  EXPECT_EQ(ok->shutter, "1/250");
  EXPECT_EQ(ok->timestamp, "2024-01-02 03:04:05");
  EXPECT_EQ(ok->lens, "Lens");
  // Fields whose bit is clear are absent even when their value is set.
  auto partial = parse_capture_reply(1, with_zero, full);
  ASSERT_TRUE(partial.has_value());
  EXPECT_FALSE(partial->height.has_value());
  EXPECT_FALSE(partial->shutter.has_value());
}

TEST(JpegEncodeBridge, ChecksSizesAndClampsQuality) {
  auto codecs = create_native_codecs();
  EXPECT_EQ(codecs->encode_jpeg_rgb16(std::vector<uint16_t>(11, 0), 2, 2, 90).error(),
            "JPEG encode: RGB16 buffer size mismatch");
  EXPECT_EQ(codecs->encode_jpeg_rgb16({}, 0, 2, 90).error(),
            "Image dimensions and channels must be non-zero");
  std::vector<uint16_t> img(16 * 16 * 3);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint16_t>(i * 97);
  const auto q1 = codecs->encode_jpeg_rgb16(img, 16, 16, 1);
  ASSERT_TRUE(q1.has_value());
  EXPECT_EQ(codecs->encode_jpeg_rgb16(img, 16, 16, 0).value(), *q1);
  EXPECT_EQ(codecs->encode_jpeg_rgb16(img, 16, 16, -5).value(), *q1);
  EXPECT_EQ(codecs->encode_jpeg_rgb16(img, 16, 16, 250).value(),
            codecs->encode_jpeg_rgb16(img, 16, 16, 100).value());
  int w = 0, h = 0, c = 0;
  unsigned char* px = stbi_load_from_memory(q1->data(), int(q1->size()), &w, &h, &c, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 16);
  stbi_image_free(px);
}

TEST(LutBridge, LoadsAndChecks) {
  auto codecs = create_native_codecs();
  EXPECT_EQ(codecs->load_lut("").error(), "native codec path is empty or contains NUL");
  EXPECT_EQ(codecs->load_lut(std::string("a\0b", 3)).error(), "native codec path is empty or contains NUL");
  nt::TempDir dir;
  std::string text = "TITLE \"Warm  film\"\nLUT_3D_SIZE 2\n";
  for (int i = 0; i < 8; ++i) text += "0.5 0.5 0.5\n";
  nt::write_file_bytes(dir / "a.cube", std::vector<uint8_t>(text.begin(), text.end()));
  auto lut = codecs->load_lut((dir / "a.cube").string());
  ASSERT_TRUE(lut.has_value()) << lut.error();
  EXPECT_EQ(lut->size, 2u);
  EXPECT_EQ(lut->title, "Warm film");
  EXPECT_EQ(lut->table.size(), 32u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(codecs->load_lut((dir / "missing.cube").string()).error(),
            "LUT load: native codec returned an empty buffer");
  ::testing::internal::GetCapturedStderr();
}

TEST(LutBridge, FinishChecksSizeTitleAndBuffer) {
  char title[128] = {};
  std::memcpy(title, "Film", 4);
  const std::span<const char, 128> t(title);
  EXPECT_EQ(finish_lut_load(std::vector<uint8_t>(32, 1), 66, 66, 1, t).error(),
            "LUT size must be between 2 and 65");
  EXPECT_EQ(finish_lut_load(std::vector<uint8_t>(4, 1), 1, 1, 1, t).error(),
            "LUT size must be between 2 and 65");
  EXPECT_EQ(finish_lut_load(std::vector<uint8_t>(31, 1), 2, 2, 1, t).error(),
            "LUT load: metadata or RGBA8 buffer size mismatch");
  EXPECT_EQ(finish_lut_load(std::vector<uint8_t>(32, 1), 2, 3, 1, t).error(),
            "LUT load: metadata or RGBA8 buffer size mismatch");
  EXPECT_EQ(finish_lut_load({}, 2, 2, 1, t).error(), "LUT load: native codec returned an empty buffer");
  EXPECT_EQ(finish_lut_load(std::vector<uint8_t>(65 * 65 * 65 * 4), 65, 65, 1, t)->title, "Film");
  EXPECT_FALSE(finish_lut_load(std::vector<uint8_t>(32, 1), 2, 2, 2, t)->title.has_value());
  EXPECT_FALSE(finish_lut_load(std::vector<uint8_t>(32, 1), 2, 2, 0, t)->title.has_value());

  char full[128];
  std::memset(full, 'x', sizeof full);
  full[0] = '\xFF';  // invalid UTF-8 is replaced
  auto all = finish_lut_load(std::vector<uint8_t>(32, 1), 2, 2, 1, std::span<const char, 128>(full));
  ASSERT_TRUE(all->title.has_value());
  EXPECT_EQ(*all->title, "\xEF\xBF\xBD" + std::string(127, 'x'));
}

}  // namespace
}  // namespace orvo::native
