#pragma once
// The ICC profile of the editor's working space: sRGB primaries with either
// the sRGB tone curve or linear tone curves (the latter goes with 32-bit float
// output). Both variants are the same bytes on every call and in every build,
// so a profile read back from a file is recognised by comparing it with a
// fresh one, tag entry by tag entry or whole.
//
// The sRGB variant is a version-4.3 display profile kept as fixed bytes in the
// tree (working_srgb.icc, rebuilt and compared by the tests from the colour
// module's own sRGB tags). Its tag table lists, in this order:
//   rXYZ gXYZ bXYZ chad rTRC gTRC bTRC wtpt cicp desc cprt
// with one parametric (type 3) sRGB curve per channel, `desc` "sRGB
// IEC61966-2.1" and `cprt` "Public Domain" (multi-localised, en/US), and the
// creation date 2000-01-01 00:00:00.
//
// The linear variant is derived from it in place: the three tone-curve entries
// point at identity `curv` elements (entry count 0, size 12), the `cicp` and
// `desc` entries leave the tag table (the rest move up, the count shrinks), and
// the profile ID is cleared. Nothing else moves: the size field, the tag data
// area and the bytes after the shortened table keep their contents.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvo::engine::export_::working_icc {

// The working-space profile: `linear` false gives the sRGB profile, true the
// linear variant. The error is the colour module's text; the fixed bytes make
// it unreachable today, but callers keep the failure path.
std::expected<std::vector<std::uint8_t>, std::string> profile_bytes(bool linear);

// The in-place edits that turn the sRGB variant into the linear one. Exposed
// for the tests; a profile whose tag table does not fit its bytes is refused.
std::expected<std::vector<std::uint8_t>, std::string> linearize(std::vector<std::uint8_t> srgb);

}  // namespace orvo::engine::export_::working_icc
