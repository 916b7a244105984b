#pragma once
// What differs between the LibRaw releases this engine builds against, in one
// place. Debian 12 ships LibRaw 0.20, which has one inset crop (`raw_inset_crop`,
// filled from a DNG's default crop), keeps the raw memory cap in
// `params.max_raw_memory_mb`, has no `adjust_to_raw_inset_crop` and no
// "unsupported format" decoder flag. LibRaw 0.21 and later have two inset
// crops, `rawparams`, the crop adjustment and the flag.

#include <libraw.h>
#include <libraw_version.h>

#include <algorithm>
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

#if !LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
// Reads LibRaw's parsed TIFF directory table of any processor: a pointer to
// a protected member, formed inside a derived class, applies to the base.
struct InternalAccess : LibRaw {
  static const libraw_dng_levels_t* raw_ifd_levels(const LibRaw& raw) {
    const auto table = &InternalAccess::tiff_ifd;
    const auto internal = &InternalAccess::libraw_internal_data;
    const libraw_internal_data_t& data = raw.*internal;
    const unsigned count = std::min<unsigned>(data.identify_data.tiff_nifds, LIBRAW_IFD_MAXCOUNT);
    for (unsigned i = 0; i < count; ++i) {
      const tiff_ifd_t& ifd = (raw.*table)[i];
      if (INT64(ifd.offset) == data.unpacker_data.data_offset) return &ifd.dng_levels;
    }
    return nullptr;
  }
};

// The DNG levels of the IFD that holds the raw data, or null.
inline const libraw_dng_levels_t* raw_ifd_dng_levels(const LibRaw& raw) {
  if (raw.imgdata.idata.dng_version == 0) return nullptr;
  return InternalAccess::raw_ifd_levels(raw);
}
#endif

// Inset crop `index` (0 or 1) of an opened processor; an entry the linked
// release does not have reads as all zeros, which is never taken. LibRaw 0.21
// and later fill entry 0 from a DNG's DefaultCrop; 0.20 parses that crop but
// leaves its inset crop empty for DNG files, so entry 0 is made from the
// parsed crop here (DefaultCrop is relative to the active area).
inline InsetCrop inset_crop(const LibRaw& raw, int index) {
  const libraw_image_sizes_t& s = raw.imgdata.sizes;
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
  if (index < 0 || index > 1) return {};
  const auto& c = s.raw_inset_crops[index];
  return {c.cleft, c.ctop, c.cwidth, c.cheight};
#else
  if (index != 0) return {};
  const auto& c = s.raw_inset_crop;
  if (c.cwidth != 0 && c.cheight != 0) return {c.cleft, c.ctop, c.cwidth, c.cheight};
  const libraw_dng_levels_t* levels = raw_ifd_dng_levels(raw);
  if (levels == nullptr) return {};
  const libraw_dng_levels_t& dng = *levels;
  constexpr unsigned kCrop = LIBRAW_DNGFM_CROPORIGIN | LIBRAW_DNGFM_CROPSIZE;
  if ((dng.parsedfields & kCrop) != kCrop) return {};
  const uint64_t left = uint64_t(s.left_margin) + dng.default_crop[0];
  const uint64_t top = uint64_t(s.top_margin) + dng.default_crop[1];
  if (left > 0xFFFF || top > 0xFFFF || dng.default_crop[2] > 0xFFFF || dng.default_crop[3] > 0xFFFF) {
    return {};
  }
  return {static_cast<uint16_t>(left), static_cast<uint16_t>(top),
          static_cast<uint16_t>(dng.default_crop[2]), static_cast<uint16_t>(dng.default_crop[3])};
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
