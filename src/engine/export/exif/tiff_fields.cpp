#include "engine/export/exif/tiff_fields.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>

namespace orvo::engine::export_::exif {
namespace {

EngineError unsupported(const char* text) { return EngineError::unsupported_operation(text); }
std::unexpected<EngineError> fail(const char* text) { return std::unexpected(unsupported(text)); }

struct Order {
  bool big;
  std::uint16_t u16(const std::uint8_t* p) const {
    return big ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[0] | p[1] << 8);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    return big ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
               : std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                     std::uint32_t(p[3]) << 24;
  }
  void put16(std::uint8_t* p, std::uint16_t v) const {
    if (big) {
      p[0] = std::uint8_t(v >> 8), p[1] = std::uint8_t(v);
    } else {
      p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8);
    }
  }
  void put32(std::uint8_t* p, std::uint32_t v) const {
    for (int i = 0; i < 4; ++i) p[big ? i : 3 - i] = std::uint8_t(v >> (24 - 8 * i));
  }
};

// Element width for byte-order conversion (RATIONALs swap per half).
std::uint32_t element_size(std::uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 5: case 10: return 4;
    case 12: return 8;
    default: return 1;
  }
}

void swap_elements(std::uint16_t type, std::vector<std::uint8_t>& v) {
  const std::uint32_t e = element_size(type);
  if (e == 1) return;
  for (std::size_t i = 0; i + e <= v.size(); i += e) std::reverse(v.begin() + i, v.begin() + i + e);
}

bool dropped_in_ifd0(std::uint16_t tag) {
  static constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 17> ranges{{
      {254, 259}, {262, 266}, {273, 273}, {277, 284}, {286, 293}, {296, 297}, {317, 317},
      {320, 320}, {322, 325}, {330, 330}, {338, 341}, {512, 532}, {700, 700}, {33723, 33723},
      {34377, 34377}, {34675, 34675}, {49152, 65535},
  }};
  for (auto [lo, hi] : ranges) {
    if (tag >= lo && tag <= hi) return true;
  }
  return false;
}

constexpr std::uint16_t kExposureTime = 33434, kFNumber = 33437, kIso = 34855;

struct Reader {
  const ExifByteSource& src;
  const ExifReadLimits& limits;
  const CancelCheck& cancelled;
  bool exposure_mode;
  Order order;
  TiffFields out;
  std::set<std::uint64_t> visited;
  std::uint32_t fields_read = 0;
  std::uint64_t payload = 0;
  std::set<std::pair<std::uint8_t, std::uint16_t>> seen;
  std::set<std::uint16_t> exposure_seen;

  std::expected<void, EngineError> directory(std::uint64_t offset, std::uint8_t kind,
                                             std::uint32_t depth) {
    if (cancelled && cancelled()) {
      return std::unexpected(EngineError::internal_error("source EXIF operation cancelled"));
    }
    if (depth > limits.max_depth) return fail("source EXIF IFD nesting too deep");
    if (visited.size() >= limits.max_ifds) return fail("source EXIF has too many IFDs");
    if (!visited.insert(offset).second) return fail("source EXIF IFD cycle");
    std::uint8_t two[2];
    if (auto r = src.read_at(offset, two); !r) return std::unexpected(r.error());
    const std::uint16_t count = order.u16(two);
    if (std::uint64_t(fields_read) + count > limits.max_fields) {
      return fail("source EXIF has too many fields");
    }
    fields_read += count;
    std::vector<std::uint8_t> table(std::size_t(count) * 12);
    if (auto r = src.read_at(offset + 2, table); !r) return std::unexpected(r.error());
    std::vector<std::pair<std::uint64_t, std::uint8_t>> children;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* e = table.data() + i * 12;
      const std::uint16_t tag = order.u16(e);
      const std::uint16_t type = order.u16(e + 2);
      const std::uint32_t n = order.u32(e + 4);
      if (kind == kIfd0) {
        if (tag == kExifPointerTag || tag == kGpsPointerTag) {
          if (type != 4 || n != 1) return fail("source EXIF pointer malformed");
          children.emplace_back(order.u32(e + 8), tag == kExifPointerTag ? kExifIfd : kGpsIfd);
          continue;
        }
        if (dropped_in_ifd0(tag)) continue;
      } else if (kind == kExifIfd) {
        if (tag == kExifPointerTag || tag == kGpsPointerTag || tag == 37500 || tag == 40965) continue;
        if (exposure_mode && (tag == kExposureTime || tag == kFNumber || tag == kIso)) {
          const bool shape_ok = n == 1 && (tag == kIso ? (type == 3 || type == 4) : type == 5);
          if (!shape_ok || !exposure_seen.insert(tag).second) {
            out.exposure_malformed = true;
            continue;
          }
        }
      }
      const std::uint32_t size = type_size(type);
      if (size == 0) return fail("source EXIF field type unsupported");
      const std::uint64_t bytes = std::uint64_t(n) * size;
      if (bytes > limits.max_field_bytes) return fail("source EXIF field exceeds the per-field limit");
      if (payload + bytes > limits.max_payload_bytes) return fail("source EXIF payload exceeds the limit");
      payload += bytes;
      if (n == 0) continue;
      ExifField f{kind, tag, type, n, std::vector<std::uint8_t>(bytes)};
      if (bytes <= 4) {
        std::memcpy(f.value.data(), e + 8, bytes);
      } else if (auto r = src.read_at(order.u32(e + 8), f.value); !r) {
        return std::unexpected(r.error());
      }
      if (order.big) swap_elements(type, f.value);
      if (!seen.insert({kind, tag}).second) return fail("source EXIF duplicate tag");
      out.fields.push_back(std::move(f));
    }
    for (const auto& [child, child_kind] : children) {
      if (auto r = directory(child, child_kind, depth + 1); !r) return r;
    }
    return {};
  }
};

}  // namespace

std::uint32_t type_size(std::uint16_t t) {
  static constexpr std::uint32_t sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return t >= 1 && t <= 12 ? sizes[t] : 0;
}

std::expected<void, EngineError> SliceSource::read_at(std::uint64_t offset,
                                                      std::span<std::uint8_t> out) const {
  const std::uint64_t end = offset + out.size();
  if (end < offset || end > bytes_.size()) return fail("source EXIF offset outside the file");
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return {};
}

std::expected<TiffFields, EngineError> read_tiff_fields(const ExifByteSource& source,
                                                        const ExifReadLimits& limits,
                                                        const CancelCheck& cancelled,
                                                        bool exposure_mode) {
  std::uint8_t head[8];
  if (source.length() < 8) return fail("source EXIF is not a TIFF stream");
  if (auto r = source.read_at(0, head); !r) return std::unexpected(r.error());
  const bool le = head[0] == 'I' && head[1] == 'I', be = head[0] == 'M' && head[1] == 'M';
  if (!le && !be) return fail("source EXIF is not a TIFF stream");
  Reader reader{source, limits, cancelled, exposure_mode, Order{be}, {}, {}, 0, 0, {}, {}};
  const std::uint16_t magic = reader.order.u16(head + 2);
  if (magic == 43) return fail("BigTIFF EXIF is not supported");
  if (magic != 42) return fail("source EXIF TIFF magic invalid");
  if (auto r = reader.directory(reader.order.u32(head + 4), kIfd0, 0); !r) {
    return std::unexpected(r.error());
  }
  reader.out.big_endian = be;
  return std::move(reader.out);
}

std::expected<std::uint32_t, EngineError> write_ifd(std::vector<std::uint8_t>& buf,
                                                    std::vector<IfdEntry> entries,
                                                    std::uint32_t next_ifd, bool big_endian) {
  const Order o{big_endian};
  constexpr std::uint64_t k4G = std::uint64_t(1) << 32;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
  if (buf.size() % 2) buf.push_back(0);
  const std::uint64_t dir = buf.size();
  if (entries.size() > 65535) return fail("too many IFD entries");
  if (dir >= k4G) return fail("source EXIF output exceeds 4 GiB TIFF offsets");
  std::vector<std::uint8_t> table(2 + 12 * entries.size() + 4);
  std::vector<std::uint8_t> data;
  const std::uint64_t data_at = dir + table.size();
  o.put16(table.data(), static_cast<std::uint16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    IfdEntry& e = entries[i];
    std::uint8_t* p = table.data() + 2 + 12 * i;
    o.put16(p, e.tag);
    o.put16(p + 2, e.field_type);
    o.put32(p + 4, e.count);
    if (e.pointer) {
      o.put32(p + 8, e.pointer_offset);
      continue;
    }
    if (big_endian) swap_elements(e.field_type, e.value);
    if (e.value.size() <= 4) {
      std::memcpy(p + 8, e.value.data(), e.value.size());
      continue;
    }
    const std::uint64_t at = data_at + data.size();
    if (at >= k4G) return fail("source EXIF output exceeds 4 GiB TIFF offsets");
    o.put32(p + 8, static_cast<std::uint32_t>(at));
    data.insert(data.end(), e.value.begin(), e.value.end());
    if (data.size() % 2) data.push_back(0);
  }
  o.put32(table.data() + table.size() - 4, next_ifd);
  buf.insert(buf.end(), table.begin(), table.end());
  buf.insert(buf.end(), data.begin(), data.end());
  return static_cast<std::uint32_t>(dir);
}

std::expected<std::vector<std::uint8_t>, EngineError> serialize_exif_block(
    const std::vector<ExifField>& fields, bool big_endian) {
  const Order o{big_endian};
  std::vector<std::uint8_t> buf(8, 0);
  if (big_endian) {
    buf[0] = buf[1] = 'M';
  } else {
    buf[0] = buf[1] = 'I';
  }
  o.put16(buf.data() + 2, 42);
  std::vector<IfdEntry> ifd0;
  for (const auto& [kind, pointer_tag] :
       {std::pair{kExifIfd, kExifPointerTag}, std::pair{kGpsIfd, kGpsPointerTag}}) {
    std::vector<IfdEntry> entries;
    for (const auto& f : fields) {
      if (f.ifd == kind) entries.push_back(IfdEntry::field(f));
    }
    if (entries.empty()) continue;
    auto at = write_ifd(buf, std::move(entries), 0, big_endian);
    if (!at) return std::unexpected(at.error());
    ifd0.push_back(IfdEntry::sub_directory(pointer_tag, *at));
  }
  for (const auto& f : fields) {
    if (f.ifd == kIfd0) ifd0.push_back(IfdEntry::field(f));
  }
  if (ifd0.empty()) return fail("source EXIF has no fields to write");
  auto at = write_ifd(buf, std::move(ifd0), 0, big_endian);
  if (!at) return std::unexpected(at.error());
  o.put32(buf.data() + 4, *at);
  return buf;
}

void set_field(std::vector<ExifField>& fields, ExifField field) {
  std::erase_if(fields, [&](const ExifField& f) { return f.ifd == field.ifd && f.tag == field.tag; });
  fields.push_back(std::move(field));
}

std::optional<std::uint32_t> first_unsigned(const ExifField& f) {
  if (f.count == 0) return std::nullopt;
  const auto& v = f.value;
  switch (f.field_type) {
    case 1: if (v.size() >= 1) return v[0]; break;
    case 3: if (v.size() >= 2) return std::uint32_t(v[0] | v[1] << 8); break;
    case 4:
      if (v.size() >= 4) {
        return std::uint32_t(v[0]) | std::uint32_t(v[1]) << 8 | std::uint32_t(v[2]) << 16 |
               std::uint32_t(v[3]) << 24;
      }
      break;
    default: break;
  }
  return std::nullopt;
}

}  // namespace orvo::engine::export_::exif
