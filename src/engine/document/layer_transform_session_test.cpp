#include <gtest/gtest.h>

#include "engine/document/command.h"
#include "engine/document/session_test_support.h"

namespace orvo::engine::document {
namespace {

using testing::new_session;
using testing::test_layer;

limits::LayerTransform shifted(float x) {
  limits::LayerTransform t;
  t.translation_x = x;
  return t;
}

TEST(LayerTransformTransaction, SequenceTable) {
  struct Case {
    const char* what;
    std::uint64_t layer;
    std::string gesture;
    std::uint64_t seq;
    float x;
    std::string error;  // empty: accepted
  };
  // Each case runs after begin and one accepted step (seq 1, x = 2).
  const std::vector<Case> cases = {
      {"next step", 2, "drag", 2, 5, ""},
      {"exact repeat", 2, "drag", 1, 2, ""},
      {"repeat with other values", 2, "drag", 1, 3, "layer transform sequence gap or conflict"},
      {"gap", 2, "drag", 3, 5, "layer transform sequence gap or conflict"},
      {"zero", 2, "drag", 0, 5, "layer transform seq must be positive"},
      {"other layer", 1, "drag", 2, 5, "layer transform identity mismatch"},
      {"other gesture", 2, "drop", 2, 5, "layer transform identity mismatch"},
      {"long gesture", 2, std::string(97, 'd'), 2, 5, "gesture_id must contain 1..96 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentSession s = new_session();
    ASSERT_TRUE(s.begin_layer_transform(0, 2, "drag"));
    ASSERT_TRUE(s.update_layer_transform(0, 2, "drag", 1, shifted(2)));
    const auto before = s.previews.layer_transform->preview;
    auto r = s.update_layer_transform(0, c.layer, c.gesture, c.seq, shifted(c.x));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_EQ(s.previews.layer_transform->preview, before);
      EXPECT_EQ(s.previews.layer_transform->seq, 1u);
    }
    EXPECT_EQ(s.revision(), 0u);
    EXPECT_EQ(s.snapshot().layers[1].transform.translation_x, c.error.empty() ? c.x : 2.0f);
  }
}

TEST(LayerTransformTransaction, StaleRevisionComesBeforeTheGestureCheck) {
  DocumentSession s = new_session();
  ASSERT_TRUE(s.begin_layer_transform(0, 2, "drag"));
  auto r = s.update_layer_transform(3, 2, std::string(97, 'd'), 1, shifted(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::stale_revision(3, 0));
  DocumentSession none = new_session();
  EXPECT_EQ(none.update_layer_transform(0, 2, "drag", 1, shifted(1)).error().text(),
            "no active layer transform");
}

TEST(LayerTransformTransaction, SwappedSourceIsRefused) {
  DocumentSession s = new_session();
  ASSERT_TRUE(s.begin_layer_transform(0, 2, "drag"));
  // An engine operation swaps the layer's pixels underneath the drag.
  auto swapped = s.layers().layers[1];
  swapped.source_asset_id = 555;
  s.previews.layer_transform.reset();
  auto open = s.previews;
  ASSERT_TRUE(s.replace_layer(2, swapped, "apply_icc"));
  // Re-open a drag recorded before the swap, at the current revision.
  ASSERT_TRUE(s.undo());
  ASSERT_TRUE(s.begin_layer_transform(2, 2, "drag"));
  ASSERT_TRUE(s.previews.layer_transform);
  LayerTransformTransaction tx = *s.previews.layer_transform;
  s.previews.layer_transform.reset();
  ASSERT_TRUE(s.redo());
  tx.base_revision = s.revision();
  s.previews.layer_transform = tx;
  auto r = s.update_layer_transform(s.revision(), 2, "drag", 1, shifted(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "layer transform source changed");
}

TEST(LayerTransformTransaction, CommitRecordsOneStepUnlessNothingChanged) {
  DocumentSession s = new_session();
  ASSERT_TRUE(s.begin_layer_transform(0, 2, "drag"));
  auto same = s.commit_layer_transform(0, 2, "drag", 1, limits::LayerTransform{});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, 0u);
  EXPECT_FALSE(s.previews.layer_transform);
  EXPECT_TRUE(s.history().undo_list().empty());

  ASSERT_TRUE(s.begin_layer_transform(0, 2, "drag"));
  ASSERT_TRUE(s.update_layer_transform(0, 2, "drag", 1, shifted(1)));
  EXPECT_EQ(s.commit_layer_transform(0, 2, "drag", 3, shifted(4)).error().text(),
            "layer transform sequence gap or conflict");
  auto committed = s.commit_layer_transform(0, 2, "drag", 2, shifted(4));
  ASSERT_TRUE(committed);
  EXPECT_EQ(*committed, 1u);
  EXPECT_FALSE(s.previews.layer_transform);
  EXPECT_EQ(s.layers().layers[1].transform, shifted(4));
  EXPECT_EQ(s.history().undo_list().back().label, "transform_layer");
  ASSERT_TRUE(s.undo());
  EXPECT_TRUE(s.layers().layers[1].transform.is_identity());
}

TEST(LayerTransformTransaction, CancelDropsOnlyItsOwnDrag) {
  DocumentSession s = new_session();
  ASSERT_TRUE(s.begin_layer_transform(0, 2, "drag"));
  EXPECT_EQ(s.cancel_layer_transform(1, "drag"), false);
  EXPECT_TRUE(s.previews.layer_transform);
  EXPECT_EQ(s.cancel_layer_transform(2, "drag"), true);
  EXPECT_FALSE(s.previews.layer_transform);
  EXPECT_EQ(s.revision(), 0u);
}

TEST(LayerTransformTransaction, AdmissionRefusals) {
  struct Case {
    const char* what;
    std::function<void(DocumentSession&)> prepare;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"hidden", [](DocumentSession& s) {
         auto l = test_layer(2);
         l.visible = false;
         ASSERT_TRUE(s.replace_layer(2, l, "hide"));
       }, "layer is hidden"},
      {"text", [](DocumentSession& s) {
         auto l = test_layer(2);
         l.text.emplace();
         ASSERT_TRUE(s.replace_layer(2, l, "text"));
       }, "layer transform does not support text layers"},
      {"shared source", [](DocumentSession& s) {
         auto l = test_layer(3);
         l.source_asset_id = 102;
         ASSERT_TRUE(s.replace_layer(3, l, "share"));
       }, "layer transform requires an unshared layer source"},
      {"develop preview", [](DocumentSession& s) {
         s.previews.develop = std::make_shared<const render_contract::RenderContractParams>();
       }, "layer transform cannot overlap an active preview"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentSession s = new_session();
    c.prepare(s);
    auto r = s.begin_layer_transform(s.revision(), 2, "drag");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_FALSE(s.previews.layer_transform);
  }
}

TEST(LayerTransformTransaction, OneShotTransformThroughTheDispatcher) {
  DocumentSession s = new_session();
  DocumentCommand c;
  c.kind = CommandKind::TransformLayer;
  c.layer_id = 1;
  c.transform = shifted(3);
  auto reply = apply_command(s, DocumentCommandRequest{0, "ui-2", c});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->applied);
  EXPECT_EQ(reply->snapshot.layers[0].transform, shifted(3));
  EXPECT_EQ(reply->snapshot.history.rows.back().label, "transform_layer");
  // While a drag is open, other commands are refused.
  ASSERT_TRUE(s.begin_layer_transform(1, 2, "drag"));
  DocumentCommand rename;
  rename.kind = CommandKind::RenameLayer;
  rename.layer_id = 1;
  rename.name = "x";
  auto refused = apply_command(s, DocumentCommandRequest{1, "ui-3", rename});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result->text(), "layer transform in progress");
}

}  // namespace
}  // namespace orvo::engine::document
