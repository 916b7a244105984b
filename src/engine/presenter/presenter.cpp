#include "engine/presenter/presenter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "core/json/writer.h"
#include "gpu/executor/executor.h"

ORVO_GPU_SHADER(presenter_tile_vert)
ORVO_GPU_SHADER(presenter_tile_frag)
ORVO_GPU_SHADER(presenter_quantize_comp_unorm8)
ORVO_GPU_SHADER(presenter_quantize_comp_float16)

namespace orvo::engine::presenter {

namespace {

std::atomic<std::uint64_t> g_next_context_id{1};

std::string json_string(std::string_view s) {
  std::string out;
  core::json::append_escaped_string(out, s);
  return out;
}

void record_native_failure(std::string_view stage, std::string_view cause) {
  qor2::native_diagnostics_event({"native_failure", {{"stage", json_string(stage)}, {"cause", json_string(cause)}}});
}

}  // namespace

std::string diagnostic_form(const RenderFailure& f) {
  static constexpr const char* kNames[] = {"SourceMissing", "TileDecodeFailed", "BudgetRejected", "GpuFailed",
                                           "GpuAdapterUnavailable", "GpuDeviceUnavailable", "GpuMap",
                                           "GpuValidation", "Unsupported", "GpuExecution", "DeviceLost",
                                           "StaleCompletion", "InvalidPlan", "IdentityMismatch"};
  const auto k = static_cast<std::size_t>(f.kind);
  std::string name = k < std::size(kNames) ? kNames[k] : "GpuFailed";
  if (document::carries_message(f.kind)) return fmt::format("{}({:?})", name, f.message);
  return name;
}

namespace {

std::string failure_text(const RenderFailure& f) { return diagnostic_form(f); }

std::uint64_t round_up(std::uint64_t v, std::uint64_t a) { return a == 0 ? v : (v + a - 1) / a * a; }

}  // namespace

std::string DisplayFormat::debug_text() const {
  if (is_sdr()) return "SdrBgra8";
  return fmt::format("HdrScRgbF16 {{ sdr_white_scale: {} }}", sdr_white_scale);
}

std::string_view role_name(AuxiliaryRole role) {
  switch (role) {
    case AuxiliaryRole::Primary: return "Primary";
    case AuxiliaryRole::Split: return "Split";
    case AuxiliaryRole::Pip: return "Pip";
    case AuxiliaryRole::Navigator: return "Navigator";
  }
  return "Primary";
}

std::pair<std::uint32_t, std::uint32_t> level_size(std::uint32_t full_width, std::uint32_t full_height,
                                                   std::uint32_t level) {
  std::uint64_t w = full_width, h = full_height;
  for (std::uint32_t i = 0; i < level && (w > 1 || h > 1); ++i) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return {static_cast<std::uint32_t>(std::max<std::uint64_t>(w, 1)),
          static_cast<std::uint32_t>(std::max<std::uint64_t>(h, 1))};
}

TileQuad tile_quad(const TileRect& rect, std::uint32_t level_width, std::uint32_t level_height, const FrameView& v,
                   std::uint32_t viewport_width, std::uint32_t viewport_height) {
  const double lw = level_width, lh = level_height;
  const double left = rect.x / lw, right = (double(rect.x) + rect.width) / lw;
  const double top = rect.y / lh, bottom = (double(rect.y) + rect.height) / lh;
  const double us[4] = {left, right, left, right};
  const double vs[4] = {top, top, bottom, bottom};
  TileQuad q;
  for (int i = 0; i < 4; ++i) {
    const double dx = v.origin_x + us[i] * v.image_width * v.scale_x;
    const double dy = v.origin_y + vs[i] * v.image_height * v.scale_y;
    const double sx = v.m00 * dx + v.m01 * dy + v.translate_x;
    const double sy = v.m10 * dx + v.m11 * dy + v.translate_y;
    q.corners[i][0] = static_cast<float>(2.0 * sx / viewport_width - 1.0);
    q.corners[i][1] = static_cast<float>(1.0 - 2.0 * sy / viewport_height);
  }
  return q;
}

RenderFailure presenter_gpu_failure(const gpu::Error& error) { return qor2::render_failure_from_gpu_error(error); }

gpu::TextureFormat target_format(const DisplayFormat& format) {
  return format.is_sdr() ? gpu::TextureFormat::Bgra8Unorm : gpu::TextureFormat::Rgba16Float;
}

// ---------------------------------------------------------------- creation

std::expected<std::unique_ptr<Presenter>, RenderFailure> Presenter::create(std::shared_ptr<gpu::Device> device,
                                                                           PresenterOptions options) {
  std::unique_ptr<Presenter> p(new Presenter());
  p->device_ = std::move(device);
  p->owner_thread_ = std::this_thread::get_id();
  p->context_id_ = g_next_context_id.fetch_add(1);
  p->repaint_ = std::make_shared<const RepaintCallback>(std::move(options.repaint));
  auto slot = options.frame_slot ? options.frame_slot : std::make_shared<FrameSlot>();
  p->offscreen_ = OffscreenPresenter(std::move(slot), p->repaint_);
  p->residency_ = ViewResidencyPool(options.residency_bytes);
  const std::uint64_t align = p->device_->limits().min_uniform_buffer_offset_alignment;
  p->flag_stride_ = round_up(std::max<std::uint64_t>(16, align), std::max<std::uint64_t>(align, 1));
  p->requested_width_ = std::max<std::uint32_t>(options.surface_width, 1);
  p->requested_height_ = std::max<std::uint32_t>(options.surface_height, 1);
  qor2::native_diagnostics_event({"stage_begin", {}});
  if (auto built = p->build_pipelines(DisplayFormat::sdr()); !built) {
    record_native_failure("pipeline_or_resource_create", failure_text(built.error()));
    return std::unexpected(built.error());
  }
  std::expected<void, RenderFailure> buffers;
  auto scoped = p->with_error_scopes([&] { buffers = p->ensure_capacity(kInitialQuadCapacity); });
  if (!scoped) buffers = std::unexpected(scoped.error());  // a GPU error wins over a refusal
  if (!buffers) {
    record_native_failure("pipeline_or_resource_create", failure_text(buffers.error()));
    return std::unexpected(buffers.error());
  }
  p->configure_surface(p->requested_width_, p->requested_height_);
  if (!p->configured_) {
    return std::unexpected(p->configure_failure_.value_or(RenderFailure::of(RenderFailureKind::GpuExecution)));
  }
  return p;
}

Presenter::~Presenter() = default;

std::expected<void, RenderFailure> Presenter::with_error_scopes(const std::function<void()>& op) {
  gpu::Device& d = *device_;
  d.push_error_scope(gpu::ErrorFilter::OutOfMemory);
  d.push_error_scope(gpu::ErrorFilter::Internal);
  d.push_error_scope(gpu::ErrorFilter::Validation);
  op();
  std::optional<gpu::Error> popped[3];  // validation, internal, out of memory
  for (auto& slot : popped) {
    auto e = d.pop_error_scope();
    if (e && *e) slot = **e;
  }
  for (const auto& e : popped) {
    if (e) qor2::detail::record_scope_error(*e);
  }
  for (const auto& e : popped) {
    if (e) return std::unexpected(presenter_gpu_failure(*e));
  }
  return {};
}

std::expected<void, RenderFailure> Presenter::build_pipelines(const DisplayFormat& format) {
  std::shared_ptr<gpu::BindGroupLayout> layout;
  std::shared_ptr<gpu::Sampler> sampler;
  std::shared_ptr<gpu::RenderPipeline> draw;
  std::shared_ptr<gpu::ComputePipeline> q8, q16;
  auto scoped = with_error_scopes([&] {
    using gpu::BindingType;
    gpu::BindGroupLayoutDescriptor ld{"qor2-presenter-draw-bgl", {}};
    gpu::BindGroupLayoutEntry flags{};
    flags.binding = 0;
    flags.visibility = gpu::ShaderStageBit::Fragment;
    flags.type = BindingType::UniformBuffer;
    flags.has_dynamic_offset = true;
    flags.min_binding_size = 16;
    gpu::BindGroupLayoutEntry samp{};
    samp.binding = 1;
    samp.visibility = gpu::ShaderStageBit::Fragment;
    samp.type = BindingType::Sampler;
    gpu::BindGroupLayoutEntry tex{};
    tex.binding = 2;
    tex.visibility = gpu::ShaderStageBit::Fragment;
    tex.type = BindingType::Texture;
    ld.entries = {flags, samp, tex};
    auto l = device_->create_bind_group_layout(ld);
    if (!l) return;
    layout = *l;
    auto pl = device_->create_pipeline_layout({"qor2-presenter-draw-layout", {layout}});
    if (!pl) return;
    gpu::SamplerDescriptor sd;
    sd.label = "qor2-presenter-sampler";
    sd.mag_filter = sd.min_filter = gpu::FilterMode::Linear;
    auto s = device_->create_sampler(sd);
    if (!s) return;
    sampler = *s;
    auto vs = device_->create_shader_module(gpu::shaders::presenter_tile_vert);
    auto fs = device_->create_shader_module(gpu::shaders::presenter_tile_frag);
    if (!vs || !fs) return;
    gpu::RenderPipelineDescriptor rd;
    rd.label = "qor2-presenter-draw";
    rd.layout = *pl;
    rd.vertex = *vs;
    rd.fragment = *fs;
    rd.buffers = {{16, gpu::VertexStepMode::Vertex,
                   {{gpu::VertexFormat::Float32x2, 0, 0}, {gpu::VertexFormat::Float32x2, 8, 1}}}};
    rd.targets = {{target_format(format), std::nullopt}};
    rd.topology = gpu::PrimitiveTopology::TriangleStrip;
    auto rp = device_->create_render_pipeline(rd);
    if (!rp) return;
    draw = *rp;
    for (auto [src, label, out] :
         {std::tuple{&gpu::shaders::presenter_quantize_comp_unorm8, "qor2-presenter-quantize", &q8},
          std::tuple{&gpu::shaders::presenter_quantize_comp_float16, "qor2-presenter-quantize-f16", &q16}}) {
      auto m = device_->create_shader_module(*src);
      if (!m) return;
      gpu::ComputePipelineDescriptor cd;
      cd.label = label;
      cd.module = *m;
      auto cp = device_->create_compute_pipeline(cd);
      if (!cp) return;
      *out = *cp;
    }
  });
  if (!scoped) return scoped;
  if (!layout || !sampler || !draw || !q8 || !q16) {
    return std::unexpected(RenderFailure::of(RenderFailureKind::GpuExecution, "presenter pipelines incomplete"));
  }
  draw_layout_ = std::move(layout);
  sampler_ = std::move(sampler);
  draw_pipeline_ = std::move(draw);
  quantize_unorm8_ = std::move(q8);
  quantize_float16_ = std::move(q16);
  return {};
}

std::expected<void, RenderFailure> Presenter::ensure_capacity(std::size_t items) {
  if (verts_ && verts_capacity_ >= items && flags_ && flags_capacity_ >= items) return {};
  if (!verts_ || verts_capacity_ < items) {
    const std::uint32_t cap =
        static_cast<std::uint32_t>(std::max<std::size_t>(std::size_t{verts_capacity_} * 2, items));
    auto r = residency_.reserve(ResidencyKind::VertsBuffer, std::uint64_t{cap} * 64);
    if (!r) {
      ++counters_.refused_reservations;
      return std::unexpected(RenderFailure::of(RenderFailureKind::BudgetRejected));
    }
    auto b = device_->create_buffer({"qor2-presenter-verts", std::uint64_t{cap} * 64,
                                     gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
    if (!b) return std::unexpected(presenter_gpu_failure(b.error()));
    verts_ = *b;
    verts_capacity_ = cap;
    verts_reservation_ = std::move(*r);
  }
  if (!flags_ || flags_capacity_ < items) {
    const std::uint32_t cap =
        static_cast<std::uint32_t>(std::max<std::size_t>(std::size_t{flags_capacity_} * 2, items));
    auto r = residency_.reserve(ResidencyKind::FlagBuffer, std::uint64_t{cap} * flag_stride_);
    if (!r) {
      ++counters_.refused_reservations;
      return std::unexpected(RenderFailure::of(RenderFailureKind::BudgetRejected));
    }
    auto b = device_->create_buffer({"qor2-presenter-flag", std::uint64_t{cap} * flag_stride_,
                                     gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!b) return std::unexpected(presenter_gpu_failure(b.error()));
    flags_ = *b;
    flags_capacity_ = cap;
    flags_reservation_ = std::move(*r);
  }
  return {};
}

bool Presenter::owner_thread_ok() {
  if (std::this_thread::get_id() == owner_thread_) return true;
  record_native_failure("presenter_owner_thread", "present/configure refused off the owner thread");
  return false;
}

// ---------------------------------------------------------------- surface and format

void Presenter::configure_surface(std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  requested_width_ = width;
  requested_height_ = height;
  if (configured_ && surface_width_ == width && surface_height_ == height) return;
  last_key_.reset();
  qor2::native_diagnostics_event({"configure_begin",
                                  {{"context_id", std::to_string(context_id_)},
                                   {"surface_width", std::to_string(width)},
                                   {"surface_height", std::to_string(height)}}});
  configure_failure_.reset();
  if (!owner_thread_ok()) {
    configured_ = false;
    return;
  }
  // Let the GPU finish with the current views before they may be replaced.
  if (auto last = device_->queue().last_submission(); last != 0) {
    auto waited = device_->wait(last, std::chrono::seconds(10));
    if (!waited || *waited != gpu::WaitStatus::Complete) {
      record_native_failure("surface_configure_predrain",
                            waited ? std::string("timed out") : waited.error().text());
      configure_failure_ = waited ? RenderFailure::of(RenderFailureKind::GpuExecution, "timed out")
                                  : presenter_gpu_failure(waited.error());
      configured_ = false;
      return;
    }
  }
  auto scoped =
      with_error_scopes([&] { (void)offscreen_.configure_view(*device_, width, height, target_format(format_)); });
  if (!scoped) {
    record_native_failure("surface_configure", failure_text(scoped.error()));
    configure_failure_ = scoped.error();
    configured_ = false;
    return;
  }
  qor2::native_diagnostics_event({"configure_end", {{"context_id", std::to_string(context_id_)}}});
  configured_ = true;
  surface_width_ = width;
  surface_height_ = height;
  if (auto synced = sync_display_format(); !synced) {
    record_native_failure("display_format_sync", failure_text(synced.error()));
    configure_failure_ = synced.error();
    configured_ = false;
  }
}

void Presenter::drop_cache() {
  counters_.evictions += cache_.size();
  cache_.clear();
  cache_stamp_.reset();
}

std::expected<void, RenderFailure> Presenter::switch_format(const DisplayFormat& format) {
  if (auto rebuilt = build_pipelines(format); !rebuilt) return rebuilt;
  const DisplayFormat from = format_;
  drop_cache();
  qor2::native_diagnostics_event(
      {"display_format", {{"from", json_string(from.debug_text())}, {"to", json_string(format.debug_text())}}});
  format_ = format;
  last_key_.reset();
  if (configured_) {
    auto views = with_error_scopes(
        [&] { (void)offscreen_.configure_view(*device_, surface_width_, surface_height_, target_format(format_)); });
    if (!views) {
      record_native_failure("surface_configure", failure_text(views.error()));
      configured_ = false;
      return views;
    }
  }
  return {};
}

std::expected<void, RenderFailure> Presenter::sync_display_format() {
  if (format_.is_sdr()) return {};
  return switch_format(DisplayFormat::sdr());
}

std::expected<void, RenderFailure> Presenter::set_display_format(DisplayFormat format) {
  if (format == format_) return {};
  return switch_format(format);
}

void Presenter::set_display_clipping(std::uint64_t document, std::uint8_t suppress, const DisplayClipping& settings) {
  if (!std::isfinite(settings.highlight) || settings.highlight < 0.75f || settings.highlight > 1.0f) return;
  if (!std::isfinite(settings.shadow) || settings.shadow < 0.0f || settings.shadow > 0.25f) return;
  DisplayClipping next = settings;
  next.document = document;
  next.suppress = suppress;
  if (clipping_ && *clipping_ == next) return;
  clipping_ = next;
  last_key_.reset();
}

// ---------------------------------------------------------------- tiles

bool Presenter::evict_for(std::uint64_t bytes, const std::vector<RenderedTileKey>& pinned) {
  while (cache_.size() >= kTileCacheEntries || residency_.used_bytes() + bytes > residency_.max_bytes()) {
    bool evicted = false;
    for (const auto& key : residency_.quantized_order()) {
      if (std::find(pinned.begin(), pinned.end(), key) != pinned.end()) continue;
      if (cache_.erase(key) != 0) {
        ++counters_.evictions;
        evicted = true;
        break;
      }
    }
    if (!evicted) return false;  // every entry is pinned
  }
  return true;
}

std::optional<QuantizedTile> Presenter::quantize(const PresentTile& tile, bool* failed) {
  const TilePixels& px = *tile.pixels;
  const bool eight_bit = format_.is_sdr() && !px.high_precision;
  const std::uint64_t bytes = std::uint64_t{px.width} * px.height * (eight_bit ? 4 : 8);
  *failed = false;
  auto reservation = residency_.reserve(ResidencyKind::QuantizedTexture, bytes, tile.key);
  if (!reservation) {
    ++counters_.refused_reservations;
    *failed = true;
    return std::nullopt;
  }
  QuantizedTile out;
  out.dither = px.high_precision && format_.is_sdr();
  const bool buffer_ok = px.buffer && px.width > 0 && px.height > 0 &&
                         px.buffer->size() >= std::uint64_t{px.width} * px.height * 16;
  if (!buffer_ok) {
    *failed = true;
    return std::nullopt;
  }
  auto scoped = with_error_scopes([&] {
    gpu::TextureDescriptor td{"qor2-presenter-tile",
                              {px.width, px.height, 1},
                              eight_bit ? gpu::TextureFormat::Rgba8Unorm : gpu::TextureFormat::Rgba16Float,
                              gpu::TextureUsage::TextureBinding | gpu::TextureUsage::StorageBinding};
    auto tex = device_->create_texture(td);
    if (!tex) return;
    auto view = device_->create_view(*tex);
    if (!view) return;
    auto& pipeline = eight_bit ? quantize_unorm8_ : quantize_float16_;
    auto layout = pipeline->get_bind_group_layout(0);
    if (!layout) return;
    auto bg = device_->create_bind_group({"qor2-presenter-quantize-bg", *layout, {{0, px.buffer}, {1, *view}}});
    if (!bg) return;
    auto enc = device_->create_command_encoder("qor2-presenter-quantize-enc");
    auto pass = enc->begin_compute_pass("qor2-presenter-quantize-pass");
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, *bg);
    pass.dispatch((px.width + 7) / 8, (px.height + 7) / 8, 1);
    pass.end();
    auto cb = enc->finish();
    if (!cb) return;
    if (!device_->queue().submit(*cb)) return;
    ++counters_.quantize_submissions;
    out.texture = *tex;
    out.view = *view;
    out.descriptor = td;
  });
  if (!scoped || !out.view) {
    *failed = true;
    return std::nullopt;  // the reservation goes back with it
  }
  out.reservation = std::move(*reservation);
  return out;
}

// ---------------------------------------------------------------- frame drawing

void Presenter::present_frame(const PresentFrame& frame, const std::optional<FrameIdentity>& identity) {
  if (!owner_thread_ok()) return;
  if (!configured_ || surface_width_ != requested_width_ || surface_height_ != requested_height_) {
    configure_surface(requested_width_, requested_height_);
    if (!configured_) return;
  }
  const RenderStamp stamp = frame.stamp();
  for (const auto& t : frame.tiles) {
    if (!t.placeholder && t.key.stamp != stamp) ++counters_.stale_tiles;
  }

  // The frame key.
  std::optional<FrameKey> key;
  if (identity && identity->document_id == frame.document_id && identity->revision == frame.revision &&
      std::all_of(frame.tiles.begin(), frame.tiles.end(),
                  [&](const PresentTile& t) { return t.key.source_asset_id == identity->source_id; })) {
    key = FrameKey{identity->kind,      identity->record,     frame.document_id,     frame.revision,
                   identity->source_id, identity->flags,      frame.view,            format_,
                   frame.viewport_width, frame.viewport_height, surface_width_,      surface_height_};
  }
  auto is_current = [&](const PresentTile& t) { return !t.placeholder && t.pixels && t.key.stamp == stamp; };
  const bool repeat = key && last_key_ && *key == *last_key_;
  if (!repeat) {
    last_key_.reset();
  } else {
    if (frame.tiles.empty()) return;
    if (!std::all_of(frame.tiles.begin(), frame.tiles.end(), is_current)) return;
  }

  std::vector<RenderedTileKey> pinned;
  for (const auto& t : frame.tiles) {
    if (is_current(t)) pinned.push_back(t.key);
  }

  std::vector<DrawItem> items;
  std::vector<BoundTile> bound;
  bool any_rendered = false;
  bool all_drawn = true;
  const QuadFlags base{0, format_.mode(), format_.shader_scale(), 0};
  for (const auto& t : frame.tiles) {
    const auto [lw, lh] = t.level == frame.level ? std::pair{frame.level_width, frame.level_height}
                                                 : level_size(frame.full_width, frame.full_height, t.level);
    const TileQuad quad = tile_quad(t.rect, lw, lh, frame.view, frame.viewport_width, frame.viewport_height);
    DrawItem item;
    static constexpr float kUv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int c = 0; c < 4; ++c) {
      item.vertices[c * 4 + 0] = quad.corners[c][0];
      item.vertices[c * 4 + 1] = quad.corners[c][1];
      item.vertices[c * 4 + 2] = kUv[c][0];
      item.vertices[c * 4 + 3] = kUv[c][1];
    }
    if (t.placeholder) {
      if (!checker_) {
        auto r = residency_.reserve(ResidencyKind::CheckerSlot, 4);
        if (!r) {
          ++counters_.refused_reservations;
          all_drawn = false;
          continue;
        }
        auto tex = device_->create_texture({"qor2-presenter-checker-slot",
                                            {1, 1, 1},
                                            gpu::TextureFormat::Rgba8Unorm,
                                            gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
        if (!tex) {
          all_drawn = false;
          continue;
        }
        auto view = device_->create_view(*tex);
        if (!view) {
          all_drawn = false;
          continue;
        }
        const std::byte white[4] = {std::byte{255}, std::byte{255}, std::byte{255}, std::byte{255}};
        device_->queue().write_texture({*tex}, white, {0, 4, 1}, {1, 1, 1});
        checker_ = Checker{*tex, *view, std::move(*r)};
      }
      item.flags = base;
      item.flags.placeholder_flag = 1;
      item.texture = checker_->view;
      items.push_back(std::move(item));
      bound.push_back({t.key, t.rect, true});
      continue;
    }
    if (!is_current(t)) {
      all_drawn = false;
      continue;
    }
    auto hit = cache_.find(t.key);
    if (hit == cache_.end()) {
      if (cache_stamp_ && *cache_stamp_ != stamp) drop_cache();
      cache_stamp_ = stamp;
      const bool eight_bit = format_.is_sdr() && !t.pixels->high_precision;
      const std::uint64_t bytes = std::uint64_t{t.pixels->width} * t.pixels->height * (eight_bit ? 4 : 8);
      (void)evict_for(bytes, pinned);
      bool failed = false;
      auto q = quantize(t, &failed);
      if (!q) {
        all_drawn = false;
        continue;
      }
      hit = cache_.emplace(t.key, std::move(*q)).first;
    }
    item.flags = base;
    item.flags.dither = (hit->second.dither && format_.is_sdr()) ? kDitherLevels : 0;
    item.texture = hit->second.view;
    items.push_back(std::move(item));
    bound.push_back({t.key, t.rect, false});
    any_rendered = true;
  }
  if (repeat && !all_drawn) return;

  draw_items_ = items;
  const CanvasView* back = offscreen_.back_view();
  if (!back) return;
  offscreen_.mark_pending();
  const std::uint64_t last_number = frame_binding_ ? frame_binding_->frame_number : 0;
  if (last_number == UINT64_MAX) {
    offscreen_.clear_pending();
    return;
  }
  const std::uint64_t frame_number = last_number + 1;

  std::optional<RenderFailure> budget_failure;
  auto drawn = with_error_scopes([&] {
    if (auto cap = ensure_capacity(items.size()); !cap) {
      budget_failure = cap.error();
      return;
    }
    if (!items.empty()) {
      std::vector<std::byte> verts(items.size() * 64);
      std::vector<std::byte> flags(items.size() * flag_stride_);
      for (std::size_t i = 0; i < items.size(); ++i) {
        std::memcpy(verts.data() + i * 64, items[i].vertices.data(), 64);
        std::memcpy(flags.data() + i * flag_stride_, &items[i].flags, sizeof(QuadFlags));
      }
      device_->queue().write_buffer(verts_, 0, verts);
      device_->queue().write_buffer(flags_, 0, flags);
    }
    auto enc = device_->create_command_encoder("qor2-presenter-frame");
    const double g = format_.is_sdr() ? 0.08 : double(format_.sdr_white_scale) * 0.0071944077;
    auto pass = enc->begin_render_pass({"qor2-presenter-frame-rp",
                                        {{back->view, gpu::LoadOp::Clear, gpu::StoreOp::Store, {g, g, g, 1.0}}}});
    for (std::size_t i = 0; i < items.size(); ++i) {
      pass.set_pipeline(draw_pipeline_);
      pass.set_vertex_buffer(0, verts_, i * 64, 64);
      auto bg = device_->create_bind_group(
          {"qor2-presenter-draw-bg", draw_layout_, {{0, flags_, 0, 16}, {1, sampler_}, {2, items[i].texture}}});
      if (!bg) break;
      const std::uint32_t offset = static_cast<std::uint32_t>(i * flag_stride_);
      pass.set_bind_group(0, *bg, std::span(&offset, 1));
      pass.draw(4, 1);
    }
    pass.end();
    auto cb = enc->finish();
    if (!cb) return;
    (void)device_->queue().submit(*cb);
  });
  if (!drawn || budget_failure) {
    offscreen_.clear_pending();
    const RenderFailure f = drawn ? *budget_failure : drawn.error();
    std::fprintf(stderr, "qor2 final present skipped: %s\n", failure_text(f).c_str());
    return;
  }
  ++counters_.frames_drawn;
  if (auto published = with_error_scopes([&] { offscreen_.publish_frame(); }); !published) {
    std::fprintf(stderr, "qor2 surface present failed: %s\n", failure_text(published.error()).c_str());
    return;
  }
  if (any_rendered && key) {
    last_key_ = key;
  } else {
    last_key_.reset();
  }
  frame_binding_ = FrameBinding{std::move(bound), frame_number, frame.demand_id, surface_width_, surface_height_,
                                frame.level};
}

}  // namespace orvo::engine::presenter
