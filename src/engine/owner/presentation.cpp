#include "engine/owner/presentation.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/numeric.h"
#include "engine/owner/engine_owner.h"
#include "engine/owner/read_views.h"

namespace orvo::engine {

namespace {

bool finite(double v) { return std::isfinite(v); }

EngineError intent_error() { return EngineError::invalid_parameter("Native viewport intent: InvalidViewport"); }

std::expected<NativeView, GeometryError> checked(NativeView v) {
  if (!finite(v.zoom) || v.zoom <= 0 || !finite(v.pan_x) || !finite(v.pan_y)) {
    return std::unexpected(GeometryError::InvalidViewport);
  }
  return v;
}

double clamp_zoom(double z) { return std::clamp(z, kMinZoom, kMaxZoom); }

std::expected<NativeView, GeometryError> zoom_about(const NativeView& view, double new_zoom, double viewport_w,
                                                    double viewport_h, std::optional<double> ax,
                                                    std::optional<double> ay) {
  if (!checked(view) || !finite(new_zoom) || new_zoom <= 0 || !finite(viewport_w) || !finite(viewport_h)) {
    return std::unexpected(GeometryError::InvalidViewport);
  }
  const double z = clamp_zoom(new_zoom);
  const double x = ax && finite(*ax) ? *ax : viewport_w / 2;
  const double y = ay && finite(*ay) ? *ay : viewport_h / 2;
  const double ratio = z / view.zoom;
  return checked({z, x - ratio * (x - view.pan_x), y - ratio * (y - view.pan_y)});
}

presenter::Presenter* presenter_of(EngineOwner& owner) { return owner.presenter_holder.presenter.get(); }

}  // namespace

std::pair<std::uint32_t, std::uint32_t> oriented_size(const ViewGeometry& g) {
  auto [w, h] = g.output_size.value_or(std::pair{g.source_width, g.source_height});
  if (g.orientation % 360 == 90 || g.orientation % 360 == 270) std::swap(w, h);
  return {w, h};
}

// ---------------------------------------------------------------- view arithmetic

std::expected<NativeView, GeometryError> fit_view_to_viewport(double vw, double vh, double iw, double ih) {
  if (!finite(vw) || !finite(vh) || !finite(iw) || !finite(ih) || vw <= 0 || vh <= 0 || iw <= 0 || ih <= 0) {
    return std::unexpected(GeometryError::InvalidViewport);
  }
  const double zoom = clamp_zoom(std::min(vw / iw, vh / ih));
  return checked({zoom, (vw - zoom * iw) / 2, (vh - zoom * ih) / 2});
}

std::expected<NativeView, GeometryError> view_zoom_about_point(const NativeView& view, double zoom, double vw,
                                                               double vh, std::optional<double> ax,
                                                               std::optional<double> ay) {
  return zoom_about(view, zoom, vw, vh, ax, ay);
}

std::expected<NativeView, GeometryError> view_zoom_by_factor(const NativeView& view, double factor, double vw,
                                                             double vh, std::optional<double> ax,
                                                             std::optional<double> ay) {
  if (!finite(factor)) return std::unexpected(GeometryError::InvalidViewport);
  return zoom_about(view, view.zoom * factor, vw, vh, ax, ay);
}

std::expected<NativeView, GeometryError> pan_view_by(const NativeView& view, double dx, double dy) {
  if (!finite(dx) || !finite(dy) || !finite(view.zoom) || view.zoom <= 0) {
    return std::unexpected(GeometryError::InvalidViewport);
  }
  return checked({view.zoom, view.pan_x + dx, view.pan_y + dy});
}

NativeView snap_to_device_pixels(NativeView view, double scale) {
  if (std::fabs(scale * view.zoom - 1.0) <= 0.000001) {
    view.zoom = 1.0 / scale;
    view.pan_x = std::round(view.pan_x * scale) / scale;
    view.pan_y = std::round(view.pan_y * scale) / scale;
  }
  return view;
}

std::pair<std::uint32_t, std::uint32_t> surface_size(const HostViewport& v) {
  const double s = (finite(v.scale) && v.scale > 0) ? v.scale : 1.0;
  auto side = [&](std::uint32_t n) {
    return std::max<std::uint32_t>(core::saturating_round<std::uint32_t>(double(n) * s), 1);
  };
  return {side(v.width), side(v.height)};
}

// ---------------------------------------------------------------- hooks defaults

bool PresentationHooks::is_open(EngineOwner&, std::uint64_t) { return false; }
std::optional<ViewGeometry> PresentationHooks::view_geometry(EngineOwner&, std::uint64_t) { return std::nullopt; }
std::optional<NativeViewMatrix> PresentationHooks::native_view(EngineOwner&, std::uint64_t) { return std::nullopt; }
std::optional<ViewState> PresentationHooks::installed_view(EngineOwner&, std::uint64_t) { return std::nullopt; }
std::optional<std::uint64_t> PresentationHooks::session_revision(EngineOwner&, std::uint64_t) { return std::nullopt; }
std::expected<void, EngineError> PresentationHooks::present_view(EngineOwner&, const ViewState&,
                                                                 presenter::Presenter*) {
  return std::unexpected(EngineError::document_not_found());
}
std::expected<std::shared_ptr<gpu::Device>, presenter::RenderFailure> PresentationHooks::presenter_device(
    EngineOwner&) {
  return std::unexpected(
      presenter::RenderFailure::of(presenter::RenderFailureKind::GpuDeviceUnavailable, "no GPU device"));
}
std::expected<ReadView, EngineError> PresentationHooks::build_read_view(EngineOwner&, const BindRequest&) {
  return std::unexpected(EngineError::invalid_parameter("read view requires the document to be the active document"));
}
std::expected<void, EngineError> PresentationHooks::check_read_view(EngineOwner&, const ReadView&) { return {}; }
std::expected<void, EngineError> PresentationHooks::draw_auxiliary_view(EngineOwner&, AuxiliarySlot&, const ReadView&,
                                                                        const ReadViewParams&) {
  return {};
}

// ---------------------------------------------------------------- owner operations

std::expected<void, EngineError> ensure_presenter(EngineOwner& owner) {
  auto& holder = owner.presenter_holder;
  if (holder.presenter) return {};
  auto device = owner.hooks.presentation->presenter_device(owner);
  if (!device) {
    return std::unexpected(
        EngineError::internal_error(fmt::format("gpu: {}", document::stable_text(device.error().kind))));
  }
  const auto [w, h] = surface_size(holder.effective_viewport());
  presenter::PresenterOptions options;
  options.frame_slot = owner.exchange.frame_slot;
  options.repaint = [&owner] { owner.wake(); };
  options.surface_width = w;
  options.surface_height = h;
  auto created = presenter::Presenter::create(*device, std::move(options));
  if (!created) {
    return std::unexpected(
        EngineError::internal_error(fmt::format("presenter: {}", document::stable_text(created.error().kind))));
  }
  holder.presenter = std::move(*created);
  return {};
}

std::expected<void, EngineError> set_host_viewport(EngineOwner& owner, const HostViewport& viewport) {
  auto& holder = owner.presenter_holder;
  if (holder.viewport && *holder.viewport == viewport) return {};
  const auto previous = holder.viewport;
  holder.viewport = viewport;
  if (holder.presenter) {
    const auto [w, h] = surface_size(viewport);
    holder.presenter->configure_surface(w, h);
  }
  const auto presented = owner.runtime.presented;
  if (presented && owner.hooks.presentation->is_open(owner, *presented)) {
    if (auto state = owner.hooks.presentation->installed_view(owner, *presented)) {
      state->viewport_width = viewport.width;
      state->viewport_height = viewport.height;
      state->scale = viewport.scale;
      if (auto shown = owner.hooks.presentation->present_view(owner, *state, presenter_of(owner)); !shown) {
        holder.viewport = previous;
        return std::unexpected(shown.error());
      }
    }
  }
  return {};
}

std::expected<NativeView, EngineError> set_view_target(EngineOwner& owner, const ViewTarget& target,
                                                       const NativeView& transform) {
  const HostViewport host = owner.presenter_holder.effective_viewport();
  const auto stale = [] { return EngineError::invalid_parameter("stale or invalid view target"); };
  if (!owner.runtime.presented || *owner.runtime.presented != target.document) return std::unexpected(stale());
  if (target.viewport_width != host.width || target.viewport_height != host.height ||
      target.viewport_scale != host.scale) {
    return std::unexpected(stale());
  }
  if (!finite(transform.zoom) || transform.zoom < kMinZoom || transform.zoom > kMaxZoom ||
      !finite(transform.pan_x) || !finite(transform.pan_y)) {
    return std::unexpected(stale());
  }
  auto& hooks = *owner.hooks.presentation;
  if (!hooks.is_open(owner, target.document)) return std::unexpected(EngineError::document_not_found());
  const auto revision = hooks.session_revision(owner, target.document);
  if (!revision) return std::unexpected(EngineError::document_not_found());
  if (*revision != target.revision) return std::unexpected(EngineError::stale_revision(target.revision, *revision));
  const auto geometry = hooks.view_geometry(owner, target.document);
  if (!geometry) return std::unexpected(EngineError::document_not_found());
  if (oriented_size(*geometry) != std::pair{target.output_width, target.output_height}) {
    return std::unexpected(EngineError::invalid_parameter("view output changed"));
  }
  auto state = hooks.installed_view(owner, target.document);
  if (!state) return std::unexpected(EngineError::invalid_parameter("view has no host"));
  state->zoom = transform.zoom;
  state->pan_x = transform.pan_x;
  state->pan_y = transform.pan_y;
  if (auto shown = hooks.present_view(owner, *state, presenter_of(owner)); !shown) {
    return std::unexpected(shown.error());
  }
  return transform;
}

std::expected<void, EngineError> present_document(EngineOwner& owner, std::uint64_t document) {
  if (auto p = ensure_presenter(owner); !p) return p;
  auto& hooks = *owner.hooks.presentation;
  if (!hooks.is_open(owner, document)) return std::unexpected(EngineError::document_not_found());
  if (auto state = hooks.installed_view(owner, document)) {
    const HostViewport v = owner.presenter_holder.effective_viewport();
    state->viewport_width = v.width;
    state->viewport_height = v.height;
    state->scale = v.scale;
    return hooks.present_view(owner, *state, presenter_of(owner));
  }
  return reconfigure_document_view(owner, document);
}

std::expected<NativeView, EngineError> configure_document_view(EngineOwner& owner, std::uint64_t document,
                                                               const ViewRequest& request) {
  if (auto p = ensure_presenter(owner); !p) return std::unexpected(p.error());
  const HostViewport v = owner.presenter_holder.effective_viewport();
  auto& hooks = *owner.hooks.presentation;
  if (!hooks.is_open(owner, document)) return std::unexpected(EngineError::document_not_found());
  if (v.width == 0 || v.height == 0 || !std::isnormal(v.scale) || v.scale <= 0) {
    return std::unexpected(EngineError::invalid_parameter("Invalid native viewport host dimensions"));
  }
  const auto geometry = hooks.view_geometry(owner, document);
  if (!geometry) return std::unexpected(EngineError::document_not_found());
  const auto [iw, ih] = oriented_size(*geometry);

  std::optional<NativeView> current;
  if (auto m = hooks.native_view(owner, document)) {
    if (m->m01 != 0 || m->m10 != 0 || m->m00 != m->m11) {
      return std::unexpected(EngineError::invalid_parameter("Native view requires uniform zoom"));
    }
    current = NativeView{m->m00, m->pan_x, m->pan_y};
  }
  std::expected<NativeView, GeometryError> next;
  switch (request.kind) {
    case ViewRequest::Kind::Fit: next = fit_view_to_viewport(v.width, v.height, iw, ih); break;
    case ViewRequest::Kind::ZoomTo:
    case ViewRequest::Kind::ZoomBy:
    case ViewRequest::Kind::PanBy:
      if (!current) return std::unexpected(EngineError::invalid_parameter("Native viewport intent: no current view"));
      if (request.kind == ViewRequest::Kind::ZoomTo) {
        next = view_zoom_about_point(*current, request.a, v.width, v.height, request.anchor_x, request.anchor_y);
      } else if (request.kind == ViewRequest::Kind::ZoomBy) {
        next = view_zoom_by_factor(*current, request.a, v.width, v.height, request.anchor_x, request.anchor_y);
      } else {
        next = pan_view_by(*current, request.a, request.b);
      }
      break;
  }
  if (!next) return std::unexpected(intent_error());
  const NativeView snapped = snap_to_device_pixels(*next, v.scale);
  const ViewState state{document, snapped.zoom, snapped.pan_x, snapped.pan_y, iw, ih, v.width, v.height, v.scale};
  if (auto shown = hooks.present_view(owner, state, presenter_of(owner)); !shown) {
    return std::unexpected(shown.error());
  }
  return snapped;
}

std::expected<void, EngineError> reconfigure_document_view(EngineOwner& owner, std::uint64_t document) {
  if (auto fitted = configure_document_view(owner, document, ViewRequest::fit()); !fitted) {
    return std::unexpected(fitted.error());
  }
  const auto presented = owner.runtime.presented;
  if (presented && owner.hooks.presentation->is_open(owner, *presented) &&
      owner.hooks.interactive->has_waiting_entry(owner, *presented)) {
    for (int i = 0; i < 4096 && owner.hooks.scheduler->admit_and_start(owner, *presented); ++i) {
    }
    owner.hooks.interactive->pump_interactive_work(owner, *presented);
  }
  return {};
}

void attach_frame_note(EngineOwner& owner) {
  auto* p = presenter_of(owner);
  if (!p || !p->frame_binding()) return;
  const auto& binding = *p->frame_binding();
  std::optional<FrameNoteKey> key;
  for (const auto& t : binding.tiles) {
    const FrameNoteKey k{t.key.stamp.document_id, t.key.stamp.revision, t.key.stamp.generation};
    if (t.placeholder || (key && *key != k)) return;
    key = k;
  }
  std::optional<FrameNote> note;
  if (key) note = owner.exchange.frame_notes->find(*key);
  owner.exchange.frame_slot->with_frame([&](std::optional<presenter::PublishedFrame>& frame) {
    if (frame && frame->sequence == binding.frame_number && frame->width == binding.surface_width &&
        frame->height == binding.surface_height) {
      frame->note = std::move(note);
    }
  });
}

}  // namespace orvo::engine
