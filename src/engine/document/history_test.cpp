#include "engine/document/history.h"

#include <gtest/gtest.h>

namespace orvo::engine::document {
namespace {

ParamsHandle params() { return std::make_shared<const render_contract::RenderContractParams>(); }

PixelDeltaHandle delta(std::uint64_t layer, PixelBufferHandle after) {
  auto d = std::make_shared<PixelDelta>();
  d->changes.push_back({layer, nullptr, std::move(after)});
  return d;
}

PixelBufferHandle buffer(std::size_t bytes) {
  return std::make_shared<const std::vector<std::byte>>(bytes);
}

TEST(DocumentHistory, BoundsStepsAndMovesTheBoundary) {
  DocumentHistory h;
  auto p = params();
  for (std::uint64_t rev = 1; rev <= 51; ++rev) h.push_parameters(p, p, "set_exposure", rev);
  EXPECT_EQ(h.undo_list().size(), kHistorySteps);
  EXPECT_EQ(h.boundary(), "1");
  const HistoryRows rows = h.rows();
  ASSERT_EQ(rows.rows.size(), 51u);
  EXPECT_EQ(rows.rows[0], (HistoryRow{std::nullopt, "1", "boundary", "boundary"}));
  EXPECT_EQ(rows.rows[1].entry_id, "2");
  EXPECT_EQ(rows.rows[50].entry_id, "51");
  EXPECT_EQ(rows.cursor_index, 50u);
  EXPECT_EQ(rows.cursor_entry_id, "51");
}

TEST(DocumentHistory, RowsListRedoStepsNextFirstAndPushClearsRedo) {
  DocumentHistory h;
  auto p = params();
  for (std::uint64_t rev = 1; rev <= 5; ++rev) h.push_parameters(p, p, "step", rev);
  h.move_to_redo();  // 5
  h.move_to_redo();  // 4
  HistoryRows rows = h.rows();
  std::vector<std::string> ids;
  for (const auto& r : rows.rows) ids.push_back(r.entry_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(rows.cursor_index, 3u);
  EXPECT_EQ(rows.cursor_entry_id, "3");

  h.push_parameters(p, p, "other", 8);
  rows = h.rows();
  EXPECT_TRUE(h.redo_list().empty());
  EXPECT_EQ(rows.rows.back().entry_id, "8");
  EXPECT_EQ(rows.rows.size(), 5u);
}

TEST(DocumentHistory, StepKindsFollowWhatTheStepCarries) {
  DocumentHistory h;
  auto p = params();
  auto stack = std::make_shared<const layers::LayerStack>();
  h.push_parameters(p, params(), "set_exposure", 1);
  h.push_layers(p, stack, stack, "rename_layer", 2);
  h.push_geometry(p, {}, {}, "rotate", 3);
  h.push_pixels(p, delta(1, buffer(4)), "paint", 4);
  h.push_vectors(p, nullptr, nullptr, "vectors", 5);
  h.push_layers_and_groups(p, std::nullopt, nullptr, nullptr, "group_layers", 6);
  std::vector<std::string> kinds;
  for (const auto& r : h.rows().rows) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"boundary", "tone", "layer", "geometry", "pixels",
                                             "vectors", "layer"}));
}

TEST(DocumentHistory, PixelBoundKeepsTheNewestStepAndCountsSharedBuffersOnce) {
  constexpr std::uint64_t bound = 1000;
  DocumentHistory h;
  auto p = params();
  h.push_parameters(p, p, "tone", 1);
  h.push_pixels(p, delta(1, buffer(bound + 1)), "paint", 2, bound);
  // The oldest steps go, the oversized newest one stays.
  ASSERT_EQ(h.undo_list().size(), 1u);
  EXPECT_EQ(h.undo_list()[0].label, "paint");
  h.push_pixels(p, delta(1, buffer(bound + 1)), "paint", 3, bound);
  ASSERT_EQ(h.undo_list().size(), 1u);
  EXPECT_EQ(h.undo_list()[0].revision, 3u);
  EXPECT_EQ(h.boundary(), "2");

  DocumentHistory shared;
  auto one = buffer(600);
  shared.push_pixels(p, delta(1, one), "paint", 1, bound);
  shared.push_pixels(p, delta(2, one), "paint", 2, bound);
  EXPECT_EQ(shared.retained_pixel_bytes(), 600u);
  EXPECT_EQ(shared.undo_list().size(), 2u);
}

TEST(DocumentHistory, StepsCarryTheClockWhenThereIsOne) {
  std::uint64_t now = 1'700'000'000'000;
  DocumentHistory clocked([&] { return std::optional<std::uint64_t>(now++); });
  DocumentHistory unclocked([] { return std::optional<std::uint64_t>(); });
  auto p = params();
  clocked.push_parameters(p, p, "a", 1);
  clocked.push_parameters(p, p, "b", 2);
  unclocked.push_parameters(p, p, "a", 1);
  EXPECT_EQ(clocked.rows().rows[1].recorded_at, 1'700'000'000'000u);
  EXPECT_EQ(clocked.rows().rows[2].recorded_at, 1'700'000'000'001u);
  EXPECT_EQ(unclocked.rows().rows[1].recorded_at, std::nullopt);
}

TEST(PixelDelta, AppliesBothWays) {
  PaintedPixels pixels;
  auto a = buffer(3);
  auto b = buffer(5);
  pixels[1] = a;
  PixelDelta d;
  d.changes.push_back({1, a, b});
  d.changes.push_back({2, nullptr, a});
  d.apply_forward(pixels);
  EXPECT_EQ(pixels, (PaintedPixels{{1, b}, {2, a}}));
  d.apply_backward(pixels);
  EXPECT_EQ(pixels, (PaintedPixels{{1, a}}));
}

}  // namespace
}  // namespace orvo::engine::document
