#pragma once
// General layer properties held in small tagged blocks: names, ids, group
// structure, flags, protection, colour label, version.

#include <cstdint>
#include <string_view>

#include "psd/error.h"
#include "psd/model.h"

namespace orvo::psd {

class Reader;
class Writer;
struct WriteContext;

// Reads one block of the general-properties group; false for a key the
// group does not know.
Result<bool> read_metadata_block(std::string_view key, Reader& r, AdditionalInfo& info, std::uint64_t block_end);

// True when the key belongs to the group and its member is present.
bool has_metadata(std::string_view key, const AdditionalInfo& info);

// Writes the block body of one key of the group.
Status write_metadata_block(std::string_view key, Writer& w, const AdditionalInfo& info, WriteContext& ctx);

}  // namespace orvo::psd
