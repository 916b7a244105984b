#include "engine/codecs/psd_stream_inspect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/codecs/psd_stream_test_files.h"

namespace orvo::engine::codecs {
namespace {

using namespace codecs::testing;
using psd::testing::tagged;
using Strings = std::vector<std::string>;

PsdStreamInspection inspect_ok(const FileSpec& desc) {
  auto inspection = inspect_bytes(psd_bytes(desc));
  EXPECT_TRUE(inspection) << inspection.error();
  return inspection.value_or(PsdStreamInspection{});
}

TEST(PsdInspection, FileWithoutLayerRecords) {
  for (bool empty_section : {false, true}) {
    SCOPED_TRACE(empty_section);
    FileSpec desc;
    desc.depth = 16;
    desc.width = 5;
    desc.height = 7;
    desc.no_layer_info = empty_section;
    const auto bytes = psd_bytes(desc);
    const auto i = inspect_ok(desc);
    EXPECT_EQ(i.layer_record_count, 0u);
    EXPECT_EQ(i.plain_layer_count, 1u);
    EXPECT_EQ(i.decoded_bytes, 5u * 7u * 8u);
    EXPECT_TRUE(i.records.empty());
    EXPECT_TRUE(i.reasons.empty());
    EXPECT_EQ(i.width, 5u);
    EXPECT_EQ(i.height, 7u);
    EXPECT_EQ(i.depth, 16);
    EXPECT_EQ(i.channel_count, 3);
    EXPECT_EQ(i.file_length, bytes.size());
    EXPECT_EQ(i.image_data_offset, bytes.size() - 2 - 5 * 7 * 3 * 2);
  }
}

TEST(PsdInspection, HeaderChecksComeBeforeAnySection) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> head;
    std::string error;
  };
  using psd::testing::header;
  Bytes not_psd = header(1, 3, 2, 2, 8, 3);
  not_psd.b[3] = 'X';
  const Case cases[] = {
      {"signature", not_psd.b, "This is not a PSD file"},
      {"PSB", header(2, 3, 2, 2, 8, 3).b,
       "PSB large-document format is not supported by this reader"},
      {"CMYK", header(1, 4, 2, 2, 8, 4).b,
       "Only RGB PSD files can be opened in layers; convert the file to RGB first"},
      {"greyscale", header(1, 1, 2, 2, 8, 1).b,
       "Only RGB PSD files can be opened in layers; convert the file to RGB first"},
      {"1-bit", header(1, 3, 2, 2, 1, 3).b, "Only 8-, 16- and 32-bit PSD samples are supported"},
      {"2 channels", header(1, 2, 2, 2, 8, 3).b, "PSD RGB channel count is invalid"},
      {"57 channels", header(1, 57, 2, 2, 8, 3).b, "PSD RGB channel count is invalid"},
      {"too wide", header(1, 3, 2, 40000, 8, 3).b, "Image edge exceeds the 32768 pixel limit"},
      {"empty", header(1, 3, 0, 2, 8, 3).b, "Image dimensions and channels must be non-zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the header exists: a section read would fail with another text.
    EXPECT_EQ(inspect_bytes(c.head).error(), c.error);
  }
  // 56 channels pass the header checks and reach the (missing) sections.
  EXPECT_EQ(inspect_bytes(header(1, 56, 2, 2, 8, 3).b).error(),
            "PSD file is incomplete or unreadable: failed to fill whole buffer");
}

TEST(PsdInspection, PixelLayerReasonsAndBytes) {
  FileSpec desc;
  desc.width = 10;
  desc.height = 10;
  TestLayer odd_channel = pixel_layer("Odd", 2, 2);
  odd_channel.channels.push_back(TestChannel{5, 0, {0, 0, 0, 0}});
  TestLayer compressed = pixel_layer("Packed", 2, 2);
  compressed.channels[1].compression = 4;
  // A 1-byte channel is not asked for its compression: were it read, its byte
  // and the next channel's first byte would give 0xFF00.
  TestLayer short_channel = pixel_layer("Short", 2, 2);
  short_channel.channels = {{0, 0xFF00, {}}, {1, 0, {0, 0}}};
  short_channel.channel_lengths = {1, 5};
  TestLayer dissolve = pixel_layer("Dissolve", 1, 1, "diss");
  TestLayer effects = pixel_layer("Glow", 1, 1);
  effects.blocks = tagged("lfx2", Bytes{}.u32(0));
  desc.layers = {odd_channel, compressed, short_channel, dissolve, effects};
  const auto i = inspect_ok(desc);
  EXPECT_EQ(i.reasons,
            (Strings{
                "Dissolve: PSD blend mode 'diss' is not supported; open the merged image instead",
                "Glow: layer effects",
                "Odd: channel 5",
                "Packed: channel compression 4",
            }));
  EXPECT_EQ(i.unsupported_notes, Strings{"Glow: lfx2"});
  EXPECT_EQ(i.plain_layer_count, 5u);
  EXPECT_EQ(i.decoded_bytes, 3 * 16u + 2 * 4u);
  EXPECT_EQ(i.layer_record_count, 5u);
}

TEST(PsdInspection, MasksAndAdjustmentLayers) {
  auto mask = [](unsigned flags) {
    return Bytes{}.i32(0).i32(0).i32(2).i32(2).u8(255).u8(flags).zeros(2);
  };
  struct Case {
    const char* name;
    TestLayer layer;
    std::uint64_t bytes;
    Strings reasons;
  };
  TestLayer disabled = pixel_layer("P", 3, 2);
  disabled.mask = mask(0x02);
  TestLayer enabled = pixel_layer("P", 3, 2);
  enabled.mask = mask(0);
  TestLayer huge_mask = pixel_layer("P", 3, 2);
  huge_mask.mask = Bytes{}.i32(0).i32(0).i32(1).i32(40000).u8(255).u8(0).zeros(2);
  TestLayer adjustment = adjustment_layer("Levels 1", "levl", Bytes{}.u32(0), "mul ");
  adjustment.right = 3000;
  adjustment.bottom = 3000;
  adjustment.clipping = 1;
  const Case cases[] = {
      {"no mask", pixel_layer("P", 3, 2), 24, {}},
      {"disabled mask", disabled, 24, {}},
      {"enabled mask", enabled, 24 + 6, {}},
      {"mask beyond the size limit",
       huge_mask,
       24 + 6,
       {"P: mask bounds exceed the safety limit (Image edge exceeds the 32768 pixel limit)"}},
      {"adjustment layer", adjustment, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec desc;
    desc.layers = {c.layer};
    const auto i = inspect_ok(desc);
    EXPECT_EQ(i.decoded_bytes, c.bytes);
    EXPECT_EQ(i.reasons, c.reasons);
  }
}

TEST(PsdInspection, AdjustmentSummaryAndSmartObjects) {
  FileSpec desc;
  TestLayer smart = pixel_layer("Placed", 2, 2);
  smart.blocks = Bytes{}.raw(tagged("SoLd", Bytes{}.u32(0))).raw(tagged("PlLd", Bytes{}.u32(0)));
  TestLayer empty_smart = pixel_layer("Empty placed", 0, 0);
  empty_smart.blocks = tagged("SoLE", Bytes{}.u32(0));
  desc.layers = {adjustment_layer("Tone", "levl", Bytes{}.u32(0)), smart, empty_smart,
                 adjustment_layer("Tone", "hue2", Bytes{}.u32(0))};
  const auto i = inspect_ok(desc);
  EXPECT_EQ(i.adjustment_summary, (Strings{"Tone (Hue/Saturation)", "Tone (Levels)"}));
  EXPECT_EQ(i.smart_object_layers, Strings{"Placed"});
  EXPECT_EQ(i.smart_object_blocks, 2u);
  EXPECT_EQ(i.unsupported_notes, (Strings{"Tone: Levels", "Placed: PlLd", "Placed: SoLd",
                                          "Empty placed: SoLE", "Tone: Hue/Saturation"}));
}

TEST(PsdInspection, FolderWalk) {
  struct Case {
    const char* name;
    std::vector<TestLayer> layers;
    Strings reasons;
  };
  const Case cases[] = {
      {"a plain folder", {folder_divider(), pixel_layer("a"), folder_header("Group")}, {}},
      {"header without divider",
       {pixel_layer("a"), folder_header("Group")},
       {"folder header has no matching divider"}},
      {"divider never closed",
       {folder_divider(), pixel_layer("a")},
       {"folder divider has no matching header"}},
      {"empty folder", {folder_divider(), folder_header("Nothing")}, {"Nothing: empty folder"}},
      {"isolated folder, multiply adjustment child",
       {folder_divider(), adjustment_layer("L", "levl", Bytes{}.u32(0), "mul "),
        folder_header("Iso", "norm")},
       {}},
      {"isolated folder, multiply pixel child",
       {folder_divider(), pixel_layer("a", 1, 1, "mul "), pixel_layer("b", 1, 1, "scrn"),
        folder_header("Iso", "norm")},
       {"Iso: isolated folder with non-Normal children"}},
      {"pass-through folder, multiply pixel child",
       {folder_divider(), pixel_layer("a", 1, 1, "mul "), folder_header("Pass", "pass")},
       {}},
      {"multiply folder",
       {folder_divider(), pixel_layer("a"), folder_header("Mul", "mul ")},
       {"folder opacity, mask or blend mode"}},
      {"unknown divider type",
       {pixel_layer("a"),
        [] {
          auto l = pixel_layer("odd");
          l.blocks = tagged("lsct", Bytes{}.u32(7));
          return l;
        }()},
       {"unknown folder type"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec desc;
    desc.layers = c.layers;
    EXPECT_EQ(inspect_ok(desc).reasons, c.reasons);
  }
}

TEST(PsdInspection, FolderNestingLimit) {
  for (int depth : {32, 33}) {
    SCOPED_TRACE(depth);
    FileSpec desc;
    for (int d = 0; d < depth; ++d) desc.layers.push_back(folder_divider());
    desc.layers.push_back(pixel_layer("deep"));
    for (int d = 0; d < depth; ++d) desc.layers.push_back(folder_header("G" + std::to_string(d)));
    auto i = inspect_bytes(psd_bytes(desc));
    if (depth == 32) {
      ASSERT_TRUE(i) << i.error();
      EXPECT_TRUE(i->reasons.empty());
    } else {
      EXPECT_EQ(i.error(), "PSD folder nesting exceeds 32; open the merged image instead");
    }
  }
}

TEST(PsdInspection, ReasonsAreSortedUniqueAndQuoteDisplayNames) {
  const std::string long_name(300, 'n');
  const std::string shown(256, 'n');
  FileSpec desc;
  TestLayer masked = pixel_layer("", 1, 1, "diss");
  masked.blocks = tagged("luni", psd::testing::unicode_name(std::u16string(300, u'n')));
  masked.mask = Bytes{}.i32(0).i32(0).i32(40000).i32(1).u8(255).u8(0).zeros(2);
  TestLayer folder = folder_header("", "norm");
  folder.blocks.raw(tagged("luni", psd::testing::unicode_name(std::u16string(300, u'n'))));
  desc.layers = {pixel_layer("Same", 1, 1, "diss"),
                 pixel_layer("Same", 1, 1, "diss"),
                 pixel_layer("Other", 1, 1, "diss"),
                 masked,
                 folder_divider(),
                 folder};
  const auto i = inspect_ok(desc);
  const std::string refusal =
      ": PSD blend mode 'diss' is not supported; open the merged image instead";
  EXPECT_EQ(
      i.reasons,
      (Strings{
          "Other" + refusal,
          "Same" + refusal,
          shown + refusal,
          long_name + ": empty folder",
          long_name +
              ": mask bounds exceed the safety limit (Image edge exceeds the 32768 pixel limit)",
      }));
  EXPECT_EQ(record_display_name(i.records[3]), shown);
}

TEST(PsdInspection, DisplayNamesCountCharacters) {
  PsdLayerRecord r;
  r.name = std::string(255, 'a') + "\xC3\xA9\xC3\xA9";
  EXPECT_EQ(record_display_name(r), std::string(255, 'a') + "\xC3\xA9");
  r.name = "short";
  EXPECT_EQ(record_display_name(r), "short");
}

TEST(PsdInspection, BlendSpaceChecks) {
  struct Case {
    const char* name;
    std::vector<TestLayer> layers;
    Bytes resources;
    Strings reasons;
  };
  const Bytes foreign_profile =
      psd::testing::image_resource(1039, Bytes{}.str("not the working profile"));
  TestLayer with_text = pixel_layer("Text");
  with_text.blocks = tagged("TySh", Bytes{}.u32(0));
  const Case cases[] = {
      {"linear light without a profile", {pixel_layer("L", 1, 1, "lLit")}, {}, {}},
      {"linear light with another profile",
       {pixel_layer("L", 1, 1, "lLit")},
       foreign_profile,
       {"files.psd.linear_light_blend_space"}},
      {"subtract with another profile",
       {pixel_layer("S", 1, 1, "fsub")},
       foreign_profile,
       {"files.psd.separable_blend_space"}},
      {"subtract adjustment with another profile",
       {adjustment_layer("A", "levl", Bytes{}.u32(0), "fsub")},
       foreign_profile,
       {}},
      {"hue beside a foreign block",
       {pixel_layer("H", 1, 1, "hue "), with_text},
       {},
       {"files.psd.separable_blend_space"}},
      {"hue adjustment beside its own block only",
       {adjustment_layer("A", "levl", Bytes{}.u32(0), "hue ")},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSpec desc;
    desc.layers = c.layers;
    desc.resources = c.resources;
    EXPECT_EQ(inspect_ok(desc).reasons, c.reasons);
  }
}

TEST(PsdInspection, WithoutLayersAndWithUnqualifiedBlocks) {
  FileSpec desc;
  desc.layers = {pixel_layer("a", 1, 1, "diss")};
  desc.global_blocks = psd::testing::global_block("Txt2", Bytes{}.u32(0));
  auto header_only = inspect_bytes(psd_bytes(desc), /*read_layers=*/false);
  ASSERT_TRUE(header_only) << header_only.error();
  EXPECT_EQ(header_only->layer_record_count, std::nullopt);
  EXPECT_TRUE(header_only->reasons.empty());
  EXPECT_TRUE(header_only->unsupported_notes.empty());
  EXPECT_EQ(header_only->plain_layer_count, 1u);
  EXPECT_EQ(header_only->decoded_bytes, 4u * 3u * 4u);
  EXPECT_FALSE(header_only->unqualified_global_block);

  const auto full = inspect_ok(desc);
  EXPECT_TRUE(full.unqualified_global_block);
  EXPECT_EQ(full.layer_record_count, 1u);
}

TEST(PsdInspection, SixteenBitLayersComeFromTheLr16Block) {
  FileSpec desc;
  desc.depth = 16;
  // An empty plain layer info and the layers in the global Lr16 block.
  Bytes lr16 = psd::testing::layer_info({pixel_layer("Deep", 2, 1, "diss")});
  desc.global_blocks = psd::testing::global_block("Lr16", lr16);
  const auto i = inspect_ok(desc);
  ASSERT_EQ(i.layer_record_count, 1u);
  EXPECT_EQ(i.records[0].name, "Deep");
  EXPECT_EQ(i.decoded_bytes, 2u * 8u);
  EXPECT_EQ(i.reasons,
            Strings{"Deep: PSD blend mode 'diss' is not supported; open the merged image instead"});
}

TEST(PsdInspection, TheThreeReadersAgree) {
  FileSpec desc;
  desc.resources = working_profile_resource();
  TestLayer masked = pixel_layer("Masked", 3, 3, "lLit");
  masked.mask = Bytes{}.i32(0).i32(0).i32(3).i32(3).u8(255).u8(0).zeros(2);
  desc.layers = {folder_divider(), pixel_layer("a", 2, 2, "mul "),
                 masked,           folder_header("G", "norm"),
                 curves_layer(),   adjustment_layer("Tone", "levl", Bytes{}.u32(0))};
  const auto bytes = psd_bytes(desc);
  const auto path = std::filesystem::temp_directory_path() /
                    ("orvo_inspect_" + std::to_string(::getpid()) + ".psd");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  auto fd = std::make_shared<core::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::filesystem::remove(path);

  const auto captured = inspect_bytes(bytes);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(captured->curves_layers.size(), 1u);
  EXPECT_EQ(captured->reasons, Strings{"G: isolated folder with non-Normal children"});

  CursorReader cursor{FileCursor(fd)};
  auto cursor_header = read_file_header_bytes(cursor);
  ASSERT_TRUE(cursor_header);
  EXPECT_EQ(psd_stream::inspect(cursor, *cursor_header, true, true), captured);

  PsdFileReader file(fd->get());
  ASSERT_EQ(::lseek(fd->get(), 0, SEEK_SET), 0);
  auto file_header = read_file_header_bytes(file);
  ASSERT_TRUE(file_header);
  EXPECT_EQ(psd_stream::inspect(file, *file_header, true, true), captured);
}

TEST(PsdInspection, CancelledCapturedInspection) {
  FileSpec desc;
  desc.layers = {pixel_layer("a")};
  const auto bytes = psd_bytes(desc);
  bool cancel = false;
  CapturedPsdReader reader(bytes, [&] { return cancel; });
  auto header = read_file_header_bytes(reader);
  ASSERT_TRUE(header);
  cancel = true;
  EXPECT_EQ(psd_stream::inspect(reader, *header, true, true).error(),
            "PSD file is incomplete or unreadable: Original-colour PSD open cancelled");
  // The header checks come first.
  (*header)[0] = 'X';
  EXPECT_EQ(psd_stream::inspect(reader, *header, true, true).error(), "This is not a PSD file");
}

}  // namespace
}  // namespace orvo::engine::codecs
