#pragma once
// Test-only builders of whole PSD files for the streaming reader's tests.

#include <string>
#include <vector>

#include "engine/codecs/psd_stream_inspect.h"
#include "engine/export/working_icc.h"
#include "psd/test_bytes.h"

namespace orvo::engine::codecs::testing {

using psd::testing::Bytes;
using psd::testing::TestChannel;
using psd::testing::TestLayer;

struct FileSpec {
  std::vector<TestLayer> layers;
  unsigned depth = 8;
  unsigned channels = 3;
  unsigned mode = 3;
  std::uint32_t width = 4;
  std::uint32_t height = 3;
  Bytes resources;
  Bytes global_blocks;
  bool no_layer_info = false;  // an empty layer-and-mask section
};

inline std::vector<std::uint8_t> psd_bytes(const FileSpec& desc) {
  const Bytes head =
      psd::testing::header(1, desc.channels, desc.height, desc.width, desc.depth, desc.mode);
  Bytes section;
  if (!desc.no_layer_info)
    section = psd::testing::layer_and_mask(psd::testing::layer_info(desc.layers), Bytes{},
                                           desc.global_blocks);
  Bytes merged;
  merged.u16(0).zeros(std::size_t{desc.width} * desc.height * desc.channels * (desc.depth / 8));
  return psd::testing::psd_sections(head, desc.resources, section, merged);
}

// A pixel layer of the given size with three colour channels and alpha.
inline TestLayer pixel_layer(std::string name, std::int32_t width = 2, std::int32_t height = 2,
                             std::string blend = "norm") {
  TestLayer l;
  l.name = std::move(name);
  l.right = width;
  l.bottom = height;
  l.blend = std::move(blend);
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (int id : {-1, 0, 1, 2})
    l.channels.push_back(TestChannel{id, 0, std::vector<std::uint8_t>(n, 0)});
  return l;
}

// An adjustment layer: no pixels, one tagged block.
inline TestLayer adjustment_layer(std::string name, std::string_view key, const Bytes& body,
                                  std::string blend = "norm") {
  TestLayer l;
  l.name = std::move(name);
  l.blend = std::move(blend);
  for (int id : {-1, 0, 1, 2}) l.channels.push_back(TestChannel{id, 0, {}});
  l.blocks = psd::testing::tagged(key, body);
  return l;
}

// Folder markers: the bounding divider (read first) and the folder record.
inline TestLayer folder_divider() {
  TestLayer l;
  l.name = "</Layer group>";
  l.blocks = psd::testing::tagged("lsct", psd::testing::section_divider(3));
  return l;
}
inline TestLayer folder_header(std::string name, std::string blend = "pass", unsigned type = 1) {
  TestLayer l;
  l.name = std::move(name);
  l.blocks = psd::testing::tagged("lsct", psd::testing::section_divider(type, blend));
  return l;
}

inline const std::vector<psd::testing::CurvePointPair> kFourComposite{
    {0, 11}, {72, 68}, {133, 128}, {255, 255}};
inline const std::vector<psd::testing::CurvePointPair> kFourRed{
    {0, 0}, {62, 57}, {157, 142}, {255, 255}};

// A curves adjustment layer of the measured four-point case.
inline TestLayer curves_layer(std::string name = "Curves 1") {
  return adjustment_layer(std::move(name), "curv",
                          psd::testing::curves_block_data(kFourComposite, kFourRed));
}

inline Bytes working_profile_resource(bool linear = false) {
  auto profile = export_::working_icc::profile_bytes(linear);
  return psd::testing::image_resource(1039,
                                      Bytes{}.raw(profile.value_or(std::vector<std::uint8_t>{})));
}

// Inspects the bytes through the captured-bytes reader.
inline PsdResult<PsdStreamInspection> inspect_bytes(const std::vector<std::uint8_t>& bytes,
                                                    bool read_layers = true,
                                                    bool read_curves = true) {
  CapturedPsdReader reader(bytes, {});
  auto header = read_file_header_bytes(reader);
  if (!header) return std::unexpected(header.error());
  return psd_stream::inspect(reader, *header, read_layers, read_curves);
}

}  // namespace orvo::engine::codecs::testing
