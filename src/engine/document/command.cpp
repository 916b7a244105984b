#include "engine/document/command.h"

#include <fmt/format.h>

namespace orvo::engine::document {

namespace {

using K = CommandKind;

constexpr std::array<std::string_view, kAllCommandKinds.size()> kNames = {
#define ORVO_X(name) #name,
    ORVO_DOCUMENT_COMMANDS(ORVO_X)
#undef ORVO_X
};

constexpr std::string_view kLensCorrectionText =
    "New lens corrections are not available in this version. Saved corrections still appear.";

bool between(K kind, K first, K last) {
  return static_cast<int>(kind) >= static_cast<int>(first) &&
         static_cast<int>(kind) <= static_cast<int>(last);
}

bool is_lens_command(K k) { return between(k, K::SetLensCorrectionProfile, K::ClearLensCorrection); }

bool one_of(K k, std::initializer_list<K> kinds) {
  for (K x : kinds) {
    if (x == k) return true;
  }
  return false;
}

EngineError invalid(std::string_view text) { return EngineError::invalid_parameter(std::string(text)); }

// The admission rules before dispatch; the first that fails refuses.
std::optional<EngineError> admit(const DocumentSession& s, const DocumentCommandRequest& request) {
  const K k = request.command.kind;
  const bool rev = request.expected_revision.has_value();
  const OpenPreviews& p = s.previews;
  if (k == K::BatchEdit && !rev) return invalid("batch.changed");
  if (p.local_mask_token) {
    return invalid("End the token-owned local mask preview before ordinary commands");
  }
  if (between(k, K::SetLayerDisplayEffects, K::CommitDisplayEffectsPreview) && !rev) {
    return invalid("raster display effects require expected_revision");
  }
  if (p.display_effects &&
      !one_of(k, {K::UpdateDisplayEffectsPreview, K::CommitDisplayEffectsPreview,
                  K::CancelDisplayEffectsPreview, K::Close})) {
    return invalid("raster display effects in progress");
  }
  if (between(k, K::BeginVectorPreview, K::CommitVectorPreview) && !rev) {
    return invalid("vector preview requires expected_revision");
  }
  if (p.vector && !one_of(k, {K::UpdateVectorPreview, K::CommitVectorPreview,
                              K::CancelVectorPreview, K::Close})) {
    return invalid("vector preview in progress");
  }
  if (k == K::BeginVectorPreview && request.command.vector_state_id != s.vector_state_id()) {
    return invalid("vector synchronization token changed");
  }
  if (between(k, K::BeginVectorPreview, K::CancelVectorPreview)) {
    if (auto r = validate_gesture_id(request.command.gesture_id); !r) return r.error();
  }
  if (s.geometry().lens_correction &&
      !(one_of(k, {K::SetCrop, K::Rotate, K::Flip, K::RestoreHistoryRow, K::Undo, K::Redo,
                   K::CheckNativeSave, K::Close}) ||
        is_lens_command(k) || between(k, K::SetPerspective, K::CancelStraightenPreview))) {
    return EngineError::unsupported_operation("lensCorrection.documentOnly");
  }
  if (k == K::SetLayerToneScope) {
    if (!rev) return invalid("layer tone scope requires expected_revision");
    if (s.has_open_preview()) return invalid("End previews before changing layer tone scope");
  }
  if ((between(k, K::MoveLayer, K::CommitLayerMove) ||
       between(k, K::TransformLayer, K::CommitLayerTransform) ||
       between(k, K::SetPerspective, K::CommitPerspectivePreview) ||
       between(k, K::ApplyPerspectiveCrop, K::CommitStraightenPreview)) &&
      !rev) {
    return invalid("layer move requires expected_revision");
  }
  if (between(k, K::GroupLayers, K::MoveLayerToGroup) && !rev) {
    return invalid("group edits require expected_revision");
  }
  if ((k == K::CommitVectorState || k == K::RestoreHistoryRow) && !rev) {
    return invalid("unified history edit requires expected_revision");
  }
  if (p.layer_move && !one_of(k, {K::BeginLayerMove, K::UpdateLayerMove, K::CommitLayerMove,
                                  K::CancelLayerMove, K::Close})) {
    return invalid("layer move in progress");
  }
  if (p.layer_transform &&
      !one_of(k, {K::BeginLayerTransform, K::UpdateLayerTransform, K::CommitLayerTransform,
                  K::CancelLayerTransform, K::Close})) {
    return invalid("layer transform in progress");
  }
  if (p.straighten &&
      !one_of(k, {K::UpdatePerspectivePreview, K::CommitPerspectivePreview,
                  K::CancelPerspectivePreview, K::UpdateStraightenPreview,
                  K::CommitStraightenPreview, K::CancelStraightenPreview, K::Close})) {
    return invalid("straighten in progress");
  }
  return std::nullopt;
}

template <typename T>
std::expected<void, EngineError> done(std::expected<T, EngineError> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Runs the admitted command's one operation.
std::expected<void, EngineError> dispatch(DocumentSession& s, const DocumentCommandRequest& request) {
  const DocumentCommand& c = request.command;
  const DocumentRevision rev = request.expected_revision.value_or(s.revision());
  if (one_of(c.kind, {K::CancelDisplayEffectsPreview, K::CancelLayerMove, K::CancelLayerTransform,
                      K::CancelPerspectivePreview, K::CancelStraightenPreview})) {
    if (auto r = validate_gesture_id(c.gesture_id); !r) return r;
  }
  switch (c.kind) {
    case K::AddLayer:
      if (!c.layer) return std::unexpected(invalid("layer record missing"));
      return s.commit_layer_stack(*c.layer, c.index, "add_layer");
    case K::RemoveLayer:
      return s.remove_layer(c.layer_id);
    case K::ReorderLayer:
      return s.reorder_layer(c.layer_id, c.index);
    case K::SetLayerTone:
      return s.set_layer_tone(c.layer_id, c.params);
    case K::SetLayerMask:
      return s.set_layer_mask(c.layer_id, c.mask);
    case K::RenameLayer:
      return s.rename_layer(c.layer_id, c.name);
    case K::TransformLayer:
      return done(s.apply_layer_transform(rev, c.layer_id, c.transform));
    case K::BeginLayerTransform:
      return s.begin_layer_transform(rev, c.layer_id, c.gesture_id);
    case K::UpdateLayerTransform:
      return s.update_layer_transform(rev, c.layer_id, c.gesture_id, c.seq, c.transform);
    case K::CommitLayerTransform:
      return done(s.commit_layer_transform(rev, c.layer_id, c.gesture_id, c.seq, c.transform));
    case K::CancelLayerTransform:
      return done(s.cancel_layer_transform(c.layer_id, c.gesture_id));
    case K::Rotate:
      return s.rotate(c.quarter_turns);
    case K::EndDevelopPreviews:
    case K::CancelPreview:
      if (!(s.previews.display_effects || s.previews.vector || s.previews.local_mask_token ||
            s.previews.layer_move)) {
        s.previews.develop.reset();
        s.previews.layer_develop.reset();
      }
      return {};
    case K::Undo:
      return done(s.undo());
    case K::Redo:
      return done(s.redo());
    case K::CheckNativeSave:
      return s.check_native_save();
    case K::Close:
      return {};
    case K::SetLensCorrectionProfile:
    case K::SetLensCorrectionAmount:
    case K::SetLensCorrectionVignette:
    case K::ClearLensCorrection:
      return std::unexpected(EngineError::unsupported_operation(std::string(kLensCorrectionText)));
    case K::BatchEdit:
      return std::unexpected(invalid("capability.batchEditV1.off"));
    default:
      // Operations that have not landed yet are refused by name; they never
      // report success.
      return std::unexpected(EngineError::unsupported_operation(
          fmt::format("{} is not available in this version", command_name(c.kind))));
  }
}

}  // namespace

std::string_view command_name(CommandKind kind) {
  return kNames[static_cast<std::size_t>(kind)];
}

DocumentCommandReply DocumentCommandReply::make_applied(const DocumentSession& session,
                                                        std::string request_id) {
  return DocumentCommandReply{std::nullopt, std::move(request_id), session.snapshot(),
                              session.revision(), true};
}

DocumentCommandReply DocumentCommandReply::refused(const DocumentSession& session,
                                                   std::string request_id, EngineError error) {
  return DocumentCommandReply{std::move(error), std::move(request_id), session.snapshot(),
                              session.revision(), false};
}

std::expected<DocumentCommandReply, EngineError> apply_command(DocumentSession& session,
                                                               const DocumentCommandRequest& request) {
  if (request.expected_revision && *request.expected_revision != session.revision()) {
    return std::unexpected(
        EngineError::stale_revision(*request.expected_revision, session.revision()));
  }
  if (auto refusal = admit(session, request)) {
    return DocumentCommandReply::refused(session, request.request_id, std::move(*refusal));
  }
  if (auto r = dispatch(session, request); !r) {
    return DocumentCommandReply::refused(session, request.request_id, r.error());
  }
  return DocumentCommandReply::make_applied(session, request.request_id);
}

DocumentCommandReply refuse_unavailable_command(const DocumentSession& session,
                                                std::string request_id) {
  return DocumentCommandReply::refused(
      session, std::move(request_id),
      EngineError::unsupported_operation(std::string(kLensCorrectionText)));
}

std::expected<std::pair<DocumentSnapshot, DocumentRevision>, EngineError> into_reply(
    DocumentCommandReply outcome, std::string_view label) {
  if (outcome.applied) return std::pair{std::move(outcome.snapshot), outcome.revision};
  if (outcome.result) return std::unexpected(std::move(*outcome.result));
  return std::unexpected(
      EngineError::internal_error(fmt::format("{} command rejected without error", label)));
}

}  // namespace orvo::engine::document
