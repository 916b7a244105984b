#include "native/engine/raw_open.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "native/engine/raw_decode.h"
#include "native/engine/raw_identify.h"
#include "native/test_support/dng_writer.h"

namespace orvo::pipeline {
namespace {

namespace nt = native::testing;

TEST(RawTextFields, CleanUtf8KeepsValidSequencesOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Caf\xE9s", "Caf?s"},                  // Latin-1 byte
      {"Caf\xC3\xA9s", "Caf\xC3\xA9s"},       // the same letter in UTF-8
      {"A\xC2\x85" "B", "AB"},                // a C1 control, dropped whole
      {"A\tB\x7F" "C", "ABC"},                // controls dropped
      {"\xE0\x80\x80", "???"},                // overlong
      {"\xED\xA0\x80", "???"},                // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "????"},           // above U+10FFFF
      {"\x80" "x", "?x"},                     // lone continuation byte
      {"\xE2\x82", "??"},                     // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(clean_utf8_field(c.in.c_str(), 64), c.out) << c.in;
  // At most 64 bytes are read; a sequence that would cross the end is not copied.
  char field[70];
  std::memset(field, 'a', sizeof field);
  field[63] = '\xC3';
  field[64] = '\xA9';
  EXPECT_EQ(clean_utf8_field(field, sizeof field), std::string(63, 'a') + "?");
}

TEST(RawTextFields, PrintableAsciiAndTrimmed) {
  EXPECT_EQ(printable_ascii_field("a\x01" "b\x7F" "c\xE9", 64), "abc?");
  EXPECT_EQ(printable_ascii_field(nullptr, 256), "");
  EXPECT_EQ(printable_ascii_field("abcdef", 3), "abc");
  EXPECT_EQ(trimmed_field(" \t Lens 50mm\r\n", 128), "Lens 50mm");
  EXPECT_EQ(trimmed_field("  ", 64), "");
  EXPECT_EQ(trimmed_field("x\xE9y", 64), "x\xE9y");
}

TEST(RawRefusals, PrefixesAndCameraLabel) {
  EXPECT_EQ(raw_refusal_prefix(LIBRAW_TOO_BIG), "This RAW image is too large to open safely: ");
  EXPECT_EQ(raw_refusal_prefix(LIBRAW_UNSUFFICIENT_MEMORY), "This RAW image is too large to open safely: ");
  EXPECT_EQ(raw_refusal_prefix(LIBRAW_FILE_UNSUPPORTED), "This camera's RAW format isn't supported yet: ");
  EXPECT_EQ(raw_refusal_prefix(LIBRAW_NOT_IMPLEMENTED), "This camera's RAW format isn't supported yet: ");
  EXPECT_EQ(raw_refusal_prefix(LIBRAW_IO_ERROR),
            "Cannot read this RAW file (it may be damaged or incomplete): ");

  auto raw = std::make_unique<LibRaw>();
  struct Case {
    const char* make;
    const char* model;
    const char* label;
  };
  for (const Case& c : {Case{"", "", "Unknown camera"}, Case{"", "X1", "X1"}, Case{"Orvo", "", "Orvo"},
                        Case{"Orvo", "X1", "Orvo X1"}}) {
    std::snprintf(raw->imgdata.idata.make, sizeof raw->imgdata.idata.make, "%s", c.make);
    std::snprintf(raw->imgdata.idata.model, sizeof raw->imgdata.idata.model, "%s", c.model);
    EXPECT_EQ(raw_camera_label(*raw), c.label);
  }
}

std::string path_error(const std::string& path) {
  auto raw = std::make_unique<LibRaw>();
  try {
    open_raw_path(*raw, path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(OpenRawPath, ChecksThePathBeforeOpening) {
  const std::string bad = "RAW path is empty, too long, or contains NUL";
  EXPECT_EQ(path_error(""), bad);
  EXPECT_EQ(path_error(std::string(32768, 'a')), bad);
  EXPECT_EQ(path_error(std::string("a\0b", 3)), bad);
  EXPECT_EQ(path_error("/tmp/\x80.dng"), "RAW path is not valid UTF-8");
  // 32767 bytes pass the checks and reach LibRaw.
  EXPECT_EQ(path_error(std::string(32767, 'a')).rfind("RAW identify: ", 0), 0u);

  nt::TempDir dir;
  nt::write_file_bytes(dir / "x.dng", std::vector<uint8_t>(512, 0x11));
  EXPECT_EQ(path_error((dir / "x.dng").string()).rfind("RAW identify: ", 0), 0u);
  nt::DngSpec desc;
  nt::write_dng(dir / "ok.dng", desc);
  EXPECT_EQ(path_error((dir / "ok.dng").string()), "");
}

// Overwrites a SHORT value in the first IFD of a little-endian classic TIFF.
void patch_short(std::vector<uint8_t>& tiff, uint16_t tag, uint16_t value) {
  const size_t ifd = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | size_t(tiff[7]) << 24;
  const uint16_t count = uint16_t(tiff[ifd] | tiff[ifd + 1] << 8);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t e = ifd + 2 + size_t(i) * 12;
    if (uint16_t(tiff[e] | tiff[e + 1] << 8) == tag) {
      tiff[e + 8] = uint8_t(value);
      tiff[e + 9] = uint8_t(value >> 8);
      return;
    }
  }
  FAIL() << "tag " << tag << " not found";
}

TEST(EnsureSupportedDecoder, RefusesCoolscanScansWithTheBareText) {
  const auto scan = nt::make_coolscan_scan();
  uint32_t w = 0, h = 0;
  for (int mode : {0, 1}) {
    try {
      decode_raw_to_rgb16(scan.data(), scan.size(), w, h, mode);
      ADD_FAILURE() << "scan decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "RAW_COOLSCAN_UNSUPPORTED");
    }
  }
  EXPECT_EQ(identify_raw(scan.data(), scan.size()).status, kRawNotSupported);
}

TEST(EnsureSupportedDecoder, RefusesLossyDng) {
  nt::DngSpec desc;
  desc.layout = nt::DngLayout::LinearRaw;
  desc.with_preview = false;
  auto bytes = nt::make_dng(desc);
  patch_short(bytes, 259, 34892);  // lossy JPEG compression
  uint32_t w = 0, h = 0;
  try {
    decode_raw_to_rgb16(bytes.data(), bytes.size(), w, h, 0);
    ADD_FAILURE() << "lossy DNG decoded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "This camera's RAW format isn't supported yet: Orvo Test Camera");
  }
  EXPECT_EQ(identify_raw(bytes.data(), bytes.size()).status, kRawNotSupported);
}

}  // namespace
}  // namespace orvo::pipeline
