#include "engine/document/session.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/document/session_test_support.h"

namespace orvo::engine::document {
namespace {

using testing::new_session;
using testing::test_layer;

std::vector<std::uint64_t> ids(const layers::LayerStack& stack) {
  std::vector<std::uint64_t> out;
  for (const auto& l : stack.layers) out.push_back(l.id);
  return out;
}

TEST(DocumentSession, ConstructionChecksItsInputs) {
  auto stack = testing::three_layers();
  auto wrong_size = DocumentSession::new_layered({"a", {}, 11, 10}, 1, {}, stack);
  ASSERT_FALSE(wrong_size);
  EXPECT_EQ(wrong_size.error().text(), "layer canvas size differs from source dimensions");
  stack.layers[1].id = 1;
  auto duplicate = DocumentSession::new_layered({"a", {}, 10, 10}, 1, {}, stack);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text(), "duplicate layer id");
}

TEST(DocumentSession, ModifiedMarkFollowsTheSavedBaseline) {
  DocumentSession s = new_session();
  EXPECT_FALSE(s.dirty());
  EXPECT_FALSE(s.snapshot().dirty);
  ASSERT_TRUE(s.rename_layer(2, "Sky"));
  EXPECT_TRUE(s.dirty());
  s.clone_edit_state();
  EXPECT_FALSE(s.dirty());
  ASSERT_TRUE(s.undo());
  EXPECT_TRUE(s.dirty());
  ASSERT_TRUE(s.redo());
  EXPECT_FALSE(s.dirty());  // back to what was saved
}

TEST(DocumentSession, DevelopSnapshotSequenceRisesOnEveryCall) {
  DocumentSession s = new_session();
  const auto a = s.develop_snapshot();
  const auto b = s.develop_snapshot();
  EXPECT_EQ(a.sequence, 1u);
  EXPECT_EQ(b.sequence, 2u);
  EXPECT_EQ(b.revision, 0u);
  EXPECT_EQ(b.document_id, 42u);
  EXPECT_FALSE(b.any_preview);
  s.previews.develop = std::make_shared<const render_contract::RenderContractParams>();
  const auto c = s.develop_snapshot();
  EXPECT_TRUE(c.any_preview);
  EXPECT_EQ(c.params, s.previews.develop);
}

TEST(DocumentSession, StackEditsRecordOneStepEach) {
  struct Case {
    const char* label;
    std::function<std::expected<void, EngineError>(DocumentSession&)> edit;
    std::vector<std::uint64_t> order;
  };
  const std::vector<Case> cases = {
      {"add_layer", [](DocumentSession& s) { return s.commit_layer_stack(test_layer(9), 1, "add_layer"); },
       {1, 9, 2, 3}},
      {"remove_layer", [](DocumentSession& s) { return s.remove_layer(2); }, {1, 3}},
      {"reorder_layer", [](DocumentSession& s) { return s.reorder_layer(1, 2); }, {2, 3, 1}},
      {"rename_layer", [](DocumentSession& s) { return s.rename_layer(3, "  Top "); }, {1, 2, 3}},
      {"set_layer_mask",
       [](DocumentSession& s) { return s.set_layer_mask(1, std::vector<std::uint8_t>(100, 7)); },
       {1, 2, 3}},
      {"set_layer_tone",
       [](DocumentSession& s) {
         render_contract::RenderContractParams tone;
         tone.exposure_ev = 0.5f;
         return s.set_layer_tone(2, tone);
       },
       {1, 2, 3}},
      {"apply_icc",
       [](DocumentSession& s) { return s.replace_layer(2, test_layer(7), "apply_icc"); },
       {1, 7, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DocumentSession s = new_session();
    const StackHandle before = s.layers_handle();
    ASSERT_TRUE(c.edit(s)) << c.edit(s).error().display();
    EXPECT_EQ(s.revision(), 1u);
    EXPECT_EQ(ids(s.layers()), c.order);
    ASSERT_EQ(s.history().undo_list().size(), 1u);
    const HistoryEntry& e = s.history().undo_list()[0];
    EXPECT_EQ(e.label, c.label);
    EXPECT_EQ(e.revision_text, "1");
    ASSERT_TRUE(e.layers);
    EXPECT_EQ(e.layers->before, before);
    EXPECT_EQ(e.layers->after, s.layers_handle());
    EXPECT_EQ(e.params.before, e.params.after);
  }
}

TEST(DocumentSession, RenameKeepsTheTrimmedNameAndSameNameRecordsNoStep) {
  DocumentSession s = new_session();
  ASSERT_TRUE(s.rename_layer(3, "  Top "));
  EXPECT_EQ(s.layers().layers[2].name, "Top");
  ASSERT_TRUE(s.rename_layer(3, "Top"));
  EXPECT_EQ(s.revision(), 1u);
  EXPECT_EQ(s.history().undo_list().size(), 1u);
}

TEST(DocumentSession, RefusedStackEditsChangeNothing) {
  struct Case {
    const char* what;
    std::function<std::expected<void, EngineError>(DocumentSession&)> edit;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"duplicate id", [](DocumentSession& s) { return s.commit_layer_stack(test_layer(2), 0, "add_layer"); },
       "group_duplicate_layer"},
      {"insert index", [](DocumentSession& s) { return s.commit_layer_stack(test_layer(9), 4, "add_layer"); },
       "layer insert index out of bounds"},
      {"mask size",
       [](DocumentSession& s) { return s.set_layer_mask(1, std::vector<std::uint8_t>(99, 0)); },
       "mask dimensions differ from layer"},
      {"missing layer", [](DocumentSession& s) { return s.remove_layer(77); }, "layer not found"},
      {"target index", [](DocumentSession& s) { return s.reorder_layer(1, 3); },
       "layer target index out of bounds"},
      {"blank name", [](DocumentSession& s) { return s.rename_layer(1, "   "); }, "layer name is empty"},
      {"layer lighting",
       [](DocumentSession& s) {
         render_contract::RenderContractParams tone;
         tone.lighting.emplace();
         tone.lighting->ambient_ev = 1;
         return s.set_layer_tone(1, tone);
       },
       "lighting.documentOnly"},
      {"layer move open",
       [](DocumentSession& s) {
         s.previews.layer_move = s.layers_handle();
         return s.rename_layer(1, "x");
       },
       "layer move in progress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentSession s = new_session();
    const DocumentSnapshot before = s.snapshot();
    const StackHandle stack = s.layers_handle();
    auto r = c.edit(s);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find(c.text), std::string::npos) << r.error().display();
    s.previews = {};
    EXPECT_EQ(s.snapshot(), before);
    EXPECT_EQ(s.layers_handle(), stack);
  }
}

TEST(DocumentSession, LayerEditabilityOrder) {
  DocumentSession s = new_session();
  auto locked = test_layer(2);
  locked.locked = true;
  ASSERT_TRUE(s.replace_layer(2, locked, "lock"));
  EXPECT_EQ(s.check_layer_editable(2).error().text(), "layer is locked");
  EXPECT_TRUE(s.check_layer_editable(99));  // the edit reports a missing layer itself
  s.set_original_colour(std::make_shared<const layers::OriginalColourEncoding>());
  EXPECT_EQ(s.check_layer_editable(2).error().text(),
            "This editing operation is not available for the file's original colour profile");
}

TEST(DocumentSession, UndoAndRedoSwapHandles) {
  DocumentSession s = new_session();
  const StackHandle original = s.layers_handle();
  ASSERT_TRUE(s.remove_layer(1));
  const StackHandle removed = s.layers_handle();
  auto undone = s.undo();
  ASSERT_TRUE(undone);
  EXPECT_EQ(*undone, 2u);
  EXPECT_EQ(s.layers_handle(), original);
  EXPECT_TRUE(s.snapshot().can_redo);
  ASSERT_TRUE(s.redo());
  EXPECT_EQ(s.layers_handle(), removed);
  EXPECT_EQ(s.revision(), 3u);
  ASSERT_TRUE(s.redo().error() == EngineError::history_unavailable());
  EXPECT_EQ(s.revision(), 3u);
  s.previews.layer_move = s.layers_handle();
  EXPECT_EQ(s.undo().error().text(), "layer move in progress");
}

TEST(DocumentSession, UndoOfAGroupStepKeepsCollapsedFlags) {
  DocumentSession s = new_session();
  LayerGroupState grouped;
  grouped.groups.push_back(LayerGroup{1, "G", {}, {1, 2}});
  grouped.next_group_id = 2;
  ASSERT_TRUE(s.apply_stack_edit(s.layers(), grouped, "group_layers"));
  LayerGroupState collapsed = grouped;
  collapsed.groups[0].collapsed = true;
  collapsed.next_group_id = 5;
  ASSERT_TRUE(s.apply_stack_edit(s.layers(), collapsed, "collapse"));
  ASSERT_TRUE(s.rename_layer(3, "x"));
  ASSERT_TRUE(s.undo());
  ASSERT_TRUE(s.undo());  // back to the expanded state of the group step
  EXPECT_TRUE(s.groups().groups[0].collapsed);
  EXPECT_EQ(s.groups().next_group_id, 5u);
  EXPECT_EQ(s.snapshot().layers[0].group_id, 1u);
  EXPECT_EQ(s.snapshot().layers[2].group_id, std::nullopt);
}

TEST(DocumentSession, GroupInvariantsRefuseABrokenState) {
  DocumentSession s = new_session();
  LayerGroupState split;
  split.groups.push_back(LayerGroup{1, "G", {}, {1, 3}});
  split.next_group_id = 2;
  auto r = s.apply_stack_edit(s.layers(), split, "group_layers");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "group_invariant: group structure invalid: group 1 is not a contiguous run in stack order");
  LayerGroupState ok;
  ok.groups.push_back(LayerGroup{1, "G", {}, {2, 3}});
  ok.next_group_id = 2;
  ASSERT_TRUE(s.apply_stack_edit(s.layers(), ok, "group_layers"));
  // Removing a member leaves the group with the other; moving the ungrouped
  // layer into the run of the group is refused.
  EXPECT_FALSE(s.reorder_layer(1, 1));
  ASSERT_TRUE(s.remove_layer(2));
  EXPECT_EQ(s.groups().groups[0].members, (std::vector<std::uint64_t>{3}));
}

TEST(DocumentSession, RotateByFourQuarterTurnsRecordsNoStep) {
  DocumentSession s = new_session();
  ASSERT_TRUE(s.rotate(4));
  EXPECT_EQ(s.revision(), 0u);
  EXPECT_TRUE(s.history().undo_list().empty());
  ASSERT_TRUE(s.rotate(3));
  ASSERT_TRUE(s.rotate(1));
  EXPECT_EQ(s.geometry().rotation, 0u);
  EXPECT_EQ(s.revision(), 2u);
  EXPECT_EQ(s.history().undo_list().back().label, "rotate");
  EXPECT_EQ(s.history().rows().rows.back().kind, "geometry");
}

TEST(DocumentSession, SnapshotOutputSizeAndResolution) {
  DocumentSession s = new_session();
  geometry::DevelopGeometry g;
  g.crop = geometry::PixelWindow{0, 0, 6, 4};
  g.rotation = 90;
  s.install_geometry(g);
  s.set_resolution({300, 240, 1});
  DocumentSnapshot snap = s.snapshot();
  EXPECT_EQ(snap.output_width, 4u);
  EXPECT_EQ(snap.output_height, 6u);
  EXPECT_EQ(snap.resolution, (SourceResolution{240, 300, 1}));
  g.straighten_millidegrees = 1000;
  s.install_geometry(g);
  EXPECT_EQ(s.snapshot().resolution.kind, 4u);
}

TEST(DocumentSession, OutputSizeFollowsCropRotationAndTheStraightenPreview) {
  auto session = DocumentSession::new_layered({"a", {}, 4000, 3000}, 1, {}, [] {
    layers::LayerStack s;
    s.width = 4000;
    s.height = 3000;
    s.layers.push_back(test_layer(1, 4, 4));
    return s;
  }());
  ASSERT_TRUE(session);
  DocumentSession& s = *session;
  struct Case {
    std::optional<geometry::PixelWindow> crop;
    std::uint16_t rotation;
    std::pair<std::uint32_t, std::uint32_t> size;
  };
  for (const Case& c : std::vector<Case>{{geometry::PixelWindow{0, 0, 1000, 500}, 90, {500, 1000}},
                                         {geometry::PixelWindow{0, 0, 1000, 500}, 180, {1000, 500}},
                                         {std::nullopt, 270, {3000, 4000}}}) {
    geometry::DevelopGeometry g;
    g.crop = c.crop;
    g.rotation = c.rotation;
    s.install_geometry(g);
    EXPECT_EQ(s.output_size(), c.size);
    EXPECT_EQ(s.snapshot().output_width, c.size.first);
  }
  geometry::DevelopGeometry preview;
  preview.rotation = 90;
  s.previews.straighten = preview;
  EXPECT_EQ(s.output_size(), (std::pair<std::uint32_t, std::uint32_t>{3000, 4000}));
}

TEST(DocumentSession, LayerViewShowsOpeningParameters) {
  auto stack = testing::three_layers();
  stack.layers[0].tone.exposure_ev = 1;
  auto session = DocumentSession::new_layered({"a", {}, 10, 10}, 1, {}, stack);
  ASSERT_TRUE(session);
  DocumentSession& s = *session;
  render_contract::RenderContractParams edited;
  edited.exposure_ev = 2;
  ASSERT_TRUE(s.set_layer_tone(1, edited));
  ASSERT_TRUE(s.set_layer_tone(2, edited));
  ASSERT_TRUE(s.commit_layer_stack(test_layer(9), 3, "add_layer"));
  LayerGroupState hidden;
  hidden.groups.push_back(LayerGroup{1, "G", {}, {2, 3}, false});
  hidden.next_group_id = 2;
  ASSERT_TRUE(s.apply_stack_edit(s.layers(), hidden, "hide_group"));
  auto effects = s.layers();
  effects.layers[3].name = "in effects preview";
  s.previews.display_effects = std::make_shared<const layers::LayerStack>(effects);
  s.previews.layer_develop = s.layers_handle();
  const layers::LayerStack view = s.layer_view_snapshot();
  ASSERT_EQ(view.layers.size(), 4u);
  EXPECT_EQ(view.layers[0].tone.exposure_ev, 1.0f);
  EXPECT_EQ(view.layers[1].tone, render_contract::RenderContractParams{});
  EXPECT_EQ(view.layers[3].name, "in effects preview");
  EXPECT_TRUE(view.layers[0].visible);
  EXPECT_FALSE(view.layers[1].visible);
  EXPECT_FALSE(view.layers[2].visible);
}

TEST(DocumentSession, PortraitRetouchChecksGeometryBeforeTheRevision) {
  DocumentSession s = new_session();
  geometry::DevelopGeometry g;
  g.perspective.vertical_milli = 100;
  s.install_geometry(g);
  auto r = s.check_portrait_retouch_admission(5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::unsupported_operation("lens.perspective.notForTool"));
  s.install_geometry({});
  EXPECT_EQ(s.check_portrait_retouch_admission(5).error(), EngineError::stale_revision(5, 0));
  s.previews.develop = std::make_shared<const render_contract::RenderContractParams>();
  EXPECT_EQ(s.check_portrait_retouch_admission(0).error().text(),
            "portrait retouch cannot overlap an active preview");
  s.previews = {};
  EXPECT_TRUE(s.check_portrait_retouch_admission(0));
}

TEST(DocumentSession, MaskEditsNeedIdentityGeometry) {
  DocumentSession s = new_session();
  geometry::DevelopGeometry g;
  g.flip_h = true;
  s.install_geometry(g);
  auto r = s.set_layer_mask(1, std::vector<std::uint8_t>(100, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Mask edits require identity document geometry");
  EXPECT_EQ(s.revision(), 0u);
}

// A seeded run of stack edits, undos and redos against a plain model of the
// states the history should reach.
TEST(DocumentSession, RandomEditsMatchAModelRebuiltFromScratch) {
  std::mt19937 rng(20261217);
  DocumentSession s = new_session();
  std::vector<layers::LayerStack> done{s.layers()};
  std::vector<layers::LayerStack> undone;
  std::uint64_t next_id = 10;
  for (int step = 0; step < 300; ++step) {
    const auto& stack = s.layers();
    const std::size_t n = stack.layers.size();
    const std::uint64_t some = n ? stack.layers[rng() % n].id : 0;
    const DocumentRevision rev = s.revision();
    const DocumentSnapshot before = s.snapshot();
    bool changed = false;
    bool refused = false;
    switch (rng() % 7) {
      case 0: {
        auto r = s.commit_layer_stack(test_layer(next_id++), rng() % (n + 1), "add_layer");
        changed = r.has_value();
        refused = !r;
        break;
      }
      case 1: {
        if (n <= 1) continue;
        auto r = s.remove_layer(some);
        changed = r.has_value();
        refused = !r;
        break;
      }
      case 2: {
        if (n == 0) continue;
        auto r = s.reorder_layer(some, rng() % n);
        changed = r.has_value();
        refused = !r;
        break;
      }
      case 3: {
        auto r = s.rename_layer(some, "n" + std::to_string(rng() % 4));
        changed = r.has_value() && s.revision() != rev;
        refused = !r;
        break;
      }
      case 4: {
        auto r = s.set_layer_mask(some, std::vector<std::uint8_t>(rng() % 2 ? 100 : 99, 1));
        changed = r.has_value();
        refused = !r;
        break;
      }
      case 5: {
        auto r = s.undo();
        if (r) {
          undone.push_back(done.back());
          done.pop_back();
        }
        refused = !r;
        break;
      }
      case 6: {
        auto r = s.redo();
        if (r) {
          done.push_back(undone.back());
          undone.pop_back();
        }
        refused = !r;
        break;
      }
    }
    if (changed) {
      done.push_back(s.layers());
      undone.clear();
      if (done.size() > kHistorySteps + 1) done.erase(done.begin());
    }
    if (refused) {
      ASSERT_EQ(s.snapshot(), before) << "step " << step;
      continue;
    }
    ASSERT_EQ(s.layers(), done.back()) << "step " << step;
    auto rebuilt = DocumentSession::new_layered({"/photos/a.psd", {}, 10, 10}, 42, {}, done.back());
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(s.snapshot().layers, rebuilt->snapshot().layers) << "step " << step;
    EXPECT_EQ(s.history().undo_list().size(), done.size() - 1);
    EXPECT_EQ(s.history().redo_list().size(), undone.size());
  }
  // An undo followed by a redo leaves the document equal, two revisions on.
  const DocumentSnapshot before = s.snapshot();
  ASSERT_TRUE(s.undo());
  ASSERT_TRUE(s.redo());
  const DocumentSnapshot after = s.snapshot();
  EXPECT_EQ(after.revision, before.revision + 2);
  EXPECT_EQ(after.layers, before.layers);
  EXPECT_EQ(after.history.rows, before.history.rows);
}

}  // namespace
}  // namespace orvo::engine::document
