#include "engine/codecs/psd_open_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/codecs/psd_file_test_fixture.h"
#include "engine/codecs/psd_stream_test_files.h"
#include "psd/psd_writer.h"

namespace orvo::engine::codecs {
namespace {

namespace fs = std::filesystem;
using namespace codecs::testing;
using Strings = std::vector<std::string>;

const std::string kChanged = "PSD file is incomplete or unreadable: files.psd.source_changed";

class PsdFileOpen : public PsdFileFixture {
 protected:
  PsdFileOpen() : PsdFileFixture("orvo_psd_open_") {}

  static FileIdentity identity_of(const fs::path& p) {
    core::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    return *FileIdentity::capture(fd.get());
  }

  // A file with a pixel layer, a levels layer and a supported curves layer.
  static std::vector<std::uint8_t> sample() {
    FileSpec desc;
    desc.resources = working_profile_resource();
    desc.layers = {pixel_layer("Background", 4, 3),
                   adjustment_layer("Tone", "levl", Bytes{}.u32(0)), curves_layer("Curves 1")};
    return psd_bytes(desc);
  }
};

TEST_F(PsdFileOpen, SummaryOfAFile) {
  const auto p = write("sample.psd", sample());
  auto summary = PsdFile::open(p);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->layer_record_count, 3u);
  EXPECT_EQ(summary->plain_layer_count, 3u);
  EXPECT_EQ(summary->width, 4u);
  EXPECT_EQ(summary->height, 3u);
  EXPECT_EQ(summary->depth, 8);
  EXPECT_EQ(summary->decoded_bytes, 4u * 3u * 4u + 4u + 4u);
  ASSERT_EQ(summary->curves_layers.size(), 1u);
  EXPECT_EQ(summary->curves_layers[0].source_index, 2u);
  EXPECT_EQ(summary->adjustment_summary, Strings{"Tone (Levels)"});
  EXPECT_EQ(summary->unsupported_notes, (Strings{"Tone: Levels", "Curves 1: Curves"}));

  auto header = PsdFile::open_header(p);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->layer_record_count, std::nullopt);
  EXPECT_TRUE(header->unsupported_notes.empty());
  EXPECT_TRUE(header->curves_layers.empty());
  EXPECT_EQ(header->decoded_bytes, 4u * 3u * 4u);
}

TEST_F(PsdFileOpen, FailuresBeforeAndAtTheFile) {
  EXPECT_EQ(PsdFile::open("").error(), "empty path");
  const fs::path missing = dir_ / "missing.psd";
  auto host_text = app_core::Host().resolve_input_path(missing);
  ASSERT_FALSE(host_text);
  EXPECT_EQ(PsdFile::open(missing).error(), host_text.error());
  EXPECT_EQ(PsdFile::open(write("short.psd", {'8', 'B', 'P', 'S'})).error(),
            "PSD file is incomplete or unreadable: failed to fill whole buffer");
  EXPECT_EQ(PsdFile::open(dir_).error(),
            "PSD file is incomplete or unreadable: Is a directory (os error 21)");
  // A FIFO without a writer does not hold the open.
  const fs::path fifo = dir_ / "fifo.psd";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(PsdFile::open(fifo).error(),
            "PSD file is incomplete or unreadable: failed to fill whole buffer");
  app_core::install_host(nullptr);
  EXPECT_EQ(PsdFile::open(write("x.psd", sample())).error(),
            "Host service unavailable: no host installed");
}

TEST_F(PsdFileOpen, ExpectedIdentity) {
  const auto p = write("id.psd", sample());
  const FileIdentity original = identity_of(p);
  EXPECT_TRUE(open_psd_with_identity(p, original, false));
  EXPECT_TRUE(open_psd_header_with_identity(p, original));

  // Rewritten in place: another size.
  auto longer = sample();
  longer.push_back(0);
  write("id.psd", longer);
  EXPECT_EQ(open_psd_with_identity(p, original, false).error(), kChanged);
  EXPECT_EQ(open_psd_header_with_identity(p, original).error(), kChanged);
  EXPECT_EQ(open_psd_records_with_identity(p, original).error(), kChanged);
  // Without an identity the same file opens.
  EXPECT_TRUE(PsdFile::open(p));
  EXPECT_TRUE(open_psd_with_identity(p, std::nullopt, false));

  // Replaced by a folder.
  const FileIdentity rewritten = identity_of(p);
  fs::remove(p);
  fs::create_directory(p);
  EXPECT_EQ(open_psd_with_identity(p, rewritten, false).error(), kChanged);
}

TEST_F(PsdFileOpen, ScopesNestAndRestore) {
  const auto a = write("a.psd", sample());
  const auto b = write("b.psd", sample());
  const FileIdentity id_a = identity_of(a);
  const FileIdentity id_b = identity_of(b);
  EXPECT_EQ(psd_expected_identity(), std::nullopt);
  {
    PsdExpectedIdentityScope outer(id_a, std::nullopt);
    EXPECT_TRUE(PsdFile::open(a));
    EXPECT_EQ(PsdFile::open(b).error(), kChanged);
    with_expected_identity(id_b, true, [&] {
      EXPECT_EQ(psd_expected_identity(), id_b);
      EXPECT_TRUE(psd_skip_curves());
      EXPECT_TRUE(PsdFile::open(b));
      EXPECT_EQ(PsdFile::open(a).error(), kChanged);
      return 0;
    });
    EXPECT_EQ(psd_expected_identity(), id_a);
    EXPECT_FALSE(psd_skip_curves());
    // A scope without an identity keeps the outer one.
    with_expected_identity(std::nullopt, std::nullopt, [&] {
      EXPECT_EQ(psd_expected_identity(), id_a);
      return 0;
    });
  }
  EXPECT_EQ(psd_expected_identity(), std::nullopt);
  EXPECT_TRUE(PsdFile::open(b));
  {
    PsdMergedOnlyScope merged(true);
    EXPECT_TRUE(psd_merged_only());
    {
      PsdMergedOnlyScope inner(false);
      EXPECT_FALSE(psd_merged_only());
    }
    EXPECT_TRUE(psd_merged_only());
  }
  EXPECT_FALSE(psd_merged_only());
  // The context is per thread.
  PsdExpectedIdentityScope here(id_a, true);
  std::optional<FileIdentity> seen = id_b;
  bool skip_seen = true;
  std::thread([&] {
    seen = psd_expected_identity();
    skip_seen = psd_skip_curves();
  }).join();
  EXPECT_EQ(seen, std::nullopt);
  EXPECT_FALSE(skip_seen);
}

TEST_F(PsdFileOpen, CurvesSwitch) {
  const auto p = write("curves.psd", sample());
  const FileIdentity id = identity_of(p);
  auto records = open_psd_records_with_identity(p, id);
  ASSERT_TRUE(records) << records.error();
  EXPECT_TRUE(records->curves_layers.empty());
  EXPECT_EQ(records->adjustment_summary, (Strings{"Curves 1 (Curves)", "Tone (Levels)"}));
  auto with_curves = open_psd_with_identity(p, id, false);
  ASSERT_TRUE(with_curves) << with_curves.error();
  EXPECT_EQ(with_curves->curves_layers.size(), 1u);
  auto skipped = open_psd_with_identity(p, std::nullopt, true);
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->curves_layers.empty());
}

TEST_F(PsdFileOpen, FilesWrittenByTheCodec) {
  auto solid = [](std::uint32_t w, std::uint32_t h) {
    psd::RgbaImage img{{}, w, h};
    img.data.assign(std::size_t{w} * h * 4, 200);
    return img;
  };
  psd::PsdDocument doc;
  doc.width = 6;
  doc.height = 5;
  doc.canvas = solid(6, 5);
  psd::PsdLayer bottom;
  bottom.info.name = "bottom";
  bottom.canvas = solid(6, 5);
  psd::PsdLayer child;
  child.info.name = "child";
  child.canvas = solid(2, 2);
  child.blend_mode = psd::PsdBlendMode::Multiply;
  psd::PsdLayer group;
  group.info.name = "group";
  group.blend_mode = psd::PsdBlendMode::Normal;
  group.children = std::vector<psd::PsdLayer>{child};
  doc.children = std::vector<psd::PsdLayer>{bottom, group};
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    auto bytes = psd::write_psd(doc, psd::PsdWriteOptions{.compress = compress});
    ASSERT_TRUE(bytes) << bytes.error();
    auto summary = PsdFile::open(write("codec.psd", *bytes));
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->layer_record_count, 4u);  // bottom, divider, child, folder
    EXPECT_EQ(summary->plain_layer_count, 2u);
    EXPECT_EQ(summary->reasons, Strings{"group: isolated folder with non-Normal children"});
    EXPECT_EQ(summary->decoded_bytes, 6u * 5u * 4u + 2u * 2u * 4u);
  }
}

class ImageMagickPsd : public PsdFileOpen {
 protected:
  void SetUp() override {
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "convert is not installed";
    PsdFileOpen::SetUp();
  }
  fs::path convert(const std::string& args, const std::string& name) {
    const fs::path out = dir_ / name;
    const std::string cmd = "convert " + args + " '" + out.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }
};

TEST_F(ImageMagickPsd, LayeredRgbAndRefusedModes) {
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    const std::string d = std::to_string(depth);
    const auto p = convert(
        "-size 8x6 xc:red \\( -size 8x6 xc:red \\) \\( -size 3x2 xc:blue -set label Blue \\) "
        "-depth " +
            d,
        "layered" + d + ".psd");
    auto summary = PsdFile::open(p);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->depth, depth);
    EXPECT_EQ(summary->width, 8u);
    EXPECT_EQ(summary->layer_record_count, 2u);
    EXPECT_EQ(summary->plain_layer_count, 2u);
    EXPECT_EQ(summary->decoded_bytes, (8u * 6u + 3u * 2u) * (depth / 2u));
  }
  EXPECT_EQ(PsdFile::open(convert("-size 4x4 xc:red -colorspace CMYK", "cmyk.psd")).error(),
            "Only RGB PSD files can be opened in layers; convert the file to RGB first");
  EXPECT_EQ(PsdFile::open(convert("-size 4x4 xc:gray -colorspace Gray", "gray.psd")).error(),
            "Only RGB PSD files can be opened in layers; convert the file to RGB first");
}

TEST(FlatLayers, SampleDepthShowsInThePixelLength) {
  FlatLayer l;
  l.width = 3;
  l.height = 2;
  l.pixels.assign(3 * 2 * 8, 0);
  EXPECT_EQ(l.bytes_per_pixel(), 8u);
  l.pixels.assign(3 * 2 * 16, 0);
  EXPECT_EQ(l.bytes_per_pixel(), 16u);
}

TEST(PsdFileHeaderParse, FieldsAtTheirOffsets) {
  const auto bytes = psd::testing::header(1, 4, 0x01020304, 0x0A0B0C0D, 16, 3).b;
  std::array<std::uint8_t, 26> raw{};
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  EXPECT_EQ(PsdFileHeader::parse(raw),
            (PsdFileHeader{psd_key("8BPS"), 1, 4, 0x01020304, 0x0A0B0C0D, 16, 3}));
}

}  // namespace
}  // namespace orvo::engine::codecs
