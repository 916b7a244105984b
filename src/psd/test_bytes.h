#pragma once
// Test-only helpers that assemble PSD bytes field by field.

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <bit>

namespace orvo::psd::testing {

struct Bytes {
  std::vector<std::uint8_t> b;

  Bytes& u8(unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v >> 8).u8(v); }
  Bytes& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Bytes& i16(int v) { return u16(static_cast<std::uint16_t>(v)); }
  Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Bytes& u32le(std::uint32_t v) { return u8(v).u8(v >> 8).u8(v >> 16).u8(v >> 24); }
  Bytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  Bytes& f64(double v) {
    auto x = std::bit_cast<std::uint64_t>(v);
    return u32(static_cast<std::uint32_t>(x >> 32)).u32(static_cast<std::uint32_t>(x));
  }
  Bytes& str(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(const std::vector<std::uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Bytes& raw(const Bytes& v) { return raw(v.b); }
  Bytes& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // A 32-bit length followed by the bytes.
  Bytes& block(const Bytes& v) { return u32(static_cast<std::uint32_t>(v.b.size())).raw(v); }
  // A Unicode string: 32-bit count, UTF-16BE units (ASCII only).
  Bytes& ustr(std::string_view s, bool terminated = false) {
    u32(static_cast<std::uint32_t>(s.size() + (terminated ? 1 : 0)));
    for (char c : s) u16(static_cast<unsigned char>(c));
    if (terminated) u16(0);
    return *this;
  }
  // A class ID or key: length 0 and four bytes for four-character codes.
  Bytes& id(std::string_view s) {
    if (s.size() == 4) return u32(0).str(s);
    return u32(static_cast<std::uint32_t>(s.size())).str(s);
  }
  std::size_t size() const { return b.size(); }
};

inline Bytes header(unsigned version, unsigned channels, std::uint32_t height, std::uint32_t width, unsigned depth,
                    unsigned mode) {
  Bytes h;
  h.str("8BPS").u16(version).zeros(6).u16(channels).u32(height).u32(width).u16(depth).u16(mode);
  return h;
}

struct TestChannel {
  int id = 0;
  unsigned compression = 0;
  std::vector<std::uint8_t> data;  // after the compression field
};

struct TestLayer {
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<TestChannel> channels;
  std::string blend = "norm";
  unsigned opacity = 255;
  unsigned clipping = 0;
  unsigned flags = 0;
  std::string name;
  std::optional<Bytes> mask;    // mask data body (without its length)
  Bytes blocks;                 // tagged blocks after the name
  bool no_extra = false;        // extra data length 0
  std::optional<Bytes> blending_ranges;  // blending ranges body (empty when absent)
  std::optional<Bytes> extra;   // the whole extra data body, replacing mask, ranges, name and blocks
  std::vector<std::uint32_t> channel_lengths;  // length fields to write instead of the true ones
};

// A tagged block: "8BIM", key, 32-bit length, body, padded to even length.
inline Bytes tagged(std::string_view key, const Bytes& body) {
  Bytes t;
  t.str("8BIM").str(key).u32(static_cast<std::uint32_t>(body.size())).raw(body);
  if (body.size() % 2) t.u8(0);
  return t;
}

inline Bytes section_divider(std::uint32_t type, std::string_view key = {}) {
  Bytes b;
  b.u32(type);
  if (!key.empty()) b.str("8BIM").str(key);
  return b;
}

// The layer info structure: count, records, channel data.
inline Bytes layer_info(const std::vector<TestLayer>& layers, bool negative_count = false, bool large = false) {
  Bytes out;
  const int n = static_cast<int>(layers.size());
  out.i16(negative_count ? -n : n);
  for (const auto& l : layers) {
    out.i32(l.top).i32(l.left).i32(l.bottom).i32(l.right);
    out.u16(static_cast<unsigned>(l.channels.size()));
    for (std::size_t i = 0; i < l.channels.size(); ++i) {
      const auto& c = l.channels[i];
      out.i16(c.id);
      if (large) out.u32(0);
      out.u32(i < l.channel_lengths.size() ? l.channel_lengths[i] : static_cast<std::uint32_t>(c.data.size() + 2));
    }
    out.str("8BIM").str(l.blend).u8(l.opacity).u8(l.clipping).u8(l.flags).u8(0);
    if (l.no_extra) {
      out.u32(0);
      continue;
    }
    if (l.extra) {
      out.block(*l.extra);
      continue;
    }
    Bytes extra;
    if (l.mask) {
      extra.block(*l.mask);
    } else {
      extra.u32(0);
    }
    if (l.blending_ranges) {
      extra.block(*l.blending_ranges);
    } else {
      extra.u32(0);
    }
    extra.u8(static_cast<unsigned>(l.name.size())).str(l.name);
    for (std::size_t n = l.name.size() + 1; n % 4; ++n) extra.u8(0);
    extra.raw(l.blocks);
    out.block(extra);
  }
  for (const auto& l : layers)
    for (const auto& c : l.channels) out.u16(c.compression).raw(c.data);
  return out;
}

// Header, empty colour mode data and resources, the layer section and a
// merged image body (compression field included).
inline std::vector<std::uint8_t> psd_file(const Bytes& head, const std::optional<Bytes>& layer_section,
                                          const Bytes& merged, const Bytes& color_mode = {},
                                          const Bytes& resources = {}) {
  const bool large = head.b.size() > 5 && head.b[5] == 2;
  auto length = [&](Bytes& out, std::size_t n) {
    if (large) out.u32(0);
    out.u32(static_cast<std::uint32_t>(n));
  };
  Bytes f;
  f.raw(head).block(color_mode).block(resources);
  if (layer_section) {
    Bytes sec;
    Bytes info = *layer_section;
    if (info.size() % 2) info.u8(0);
    length(sec, info.size());
    sec.raw(info);
    length(f, sec.size());
    f.raw(sec);
  } else {
    length(f, 0);
  }
  f.raw(merged);
  return f.b;
}

// A "luni" body: unit count and UTF-16BE units.
inline Bytes unicode_name(std::u16string_view units) {
  Bytes b;
  b.u32(static_cast<std::uint32_t>(units.size()));
  for (char16_t u : units) b.u16(u);
  return b;
}

// One image resource: "8BIM", id, padded Pascal name, data padded to even.
inline Bytes image_resource(unsigned id, const Bytes& data, std::string_view name = {}) {
  Bytes r;
  r.str("8BIM").u16(id).u8(static_cast<unsigned>(name.size())).str(name);
  if ((name.size() + 1) % 2) r.u8(0);
  r.u32(static_cast<std::uint32_t>(data.size())).raw(data);
  if (data.size() % 2) r.u8(0);
  return r;
}

// A global tagged block of the layer-and-mask section, padded to 4 bytes.
inline Bytes global_block(std::string_view key, const Bytes& body, std::string_view signature = "8BIM") {
  Bytes t;
  t.str(signature).str(key).u32(static_cast<std::uint32_t>(body.size())).raw(body);
  while (t.size() % 4) t.u8(0);
  return t;
}

// The data of a curves adjustment block holding a composite and a red curve,
// each written twice (legacy form and "Crv " extension). Points are (input,
// output) and are written output first, as the file stores them.
using CurvePointPair = std::pair<unsigned, unsigned>;
inline Bytes curves_block_data(const std::vector<CurvePointPair>& composite, const std::vector<CurvePointPair>& red) {
  auto curve = [](Bytes& b, const std::vector<CurvePointPair>& points) {
    b.u16(static_cast<unsigned>(points.size()));
    for (auto [in, out] : points) b.u16(out).u16(in);
  };
  Bytes d;
  d.u8(0).u16(1).u32(3);
  curve(d, composite);
  curve(d, red);
  d.str("Crv ").u16(4).u32(2);
  d.u16(0);
  curve(d, composite);
  d.u16(1);
  curve(d, red);
  d.zeros(3);
  return d;
}

// A file from its raw sections: header, colour mode data, resources, the
// layer-and-mask section body and the image data.
inline std::vector<std::uint8_t> psd_sections(const Bytes& head, const Bytes& resources, const Bytes& layer_and_mask,
                                              const Bytes& image_data = {}, const Bytes& color_mode = {}) {
  Bytes f;
  f.raw(head).block(color_mode).block(resources).block(layer_and_mask).raw(image_data);
  return f.b;
}

// A layer-and-mask section body: layer info, global mask info and global blocks.
inline Bytes layer_and_mask(const Bytes& info, const std::optional<Bytes>& global_mask = Bytes{},
                            const Bytes& global_blocks = {}) {
  Bytes b;
  Bytes padded = info;
  if (padded.size() % 2) padded.u8(0);
  b.block(padded);
  if (global_mask) b.block(*global_mask);
  b.raw(global_blocks);
  return b;
}

}  // namespace orvo::psd::testing
