#include "engine/layers/layered/mask_registry.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvo::engine::layers {
namespace {

using render_contract::LocalSourceAnalysisBinding;
using render_contract::RasterMaskOrigin;

MaskRaster mask(std::uint64_t id, std::uint32_t w, std::uint32_t h, std::uint8_t fill = 7,
                RasterMaskOrigin origin = RasterMaskOrigin::paint) {
  return MaskRaster{std::make_shared<const std::vector<std::uint8_t>>(std::size_t{w} * h, fill),
                    RasterMaskRef{id, w, h, origin}};
}

PreparedLocalSource source(std::uint64_t id, std::uint32_t w, std::uint32_t h,
                           std::uint8_t digest = 1) {
  PreparedLocalSource s;
  s.reference.resource_id = id;
  s.reference.width = w;
  s.reference.height = h;
  s.reference.raw_sha256.fill(digest);
  s.reference.coverage_sha256.fill(static_cast<std::uint8_t>(digest + 1));
  s.raw = std::make_shared<const std::vector<std::uint16_t>>(std::size_t{w} * h, 100);
  s.coverage = std::make_shared<const std::vector<std::uint16_t>>(std::size_t{w} * h, 200);
  return s;
}

std::string text_of(const std::expected<void, EngineError>& r) { return r ? "" : r.error().text(); }

TEST(LocalMaskRegistry, RasterRegistrationCases) {
  LocalMaskRegistry reg;
  ASSERT_TRUE(reg.register_raster(mask(5, 10, 10)));
  // The same content again shares the held buffer.
  auto again = mask(5, 10, 10);
  ASSERT_TRUE(reg.register_raster(again));
  EXPECT_EQ(reg.rasters().size(), 1u);
  EXPECT_NE(reg.rasters().at(5).data, again.data);

  auto changed = mask(5, 10, 10);
  auto bytes = *changed.data;
  bytes[42] = 8;
  changed.data = std::make_shared<const std::vector<std::uint8_t>>(bytes);
  struct Case {
    const char* name;
    MaskRaster raster;
    std::string text;
  };
  const Case cases[] = {
      {"id 0", mask(0, 4, 4), "Local mask raster source id must be positive"},
      {"0 x 10 fails the size check first",
       MaskRaster{std::make_shared<const std::vector<std::uint8_t>>(99),
                  RasterMaskRef{6, 0, 10, RasterMaskOrigin::paint}},
       "Image dimensions and channels must be non-zero"},
      {"99 bytes for 10 x 10",
       MaskRaster{std::make_shared<const std::vector<std::uint8_t>>(99),
                  RasterMaskRef{6, 10, 10, RasterMaskOrigin::paint}},
       "Local mask raster length differs from dimensions"},
      {"one byte changed", changed, "Local mask raster source id reused with different content"},
      {"another origin", mask(5, 10, 10, 7, RasterMaskOrigin::ai_subject),
       "Local mask raster source id reused with different content"},
  };
  for (const auto& c : cases) {
    const auto r = reg.register_raster(c.raster);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
  EXPECT_EQ(reg.rasters().size(), 1u);

  EXPECT_TRUE(reg.raster(RasterMaskRef{5, 10, 10, RasterMaskOrigin::paint}));
  EXPECT_EQ(reg.raster(RasterMaskRef{9, 10, 10, RasterMaskOrigin::paint}).error().text(),
            "Local mask raster is not registered");
  EXPECT_EQ(reg.raster(RasterMaskRef{5, 10, 10, RasterMaskOrigin::ai_subject}).error().text(),
            "Local mask raster metadata differs from its resource");
}

TEST(LocalMaskRegistry, IdsRetireAfterTheLastHolderDrops) {
  LocalMaskRegistry reg;
  ASSERT_TRUE(reg.register_raster(mask(5, 4, 4)));
  ASSERT_TRUE(reg.register_local_source(source(9, 4, 4)));
  LocalMaskRegistry older = reg;  // another version holds the buffers
  reg.retain_referenced({});
  EXPECT_TRUE(reg.empty());
  // Still live through the older version: same content comes back.
  EXPECT_EQ(reg.retained_bytes(), 16u + 2 * 2 * 16u);
  older.retain_referenced({});
  EXPECT_EQ(reg.retained_bytes(), 0u);
  EXPECT_EQ(text_of(reg.register_raster(mask(5, 4, 4))), "Local mask raster source id was retired");
  EXPECT_EQ(text_of(reg.register_local_source(source(9, 4, 4))), "Local source id was retired");
}

TEST(LocalMaskRegistry, LocalSourceCases) {
  LocalMaskRegistry reg;
  ASSERT_TRUE(reg.register_raster(mask(5, 4, 4)));
  EXPECT_EQ(text_of(reg.register_local_source(source(5, 4, 4))),
            "Local source id aliases a mask raster");
  // A mask raster id known only to the shared map still aliases.
  LocalMaskRegistry other = reg;
  other.retain_referenced({});
  EXPECT_EQ(text_of(other.register_local_source(source(5, 4, 4))),
            "Local source id aliases a mask raster");

  ASSERT_TRUE(reg.register_local_source(source(9, 4, 4)));
  // A raster under a live local source id is accepted.
  EXPECT_TRUE(reg.register_raster(mask(9, 2, 2)));
  auto other_digest = source(10, 4, 4);
  ASSERT_TRUE(reg.register_local_source(other_digest));
  auto changed = source(10, 4, 4, 3);
  EXPECT_EQ(text_of(reg.register_local_source(changed)),
            "Local source id reused with different content");

  // Same digests and size under another id share one pair of planes.
  ASSERT_TRUE(reg.register_local_source(source(11, 8, 8, 4)));
  const auto before = reg.retained_bytes();
  auto twin = source(12, 8, 8, 4);
  twin.reference.kind = render_contract::LocalSourceKind::background;
  ASSERT_TRUE(reg.register_local_source(twin));
  EXPECT_EQ(reg.local_sources().at(12).raw, reg.local_sources().at(11).raw);
  EXPECT_EQ(reg.retained_bytes(), before);

  // Lookups compare the whole reference, analysis included.
  auto ref = reg.local_sources().at(11).reference;
  EXPECT_TRUE(reg.resource(ref));
  ref.analysis = LocalSourceAnalysisBinding{};
  EXPECT_EQ(reg.resource(ref).error().text(), "local_mask.resource_missing");
}

TEST(LocalMaskRegistry, StagingReservations) {
  LocalMaskRegistry reg;
  {
    auto r = reg.reserve_staging(1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(reg.retained_bytes(), 1000u);
    const auto over = reg.reserve_staging(std::numeric_limits<std::uint64_t>::max() - 999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "Local mask staging reservation overflow");
    EXPECT_EQ(reg.retained_bytes(), 1000u);
  }
  EXPECT_EQ(reg.retained_bytes(), 0u);
}

TEST(LocalMaskRegistry, TwoThreadsRegisteringIntoCopies) {
  LocalMaskRegistry base;
  LocalMaskRegistry a = base, b = base;
  std::vector<std::string> failures_a, failures_b;
  auto run = [](LocalMaskRegistry& reg, std::uint8_t fill, std::vector<std::string>& failures) {
    for (std::uint64_t id = 1; id <= 200; ++id) {
      if (auto r = reg.register_raster(mask(id, 8, 8, id % 2 ? 1 : fill)); !r)
        failures.push_back(r.error().text());
      if (auto r = reg.register_local_source(source(1000 + id, 4, 4)); !r)
        failures.push_back(r.error().text());
      (void)reg.retained_bytes();
    }
  };
  std::thread ta([&] { run(a, 2, failures_a); });
  std::thread tb([&] { run(b, 3, failures_b); });
  ta.join();
  tb.join();
  // Odd ids carry equal content in both versions and are shared; even ids
  // differ and only the first registration of each wins.
  EXPECT_EQ(failures_a.size() + failures_b.size(), 100u);
  for (const auto& f : failures_a)
    EXPECT_EQ(f, "Local mask raster source id reused with different content");
  for (const auto& f : failures_b)
    EXPECT_EQ(f, "Local mask raster source id reused with different content");
  EXPECT_EQ(a.rasters().at(1).data, b.rasters().at(1).data);
  EXPECT_EQ(a.local_sources().at(1001).raw, b.local_sources().at(1001).raw);
}

}  // namespace
}  // namespace orvo::engine::layers
