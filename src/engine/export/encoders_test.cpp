#include "engine/export/encoders.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/export/exif/containers.h"
#include "engine/export/exif/tiff_fields.h"
#include "engine/export/test_util.h"
#include "engine/export/test_util_host.h"
#include "engine/export/working_icc.h"

namespace orvo::engine::export_ {
namespace {

using namespace export_::testing;
using exif::ExifField;

constexpr std::uint8_t kSoiEoi[] = {0xFF, 0xD8, 0xFF, 0xD9};

Bytes jpeg_with(std::initializer_list<Bytes> segments) {
  Bytes j{0xFF, 0xD8};
  for (const auto& s : segments) j.insert(j.end(), s.begin(), s.end());
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

Bytes segment(std::uint8_t marker, const Bytes& payload) {
  Bytes s{0xFF, marker, std::uint8_t((payload.size() + 2) >> 8), std::uint8_t(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

Bytes exif_app1(const Bytes& tiff) {
  Bytes p{'E', 'x', 'i', 'f', 0, 0};
  p.insert(p.end(), tiff.begin(), tiff.end());
  return segment(0xE1, p);
}

Bytes ascii(std::string_view s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

ExifField text_field(std::uint8_t ifd, std::uint16_t tag, std::string_view s) {
  Bytes v = ascii(s);
  return {ifd, tag, 2, static_cast<std::uint32_t>(v.size()), v};
}

ExifField short_field(std::uint8_t ifd, std::uint16_t tag, std::uint16_t v) {
  return {ifd, tag, 3, 1, {std::uint8_t(v), std::uint8_t(v >> 8)}};
}

// A camera's EXIF: make, model, dates, exposure, orientation, artist,
// copyright, a maker note and GPS.
std::vector<ExifField> camera_fields(std::uint16_t orientation) {
  return {
      text_field(exif::kIfd0, 271, "Canon"),
      text_field(exif::kIfd0, 272, "EOS R5"),
      text_field(exif::kIfd0, 306, "2024:05:01 10:00:00"),
      short_field(exif::kIfd0, 274, orientation),
      text_field(exif::kIfd0, 315, "Someone"),
      text_field(exif::kIfd0, 33432, "Someone else"),
      {exif::kExifIfd, 33434, 5, 1, {1, 0, 0, 0, 0xFA, 0, 0, 0}},
      {exif::kExifIfd, 33437, 5, 1, {28, 0, 0, 0, 10, 0, 0, 0}},
      short_field(exif::kExifIfd, 34855, 400),
      text_field(exif::kExifIfd, 36867, "2024:05:01 10:00:00"),
      {exif::kExifIfd, 37386, 5, 1, {50, 0, 0, 0, 1, 0, 0, 0}},
      text_field(exif::kExifIfd, 42036, "RF 50mm"),
      text_field(exif::kExifIfd, 42033, "12345"),  // body serial: not a shooting field
      {exif::kExifIfd, 37500, 7, 8, Bytes(8, 0xAB)},
      {exif::kGpsIfd, 0, 1, 4, {2, 3, 0, 0}},
      text_field(exif::kGpsIfd, 1, "N"),
  };
}

Bytes tiff_block(const std::vector<ExifField>& fields, bool big = false) {
  return *exif::serialize_exif_block(fields, big);
}

// The fields of the first APP1 Exif segment of `jpeg`.
exif::TiffFields exif_of(const Bytes& jpeg) {
  auto stream = exif::find_tiff_stream(jpeg);
  EXPECT_TRUE(stream.has_value());
  if (!stream) return {};
  auto read = exif::read_tiff_fields(exif::SliceSource(*stream), {}, {}, false);
  EXPECT_TRUE(read.has_value());
  return read ? *read : exif::TiffFields{};
}

std::vector<std::pair<std::uint8_t, std::uint16_t>> tags_of(const exif::TiffFields& f) {
  std::vector<std::pair<std::uint8_t, std::uint16_t>> out;
  for (const auto& x : f.fields) out.emplace_back(x.ifd, x.tag);
  std::sort(out.begin(), out.end());
  return out;
}

MetadataOptions policy(MetadataPolicy p, std::string artist = "", std::string copyright = "") {
  return {p, std::move(artist), std::move(copyright)};
}

TEST(JpegMetadata, CommentFromTrimmedAttribution) {
  struct Case {
    std::string artist, copyright, text;
  };
  const Case cases[] = {
      {"  Ann  ", "", "Artist: Ann"},
      {"", " (c) 2024 ", "Copyright: (c) 2024"},
      {"Ann", "Bob", "Artist: Ann; Copyright: Bob"},
  };
  for (const auto& c : cases) {
    const Bytes out = add_jpeg_metadata(Bytes(std::begin(kSoiEoi), std::end(kSoiEoi)), std::nullopt,
                                        policy(MetadataPolicy::RemoveAll, c.artist, c.copyright));
    Bytes expected{0xFF, 0xD8, 0xFF, 0xFE, std::uint8_t((c.text.size() + 2) >> 8),
                   std::uint8_t(c.text.size() + 2)};
    expected.insert(expected.end(), c.text.begin(), c.text.end());
    expected.insert(expected.end(), {0xFF, 0xD9});
    EXPECT_EQ(out, expected) << c.text;
  }
  // Blank texts add nothing; bytes that are not a JPEG pass unchanged.
  const Bytes plain(std::begin(kSoiEoi), std::end(kSoiEoi));
  EXPECT_EQ(add_jpeg_metadata(plain, std::nullopt, policy(MetadataPolicy::RemoveAll, "  ", "\t")),
            plain);
  EXPECT_EQ(add_jpeg_metadata(Bytes{0xFF}, std::nullopt, policy(MetadataPolicy::RemoveAll, "Ann")),
            Bytes{0xFF});
}

TEST(JpegMetadata, LongCommentIsCutTo65533Bytes) {
  const Bytes out = add_jpeg_metadata(Bytes(std::begin(kSoiEoi), std::end(kSoiEoi)), std::nullopt,
                                      policy(MetadataPolicy::RemoveAll, std::string(70000, 'a')));
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(out[3], 0xFE);
  EXPECT_EQ(out[4] << 8 | out[5], 65535);
  EXPECT_EQ(out.size(), 2 + 4 + 65533 + 2u);
}

TEST(JpegMetadata, PreserveAllCopiesOnlyTheExifSegmentsOfAJpegSource) {
  const Bytes first = exif_app1(tiff_block(camera_fields(6)));
  const Bytes second = exif_app1(tiff_block({text_field(exif::kIfd0, 271, "Other")}));
  const Bytes xmp = segment(0xE1, ascii("http://ns.adobe.com/xap/1.0/"));
  const Bytes source = jpeg_with({segment(0xE0, ascii("JFIF")), first, xmp, second});
  const Bytes out = add_jpeg_metadata(Bytes(std::begin(kSoiEoi), std::end(kSoiEoi)), source,
                                      policy(MetadataPolicy::PreserveAll));
  Bytes expected{0xFF, 0xD8};
  expected.insert(expected.end(), first.begin(), first.end());  // Orientation 6 kept as is
  expected.insert(expected.end(), second.begin(), second.end());
  expected.insert(expected.end(), {0xFF, 0xD9});
  EXPECT_EQ(out, expected);

  // A first segment whose length is 1 stops the scan: no EXIF.
  Bytes broken{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01};
  broken.insert(broken.end(), first.begin(), first.end());
  EXPECT_EQ(add_jpeg_metadata(Bytes(std::begin(kSoiEoi), std::end(kSoiEoi)), broken,
                              policy(MetadataPolicy::PreserveAll)),
            Bytes(std::begin(kSoiEoi), std::end(kSoiEoi)));
}

TEST(JpegMetadata, PoliciesOnFieldsAndOrientation) {
  using Tags = std::vector<std::pair<std::uint8_t, std::uint16_t>>;
  const Tags shooting{{0, 271}, {0, 272}, {0, 306}, {1, 33434}, {1, 33437},
                      {1, 34855}, {1, 36867}, {1, 37386}, {1, 42036}};
  const Tags without_gps{{0, 271}, {0, 272}, {0, 274}, {0, 306}, {0, 315}, {0, 33432},
                         {1, 33434}, {1, 33437}, {1, 34855}, {1, 36867}, {1, 37386},
                         {1, 42033}, {1, 42036}};
  struct Case {
    const char* name;
    MetadataPolicy policy;
    std::uint16_t orientation;
    bool jpeg_source, big;
    Tags tags;
    int written_orientation;  // -1: none
  };
  const Case cases[] = {
      {"remove_gps raw 6", MetadataPolicy::RemoveGps, 6, false, false, without_gps, 1},
      {"remove_gps raw 2", MetadataPolicy::RemoveGps, 2, false, false, without_gps, 2},
      {"remove_gps raw 8 big-endian", MetadataPolicy::RemoveGps, 8, false, true, without_gps, 1},
      {"remove_gps jpeg 6", MetadataPolicy::RemoveGps, 6, true, false, without_gps, 6},
      {"shooting_only raw", MetadataPolicy::ShootingOnly, 6, false, false, shooting, -1},
      {"shooting_only jpeg", MetadataPolicy::ShootingOnly, 6, true, true, shooting, -1},
      {"preserve_all raw 6", MetadataPolicy::PreserveAll, 6, false, false, {}, 1},
      {"preserve_all raw 4", MetadataPolicy::PreserveAll, 4, false, false, {}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes block = tiff_block(camera_fields(c.orientation), c.big);
    const Bytes source = c.jpeg_source ? jpeg_with({exif_app1(block)}) : block;
    const Bytes out = add_jpeg_metadata(Bytes(std::begin(kSoiEoi), std::end(kSoiEoi)), source,
                                        policy(c.policy));
    const auto segs = exif::jpeg_exif_segments(out);
    ASSERT_EQ(segs.size(), 1u);
    const auto fields = exif_of(out);
    EXPECT_EQ(fields.big_endian, c.big);  // written in the source's byte order
    if (!c.tags.empty()) {
      EXPECT_EQ(tags_of(fields), c.tags);
    } else {
      EXPECT_EQ(fields.fields.size(), camera_fields(6).size() - 1);  // all but the maker note
    }
    int orientation = -1;
    for (const auto& f : fields.fields) {
      if (f.ifd == 0 && f.tag == 274) orientation = static_cast<int>(*exif::first_unsigned(f));
    }
    EXPECT_EQ(orientation, c.written_orientation);
  }
}

TEST(JpegMetadata, UnusableSourcesAndOversizedBlocksAreLeftOut) {
  const Bytes plain(std::begin(kSoiEoi), std::end(kSoiEoi));
  auto block_of = [](std::size_t text_len) {
    return tiff_block({{exif::kIfd0, 270, 7, static_cast<std::uint32_t>(text_len),
                        Bytes(text_len, 'x')}});
  };
  ASSERT_EQ(block_of(65500).size(), 65526u);
  ASSERT_EQ(block_of(65502).size(), 65528u);
  EXPECT_EQ(exif::jpeg_exif_segments(add_jpeg_metadata(plain, block_of(65500),
                                                       policy(MetadataPolicy::PreserveAll)))
                .size(),
            1u);
  const Bytes not_exif{1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (const Bytes& source : {block_of(65502), not_exif, Bytes{'I', 'I', 42, 0, 99, 0, 0, 0}}) {
    EXPECT_EQ(add_jpeg_metadata(plain, source, policy(MetadataPolicy::RemoveGps)), plain);
  }
  EXPECT_EQ(add_jpeg_metadata(plain, block_of(10), policy(MetadataPolicy::RemoveAll)), plain);
}

TEST(JpegMetadata, ShootingOnlyAsExiftoolReadsTheExportedFile) {
  if (!have_tool("exiftool")) GTEST_SKIP() << "no exiftool";
  ScopedHost host(std::make_shared<app_core::AppHost>());
  const std::vector<std::uint16_t> px(8 * 8 * 3, 30000);
  const Bytes source = jpeg_with({exif_app1(tiff_block(camera_fields(6)))});
  auto got = encode_rgb16_jpeg(px, 8, 8, 90, source, policy(MetadataPolicy::ShootingOnly));
  ASSERT_TRUE(got.has_value()) << got.error();
  const std::string path = temp_path("shooting_only.jpg");
  write_file(path, *got);
  const std::string json = run("exiftool -j -EXIF:all '" + path + "'");
  for (const char* kept : {"\"Make\": \"Canon\"", "\"Model\": \"EOS R5\"", "\"ModifyDate\"",
                           "\"DateTimeOriginal\"", "\"ExposureTime\": \"1/250\"", "\"FNumber\": 2.8",
                           "\"ISO\": 400", "\"FocalLength\"", "\"LensModel\": \"RF 50mm\""}) {
    EXPECT_NE(json.find(kept), std::string::npos) << kept << "\n" << json;
  }
  for (const char* dropped : {"GPS", "Orientation", "Artist", "Copyright", "MakerNote", "SerialNumber"}) {
    EXPECT_EQ(json.find(dropped), std::string::npos) << dropped << "\n" << json;
  }
  // The working profile is embedded as well.
  const std::string icc = run("exiftool -icc_profile -b '" + path + "'");
  EXPECT_EQ(Bytes(icc.begin(), icc.end()), *working_icc::profile_bytes(false));
}

TEST(CheckRgb16Samples, Table) {
  struct Case {
    std::size_t count;
    std::uint32_t w, h;
    const char* text;
  };
  const Case cases[] = {
      {12, 2, 2, nullptr},
      {0, 2, 2, "encode output: empty pixel buffer"},
      {12, 0, 2, "encode output: empty pixel buffer"},
      {12, 40000, 1, "encode output: Image edge exceeds the 32768 pixel limit"},
      {11, 2, 2, "encode output: pixel buffer is 11 samples, expected 12 for 2x2"},
  };
  for (const auto& c : cases) {
    auto got = check_rgb16_samples(c.count, c.w, c.h);
    if (!c.text) {
      EXPECT_TRUE(got.has_value());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.text);
    }
  }
}

TEST(EncodeRgb16Jpeg, QualityIsClampedAndFailuresPassThrough) {
  auto host = std::make_shared<RecordingJpegHost>();
  ScopedHost scoped(host);
  const std::vector<std::uint16_t> px(12, 1000);
  for (auto [q, sent] : {std::pair{0, 1}, {150, 100}, {92, 92}}) {
    auto got = encode_rgb16_jpeg(px, 2, 2, q, std::nullopt, {});
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(host->last_quality, sent);
  }
  host->result = std::vector<std::uint8_t>{};
  EXPECT_EQ(encode_rgb16_jpeg(px, 2, 2, 92, std::nullopt, {}).error(), "encode_rgb16_to_jpeg failed");
  host->result = std::unexpected(std::string("JPEG encode: broken"));
  EXPECT_EQ(encode_rgb16_jpeg(px, 2, 2, 92, std::nullopt, {}).error(), "JPEG encode: broken");
  EXPECT_EQ(encode_rgb16_jpeg(px, 3, 2, 92, std::nullopt, {}).error(),
            "encode output: pixel buffer is 12 samples, expected 18 for 3x2");
}

TEST(EncodeRgba16Export, Refusals) {
  const std::vector<std::uint16_t> px(16, 1);
  struct Case {
    std::size_t count;
    std::uint32_t w, h;
    ExportFormat f;
    ExportBitDepth d;
    const char* text;
  };
  const Case cases[] = {
      {16, 2, 2, ExportFormat::Jpeg, ExportBitDepth::Auto, "RGBA16 JPEG must be flattened first"},
      {16, 2, 2, ExportFormat::Tiff, ExportBitDepth::Float32,
       "32-bit float export needs the float pipeline (TIFF, identity geometry, no "
       "resize/watermark/overlay)"},
      {16, 0, 2, ExportFormat::Png, ExportBitDepth::Auto,
       "encode output: Image dimensions and channels must be non-zero"},
      {15, 2, 2, ExportFormat::Png, ExportBitDepth::Auto, "encode output: RGBA16 buffer shape"},
  };
  for (const auto& c : cases) {
    auto got = encode_rgba16_export(std::span(px).first(c.count), c.w, c.h, c.f, c.d);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.text);
  }
}

TEST(FinishRgb16Export, PngAndTiffCarryTheWorkingProfile) {
  if (!have_tool("exiftool")) GTEST_SKIP() << "no exiftool";
  const std::vector<std::uint16_t> px{0, 1000, 65535, 30000, 30001, 30002};
  const Bytes profile = *working_icc::profile_bytes(false);
  for (ExportFormat f : {ExportFormat::Png, ExportFormat::Tiff}) {
    auto got = finish_rgb16_export(px, 2, 1, f, 92, std::nullopt, {});
    ASSERT_TRUE(got.has_value()) << got.error();
    const std::string path = temp_path(f == ExportFormat::Png ? "rgb16.png" : "rgb16.tif");
    write_file(path, *got);
    const std::string icc = run("exiftool -icc_profile -b '" + path + "'");
    EXPECT_EQ(Bytes(icc.begin(), icc.end()), profile);
    if (have_tool("identify")) {
      EXPECT_EQ(run("identify -format %z '" + path + "'"), "16");
    }
  }
}

}  // namespace
}  // namespace orvo::engine::export_
