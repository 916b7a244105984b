#include "psd/additional_info.h"

#include <array>

#include "psd/additional_info/metadata_keys.h"
#include "psd/additional_info/vector_keys.h"
#include "psd/reader.h"

namespace orvo::psd {
namespace {
constexpr std::array<InfoKey, 68> kKeys{{
    {"TySh", 1, 2, true, false}, {"SoCo", 4, 2, true, false}, {"GdFl", 4, 4, true, false},
    {"PtFl", 4, 2, true, false}, {"vscg", 4, 4, true, false}, {"vmsk", 4, 4, true, false},
    {"vowv", 4, 2, true, false}, {"vogk", 4, 4, true, false}, {"lmfx", 2, 4, true, false},
    {"lrFX", 2, 4, true, false}, {"luni", 0, 4, true, false}, {"lnsr", 0, 2, true, false},
    {"lyid", 0, 2, true, false}, {"lsct", 0, 2, true, false}, {"clbl", 0, 2, true, false},
    {"infx", 0, 2, true, false}, {"knko", 0, 2, true, false}, {"lmgm", 0, 2, true, false},
    {"lspf", 0, 2, true, false}, {"lclr", 0, 2, true, false}, {"shmd", 6, 2, true, false},
    {"PxSc", 3, 2, true, false}, {"vstk", 4, 2, true, false}, {"artb", 6, 4, true, false},
    {"sn2P", 6, 2, true, false}, {"PlLd", 3, 4, true, false}, {"SoLd", 3, 4, true, false},
    {"fxrp", 0, 2, true, false}, {"Lr16", 6, 2, true, true},  {"Lr32", 6, 2, true, true},
    {"LMsk", 6, 2, true, true},  {"Patt", 3, 2, true, false}, {"CAI ", 6, 4, false, false},
    {"OCIO", 6, 4, false, false}, {"GenI", 6, 4, true, false}, {"Anno", 6, 4, true, false},
    {"lnk2", 3, 4, true, true},  {"lnkE", 3, 2, true, false}, {"pths", 4, 2, true, false},
    {"lyvr", 0, 2, true, false}, {"lfxs", 2, 2, true, false}, {"brit", 5, 2, true, false},
    {"levl", 5, 2, true, false}, {"curv", 5, 4, true, false}, {"expA", 5, 2, true, false},
    {"vibA", 5, 4, true, false}, {"hue2", 5, 2, true, false}, {"blnc", 5, 2, true, false},
    {"blwh", 5, 4, true, false}, {"phfl", 5, 2, true, false}, {"mixr", 5, 2, true, false},
    {"clrL", 5, 2, true, false}, {"nvrt", 5, 2, true, false}, {"post", 5, 2, true, false},
    {"thrs", 5, 2, true, false}, {"grdm", 5, 4, true, false}, {"selc", 5, 2, true, false},
    {"CgEd", 5, 4, true, false}, {"Txt2", 1, 4, false, false}, {"FEid", 6, 4, true, true},
    {"FMsk", 6, 2, true, true},  {"artd", 6, 2, true, false}, {"lfx2", 2, 2, true, false},
    {"cinf", 6, 4, false, true}, {"extn", 6, 2, false, false}, {"iOpa", 0, 2, true, false},
    {"brst", 0, 2, true, false}, {"tsly", 0, 2, true, false},
}};

std::string_view alias(std::string_view key) {
  if (key == "vsms") return "vmsk";
  if (key == "lsdk") return "lsct";
  if (key == "SoLE") return "SoLd";
  if (key == "Pat2" || key == "Pat3") return "Patt";
  if (key == "lnkD" || key == "lnk3") return "lnk2";
  if (key == "FXid") return "FEid";
  return key;
}

Result<bool> read_patterns_block(Reader& r, AdditionalInfo& info, std::uint64_t end) {
  std::vector<PsdPattern> patterns;
  if (info.patterns) patterns = *info.patterns;
  while (remaining_in_block(r, end) > 0) {
    const std::uint64_t before = r.position();
    auto p = r.read_pattern();
    if (!p) return fail(p.error());
    patterns.push_back(std::move(*p));
    if (r.position() <= before) break;
  }
  info.patterns = std::move(patterns);
  return true;
}
}  // namespace

std::span<const InfoKey> info_key_table() { return kKeys; }

bool is_large_key(std::string_view key) {
  static constexpr std::string_view kLarge[] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                                "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD", "cinf"};
  for (auto k : kLarge)
    if (k == key) return true;
  return false;
}

std::optional<int> additional_info_group(std::string_view key) {
  if (key.size() != 4) return std::nullopt;
  const std::string_view k = alias(key);
  for (const auto& row : kKeys)
    if (row.key == k) return row.group;
  return std::nullopt;
}

std::uint64_t remaining_in_block(const Reader& r, std::uint64_t block_end) {
  return r.position() < block_end ? block_end - r.position() : 0;
}

Result<bool> read_additional_info(std::string_view key, Reader& r, AdditionalInfo& target, std::uint64_t block_end) {
  auto group = additional_info_group(key);
  if (!group) return false;
  switch (*group) {
    case 0: return read_metadata_block(key, r, target, block_end);
    case 3:
      if (alias(key) == "Patt") return read_patterns_block(r, target, block_end);
      return false;
    case 4: return read_vector_block(key, r, target, block_end);
    default:
      // Text, effects, vector, adjustment, smart-object and miscellaneous
      // payloads are not decoded by this reader; their blocks are skipped.
      return false;
  }
}

}  // namespace orvo::psd
