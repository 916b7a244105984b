#include "engine/document/command.h"

#include <gtest/gtest.h>

#include "engine/document/session_test_support.h"

namespace orvo::engine::document {
namespace {

using K = CommandKind;
using testing::new_session;
using testing::test_layer;

DocumentCommandRequest request(DocumentCommand c, std::optional<DocumentRevision> rev = {}) {
  return DocumentCommandRequest{rev, "ui-1", std::move(c)};
}

DocumentCommand cmd(K kind) {
  DocumentCommand c;
  c.kind = kind;
  return c;
}

DocumentCommandReply run(DocumentSession& s, DocumentCommand c, std::optional<DocumentRevision> rev = {}) {
  auto r = apply_command(s, request(std::move(c), rev));
  if (!r) ADD_FAILURE() << r.error().display();
  return r ? std::move(*r) : DocumentCommandReply{};
}

std::string refusal(const DocumentCommandReply& reply) {
  return reply.result ? reply.result->text() : std::string("<applied>");
}

TEST(DocumentCommands, StaleRevisionIsAPlainError) {
  DocumentSession s = new_session();
  for (int i = 0; i < 8; ++i) {
    DocumentCommand c = cmd(K::RenameLayer);
    c.layer_id = 1;
    c.name = "n" + std::to_string(i);
    ASSERT_TRUE(run(s, c).applied);
  }
  DocumentCommand rename = cmd(K::RenameLayer);
  rename.layer_id = 1;
  rename.name = "late";
  auto stale = apply_command(s, request(rename, 7));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), EngineError::stale_revision(7, 8));
  EXPECT_TRUE(run(s, rename).applied);  // without an expected revision it is admitted
}

TEST(DocumentCommands, RepliesCarryTheStateAfterTheCommand) {
  DocumentSession s = new_session();
  DocumentCommand c = cmd(K::RemoveLayer);
  c.layer_id = 3;
  const DocumentCommandReply ok = run(s, c, 0);
  EXPECT_TRUE(ok.applied);
  EXPECT_EQ(ok.request_id, "ui-1");
  EXPECT_EQ(ok.revision, 1u);
  EXPECT_EQ(ok.snapshot.layers.size(), 2u);
  EXPECT_EQ(ok.snapshot.history.rows.back().label, "remove_layer");
  const DocumentCommandReply refused = run(s, c, 1);
  EXPECT_FALSE(refused.applied);
  EXPECT_EQ(refused.revision, 1u);
  EXPECT_EQ(refused.snapshot, s.snapshot());
  EXPECT_EQ(refusal(refused), "layer not found");
}

TEST(DocumentCommands, AdmissionRules) {
  struct Case {
    const char* what;
    std::function<void(DocumentSession&)> open;
    DocumentCommand command;
    std::optional<DocumentRevision> rev;
    std::string text;  // "<applied>" when admitted and applied
  };
  auto token = [](DocumentSession& s) { s.previews.local_mask_token = true; };
  auto move = [](DocumentSession& s) { s.previews.layer_move = s.layers_handle(); };
  auto straighten = [](DocumentSession& s) { s.previews.straighten = geometry::DevelopGeometry{}; };
  auto nothing = [](DocumentSession&) {};
  auto gesture = [](std::size_t bytes, K kind) {
    DocumentCommand c = cmd(kind);
    c.gesture_id = std::string(bytes, 'g');
    c.layer_id = 2;
    return c;
  };
  const std::string token_text = "End the token-owned local mask preview before ordinary commands";
  const std::vector<Case> cases = {
      {"undo under token", token, cmd(K::Undo), {}, token_text},
      {"close under token", token, cmd(K::Close), {}, token_text},
      {"close under a layer move", move, cmd(K::Close), {}, "<applied>"},
      {"exposure under a layer move", move, cmd(K::SetExposure), {}, "layer move in progress"},
      {"begin move under a layer move", move, cmd(K::BeginLayerMove), 0,
       "BeginLayerMove is not available in this version"},
      {"rotate under straighten", straighten, cmd(K::Rotate), {}, "straighten in progress"},
      {"straighten without revision", nothing, cmd(K::SetStraighten), {},
       "layer move requires expected_revision"},
      {"transform without revision", nothing, gesture(8, K::BeginLayerTransform), {},
       "layer move requires expected_revision"},
      {"group edit without revision", nothing, cmd(K::GroupLayers), {},
       "group edits require expected_revision"},
      {"restore without revision", nothing, cmd(K::RestoreHistoryRow), {},
       "unified history edit requires expected_revision"},
      {"tone scope without revision", nothing, cmd(K::SetLayerToneScope), {},
       "layer tone scope requires expected_revision"},
      {"effects without revision", nothing, cmd(K::SetLayerDisplayEffects), {},
       "raster display effects require expected_revision"},
      {"batch without revision", nothing, cmd(K::BatchEdit), {}, "batch.changed"},
      {"batch with revision", nothing, cmd(K::BatchEdit), 0, "capability.batchEditV1.off"},
      {"vector gesture 97 bytes", nothing, gesture(97, K::BeginVectorPreview), 0,
       "gesture_id must contain 1..96 bytes"},
      {"vector gesture empty", nothing, gesture(0, K::BeginVectorPreview), 0,
       "gesture_id must contain 1..96 bytes"},
      {"vector gesture 96 bytes", nothing, gesture(96, K::BeginVectorPreview), 0,
       "BeginVectorPreview is not available in this version"},
      {"transform gesture 97 bytes", nothing, gesture(97, K::BeginLayerTransform), 0,
       "gesture_id must contain 1..96 bytes"},
      {"transform gesture 96 bytes", nothing, gesture(96, K::BeginLayerTransform), 0, "<applied>"},
      {"cancel with empty gesture", nothing, gesture(0, K::CancelLayerMove), {},
       "gesture_id must contain 1..96 bytes"},
      {"lens command", nothing, cmd(K::SetLensCorrectionAmount), {},
       "New lens corrections are not available in this version. Saved corrections still appear."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentSession s = new_session();
    c.open(s);
    const DocumentRevision rev = s.revision();
    const DocumentCommandReply reply = run(s, c.command, c.rev);
    EXPECT_EQ(refusal(reply), c.text);
    EXPECT_EQ(reply.applied, c.text == "<applied>");
    EXPECT_EQ(reply.revision, rev);
  }
}

TEST(DocumentCommands, EveryCommandReachesItsOperationOrARefusal) {
  // The commands whose operation has landed; every other one is refused by
  // name and never reports success.
  const std::set<K> landed = {K::AddLayer, K::RemoveLayer, K::ReorderLayer, K::SetLayerTone,
                              K::SetLayerMask, K::RenameLayer, K::TransformLayer,
                              K::BeginLayerTransform, K::UpdateLayerTransform,
                              K::CommitLayerTransform, K::CancelLayerTransform, K::Rotate,
                              K::EndDevelopPreviews, K::CancelPreview, K::Undo, K::Redo,
                              K::CheckNativeSave, K::Close};
  const std::set<K> lens = {K::SetLensCorrectionProfile, K::SetLensCorrectionAmount,
                            K::SetLensCorrectionVignette, K::ClearLensCorrection};
  for (K kind : kAllCommandKinds) {
    SCOPED_TRACE(std::string(command_name(kind)));
    DocumentSession s = new_session();
    DocumentCommand c = cmd(kind);
    c.gesture_id = "g";
    c.layer_id = 2;
    const DocumentCommandReply reply = run(s, c, 0);
    const std::string text = reply.result ? reply.result->text() : "";
    const bool named = text == std::string(command_name(kind)) + " is not available in this version";
    if (landed.contains(kind)) {
      EXPECT_FALSE(named);
    } else {
      EXPECT_FALSE(reply.applied);
      EXPECT_EQ(s.revision(), 0u);
      if (lens.contains(kind)) {
        EXPECT_EQ(reply.result->kind(), EngineError::Kind::UnsupportedOperation);
      } else if (kind != K::BatchEdit) {
        EXPECT_TRUE(named) << text;
        EXPECT_EQ(reply.result->kind(), EngineError::Kind::UnsupportedOperation);
      }
    }
  }
  EXPECT_EQ(command_name(K::SetTemperature), "SetTemperature");
  EXPECT_EQ(static_cast<int>(K::Rotate), 44);
  EXPECT_EQ(static_cast<int>(K::SetPerspective), 51);
  EXPECT_EQ(static_cast<int>(K::BatchEdit), 88);
}

TEST(DocumentCommands, RotateAndNativeSave) {
  DocumentSession s = new_session();
  DocumentCommand rotate = cmd(K::Rotate);
  rotate.quarter_turns = 4;
  EXPECT_TRUE(run(s, rotate).applied);
  EXPECT_EQ(s.revision(), 0u);
  EXPECT_TRUE(run(s, cmd(K::CheckNativeSave)).applied);

  geometry::DevelopGeometry crop;
  crop.crop = geometry::PixelWindow{1, 1, 5, 5};
  s.install_geometry(crop);
  const DocumentCommandReply save = run(s, cmd(K::CheckNativeSave));
  EXPECT_FALSE(save.applied);
  EXPECT_EQ(*save.result, EngineError::save_failed("native geometry save/reopen is not yet available"));

  DocumentSession t = new_session();
  auto transformed = test_layer(2);
  transformed.transform.translation_x = 3;
  ASSERT_TRUE(t.replace_layer(2, transformed, "transform_layer"));
  EXPECT_EQ(refusal(run(t, cmd(K::CheckNativeSave))),
            "layer transforms require layered PSD save (not yet available)");
}

TEST(DocumentCommands, DuplicateLayerIsRefusedWithNothingChanged) {
  DocumentSession s = new_session();
  const DocumentSnapshot before = s.snapshot();
  DocumentCommand add = cmd(K::AddLayer);
  add.layer = test_layer(3);
  add.index = 0;
  const DocumentCommandReply reply = run(s, add);
  EXPECT_FALSE(reply.applied);
  EXPECT_EQ(reply.snapshot, before);
}

TEST(DocumentCommands, OutcomesTurnIntoReplies) {
  DocumentSession s = new_session();
  auto applied = into_reply(DocumentCommandReply::make_applied(s, "x"), "rename");
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->second, 0u);
  auto refused = into_reply(refuse_unavailable_command(s, "x"), "lens");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), EngineError::Kind::UnsupportedOperation);
  DocumentCommandReply silent = DocumentCommandReply::make_applied(s, "x");
  silent.applied = false;
  EXPECT_EQ(into_reply(silent, "rename").error(),
            EngineError::internal_error("rename command rejected without error"));
  EXPECT_EQ(into_reply(silent, "").error(),
            EngineError::internal_error(" command rejected without error"));
}

}  // namespace
}  // namespace orvo::engine::document
