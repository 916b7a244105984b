// The write dispatcher of tagged blocks: one framed block per present record,
// in the key table's order.

#include "psd/additional_info.h"
#include "psd/additional_info/metadata_keys.h"
#include "psd/additional_info/vector_keys.h"
#include "psd/psd_writer.h"
#include "psd/writer.h"

namespace orvo::psd {
namespace {

bool present(const InfoKey& row, const AdditionalInfo& info) {
  switch (row.group) {
    case 0: return has_metadata(row.key, info);
    case 3: return row.key == "Patt" && info.patterns && !info.patterns->empty();
    case 4: return has_vector_data(row.key, info);
    default: return false;  // no record of these families is held yet
  }
}

Status write_body(const InfoKey& row, Writer& w, const AdditionalInfo& info, WriteContext& ctx) {
  switch (row.group) {
    case 0: return write_metadata_block(row.key, w, info, ctx);
    case 3:
      for (const auto& p : *info.patterns)
        if (auto s = write_pattern(w, p); !s) return s;
      return {};
    case 4: return write_vector_block(row.key, w, info);
    default: return {};
  }
}

}  // namespace

Status write_additional_info_blocks(Writer& w, const AdditionalInfo& info, WriteContext& ctx) {
  for (const InfoKey& row : info_key_table()) {
    if (row.key == "Txt2" && ctx.options.skip_text_engine_data) continue;
    if (!present(row, info)) continue;
    const std::string_view key = (row.key == "vmsk" && ctx.psb) ? std::string_view("vsms") : row.key;
    const bool large = ctx.psb && is_large_key(key);
    const std::size_t start = w.offset();
    w.write_latin1_chars(large ? "8B64" : "8BIM");
    w.write_latin1_chars(key);
    if (large) w.write_u32(0);
    const std::size_t length_at = w.offset();
    w.write_u32(0);
    const std::size_t body_start = w.offset();
    if (auto s = write_body(row, w, info, ctx); !s) {
      // No partial block stays behind; the refusal ends the write.
      w.truncate(start);
      return s;
    }
    const std::size_t n = w.offset() - body_start;
    const std::size_t align = static_cast<std::size_t>(row.alignment);
    while ((w.offset() - body_start) % align) w.write_u8(0);
    const std::size_t padded = w.offset() - body_start;
    w.put_u32_at(length_at, static_cast<std::uint32_t>(row.padded ? padded : n));
  }
  return {};
}

}  // namespace orvo::psd
