// Fuzz target: the PSD/PSB reader entry over arbitrary bytes, with a memory
// budget as the editor passes one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "psd/psd_writer.h"

namespace {
// Pixels held by the layer images of a tree.
std::uint64_t layer_pixels(const std::optional<std::vector<orvo::psd::PsdLayer>>& layers) {
  std::uint64_t n = 0;
  if (!layers) return 0;
  for (const auto& l : *layers) {
    for (const auto* img : {&l.canvas, &l.image_data})
      if (*img) n += static_cast<std::uint64_t>((*img)->width) * (*img)->height;
    n += layer_pixels(l.children);
  }
  return n;
}

// The layer tree as text: names (without trailing NULs, which the Unicode
// name block cannot keep) and the nesting of groups. No tree and an empty
// tree are alike, as the writer always writes the layer section.
std::string shape(const std::optional<std::vector<orvo::psd::PsdLayer>>& layers) {
  if (!layers) return "[]";
  std::string out = "[";
  for (const auto& l : *layers) {
    std::string name = l.info.name.value_or("");
    while (!name.empty() && name.back() == '\0') name.pop_back();
    out += name + (l.children ? shape(l.children) : "") + ",";
  }
  return out + "]";
}
// Every layer's decoded pixels and masks, in tree order.
void pixels(const std::optional<std::vector<orvo::psd::PsdLayer>>& layers, std::vector<std::vector<std::uint8_t>>& out) {
  if (!layers) return;
  for (const auto& l : *layers) {
    const auto& img = l.image_data ? l.image_data : l.canvas;
    out.push_back(img ? img->data : std::vector<std::uint8_t>{});
    for (const auto* mask : {&l.info.mask, &l.info.real_mask}) {
      if (!*mask) continue;
      const auto& m = (*mask)->image_data ? (*mask)->image_data : (*mask)->canvas;
      out.push_back(m ? m->data : std::vector<std::uint8_t>{});
    }
    pixels(l.children, out);
  }
}
}  // namespace
#include "psd/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvo::psd::PsdReadOptions options;
  options.memory_limit = 256ull << 20;
  if (size > 0) {
    const std::uint8_t flags = data[size - 1];
    options.propagate_block_errors = flags & 1;
    options.strict = flags & 2;
    options.store_as_image_data = flags & 4;
    options.keep_raw_data = (flags & 0x18) == 0x18;
    options.skip_composite_image_data = (flags & 0x60) == 0x60;
  }
  auto doc = orvo::psd::read_psd(std::span<const std::uint8_t>(data, size), options);
  if (!doc) {
    (void)doc.error().to_string();
    return 0;
  }
  // Whatever the reader accepts must write without a crash (small documents
  // only: the writer fills a missing merged image at the document's size).
  if (doc->width * doc->height <= 1 << 16 && layer_pixels(doc->children) <= 1 << 18) {
    orvo::psd::PsdWriteOptions write_options;
    write_options.psb = size % 2;
    auto bytes = orvo::psd::write_psd(*doc, write_options);
    if (bytes) {
      // What the writer accepts, the reader must open again.
      orvo::psd::PsdReadOptions again;
      again.memory_limit = options.memory_limit;
      auto back = orvo::psd::read_psd(*bytes, again);
      if (!back) {
        std::fprintf(stderr, "written file does not read back: %s\n", back.error().to_string().c_str());
        std::abort();
      }
      // The same tree comes back; an empty one is written as one empty layer.
      const std::string a = shape(doc->children), b = shape(back->children);
      if (a != b && !(a == "[]" && b == "[,]")) {
        std::fprintf(stderr, "layer tree %s read back as %s\n", a.c_str(), b.c_str());
        std::abort();
      }
      // And every layer's pixels, unless the first read kept them undecoded.
      if (!options.keep_raw_data) {
        std::vector<std::vector<std::uint8_t>> pa, pb;
        pixels(doc->children, pa);
        pixels(back->children, pb);
        for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
          if (pa[i] != pb[i]) {
            std::fprintf(stderr, "pixels of image %zu differ after writing\n", i);
            std::abort();
          }
        }
      }
    }
  }
  return 0;
}
