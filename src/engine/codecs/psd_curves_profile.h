#pragma once
// The ICC profile digest that a measured PSD curves layer requires of its
// document: the SHA-256 of the program's working sRGB profile. The curves
// case check, the stage builder, the sidecar restore and the layer-stack JSON
// all compare against this one constant, so curves layers of files carrying
// any other profile (another editor's sRGB included) are refused.

#include "core/sha256.h"

namespace orvo::engine::codecs {

inline constexpr core::Sha256Digest kPsdCurvesProfileSha256 = {
    0xf5, 0xde, 0x0f, 0xe3, 0xfc, 0xfd, 0xb6, 0x3f, 0x8a, 0x68, 0x74, 0x1c, 0x0b, 0xae, 0xdd, 0x0d,
    0x9d, 0xff, 0xb2, 0xd0, 0xff, 0xe1, 0xc3, 0xcb, 0xa7, 0xbc, 0x68, 0x76, 0x3d, 0x8e, 0x21, 0x82,
};

}  // namespace orvo::engine::codecs
