#pragma once
// What differs between the LibRaw releases this engine builds against, in one
// place. Debian 12 ships LibRaw 0.20, which has one inset crop (`raw_inset_crop`,
// filled from a DNG's default crop), keeps the raw memory cap in
// `params.max_raw_memory_mb`, has no `adjust_to_raw_inset_crop` and no
// "unsupported format" decoder flag. LibRaw 0.21 and later have two inset
// crops, `rawparams`, the crop adjustment and the flag.

#include <libraw.h>
#include <libraw_version.h>

#include <cstdint>

namespace orvo::pipeline::libraw_compat {

#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
inline constexpr bool kHasTwoInsetCrops = true;
#else
inline constexpr bool kHasTwoInsetCrops = false;
#endif

struct InsetCrop {
  uint16_t cleft = 0;
  uint16_t ctop = 0;
  uint16_t cwidth = 0;
  uint16_t cheight = 0;
};

// Inset crop `index` (0 or 1) of the processor's sizes; an entry the linked
// release does not have reads as all zeros, which is never taken.
inline InsetCrop inset_crop(const libraw_image_sizes_t& s, int index) {
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
  if (index < 0 || index > 1) return {};
  const auto& c = s.raw_inset_crops[index];
  return {c.cleft, c.ctop, c.cwidth, c.cheight};
#else
  if (index != 0) return {};
  const auto& c = s.raw_inset_crop;
  return {c.cleft, c.ctop, c.cwidth, c.cheight};
#endif
}

inline void set_max_raw_memory_mb(LibRaw& raw, unsigned mb) {
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
  raw.imgdata.rawparams.max_raw_memory_mb = mb;
#else
  raw.imgdata.params.max_raw_memory_mb = mb;
#endif
}

inline unsigned max_raw_memory_mb(const LibRaw& raw) {
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
  return raw.imgdata.rawparams.max_raw_memory_mb;
#else
  return raw.imgdata.params.max_raw_memory_mb;
#endif
}

// Whether LibRaw's decoder information marks the format as one it cannot
// decode faithfully. Releases without the flag never mark it.
inline bool decoder_flags_unsupported(unsigned flags) {
#ifdef LIBRAW_DECODER_UNSUPPORTED_FORMAT
  return (flags & LIBRAW_DECODER_UNSUPPORTED_FORMAT) != 0;
#else
  (void)flags;
  return false;
#endif
}

// LibRaw's inset-crop adjustment: 1 when the crop was applied. Releases
// without it never apply one.
inline int adjust_to_raw_inset_crop(LibRaw& raw, unsigned mask, float min_share) {
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
  return raw.adjust_to_raw_inset_crop(mask, min_share);
#else
  (void)raw;
  (void)mask;
  (void)min_share;
  return 0;
#endif
}

}  // namespace orvo::pipeline::libraw_compat
