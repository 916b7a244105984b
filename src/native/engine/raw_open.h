#pragma once
// The common opening of camera RAW files through LibRaw: decode settings,
// path checks, the refusal of formats LibRaw cannot decode faithfully, the
// user-facing refusal texts and the helpers that clean LibRaw's text fields.
// Every call owns its own processor; nothing is kept between calls. Used
// inside orvo-raw-worker only (see native/worker/client.h).

#include <libraw.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::pipeline {

inline constexpr std::string_view kCoolscanUnsupported = "RAW_COOLSCAN_UNSUPPORTED";
inline constexpr uint64_t kMaxRawFramePixels = 150'000'000;

// Writes the RAW decode settings, then opens the bytes. Returns 0 or LibRaw's
// error code (-2 for a Sony ILCE-1M2 sRAW whose inset crop cannot be applied).
int open_raw_buffer(LibRaw& raw, const uint8_t* data, size_t size, bool shrink, bool linear);

// Throws "RAW_COOLSCAN_UNSUPPORTED" for a Coolscan scan and the "not supported
// yet" refusal for an unsupported decoder or a lossy DNG. Call after a
// successful open, before unpacking.
void ensure_supported_decoder(LibRaw& raw);

// Throws std::runtime_error with the refusal text for `code` and the camera label.
[[noreturn]] void throw_raw_refusal(const LibRaw& raw, int code);
std::string raw_refusal_prefix(int code);
std::string raw_camera_label(const LibRaw& raw);

// Checks the path (1..=32767 bytes, no NUL, valid UTF-8) and opens the file.
// Throws the path texts, "RAW identify: <LibRaw text>" or "unsupported RAW input".
void open_raw_path(LibRaw& raw, std::string_view path);

[[noreturn]] void throw_libraw_error(std::string_view context, int code);

// Text helpers over LibRaw's fixed-size character fields.
std::string clean_utf8_field(const char* field, size_t capacity = 64);
std::string printable_ascii_field(const char* field, size_t limit);
std::string trimmed_field(const char* field, size_t limit);

}  // namespace orvo::pipeline
