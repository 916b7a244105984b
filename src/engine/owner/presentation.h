#pragma once
// The presented document's view on the engine owner: the host viewport, the
// presenter, and the operations that present a document, fit, zoom and pan
// it, and take a view target from the interface.
//
// View arithmetic refuses non-finite numbers and non-positive zooms with
// "Native viewport intent: InvalidViewport" instead of ever producing a NaN
// view; every check runs before anything is presented, so a refusal leaves
// the installed view and the presenter as they were.
//
// The document side (is it open, its geometry, its installed view, drawing a
// view state) is reached through `PresentationHooks`; the document runtime
// implements it. The defaults have no open documents and no GPU device.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "engine/error/engine_error.h"
#include "engine/owner/frame_exchange.h"
#include "engine/presenter/presenter.h"

namespace orvo::engine {

class EngineOwner;

struct HostViewport {
  double scale = 1.0;
  std::uint32_t width = 1024;
  std::uint32_t height = 768;
  bool operator==(const HostViewport&) const = default;
};

// The viewport when the host has not set one.
inline constexpr HostViewport kDefaultViewport{1.0, 1024, 768};

// The presenter part of the owner.
struct PresenterHolder {
  std::optional<HostViewport> viewport;
  std::unique_ptr<presenter::Presenter> presenter;
  HostViewport effective_viewport() const { return viewport.value_or(kDefaultViewport); }
};

// What the document's geometry says about its shown size.
struct ViewGeometry {
  std::uint32_t source_width = 0, source_height = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> output_size;
  std::uint32_t orientation = 0;  // degrees
};
// The output size, width and height swapped at 90 and 270 degrees.
std::pair<std::uint32_t, std::uint32_t> oriented_size(const ViewGeometry& g);

struct NativeViewMatrix {
  double m00 = 1, m01 = 0, m10 = 0, m11 = 1;
  double pan_x = 0, pan_y = 0;
};

// The view state installed for a document and presented through its runtime.
struct ViewState {
  std::uint64_t document = 0;
  double zoom = 1.0;
  double pan_x = 0.0, pan_y = 0.0;
  std::uint32_t image_width = 0, image_height = 0;
  std::uint32_t viewport_width = 0, viewport_height = 0;
  double scale = 1.0;
  bool operator==(const ViewState&) const = default;
};

struct NativeView {
  double zoom = 1.0;
  double pan_x = 0.0, pan_y = 0.0;
  bool operator==(const NativeView&) const = default;
};

struct ViewRequest {
  enum class Kind : std::uint8_t { Fit = 0, ZoomTo = 1, ZoomBy = 2, PanBy = 3 };
  Kind kind = Kind::Fit;
  double a = 0, b = 0;  // zoom or factor; or dx, dy
  std::optional<double> anchor_x, anchor_y;
  static ViewRequest fit() { return {}; }
  static ViewRequest zoom_to(double z, std::optional<double> ax = {}, std::optional<double> ay = {}) {
    return {Kind::ZoomTo, z, 0, ax, ay};
  }
  static ViewRequest zoom_by(double f, std::optional<double> ax = {}, std::optional<double> ay = {}) {
    return {Kind::ZoomBy, f, 0, ax, ay};
  }
  static ViewRequest pan_by(double dx, double dy) { return {Kind::PanBy, dx, dy, {}, {}}; }
};

// A view target taken by the interface.
struct ViewTarget {
  std::uint64_t document = 0;
  std::uint64_t revision = 0;
  double viewport_scale = 1.0;
  std::uint32_t viewport_width = 0, viewport_height = 0;
  std::uint32_t output_width = 0, output_height = 0;
};

// ---------------------------------------------------------------- view arithmetic

enum class GeometryError : std::uint8_t { InvalidViewport };

inline constexpr double kMinZoom = 0.01;
inline constexpr double kMaxZoom = 32.0;

std::expected<NativeView, GeometryError> fit_view_to_viewport(double viewport_w, double viewport_h, double image_w,
                                                               double image_h);
std::expected<NativeView, GeometryError> view_zoom_about_point(const NativeView& view, double zoom, double viewport_w,
                                                               double viewport_h, std::optional<double> anchor_x,
                                                               std::optional<double> anchor_y);
std::expected<NativeView, GeometryError> view_zoom_by_factor(const NativeView& view, double factor, double viewport_w,
                                                             double viewport_h, std::optional<double> anchor_x,
                                                             std::optional<double> anchor_y);
std::expected<NativeView, GeometryError> pan_view_by(const NativeView& view, double dx, double dy);
// One image pixel per device pixel: zoom exactly 1 / scale, pan on device pixels.
NativeView snap_to_device_pixels(NativeView view, double scale);

// ---------------------------------------------------------------- the document side

struct ReadView;
class AuxiliarySlot;
struct BindRequest;

class PresentationHooks {
 public:
  virtual ~PresentationHooks() = default;
  virtual bool is_open(EngineOwner& owner, std::uint64_t document);
  virtual std::optional<ViewGeometry> view_geometry(EngineOwner& owner, std::uint64_t document);
  virtual std::optional<NativeViewMatrix> native_view(EngineOwner& owner, std::uint64_t document);
  virtual std::optional<ViewState> installed_view(EngineOwner& owner, std::uint64_t document);
  // The session's revision, read under its lock.
  virtual std::optional<std::uint64_t> session_revision(EngineOwner& owner, std::uint64_t document);
  // Makes the view state's document the presented one, installs the view,
  // plans it and draws through the presenter when there is one.
  virtual std::expected<void, EngineError> present_view(EngineOwner& owner, const ViewState& state,
                                                        presenter::Presenter* presenter);
  // The device the presenter draws with (the GPU executor's).
  virtual std::expected<std::shared_ptr<gpu::Device>, presenter::RenderFailure> presenter_device(EngineOwner& owner);

  // Auxiliary read views.
  virtual std::expected<ReadView, EngineError> build_read_view(EngineOwner& owner, const BindRequest& request);
  virtual std::expected<void, EngineError> check_read_view(EngineOwner& owner, const ReadView& view);
  virtual std::expected<void, EngineError> draw_auxiliary_view(EngineOwner& owner, AuxiliarySlot& slot,
                                                               const ReadView& view, const ReadViewParams& params);
};

// ---------------------------------------------------------------- owner operations

// Creates the presenter on first use, at the host viewport's surface size.
std::expected<void, EngineError> ensure_presenter(EngineOwner& owner);
std::expected<void, EngineError> set_host_viewport(EngineOwner& owner, const HostViewport& viewport);
std::expected<NativeView, EngineError> set_view_target(EngineOwner& owner, const ViewTarget& target,
                                                       const NativeView& transform);
std::expected<void, EngineError> present_document(EngineOwner& owner, std::uint64_t document);
std::expected<NativeView, EngineError> configure_document_view(EngineOwner& owner, std::uint64_t document,
                                                               const ViewRequest& request);
std::expected<void, EngineError> reconfigure_document_view(EngineOwner& owner, std::uint64_t document);
// The presenter's surface for a viewport: round(size x scale), at least 1;
// a scale that is not positive and finite counts as 1.
std::pair<std::uint32_t, std::uint32_t> surface_size(const HostViewport& viewport);

// After each envelope: puts the queued note of the presenter's current frame
// into the published main frame when that frame is the one the presenter drew.
void attach_frame_note(EngineOwner& owner);

}  // namespace orvo::engine
