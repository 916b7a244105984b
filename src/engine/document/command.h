#pragma once
// The document commands in their declaration order, the request envelope
// that carries one, and the dispatcher that admits it against the session's
// revision and open previews, runs its one operation and answers with a
// reply that always carries a fresh snapshot.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/document/session.h"

namespace orvo::engine::document {

#define ORVO_DOCUMENT_COMMANDS(X)                                                              \
  X(SetTemperature) X(SetTint) X(SetExposure) X(SetLevels) X(SetCurves) X(SetCurvePoints)      \
  X(PreviewCurvePoints) X(SetHslChannel) X(SetShadowHighlight) X(SetLut) X(SetLutStrength)     \
  X(AddLayer) X(RemoveLayer) X(DeleteLayersAndGroups) X(ReorderLayer) X(SetLayerVisible)       \
  X(SetLayerOpacity) X(SetLayerBlend) X(SetLayerTone) X(SetLayerToneScope)                     \
  X(SetLayerDisplayEffects) X(BeginDisplayEffectsPreview) X(UpdateDisplayEffectsPreview)       \
  X(CommitDisplayEffectsPreview) X(CancelDisplayEffectsPreview) X(ApplyLayerEdits)             \
  X(PreviewLayerParams) X(PreviewLayerEdits) X(SetLayerMask) X(RenameLayer) X(SetLayerLocked)  \
  X(SetLayerLockAlpha) X(CommitLayerParameters) X(MoveLayer) X(BeginLayerMove)                 \
  X(UpdateLayerMove) X(CommitLayerMove) X(CancelLayerMove) X(TransformLayer)                   \
  X(BeginLayerTransform) X(UpdateLayerTransform) X(CommitLayerTransform)                       \
  X(CancelLayerTransform) X(SetCrop) X(Rotate) X(Flip) X(ResetGeometry)                        \
  X(SetLensCorrectionProfile) X(SetLensCorrectionAmount) X(SetLensCorrectionVignette)          \
  X(ClearLensCorrection) X(SetPerspective) X(BeginPerspectivePreview)                          \
  X(UpdatePerspectivePreview) X(CommitPerspectivePreview) X(CancelPerspectivePreview)          \
  X(ApplyPerspectiveCrop) X(SetStraighten) X(BeginStraightenPreview)                           \
  X(UpdateStraightenPreview) X(CommitStraightenPreview) X(CancelStraightenPreview)             \
  X(EndDevelopPreviews) X(PreviewParams) X(PreviewRecipeEdits) X(ApplyRecipeEdits)             \
  X(CommitPreview) X(CancelPreview) X(CommitVectorState) X(BeginVectorPreview)                 \
  X(UpdateVectorPreview) X(CommitVectorPreview) X(CancelVectorPreview) X(RestoreHistoryRow)    \
  X(GroupLayers) X(GroupAllLayers) X(Ungroup) X(DeleteGroup) X(RenameGroup)                    \
  X(SetGroupVisible) X(SetGroupLocked) X(SetGroupCollapsed) X(MoveGroup) X(MoveLayerToGroup)   \
  X(Undo) X(Redo) X(CheckNativeSave) X(Close) X(BatchEdit)

enum class CommandKind : std::uint8_t {
#define ORVO_X(name) name,
  ORVO_DOCUMENT_COMMANDS(ORVO_X)
#undef ORVO_X
};

inline constexpr std::array kAllCommandKinds = {
#define ORVO_X(name) CommandKind::name,
    ORVO_DOCUMENT_COMMANDS(ORVO_X)
#undef ORVO_X
};

std::string_view command_name(CommandKind kind);

// One command with the payload its kind reads; fields a kind does not use
// stay at their defaults.
struct DocumentCommand {
  CommandKind kind = CommandKind::Close;
  std::uint64_t layer_id = 0;
  std::uint64_t index = 0;
  std::string name;
  std::optional<layers::Layer> layer;
  std::optional<std::vector<std::uint8_t>> mask;
  render_contract::RenderContractParams params;
  std::int32_t quarter_turns = 0;
  std::string gesture_id;
  std::uint64_t seq = 0;
  limits::LayerTransform transform;
  std::uint64_t vector_state_id = 0;
};

struct DocumentCommandRequest {
  std::optional<DocumentRevision> expected_revision;
  std::string request_id;
  DocumentCommand command;
};

struct DocumentCommandReply {
  std::optional<EngineError> result;  // none on success
  std::string request_id;
  DocumentSnapshot snapshot;
  DocumentRevision revision = 0;
  bool applied = false;

  static DocumentCommandReply make_applied(const DocumentSession& session, std::string request_id);
  static DocumentCommandReply refused(const DocumentSession& session, std::string request_id,
                                      EngineError error);
};

// Admits and runs one command. Only a stale expected revision comes back as
// a plain error; every other refusal is a reply with `applied` false.
std::expected<DocumentCommandReply, EngineError> apply_command(DocumentSession& session,
                                                               const DocumentCommandRequest& request);

// The outcome for the commands of new lens corrections, which have no
// operation of their own: refused, nothing changed.
DocumentCommandReply refuse_unavailable_command(const DocumentSession& session,
                                                std::string request_id);

// Turns an outcome into what the engine answers: the snapshot and revision
// when applied, else the recorded error (never a success).
std::expected<std::pair<DocumentSnapshot, DocumentRevision>, EngineError> into_reply(
    DocumentCommandReply outcome, std::string_view label);

}  // namespace orvo::engine::document
