// Runs the stream inspection over arbitrary bytes: header, section walks,
// layer records, accounting, folder walk, blend-space checks and the curves
// collection. Besides crashes and sanitizer reports it traps when the texts
// the inspection keeps grow past what the metadata limit allows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/codecs/psd_stream_inspect.h"

namespace {

using orvo::engine::codecs::PsdStreamInspection;

std::uint64_t kept_bytes(const PsdStreamInspection& i) {
  std::uint64_t total = 0;
  auto texts = [&](const std::vector<std::string>& list) {
    for (const auto& t : list) total += t.size();
  };
  for (const auto& r : i.records) {
    total += r.name.size() + r.channels.size() * sizeof(r.channels[0]);
    texts(r.adjustment_names);
    texts(r.feature_notes);
    texts(r.unsupported_blocks);
  }
  for (const auto& c : i.curves_layers) total += c.name.size() + c.record.tagged.size();
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvo::engine::codecs;
  CapturedPsdReader reader(std::span<const std::uint8_t>(data, size), {});
  auto header = read_file_header_bytes(reader);
  if (!header) return 0;
  for (bool read_layers : {false, true}) {
    auto inspection = psd_stream::inspect(reader, *header, read_layers, true);
    if (!inspection) continue;
    // Names decoded from UTF-16 may grow by half over the 32 MiB of layer
    // metadata they were read from; channel lists are at most 56 a record.
    constexpr std::uint64_t kLimit =
        32ull * 1024 * 1024 * 3 / 2 + 32'768ull * 56 * 24 + 65'536ull * 16;
    if (kept_bytes(*inspection) > kLimit) std::abort();
  }
  return 0;
}
