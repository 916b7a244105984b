#include "native/engine/raw_decode.h"

#include <gtest/gtest.h>

#include "native/engine/raw_identify.h"
#include "native/test_support/dng_writer.h"

namespace orvo::pipeline {
namespace {

using native::testing::DngLayout;
using native::testing::DngSpec;
using native::testing::make_dng;

TEST(RawDecodeSmoke, BayerDecodes) {
  DngSpec spec;
  spec.orientation = 6;
  const auto bytes = make_dng(spec);
  RawIdentity id = identify_raw(bytes.data(), bytes.size());
  EXPECT_EQ(id.status, kRawUsable);
  uint32_t w = 0, h = 0;
  auto px = decode_raw_to_rgb16(bytes.data(), bytes.size(), w, h, 0);
  EXPECT_EQ(w, 48u);
  EXPECT_EQ(h, 64u);
  EXPECT_EQ(px.size(), size_t(w) * h * 3);
}

}  // namespace
}  // namespace orvo::pipeline
