#pragma once
// Render failures of the document runtime: what GPU and tile work reports to
// the engine. (Shared with the document runtime; kept here until that module
// exists, so that the GPU executor can report in its terms.)

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::engine::document {

enum class RenderFailureKind : std::uint8_t {
  SourceMissing = 0,
  TileDecodeFailed = 1,
  BudgetRejected = 2,
  GpuFailed = 3,
  GpuAdapterUnavailable = 4,
  GpuDeviceUnavailable = 5,
  GpuMap = 6,
  GpuValidation = 7,
  Unsupported = 8,
  GpuExecution = 9,
  DeviceLost = 10,
  StaleCompletion = 11,
  InvalidPlan = 12,
  IdentityMismatch = 13,
};

// Whether failures of this kind carry a message text.
constexpr bool carries_message(RenderFailureKind k) {
  switch (k) {
    case RenderFailureKind::GpuFailed:
    case RenderFailureKind::GpuAdapterUnavailable:
    case RenderFailureKind::GpuDeviceUnavailable:
    case RenderFailureKind::GpuMap:
    case RenderFailureKind::GpuValidation:
    case RenderFailureKind::Unsupported:
    case RenderFailureKind::GpuExecution:
    case RenderFailureKind::InvalidPlan:
      return true;
    default:
      return false;
  }
}

// The text messages, trace fields and stored records carry for a kind.
constexpr std::string_view stable_text(RenderFailureKind k) {
  switch (k) {
    case RenderFailureKind::SourceMissing: return "source_missing";
    case RenderFailureKind::TileDecodeFailed: return "tile_decode_failed";
    case RenderFailureKind::BudgetRejected: return "budget_rejected";
    case RenderFailureKind::GpuFailed: return "worker_failed";
    case RenderFailureKind::GpuAdapterUnavailable: return "gpu_adapter_unavailable";
    case RenderFailureKind::GpuDeviceUnavailable: return "gpu_device_unavailable";
    case RenderFailureKind::GpuMap: return "gpu_map";
    case RenderFailureKind::GpuValidation: return "gpu_validation";
    case RenderFailureKind::Unsupported: return "unsupported";
    case RenderFailureKind::GpuExecution: return "gpu_execution";
    case RenderFailureKind::DeviceLost: return "device_lost";
    case RenderFailureKind::StaleCompletion: return "stale_completion";
    case RenderFailureKind::InvalidPlan: return "invalid_plan";
    case RenderFailureKind::IdentityMismatch: return "identity_mismatch";
  }
  return "worker_failed";
}

struct RenderFailure {
  RenderFailureKind kind = RenderFailureKind::GpuFailed;
  std::string message;  // empty for the kinds that carry none

  static RenderFailure of(RenderFailureKind k, std::string_view text = {}) {
    return RenderFailure{k, carries_message(k) ? std::string(text) : std::string()};
  }
  bool operator==(const RenderFailure&) const = default;
};

}  // namespace orvo::engine::document
