#pragma once
// Vector mask, vector stroke and fill-content blocks.

#include <cstdint>
#include <string_view>

#include "psd/error.h"
#include "psd/model.h"

namespace orvo::psd {

class Reader;
class Writer;

bool has_vector_data(std::string_view key, const AdditionalInfo& info);
Result<bool> read_vector_block(std::string_view key, Reader& r, AdditionalInfo& info, std::uint64_t block_end);
Status write_vector_block(std::string_view key, Writer& w, const AdditionalInfo& info);

}  // namespace orvo::psd
