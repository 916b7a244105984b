#include "native/bridge/exif_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <set>

namespace orvo::native {
namespace {

using engine::EngineError;

constexpr std::uint64_t kMaxPayload = 1'048'576;
constexpr std::uint64_t kMaxField = 65'536;
constexpr std::uint32_t kMaxFields = 2048;
constexpr std::uint16_t kMaxIfds = 32;
constexpr std::uint8_t kMaxDepth = 16;

std::uint32_t type_width(std::uint16_t type) {
  static constexpr std::uint32_t kWidths[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type >= 1 && type <= 12 ? kWidths[type] : 0;
}

// Bytes of one element to reverse for a big-endian value.
std::uint32_t swap_unit(std::uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 5: case 10: return 4;
    case 12: return 8;
    default: return 1;
  }
}

ExifCaptureRequest clamp(const ExifCaptureRequest& r) {
  return {std::min(r.max_payload_bytes, kMaxPayload), std::min(r.max_field_bytes, kMaxField),
          std::min(r.max_fields, kMaxFields), std::min(r.max_ifds, kMaxIfds), std::min(r.max_depth, kMaxDepth)};
}

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t get32le(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

class Walker {
 public:
  Walker(const ExifReadSource& source, const ExifCaptureRequest& request) : src_(source), req_(request) {}

  std::expected<PortableExifCapture, EngineError> run() {
    std::uint8_t head[8];
    if (auto r = read(0, head); !r) return std::unexpected(r.error());
    if (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) {
      big_ = false;
    } else if (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42) {
      big_ = true;
    } else {
      return std::unexpected(
          EngineError::unsupported_operation("RAW container unsupported: no bounded EXIF mapping for this container"));
    }
    const std::uint32_t ifd0 = u32(head + 4);
    visited_.insert(ifd0);
    queue_.push_back({true, 0, 0, ifd0});
    while (!queue_.empty()) {
      const Item item = queue_.front();
      queue_.pop_front();
      auto r = item.captured ? captured(item) : chain(item);
      if (!r) return std::unexpected(r.error());
    }
    std::sort(fields_.begin(), fields_.end(),
              [](const auto& a, const auto& b) { return std::pair(a.context, a.tag) < std::pair(b.context, b.tag); });
    PortableExifCapture out;
    out.status = fields_.empty() ? 1 : (omitted_ ? 3 : 2);
    auto decoded = unpack_exif_fields(pack_exif_fields(fields_), req_);
    if (!decoded) return std::unexpected(EngineError::invalid_parameter(decoded.error()));
    auto projection = portable_tiff_projection(*decoded, req_);
    if (!projection) return std::unexpected(EngineError::invalid_parameter(projection.error()));
    out.projection = std::move(*projection);
    return out;
  }

 private:
  struct Item {
    bool captured;
    std::uint8_t context;
    std::uint32_t depth;
    std::uint32_t offset;
  };

  static std::unexpected<EngineError> fail(std::string text) {
    return std::unexpected(EngineError::invalid_parameter(std::move(text)));
  }

  std::expected<void, EngineError> read(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::uint64_t end = 0;
    if (__builtin_add_overflow(offset, std::uint64_t{out.size()}, &end) || end > src_.length) {
      return fail("field offset leaves the file");
    }
    auto r = src_.read(offset, out);
    if (!r) return fail(r.error());
    return {};
  }

  std::uint16_t u16(const std::uint8_t* p) const {
    return big_ ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    return big_ ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3])
                : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
  }

  std::expected<std::uint16_t, EngineError> entry_count(std::uint32_t o) {
    if (std::uint64_t{o} + 2 > src_.length) return fail("IFD offset leaves the file");
    std::uint8_t b[2];
    if (auto r = read(o, b); !r) return std::unexpected(r.error());
    const std::uint16_t n = u16(b);
    const std::uint64_t end = std::uint64_t{o} + 2 + 12ull * n;  // cannot overflow 64 bits
    if (end + 4 > src_.length) return fail("IFD entry block leaves the file");
    return n;
  }

  std::expected<void, EngineError> count_ifd() {
    if (ifds_ >= req_.max_ifds) return fail("EXIF IFD ceiling exceeded");
    ++ifds_;
    return {};
  }

  std::expected<void, EngineError> visit(std::uint32_t offset) {
    if (!visited_.insert(offset).second) return fail("cyclic IFD chain detected");
    return {};
  }

  std::expected<void, EngineError> chain(const Item& item) {
    if (auto r = count_ifd(); !r) return r;
    omitted_ = true;
    auto n = entry_count(item.offset);
    if (!n) return std::unexpected(n.error());
    std::uint8_t b[4];
    if (auto r = read(std::uint64_t{item.offset} + 2 + 12ull * *n, b); !r) return r;
    const std::uint32_t next = u32(b);
    if (next != 0) {
      if (auto r = visit(next); !r) return r;
      queue_.push_back({false, 0, 0, next});
    }
    return {};
  }

  std::expected<void, EngineError> captured(const Item& item) {
    if (item.depth > req_.max_depth) return fail("EXIF sub-IFD depth ceiling exceeded");
    if (auto r = count_ifd(); !r) return r;
    auto n = entry_count(item.offset);
    if (!n) return std::unexpected(n.error());
    std::vector<std::pair<std::uint32_t, std::uint8_t>> pointers;
    bool seen[3] = {false, false, false};
    for (std::uint32_t i = 0; i < *n; ++i) {
      std::uint8_t e[12];
      if (auto r = read(std::uint64_t{item.offset} + 2 + 12ull * i, e); !r) return r;
      const std::uint16_t tag = u16(e);
      const std::uint16_t type = u16(e + 2);
      const std::uint32_t count = u32(e + 4);
      const std::uint32_t width = type_width(type);
      if (width == 0) return fail("EXIF field type is malformed or BigTIFF-specific");
      const std::uint64_t size = std::uint64_t{count} * width;
      std::uint64_t value_offset = 0;
      if (size > 4) {
        value_offset = u32(e + 8);
        if (value_offset + size > src_.length) return fail("field value offset leaves the file");
      }
      if (tag == 37500) {
        omitted_ = true;
        continue;
      }
      if (size > req_.max_field_bytes) return fail("EXIF field exceeds the 64 KiB per-field ceiling; refused before allocation");
      if (tag == 34665 || tag == 34853) {
        const std::uint8_t ctx = tag == 34665 ? 1 : 2;
        if (type != 4 || count != 1) return fail("malformed sub-IFD pointer entry");
        if (seen[ctx]) return fail("incompatible duplicate sub-IFD pointer");
        seen[ctx] = true;
        pointers.emplace_back(u32(e + 8), ctx);
        continue;
      }
      if (tag == 40965 || tag >= 50700) {
        omitted_ = true;
        continue;
      }
      static constexpr std::uint16_t kStructural[] = {254, 256, 257, 258, 259, 262, 273, 277, 278, 279,
                                                      284, 322, 323, 324, 325, 330, 338, 339, 513, 514};
      if (std::find(std::begin(kStructural), std::end(kStructural), tag) != std::end(kStructural)) continue;
      std::vector<std::uint8_t> value(size);
      if (size > 4) {
        if (auto r = read(value_offset, value); !r) return r;
      } else {
        std::copy(e + 8, e + 8 + size, value.begin());
      }
      if (big_) {
        const std::uint32_t unit = swap_unit(type);
        for (std::size_t at = 0; unit > 1 && at + unit <= value.size(); at += unit) {
          std::reverse(value.begin() + at, value.begin() + at + unit);
        }
      }
      if (auto r = add({item.context, tag, type, count, std::move(value)}); !r) return r;
    }
    std::uint8_t b[4];
    if (auto r = read(std::uint64_t{item.offset} + 2 + 12ull * *n, b); !r) return r;
    const std::uint32_t next = u32(b);
    if (next != 0) {
      if (auto r = visit(next); !r) return r;
      queue_.push_back({item.context != 0, item.context, item.depth, next});
    }
    for (const auto& [offset, ctx] : pointers) {
      if (auto r = visit(offset); !r) return r;
      queue_.push_back({true, ctx, item.depth + 1, offset});
    }
    return {};
  }

  std::expected<void, EngineError> add(CapturedExifField field) {
    if (fields_.size() >= req_.max_fields) return fail("EXIF field ceiling (2048) exceeded");
    if (field.context > 2) return fail("EXIF context is malformed");
    if (!keys_.insert({field.context, field.tag}).second) return fail("incompatible duplicate context+tag");
    if (__builtin_add_overflow(payload_, std::uint64_t{field.value.size()}, &payload_)) {
      return fail("EXIF payload arithmetic overflows");
    }
    if (payload_ > req_.max_payload_bytes) return fail("EXIF portable payload ceiling exceeded");
    fields_.push_back(std::move(field));
    return {};
  }

  const ExifReadSource& src_;
  ExifCaptureRequest req_;
  bool big_ = false;
  std::set<std::uint32_t> visited_;
  std::deque<Item> queue_;
  std::uint32_t ifds_ = 0;
  bool omitted_ = false;
  std::vector<CapturedExifField> fields_;
  std::set<std::pair<std::uint8_t, std::uint16_t>> keys_;
  std::uint64_t payload_ = 0;
};

}  // namespace

std::vector<std::uint8_t> pack_exif_fields(std::span<const CapturedExifField> fields) {
  std::size_t total = 4;
  for (const auto& f : fields) total += 13 + f.value.size();
  std::vector<std::uint8_t> out(total, 0);
  put32(out, 0, static_cast<std::uint32_t>(fields.size()));
  std::size_t at = 4;
  for (const auto& f : fields) {
    out[at] = f.context;
    put16(out, at + 1, f.tag);
    put16(out, at + 3, f.type);
    put32(out, at + 5, f.count);
    put32(out, at + 9, static_cast<std::uint32_t>(f.value.size()));
    std::copy(f.value.begin(), f.value.end(), out.begin() + std::ptrdiff_t(at + 13));
    at += 13 + f.value.size();
  }
  return out;
}

std::expected<std::vector<CapturedExifField>, std::string> unpack_exif_fields(std::span<const std::uint8_t> rec,
                                                                              const ExifCaptureRequest& request) {
  const ExifCaptureRequest req = clamp(request);
  if (rec.size() < 4) return std::unexpected("packed ABI header is truncated");
  const std::uint32_t n = get32le(rec, 0);
  if (n > req.max_fields) return std::unexpected("packed ABI field ceiling exceeded");
  std::vector<CapturedExifField> out;
  std::set<std::pair<std::uint8_t, std::uint16_t>> keys;
  std::uint64_t total = 0;
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (rec.size() - at < 13) return std::unexpected("packed ABI field header is truncated");
    CapturedExifField f;
    f.context = rec[at];
    f.tag = std::uint16_t(rec[at + 1] | rec[at + 2] << 8);
    f.type = std::uint16_t(rec[at + 3] | rec[at + 4] << 8);
    f.count = get32le(rec, at + 5);
    const std::uint32_t len = get32le(rec, at + 9);
    if (f.context > 2) return std::unexpected("packed ABI context is malformed");
    const std::uint32_t width = type_width(f.type);
    if (width == 0) return std::unexpected("packed ABI field type is malformed");
    if (std::uint64_t{f.count} * width != len) return std::unexpected("packed ABI byte_len contradicts count×type width");
    if (len > req.max_field_bytes) return std::unexpected("packed ABI field exceeds the 64 KiB ceiling");
    total += len;
    if (total > req.max_payload_bytes) return std::unexpected("packed ABI payload ceiling exceeded");
    if (rec.size() - at - 13 < len) return std::unexpected("packed ABI field value is truncated");
    if (!keys.insert({f.context, f.tag}).second) return std::unexpected("packed ABI duplicate context+tag detected");
    f.value.assign(rec.begin() + std::ptrdiff_t(at + 13), rec.begin() + std::ptrdiff_t(at + 13 + len));
    out.push_back(std::move(f));
    at += 13 + len;
  }
  if (at != rec.size()) return std::unexpected("packed ABI has trailing bytes");
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return std::pair(a.context, a.tag) < std::pair(b.context, b.tag); });
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> portable_tiff_projection(
    std::span<const CapturedExifField> fields, const ExifCaptureRequest& request) {
  const ExifCaptureRequest req = clamp(request);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    const std::vector<std::uint8_t>* value;  // null for a pointer entry
  };
  std::vector<Entry> ifd[3];
  for (const auto& f : fields) ifd[f.context].push_back({f.tag, f.type, f.count, &f.value});
  if (!ifd[1].empty()) ifd[0].push_back({34665, 4, 1, nullptr});
  if (!ifd[2].empty()) ifd[0].push_back({34853, 4, 1, nullptr});
  for (auto& list : ifd) std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  auto area = [](const std::vector<Entry>& list) {
    std::uint64_t a = 0;
    for (const auto& e : list) {
      if (e.value && e.value->size() > 4) a += (e.value->size() + 1) & ~std::uint64_t{1};
    }
    return a;
  };
  auto even = [](std::uint64_t v) { return (v + 1) & ~std::uint64_t{1}; };
  std::uint64_t start[3] = {8, 0, 0};
  std::uint64_t end0 = 8 + 2 + 12 * ifd[0].size() + 4 + area(ifd[0]);
  start[1] = even(end0);
  const std::uint64_t end1 = ifd[1].empty() ? start[1] + 6 : start[1] + 2 + 12 * ifd[1].size() + 4 + area(ifd[1]);
  start[2] = even(end1);
  const std::uint64_t end2 = ifd[2].empty() ? start[2] + 6 : start[2] + 2 + 12 * ifd[2].size() + 4 + area(ifd[2]);
  const std::uint64_t total = even(end2);
  if (total > req.max_payload_bytes + 65'536) return std::unexpected("portable TIFF projection exceeds the payload ceiling");
  std::vector<std::uint8_t> out;
  try {
    out.assign(total, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected("portable TIFF projection reservation failed");
  }
  out[0] = 'I';
  out[1] = 'I';
  put16(out, 2, 42);
  put32(out, 4, 8);
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && ifd[k].empty()) continue;
    const std::size_t base = start[k];
    put16(out, base, static_cast<std::uint16_t>(ifd[k].size()));
    std::size_t value_at = base + 2 + 12 * ifd[k].size() + 4;
    for (std::size_t i = 0; i < ifd[k].size(); ++i) {
      const Entry& e = ifd[k][i];
      const std::size_t at = base + 2 + 12 * i;
      put16(out, at, e.tag);
      put16(out, at + 2, e.type);
      put32(out, at + 4, e.count);
      if (!e.value) {
        put32(out, at + 8, static_cast<std::uint32_t>(e.tag == 34665 ? start[1] : start[2]));
      } else if (e.value->size() <= 4) {
        std::copy(e.value->begin(), e.value->end(), out.begin() + std::ptrdiff_t(at + 8));
      } else {
        put32(out, at + 8, static_cast<std::uint32_t>(value_at));
        std::copy(e.value->begin(), e.value->end(), out.begin() + std::ptrdiff_t(value_at));
        value_at = even(value_at + e.value->size());
      }
    }
  }
  return out;
}

std::expected<PortableExifCapture, EngineError> capture_exif_from_source(const ExifReadSource& source,
                                                                         const ExifCaptureRequest& request) {
  return Walker(source, clamp(request)).run();
}

std::expected<PortableExifCapture, EngineError> capture_raw_exif(std::string_view path,
                                                                 const ExifCaptureRequest& request) {
  if (path.empty() || path.size() > 32'767 || path.find('\0') != std::string_view::npos) {
    return std::unexpected(EngineError::invalid_parameter("RAW path is empty, too long, or contains NUL"));
  }
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(EngineError::invalid_parameter(std::string("RAW open: ") + std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(EngineError::invalid_parameter(std::string("RAW stat: ") + std::strerror(err)));
  }
  ExifReadSource source;
  source.length = static_cast<std::uint64_t>(st.st_size);
  source.read = [fd](std::uint64_t offset, std::span<std::uint8_t> out) -> std::expected<void, std::string> {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string("RAW read: ") + std::strerror(errno));
      }
      if (n == 0) return std::unexpected(std::string("RAW read: unexpected end of file"));
      done += static_cast<std::size_t>(n);
    }
    return {};
  };
  auto result = capture_exif_from_source(source, request);
  ::close(fd);
  return result;
}

}  // namespace orvo::native
