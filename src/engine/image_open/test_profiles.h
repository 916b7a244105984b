#pragma once
// Profiles and small files for the image-open tests (header only).

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/export/working_icc.h"

namespace orvo::engine::image_open::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes save_profile(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  Bytes out(n);
  cmsSaveProfileToMem(p, out.data(), &n);
  cmsCloseProfile(p);
  return out;
}

inline void set_description(cmsHPROFILE p, const std::wstring& text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetWide(mlu, "en", "US", text.c_str());
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

inline Bytes rgb_profile(double rx, double ry, double gx, double gy, double bx, double by, double gamma,
                         const std::wstring& description) {
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{rx, ry, 1.0}, {gx, gy, 1.0}, {bx, by, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (!description.empty()) set_description(p, description);
  return save_profile(p);
}

inline Bytes adobe_rgb() { return rgb_profile(0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 2.2, L"Adobe RGB (1998)"); }
inline Bytes pro_photo() {
  return rgb_profile(0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, 1.8, L"ProPhoto RGB");
}

inline Bytes gray22(const std::wstring& description = L"") {
  cmsCIExyY white{0.3457, 0.3585, 1.0};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE p = cmsCreateGrayProfile(&white, curve);
  cmsFreeToneCurve(curve);
  if (!description.empty()) set_description(p, description);
  else cmsWriteTag(p, cmsSigProfileDescriptionTag, nullptr);
  return save_profile(p);
}

inline Bytes lab4() { return save_profile(cmsCreateLab4Profile(nullptr)); }

// An RGB profile with its header's colour space patched to CMYK.
inline Bytes cmyk_header() {
  Bytes p = adobe_rgb();
  p[16] = 'C', p[17] = 'M', p[18] = 'Y', p[19] = 'K';
  return p;
}

// The working profile with another description (same length) and date.
inline Bytes working_renamed() {
  Bytes p = *export_::working_icc::profile_bytes(false);
  p[24] = 0x07, p[25] = 0xE8;  // year 2024
  const std::string from = "sRGB IEC61966-2.1";
  for (std::size_t i = 0; i + 2 * from.size() <= p.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < from.size() && match; ++k) match = p[i + 2 * k] == 0 && p[i + 2 * k + 1] == from[k];
    if (match) {
      for (std::size_t k = 0; k < from.size(); ++k) p[i + 2 * k + 1] = "Display Profile 1"[k];
      break;
    }
  }
  return p;
}

// The working profile with an A2B0 lookup table (an identity pipeline written
// by the colour module) added as a twelfth tag.
inline Bytes working_with_a2b0() {
  cmsHPROFILE carrier = cmsCreate_sRGBProfile();
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
  cmsToneCurve* id = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {id, id, id};
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
  cmsFreeToneCurve(id);
  cmsWriteTag(carrier, cmsSigAToB0Tag, lut);
  cmsPipelineFree(lut);
  const Bytes c = save_profile(carrier);
  if (c.size() < 132) return {};
  auto be32 = [](const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  Bytes element;
  for (std::uint32_t i = 0; i < be32(c, 128); ++i) {
    const std::size_t e = 132 + 12 * i;
    if (be32(c, e) == 0x41324230) element.assign(c.begin() + be32(c, e + 4), c.begin() + be32(c, e + 4) + be32(c, e + 8));
  }
  const Bytes w = *export_::working_icc::profile_bytes(false);
  const std::uint32_t n = be32(w, 128);
  Bytes out(w.begin(), w.begin() + 132 + 12 * n);
  out.insert(out.begin() + 132 + 12 * n, 12, 0);  // room for the new entry
  out.insert(out.end(), w.begin() + 132 + 12 * n, w.end());
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = std::uint8_t(v >> (24 - 8 * k));
  };
  for (std::uint32_t i = 0; i < n; ++i) put(132 + 12 * i + 4, be32(w, 132 + 12 * i + 4) + 12);
  while (out.size() % 4) out.push_back(0);
  put(132 + 12 * n, 0x41324230);
  put(132 + 12 * n + 4, static_cast<std::uint32_t>(out.size()));
  put(132 + 12 * n + 8, static_cast<std::uint32_t>(element.size()));
  out.insert(out.end(), element.begin(), element.end());
  while (out.size() % 4) out.push_back(0);
  put(128, n + 1);
  put(0, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace orvo::engine::image_open::testing
