#pragma once
// The editor's side of the RAW worker. LibRaw is not safe on hostile files
// (some crash or hang it), so every RAW operation runs in a short-lived
// orvo-raw-worker process: the input goes to it as a sealed memory file (or,
// for a path, an open read-only descriptor), the reply comes back in a memory
// file the worker cannot grow past the operation's largest reply, and is read
// only after the worker has ended, then checked before anything is believed. A worker that crashes, hangs
// past its deadline, runs out of its address-space cap or sends a malformed
// reply gives the operation's ordinary refusal, with a "[tag] ..." line on
// standard error. Each call starts its own worker, so calls from several
// threads run side by side.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "native/engine/raw_decode.h"
#include "native/engine/raw_identify.h"
#include "native/worker/protocol.h"

namespace orvo::native::raw_worker {

inline constexpr std::string_view kWorkerName = "orvo-raw-worker";
inline constexpr std::string_view kWorkerEnv = "ORVO_RAW_WORKER";

// The worker's address-space cap: room for LibRaw's buffers of the largest
// frame the engine accepts (about 32 bytes a pixel at the peak of a decode)
// plus the libraries, thread stacks and allocator arenas.
inline constexpr uint64_t kDefaultAddressSpace =
    kMaxFramePixels * 32 + (uint64_t(2) << 30);

struct Limits {
  // Wall-clock time from start to reaping, after which the worker is killed.
  std::chrono::milliseconds deadline = default_deadline();
  uint64_t address_space_bytes = kDefaultAddressSpace;  // 0: no cap
  std::filesystem::path worker;                         // empty: locate_worker()

  static std::chrono::milliseconds default_deadline();
};

// Changes the deadline of calls made with default limits (120 s at start);
// values below 1 ms are taken as 1 ms.
void set_default_deadline(std::chrono::milliseconds deadline) noexcept;

// The worker program: beside the running executable, else $ORVO_RAW_WORKER,
// else the one in the build tree this program was built in.
std::filesystem::path locate_worker();

// The texts an operation gives when its worker failed, whatever the cause.
inline constexpr std::string_view kDecodeFailedText =
    "Cannot read this RAW file (it may be damaged or incomplete): Unknown camera";
inline constexpr std::string_view kPathFailedText = "RAW identify: Corrupted data or unexpected EOF";
inline constexpr std::string_view kPathOpenFailedText = "RAW identify: Input/output error";
inline constexpr std::string_view kUnavailableText = "the RAW worker could not be started";

// `pipeline::decode_raw_to_rgb16` in a worker. The error is the text the
// in-process decode throws (its refusal, "RAW_COOLSCAN_UNSUPPORTED", ...).
// Empty input gives an empty image without starting a worker.
std::expected<DecodedImage, std::string> decode_raw(std::span<const uint8_t> bytes,
                                                    pipeline::RawToneMode mode,
                                                    const Limits& limits = {});

// `pipeline::identify_raw` in a worker: every failure is a status (a failed
// worker reads as an unreadable file, one that cannot start as unexpected).
pipeline::RawIdentity identify_raw(std::span<const uint8_t> bytes, const Limits& limits = {}) noexcept;

// `pipeline::read_raw_capture_summary` and, when it can be read,
// `pipeline::read_raw_image_size` of one path, in one worker. The error is
// the text the in-process summary throws.
std::expected<MetadataReply, std::string> read_raw_metadata(std::string_view path,
                                                            const Limits& limits = {});

// `pipeline::read_raw_colour_info` in a worker.
std::expected<pipeline::RawColourInfo, std::string> read_raw_colour_info(std::string_view path,
                                                                         const Limits& limits = {});

}  // namespace orvo::native::raw_worker
