#pragma once
// Image resources: one optional field per understood resource id, the read
// dispatch by id and the writing of each resource's data.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "psd/color.h"
#include "psd/error.h"
#include "psd/rgba_image.h"

namespace orvo::psd {

class Reader;
class Writer;

struct PsdResolutionInfo {
  enum class ResolutionUnit : std::uint8_t { Ppi, Ppcm };
  enum class SizeUnit : std::uint8_t { Inches, Centimeters, Points, Picas, Columns };
  double horizontal_resolution = 0;
  ResolutionUnit horizontal_resolution_unit = ResolutionUnit::Ppi;
  SizeUnit width_unit = SizeUnit::Inches;
  double vertical_resolution = 0;
  ResolutionUnit vertical_resolution_unit = ResolutionUnit::Ppi;
  SizeUnit height_unit = SizeUnit::Inches;
  bool operator==(const PsdResolutionInfo&) const = default;
};

struct PsdPrintFlags {
  std::optional<bool> labels, crop_marks, color_bars, registration_marks, negative, flip, interpolate, caption,
      print_flags;
  bool operator==(const PsdPrintFlags&) const = default;
};

struct PsdGuide {
  enum class Direction : std::uint8_t { Horizontal, Vertical };
  double location = 0;  // pixels
  Direction direction = Direction::Vertical;
  bool operator==(const PsdGuide&) const = default;
};

struct PsdGrid {
  double horizontal = 0;
  double vertical = 0;
  bool operator==(const PsdGrid&) const = default;
};

struct PsdGridAndGuides {
  std::optional<PsdGrid> grid;
  std::optional<std::vector<PsdGuide>> guides;
  bool operator==(const PsdGridAndGuides&) const = default;
};

struct PsdThumbnail {
  std::vector<std::uint8_t> data;  // a JPEG stream
  double width = 0;
  double height = 0;
  bool operator==(const PsdThumbnail&) const = default;
};

struct PsdUrlListEntry {
  std::string ref;
  double id = 0;
  std::string url;
  bool operator==(const PsdUrlListEntry&) const = default;
};

struct PsdVersionInfo {
  bool has_real_merged_data = false;
  std::string writer_name;
  std::string reader_name;
  double file_version = 0;
  bool operator==(const PsdVersionInfo&) const = default;
};

struct PsdPrintScale {
  enum class Style : std::uint8_t { Centered, SizeToFit, UserDefined };
  std::optional<Style> style;
  std::optional<double> x, y, scale;
  bool operator==(const PsdPrintScale&) const = default;
};

// Held only for callers that build a document: its presence writes an
// empty 1075 block.
struct PsdTimelineInformation {
  bool operator==(const PsdTimelineInformation&) const = default;
};

struct PsdImageResources {
  std::optional<PsdResolutionInfo> resolution_info;          // 1005
  std::optional<std::vector<std::string>> alpha_channel_names;  // 1006, 1045
  std::optional<PsdColor> background_color;                  // 1010
  std::optional<PsdPrintFlags> print_flags;                  // 1011
  std::optional<double> layer_state;                         // 1024
  std::optional<PsdGridAndGuides> grid_and_guides;           // 1032
  std::optional<bool> copyrighted;                           // 1034
  std::optional<std::string> url;                            // 1035
  std::optional<RgbaImage> thumbnail;                        // 1036, never filled by the reader
  std::optional<PsdThumbnail> thumbnail_raw;                 // 1036
  std::optional<double> global_angle;                        // 1037
  std::optional<bool> icc_untagged_profile;                  // 1041
  std::optional<double> ids_seed_number;                     // 1044
  std::optional<double> global_altitude;                     // 1049
  std::optional<std::vector<double>> alpha_identifiers;      // 1053
  std::optional<std::vector<PsdUrlListEntry>> url_list;      // 1054
  std::optional<PsdVersionInfo> version_info;                // 1057
  std::optional<std::string> xmp_metadata;                   // 1060
  std::optional<std::string> caption_digest;                 // 1061
  std::optional<PsdPrintScale> print_scale;                  // 1062
  std::optional<double> pixel_aspect_ratio;                  // 1064
  std::optional<std::vector<double>> layer_selection_ids;    // 1069
  std::optional<PsdTimelineInformation> timeline_information;  // 1075, never filled by the reader
  std::optional<std::string> image_ready_variables;          // 7000
  std::optional<std::string> image_ready_data_sets;          // 7001

  // How many blocks of the id the writer emits.
  std::size_t block_count(std::uint16_t id) const;
  bool is_empty() const;
  bool operator==(const PsdImageResources&) const = default;
};

// The ids in the order the writer emits them.
const std::vector<std::uint16_t>& image_resource_write_order();

// Reads the data of one block (the cursor at its first data byte).
Status read_image_resource(Reader& r, std::uint16_t id, PsdImageResources& res, std::uint32_t size);

// Appends the data of block `index` of the id.
void write_image_resource(Writer& w, std::uint16_t id, const PsdImageResources& res, std::size_t index);

// The whole image-resources section: length, then the blocks.
void write_image_resources_section(Writer& w, const std::optional<PsdImageResources>& res);

}  // namespace orvo::psd
