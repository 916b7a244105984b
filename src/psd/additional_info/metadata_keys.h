#pragma once
// General layer properties held in small tagged blocks: names, ids, group
// structure, flags, protection, colour label, version.

#include <cstdint>
#include <string_view>

#include "psd/error.h"
#include "psd/model.h"

namespace orvo::psd {

class Reader;

// Reads one block of the general-properties group; false for a key the
// group does not know.
Result<bool> read_metadata_block(std::string_view key, Reader& r, AdditionalInfo& info, std::uint64_t block_end);

}  // namespace orvo::psd
