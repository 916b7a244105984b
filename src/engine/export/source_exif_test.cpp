#include "engine/export/source_exif.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/export/exif/containers.h"
#include "engine/export/exif/tiff_fields.h"
#include "engine/export/png_codec.h"
#include "engine/export/test_util.h"
#include "engine/export/tiff_codec.h"

namespace orvo::engine::export_::source_exif {
namespace {

using namespace export_::testing;
using exif::ExifField;

ExifField ascii(std::uint8_t ifd, std::uint16_t tag, std::string_view s) {
  Bytes v(s.begin(), s.end());
  v.push_back(0);
  return {ifd, tag, 2, static_cast<std::uint32_t>(v.size()), v};
}
ExifField short1(std::uint8_t ifd, std::uint16_t tag, std::uint16_t v) {
  return {ifd, tag, 3, 1, {std::uint8_t(v), std::uint8_t(v >> 8)}};
}

std::vector<ExifField> camera(std::uint16_t orientation) {
  return {
      ascii(exif::kIfd0, 271, "Nikon"),
      ascii(exif::kIfd0, 305, "Camera firmware 1.0"),
      short1(exif::kIfd0, 274, orientation),
      {exif::kExifIfd, 33434, 5, 1, {1, 0, 0, 0, 0x7D, 0, 0, 0}},
      {exif::kExifIfd, 40962, 3, 1, {0x70, 0x17}},  // PixelXDimension 6000 as SHORT
      {exif::kExifIfd, 40963, 3, 1, {0xA0, 0x0F}},
      ascii(exif::kExifIfd, 42033, "SERIAL"),
      {exif::kGpsIfd, 0, 1, 4, {2, 3, 0, 0}},
  };
}

SourceExifCapture tiff_capture(std::vector<ExifField> fields, bool applied = false,
                               std::uint8_t orientation = 1,
                               SourceExifStatus status = SourceExifStatus::Portable) {
  auto blob = std::make_shared<SourceExifBlob>();
  blob->form = SourceExifBlob::Form::TiffStream;
  blob->bytes = *exif::serialize_exif_block(fields);
  return {blob, status, applied, orientation};
}

MetadataOptions meta(MetadataPolicy p, std::string artist = "", std::string copyright = "") {
  return {p, std::move(artist), std::move(copyright)};
}

std::expected<Bytes, EngineError> embed(Bytes encoded, const SourceExifCapture& c, ExifContainer k,
                                        const MetadataOptions& m, std::uint32_t w = 1200,
                                        std::uint32_t h = 800) {
  auto plan = checked_write_plan(c, k, m, w, h, encoded.size());
  if (!plan) return std::unexpected(plan.error());
  return embed_source_exif(std::move(encoded), c, k, m, w, h, *plan,
                           plan->work_bytes + plan->output_bytes, {});
}

exif::TiffFields fields_of(const Bytes& file) {
  auto stream = exif::find_tiff_stream(file);
  EXPECT_TRUE(stream.has_value());
  if (!stream) return {};
  auto read = exif::read_tiff_fields(exif::SliceSource(*stream), {}, {}, false);
  EXPECT_TRUE(read.has_value());
  return read ? *read : exif::TiffFields{};
}

const ExifField* find(const exif::TiffFields& f, std::uint8_t ifd, std::uint16_t tag) {
  for (const auto& x : f.fields) {
    if (x.ifd == ifd && x.tag == tag) return &x;
  }
  return nullptr;
}

Bytes small_png() {
  const std::uint8_t px[4] = {9, 8, 7, 255};
  return *encode_png(px, 1, 1, 4, 8);
}

TEST(ExifWritePlan, Table) {
  const SourceExifCapture portable = tiff_capture(camera(1));
  const std::uint64_t blob = portable.blob->bytes.size();
  SourceExifCapture unavailable{nullptr, SourceExifStatus::Unavailable, false, 1};
  struct Case {
    const char* name;
    SourceExifCapture capture;
    ExifContainer container;
    MetadataOptions m;
    std::uint32_t w;
    ExifWritePlan plan;
    const char* error;
  };
  const Case cases[] = {
      {"remove_all unavailable", unavailable, ExifContainer::Tiff, meta(MetadataPolicy::RemoveAll), 10, {}, nullptr},
      {"remove_all portable", portable, ExifContainer::Jpeg, meta(MetadataPolicy::RemoveAll), 10, {}, nullptr},
      {"remove_all artist", unavailable, ExifContainer::Psd, meta(MetadataPolicy::RemoveAll, " Ann "), 10,
       {2 * (3 + 64) + 4096, 3 + 64 + 64}, nullptr},
      {"preserve portable", portable, ExifContainer::Tiff, meta(MetadataPolicy::PreserveAll, "A", "BC"), 10,
       {3 * blob + 2 * 67 + 4096, blob + 67 + 24576}, nullptr},
      {"preserve unavailable", unavailable, ExifContainer::Png, meta(MetadataPolicy::PreserveAll), 10, {},
       "source EXIF is unavailable; export with RemoveAll or choose another source"},
      {"not captured", SourceExifCapture{}, ExifContainer::Png, meta(MetadataPolicy::RemoveGps), 10, {},
       "source EXIF is unavailable; export with RemoveAll or choose another source"},
      {"zero width", portable, ExifContainer::Png, meta(MetadataPolicy::RemoveAll), 0, {},
       "EXIF output size must be non-zero"},
      {"long artist", portable, ExifContainer::Png, meta(MetadataPolicy::RemoveAll, std::string(65537, 'a')), 10,
       {}, "explicit attribution exceeds the per-field limit"},
  };
  for (const auto& c : cases) {
    auto got = build_write_plan(c.capture, c.container, c.m, c.w, 10);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().display();
      EXPECT_EQ(*got, c.plan) << c.name;
    }
  }
  auto overflow = checked_write_plan(portable, ExifContainer::Png, meta(MetadataPolicy::PreserveAll), 1, 1,
                                     ~std::uint64_t{0} - 10);
  EXPECT_EQ(overflow.error().text(), "EXIF write plan overflows the output ceiling");
}

TEST(EmbedSourceExif, PlanChecksAndCancellation) {
  const SourceExifCapture c = tiff_capture(camera(1));
  const auto m = meta(MetadataPolicy::PreserveAll);
  auto plan = *build_write_plan(c, ExifContainer::Png, m, 1000, 800);
  // The size enters the plan only through its non-zero check.
  EXPECT_TRUE(embed_source_exif(small_png(), c, ExifContainer::Png, m, 1000, 801, plan,
                                plan.work_bytes + plan.output_bytes, {})
                  .has_value());
  EXPECT_EQ(embed_source_exif(small_png(), c, ExifContainer::Tiff, m, 1000, 800, plan,
                              ~std::uint64_t{0}, {})
                .error()
                .text(),
            "EXIF write plan does not match the source and options");
  EXPECT_EQ(embed_source_exif(small_png(), c, ExifContainer::Png, m, 1000, 800, plan,
                              plan.work_bytes + plan.output_bytes - 1, {})
                .error()
                .text(),
            "EXIF write exceeds the admitted job bytes");
  auto cancelled = embed_source_exif(small_png(), c, ExifContainer::Png, m, 1000, 800, plan,
                                     ~std::uint64_t{0}, [] { return true; });
  EXPECT_EQ(cancelled.error().kind(), EngineError::Kind::InternalError);
  EXPECT_EQ(cancelled.error().text(), "source EXIF operation cancelled");
  // Cancelled inside the PNG writer (the third question).
  int asked = 0;
  auto late = embed_source_exif(small_png(), c, ExifContainer::Png, m, 1000, 800, plan, ~std::uint64_t{0},
                                [&] { return ++asked == 3; });
  EXPECT_EQ(late.error().text(), "source EXIF operation cancelled");
  // A (0, 0) plan passes the bytes through whatever they are.
  const Bytes junk{1, 2, 3};
  EXPECT_EQ(*embed(junk, SourceExifCapture{}, ExifContainer::Png, meta(MetadataPolicy::RemoveAll)), junk);
}

TEST(EmbedSourceExif, FieldEditsByPolicyOrientationAndSize) {
  struct Case {
    const char* name;
    MetadataPolicy policy;
    bool applied;
    std::uint8_t orientation_value, capture_orientation;
    int orientation;  // -1: absent
    bool gps, serial;
  };
  const Case cases[] = {
      {"upright 6", MetadataPolicy::PreserveAll, true, 6, 6, 1, true, true},
      {"mirrored 2", MetadataPolicy::PreserveAll, true, 2, 2, 2, true, true},
      {"not applied", MetadataPolicy::PreserveAll, false, 6, 6, 6, true, true},
      {"remove gps", MetadataPolicy::RemoveGps, true, 8, 8, 1, false, true},
      {"shooting only", MetadataPolicy::ShootingOnly, true, 6, 6, -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = embed(small_png(), tiff_capture(camera(c.orientation_value), c.applied, c.capture_orientation),
                     ExifContainer::Png, meta(c.policy));
    ASSERT_TRUE(got.has_value()) << got.error().display();
    const auto f = fields_of(*got);
    const ExifField* o = find(f, exif::kIfd0, 274);
    EXPECT_EQ(o ? int(*exif::first_unsigned(*o)) : -1, c.orientation);
    if (o) {
      EXPECT_EQ(o->field_type, 3);
    }
    EXPECT_EQ(find(f, exif::kGpsIfd, 0) != nullptr, c.gps);
    EXPECT_EQ(find(f, exif::kExifIfd, 42033) != nullptr, c.serial);
    EXPECT_NE(find(f, exif::kExifIfd, 33434), nullptr);
    if (c.policy != MetadataPolicy::ShootingOnly) {
      EXPECT_EQ(*find(f, exif::kExifIfd, 40962), (ExifField{exif::kExifIfd, 40962, 4, 1, {0xB0, 0x04, 0, 0}}));
      EXPECT_EQ(*find(f, exif::kExifIfd, 40963), (ExifField{exif::kExifIfd, 40963, 4, 1, {0x20, 0x03, 0, 0}}));
    }
  }
}

TEST(EmbedSourceExif, AttributionOnJpegIsACommentAndOnPngAField) {
  SourceExifCapture none{nullptr, SourceExifStatus::Unavailable, false, 1};
  const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xD9};
  auto j = embed(jpeg, none, ExifContainer::Jpeg, meta(MetadataPolicy::RemoveAll, " Ann "));
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(*j, (Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0, 13, 'A', 'r', 't', 'i', 's', 't', ':', ' ', 'A', 'n',
                       'n', 0xFF, 0xD9}));
  auto p = embed(small_png(), none, ExifContainer::Png, meta(MetadataPolicy::RemoveAll, "Ann"));
  ASSERT_TRUE(p.has_value());
  const auto f = fields_of(*p);
  ASSERT_EQ(f.fields.size(), 1u);
  EXPECT_EQ(f.fields[0], ascii(exif::kIfd0, 315, "Ann"));
  // The block is IFD0 only, at offset 8.
  auto stream = *exif::find_tiff_stream(*p);
  EXPECT_EQ(stream[4], 8);
}

TEST(EmbedSourceExif, JpegWriterWritesSegmentsAndRefusesOversizedOnes) {
  const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xD9};
  auto got = embed(jpeg, tiff_capture(camera(1)), ExifContainer::Jpeg, meta(MetadataPolicy::PreserveAll, "A", "B"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)[3], 0xE1);
  EXPECT_EQ(exif::jpeg_exif_segments(*got).size(), 1u);
  const std::size_t app1 = ((*got)[4] << 8 | (*got)[5]) + 4;
  EXPECT_EQ((*got)[app1 + 1], 0xFE);
  EXPECT_EQ(fields_of(*got).fields.size(), camera(1).size());
  EXPECT_EQ(std::string(got->begin() + app1 + 4, got->end() - 2), "Artist: A; Copyright: B");

  // Bytes that are no JPEG pass unchanged.
  EXPECT_EQ(*embed(Bytes{1, 2}, tiff_capture(camera(1)), ExifContainer::Jpeg, meta(MetadataPolicy::PreserveAll)),
            (Bytes{1, 2}));
  std::vector<ExifField> big{{exif::kIfd0, 270, 7, 65536, Bytes(65536, 1)}};
  EXPECT_EQ(embed(jpeg, tiff_capture(big), ExifContainer::Jpeg, meta(MetadataPolicy::PreserveAll)).error().text(),
            "EXIF block exceeds the JPEG APP1 segment ceiling");
  EXPECT_EQ(embed(jpeg, SourceExifCapture{nullptr, SourceExifStatus::Absent, false, 1}, ExifContainer::Jpeg,
                  meta(MetadataPolicy::RemoveAll, std::string(65530, 'a')))
                .error()
                .text(),
            "explicit attribution exceeds the JPEG COM ceiling");
}

TEST(EmbedSourceExif, JpegSegmentBlobs) {
  const Bytes tiff = *exif::serialize_exif_block(camera(1));
  Bytes blob{0xFF, 0xD8, 0xFF, 0xE1, std::uint8_t((tiff.size() + 8) >> 8), std::uint8_t(tiff.size() + 8),
             'E', 'x', 'i', 'f', 0, 0};
  blob.insert(blob.end(), tiff.begin(), tiff.end());
  blob.insert(blob.end(), {0xFF, 0xD9});
  auto make = [](Bytes bytes) {
    auto b = std::make_shared<SourceExifBlob>();
    b->form = SourceExifBlob::Form::JpegSegments;
    b->bytes = std::move(bytes);
    return SourceExifCapture{b, SourceExifStatus::Portable, false, 1};
  };
  auto ok = embed(small_png(), make(blob), ExifContainer::Png, meta(MetadataPolicy::PreserveAll));
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(fields_of(*ok).fields.size(), camera(1).size());
  Bytes xmp = blob;
  xmp[6] = 'X';
  Bytes cut(blob.begin(), blob.begin() + 40);
  for (const Bytes& bad : {xmp, cut, Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 8}}) {
    EXPECT_EQ(embed(small_png(), make(bad), ExifContainer::Png, meta(MetadataPolicy::PreserveAll)).error().text(),
              "JPEG EXIF blob malformed");
  }
}

TEST(EmbedSourceExif, PngKeepsOneExifChunkBeforeTheFirstIdat) {
  const SourceExifCapture c = tiff_capture(camera(1));
  auto once = embed(small_png(), c, ExifContainer::Png, meta(MetadataPolicy::PreserveAll));
  ASSERT_TRUE(once.has_value());
  auto twice = embed(*once, c, ExifContainer::Png, meta(MetadataPolicy::PreserveAll));
  ASSERT_TRUE(twice.has_value());
  std::vector<std::string> chunks;
  for (std::size_t pos = 8; pos + 12 <= twice->size();) {
    const std::uint32_t len = be32(*twice, pos);
    chunks.emplace_back(twice->begin() + pos + 4, twice->begin() + pos + 8);
    pos += len + 12;
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "eXIf", "IDAT", "IEND"}));
  if (have_tool("pngcheck")) {
    const std::string path = temp_path("exif.png");
    write_file(path, *twice);
    EXPECT_NE(run("pngcheck '" + path + "'").find("OK"), std::string::npos);
  }
  EXPECT_EQ(embed(Bytes{0x89, 'P', 'N', 'G'}, c, ExifContainer::Png, meta(MetadataPolicy::PreserveAll)).error().text(),
            "encoded PNG signature invalid");
  Bytes no_idat = small_png();
  no_idat.resize(33);
  EXPECT_EQ(embed(no_idat, c, ExifContainer::Png, meta(MetadataPolicy::PreserveAll)).error().text(),
            "encoded PNG has no IDAT/IEND chunk");
  Bytes truncated = small_png();
  truncated.resize(truncated.size() - 20);
  EXPECT_EQ(embed(truncated, c, ExifContainer::Png, meta(MetadataPolicy::PreserveAll)).error().text(),
            "encoded PNG chunk truncated");
}

TEST(EmbedSourceExif, TiffKeepsTheEncodersEntriesAndTheSourceWins) {
  const std::uint8_t px[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes tiff = *encode_tiff(px, 2, 2, 3, 8);
  auto fields = camera(1);
  fields.push_back(ascii(exif::kIfd0, 282, "dropped by the reader"));  // XResolution: image data
  auto got = embed(tiff, tiff_capture(fields), ExifContainer::Tiff, meta(MetadataPolicy::PreserveAll, "Ann"));
  ASSERT_TRUE(got.has_value()) << got.error().display();
  const auto f = fields_of(*got);
  EXPECT_EQ(*find(f, exif::kIfd0, 305), ascii(exif::kIfd0, 305, "Camera firmware 1.0"));
  EXPECT_EQ(*find(f, exif::kIfd0, 315), ascii(exif::kIfd0, 315, "Ann"));
  EXPECT_NE(find(f, exif::kGpsIfd, 0), nullptr);
  const std::string path = temp_path("exif.tif");
  write_file(path, *got);
  if (have_tool("tiffinfo")) {
    const std::string info = run("tiffinfo -d '" + path + "' 2>&1");
    EXPECT_NE(info.find("Image Width: 2 Image Length: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Artist: Ann"), std::string::npos) << info;
    EXPECT_NE(info.find("Software: Camera firmware 1.0"), std::string::npos) << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  }
  if (have_tool("exiftool")) {
    EXPECT_EQ(run("exiftool -s3 -Make -GPSVersionID '" + path + "'"), "Nikon\n2.3.0.0\n");
  }
  EXPECT_EQ(embed(Bytes{'M', 'M', 0, 42, 0, 0, 0, 8}, tiff_capture(fields), ExifContainer::Tiff,
                  meta(MetadataPolicy::PreserveAll))
                .error()
                .text(),
            "encoded TIFF must be classic little-endian");
  EXPECT_EQ(embed(Bytes{'I', 'I', 42, 0, 200, 0, 0, 0}, tiff_capture(fields), ExifContainer::Tiff,
                  meta(MetadataPolicy::PreserveAll))
                .error()
                .text(),
            "encoded TIFF IFD0 outside the file");
}

Bytes psd_with_resources(std::initializer_list<std::pair<std::uint16_t, Bytes>> resources) {
  Bytes p{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 3};
  p.insert(p.end(), {0, 0, 0, 0});  // colour-mode data length
  Bytes section;
  for (const auto& [id, data] : resources) {
    section.insert(section.end(), {'8', 'B', 'I', 'M', std::uint8_t(id >> 8), std::uint8_t(id), 0, 0});
    section.insert(section.end(), {0, 0, std::uint8_t(data.size() >> 8), std::uint8_t(data.size())});
    section.insert(section.end(), data.begin(), data.end());
    if (data.size() % 2) section.push_back(0);
  }
  p.insert(p.end(), {0, 0, std::uint8_t(section.size() >> 8), std::uint8_t(section.size())});
  p.insert(p.end(), section.begin(), section.end());
  p.insert(p.end(), {0, 0, 0, 0, 0, 0, 9, 9, 9});  // layer section, image data
  return p;
}

TEST(EmbedSourceExif, PsdReplacesTheExifResource) {
  const Bytes psd = psd_with_resources({{1005, Bytes(16, 1)}, {1058, Bytes(3, 7)}, {1036, Bytes(5, 2)}});
  auto got = embed(psd, tiff_capture(camera(1)), ExifContainer::Psd, meta(MetadataPolicy::PreserveAll));
  ASSERT_TRUE(got.has_value()) << got.error().display();
  // Walk the new section: 1005, 1036, then the new 1058.
  const std::size_t len = be32(*got, 30);
  std::vector<std::uint16_t> ids;
  Bytes exif_block;
  for (std::size_t pos = 34; pos < 34 + len;) {
    const std::uint16_t id = std::uint16_t((*got)[pos + 4] << 8 | (*got)[pos + 5]);
    const std::uint32_t size = be32(*got, pos + 8);
    ids.push_back(id);
    if (id == 1058) exif_block.assign(got->begin() + pos + 12, got->begin() + pos + 12 + size);
    pos += 12 + size + (size & 1);
  }
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{1005, 1036, 1058}));
  auto written = exif::read_tiff_fields(exif::SliceSource(exif_block), {}, {}, false);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->fields.size(), camera(1).size());
  EXPECT_EQ(*find(*written, exif::kExifIfd, 40962),
            (ExifField{exif::kExifIfd, 40962, 4, 1, {0xB0, 0x04, 0, 0}}));
  EXPECT_EQ(Bytes(got->end() - 9, got->end()), (Bytes{0, 0, 0, 0, 0, 0, 9, 9, 9}));

  Bytes bad_sig = psd;
  bad_sig[34] = 'X';
  Bytes cut = psd;
  cut[33] = 200;
  struct Case {
    Bytes bytes;
    const char* text;
  };
  const Case cases[] = {
      {Bytes(psd.begin(), psd.begin() + 30), "encoded PSD signature invalid"},
      {bad_sig, "encoded PSD resource malformed"},
      {cut, "encoded PSD resources truncated"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(embed(c.bytes, tiff_capture(camera(1)), ExifContainer::Psd, meta(MetadataPolicy::PreserveAll))
                  .error()
                  .text(),
              c.text);
  }
}

}  // namespace
}  // namespace orvo::engine::export_::source_exif
