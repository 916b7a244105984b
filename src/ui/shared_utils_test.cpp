#include "ui/shared_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo::ui {
namespace {

TEST(PathSaveKind, LayeredExtensionsOnly) {
  const std::pair<const char*, PathSaveKind> cases[] = {
      {"/photos/a.psd", PathSaveKind::Layered},
      {"/photos/a.PSB", PathSaveKind::Layered},
      {"/photos/a.OrVo", PathSaveKind::Layered},
      {"a.psb", PathSaveKind::Layered},
      {"/photos/.psd", PathSaveKind::Flat},
      {"/photos/psd", PathSaveKind::Flat},
      {"/photos/x.psd.bak", PathSaveKind::Flat},
      {"/photos/x.psd.", PathSaveKind::Flat},
      {"/photos/a.jpg", PathSaveKind::Flat},
      {"/photos/..", PathSaveKind::Flat},
      {"", PathSaveKind::Flat},
      {"/photos/a.p\xffsd", PathSaveKind::Flat},
      {"/photos/a.psd ", PathSaveKind::Flat},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(path_save_kind(path), kind) << path;
}

TEST(ViewImageRect, CornersOnScreen) {
  EXPECT_EQ(view_image_rect(std::nullopt), std::nullopt);
  // 200 x 100 image at zoom 2, panned by (10, 20), view origin (100, 50).
  ViewTransform v{2.0, 10.0, 20.0, 100.0f, 50.0f, 200, 100};
  EXPECT_EQ(view_image_rect(v), (ScreenRect{110, 70, 510, 270}));
  // A negative zoom mirrors the corners; min stays below max.
  v.zoom = -2.0;
  EXPECT_EQ(view_image_rect(v), (ScreenRect{-290, -130, 110, 70}));
  // A NaN zoom makes both corners NaN (0 x NaN too).
  v.zoom = std::numeric_limits<double>::quiet_NaN();
  const auto nan_rect = view_image_rect(v);
  ASSERT_TRUE(nan_rect);
  EXPECT_TRUE(std::isnan(nan_rect->min_x) && std::isnan(nan_rect->max_y));
  // An infinite zoom makes only the origin corner NaN (inf x 0), which gives
  // way to the other corner's coordinate.
  v.zoom = std::numeric_limits<double>::infinity();
  const auto inf_rect = view_image_rect(v);
  ASSERT_TRUE(inf_rect);
  EXPECT_EQ(inf_rect->min_x, std::numeric_limits<float>::infinity());
  EXPECT_EQ(inf_rect->max_x, std::numeric_limits<float>::infinity());
  EXPECT_EQ(inf_rect->min_y, std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace orvo::ui
