#pragma once
// The tagged-block (additional layer information) key table and the read
// dispatch from a block's key to the reader of its group.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "psd/error.h"
#include "psd/model.h"

namespace orvo::psd {

class Reader;

struct InfoKey {
  std::string_view key;
  int group;        // 0 general properties, 1 text, 2 effects, 3 placed/patterns, 4 vector, 5 adjustments, 6 misc
  int alignment;    // 2 or 4
  bool padded;      // the written length counts the padding
  bool large;       // 8-byte length in a PSB file
};

// The 68 handled keys in write order.
std::span<const InfoKey> info_key_table();

// Keys with 8-byte lengths in a PSB file.
bool is_large_key(std::string_view key);

// The group of a key (aliases mapped first), or none when not handled.
std::optional<int> additional_info_group(std::string_view key);

// Bytes between the reader's cursor and the block's end (0 at or past it).
std::uint64_t remaining_in_block(const Reader& r, std::uint64_t block_end);

// Reads the payload of one block into `target`. Returns true when a group
// handled the key, false when it is not handled (the caller skips the block).
Result<bool> read_additional_info(std::string_view key, Reader& r, AdditionalInfo& target, std::uint64_t block_end);

}  // namespace orvo::psd
