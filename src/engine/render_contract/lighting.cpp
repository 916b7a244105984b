#include "engine/render_contract/lighting.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "core/numeric.h"
#include "engine/render_contract/tone.h"

namespace orvo::engine::render_contract {

namespace {

using geometry::PixelWindow;
namespace keys_l = lighting_keys;

constexpr std::uint64_t kMaxPixels = 150'000'000;
constexpr std::uint32_t kMaxSide = 32768;

bool image_size_ok(std::uint32_t w, std::uint32_t h) {
  return w != 0 && h != 0 && w <= kMaxSide && h <= kMaxSide && std::uint64_t{w} * h <= kMaxPixels;
}

bool eligible(const Rgba& p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]) &&
         p[3] > 0.0f && p[3] <= 1.0f;
}

float luminance(const Rgba& p) {
  return (0.2126f * srgb_decode(unit(p[0])) + 0.7152f * srgb_decode(unit(p[1]))) +
         0.0722f * srgb_decode(unit(p[2]));
}

float s_curve(float t) {
  t = unit(t);
  return 3.0f * t * t - 2.0f * t * t * t;
}

bool window_inside(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                   std::uint32_t iw, std::uint32_t ih) {
  return x + w <= iw && y + h <= ih;
}

// One source pixel at image coordinates, clamped to the image first.
Rgba read_lighting_source_pixel(const LightingSourceWindow& s, std::int64_t x, std::int64_t y) {
  const std::int64_t cx = std::clamp<std::int64_t>(x, 0, std::int64_t{s.image_width} - 1);
  const std::int64_t cy = std::clamp<std::int64_t>(y, 0, std::int64_t{s.image_height} - 1);
  const std::size_t i =
      (static_cast<std::size_t>(cy - s.y) * s.width + static_cast<std::size_t>(cx - s.x)) * 4;
  return {s.pixels[i], s.pixels[i + 1], s.pixels[i + 2], s.pixels[i + 3]};
}

struct RowEntry {
  double sum = 0;
  std::uint64_t count = 0;
};

}  // namespace

Rgb light_colour_linear_rgb(const LightColour& colour) {
  if (const auto* rgb = std::get_if<LightRgb>(&colour)) {
    return {srgb_decode(rgb->rgb[0]), srgb_decode(rgb->rgb[1]), srgb_decode(rgb->rgb[2])};
  }
  if (const auto* t = std::get_if<LightTemperature>(&colour)) {
    const Rgb w = white_point_rgb(t->kelvin, t->tint);
    const float m = max3(w[0], w[1], w[2]);
    return {w[0] / m, w[1] / m, w[2] / m};
  }
  return {1, 1, 1};
}

bool is_active(const LightingParams& p) {
  if (!p.enabled) return false;
  if (p.ambient_ev != 0.0f) return true;
  for (const LightParams& l : p.lights) {
    if (!l.enabled || !(l.strength > 0.0f)) continue;
    const Rgb c = light_colour_linear_rgb(l.colour);
    if (c[0] != 0.0f || c[1] != 0.0f || c[2] != 0.0f) return true;
  }
  return false;
}

std::optional<std::uint32_t> next_light_id(const LightingParams& p) {
  for (std::uint32_t id = 1; id <= 9; ++id) {
    const bool used = std::any_of(p.lights.begin(), p.lights.end(),
                                  [&](const LightParams& l) { return l.id == id; });
    if (!used) return id;
  }
  return std::nullopt;
}

std::expected<PreparedLighting, std::string_view> prepare_lighting(const LightingParams& p,
                                                                   std::uint32_t image_width,
                                                                   std::uint32_t image_height) {
  if (auto key = validate_lighting(p)) return std::unexpected(*key);
  if (!image_size_ok(image_width, image_height)) return std::unexpected(keys_l::invalid_value);
  PreparedLighting out;
  out.image_width = image_width;
  out.image_height = image_height;
  const double shorter = std::min(image_width, image_height);
  const double r = std::floor(static_cast<double>(p.smoothness) * (0.002 * shorter) + 0.5);
  out.radius = std::min<std::uint32_t>(core::saturating_cast<std::uint32_t>(r), 64);
  out.relief = p.relief;
  out.protect_highlights = p.protect_highlights;
  out.ambient_gain = p.ambient_ev == 0.0f ? 1.0f : std::exp2(p.ambient_ev);
  out.active = is_active(p);
  for (const LightParams& l : p.lights) {
    if (!l.enabled || l.strength == 0.0f || out.light_count == out.lights.size()) continue;
    const Rgb colour = light_colour_linear_rgb(l.colour);
    if (colour[0] == 0.0f && colour[1] == 0.0f && colour[2] == 0.0f) continue;
    PreparedLight& pl = out.lights[out.light_count++];
    const double px = static_cast<double>(l.position[0]) * image_width / shorter;
    const double py = static_cast<double>(l.position[1]) * image_height / shorter;
    const double h = l.height;
    pl.position = {static_cast<float>(px), static_cast<float>(py), l.height};
    const double ax = static_cast<double>(l.aim[0]) * image_width / shorter;
    const double ay = static_cast<double>(l.aim[1]) * image_height / shorter;
    const double dx = ax - px, dy = ay - py, dz = -h;
    const double len = std::sqrt((dx * dx + dy * dy) + h * h);
    pl.aim = {static_cast<float>(dx / len), static_cast<float>(dy / len),
              static_cast<float>(dz / len)};
    pl.colour = colour;
    pl.reach = l.reach;
    pl.softness = l.softness;
    pl.strength = l.strength;
    const double angle = static_cast<double>(l.cone_degrees) * 3.14159265358979323846 / 180.0;
    pl.cos_outer = static_cast<float>(std::cos(angle));
    pl.cos_inner =
        static_cast<float>(std::cos((1.0 - static_cast<double>(l.cone_softness)) * angle));
    pl.spot = l.kind == LightKind::spot;
    pl.hard_edge = l.cone_softness == 0.0f || pl.cos_inner <= pl.cos_outer;
  }
  return out;
}

std::expected<PixelWindow, std::string_view> lighting_source_window(
    PixelWindow output, const PreparedLighting& lighting) {
  if (!window_inside(output.x, output.y, output.width, output.height, lighting.image_width,
                     lighting.image_height)) {
    return std::unexpected(keys_l::invalid_value);
  }
  const std::uint64_t halo = lighting.halo();
  const std::uint64_t left = output.x > halo ? output.x - halo : 0;
  const std::uint64_t top = output.y > halo ? output.y - halo : 0;
  const std::uint64_t right =
      std::min<std::uint64_t>(std::uint64_t{output.x} + output.width + halo, lighting.image_width);
  const std::uint64_t bottom = std::min<std::uint64_t>(
      std::uint64_t{output.y} + output.height + halo, lighting.image_height);
  return PixelWindow{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                     static_cast<std::uint32_t>(right - left),
                     static_cast<std::uint32_t>(bottom - top)};
}

std::optional<std::uint64_t> lighting_work_bytes(std::uint32_t width, std::uint32_t height,
                                                 const PreparedLighting& lighting) {
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(std::uint64_t{16} * width, std::uint64_t{height}, &bytes))
    return std::nullopt;
  if (lighting.relief_path()) {
    const std::uint64_t per_column = 32ull * lighting.radius + 20ull * height + 40;
    std::uint64_t tables = 0;
    if (__builtin_mul_overflow(std::uint64_t{width} + 2, per_column, &tables)) return std::nullopt;
    if (__builtin_add_overflow(bytes, tables, &bytes)) return std::nullopt;
  }
  return bytes;
}

// --- Budget -------------------------------------------------------------------------

LightingReservation::LightingReservation(LightingReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

LightingReservation& LightingReservation::operator=(LightingReservation&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->release(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

LightingReservation::~LightingReservation() {
  if (budget_) budget_->release(bytes_);
}

std::expected<LightingReservation, std::string_view> LightingBudget::reserve(std::uint64_t bytes) {
  if (bytes > kLightingPassBytes) return std::unexpected(keys_l::not_enough_memory);
  auto lock = state_.lock();
  if (!lock) return std::unexpected(keys_l::not_enough_memory);
  Counters& c = **lock;
  std::uint64_t total = 0;
  if (c.live >= kLightingMaxReservations || __builtin_add_overflow(c.bytes, bytes, &total) ||
      total > kLightingTotalBytes) {
    return std::unexpected(keys_l::not_enough_memory);
  }
  c.live += 1;
  c.bytes = total;
  return LightingReservation(this, bytes);
}

void LightingBudget::release(std::uint64_t bytes) {
  auto lock = state_.lock();
  if (!lock) return;  // broken: the counters stay as they are
  Counters& c = **lock;
  c.live = c.live > 0 ? c.live - 1 : 0;
  c.bytes = c.bytes >= bytes ? c.bytes - bytes : 0;
}

std::optional<LightingBudget::Counters> LightingBudget::counters() {
  auto lock = state_.lock();
  if (!lock) return std::nullopt;
  return **lock;
}

void LightingBudget::with_counters(const std::function<void(Counters&)>& change) {
  auto lock = state_.lock();
  if (!lock) return;
  change(**lock);
}

LightingBudget& lighting_budget() {
  static LightingBudget budget;
  return budget;
}

std::expected<LightingReservation, std::string_view> reserve_lighting_work(std::uint64_t bytes) {
  return lighting_budget().reserve(bytes);
}

// --- The CPU pass -------------------------------------------------------------------

std::expected<Rgba, std::string_view> shade_lighting_pixel(const PreparedLighting& lighting,
                                                           const Rgba& pixel, float cx, float cy,
                                                           const std::array<float, 3>& n) {
  if (!std::isfinite(cx) || !std::isfinite(cy)) return std::unexpected(keys_l::invalid_value);
  if (!lighting.active || !eligible(pixel)) return pixel;
  const bool relief = lighting.relief_path();
  if (relief) {
    const float len = std::sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]);
    if (!std::isfinite(len) || std::fabs(len - 1.0f) > 0.001f)
      return std::unexpected(keys_l::invalid_value);
  }
  const float shorter = static_cast<float>(std::min(lighting.image_width, lighting.image_height));
  const float qx = cx / shorter;
  const float qy = cy / shorter;
  Rgb sum{0, 0, 0};
  float cover = 0.0f;
  for (std::uint32_t k = 0; k < lighting.light_count; ++k) {
    const PreparedLight& l = lighting.lights[k];
    const float dx = l.position[0] - qx;
    const float dy = l.position[1] - qy;
    const float dz = l.position[2];
    const float rho = std::sqrt(dx * dx + dy * dy) / l.reach;
    if (!(rho < 1.0f)) continue;
    const float falloff = s_curve((1.0f - rho) / l.softness);
    const float dist = std::sqrt((dx * dx + dy * dy) + dz * dz);
    const float ux = dx / dist, uy = dy / dist, uz = dz / dist;
    float cone = 1.0f;
    if (l.spot) {
      const float z = (l.aim[0] * -ux + l.aim[1] * -uy) + l.aim[2] * -uz;
      cone = l.hard_edge ? (z >= l.cos_outer ? 1.0f : 0.0f)
                         : s_curve((z - l.cos_outer) / (l.cos_inner - l.cos_outer));
    }
    const float relief_term =
        lighting.relief != 0.0f ? std::fmax((n[0] * ux + n[1] * uy) + n[2] * uz, 0.0f) : 1.0f;
    const float w = (falloff * cone) * relief_term;
    if (w == 0.0f) continue;
    cover = std::fmax(cover, std::fmin(l.strength, 1.0f) * w);
    const float gain = l.strength * w;
    for (std::size_t c = 0; c < 3; ++c) sum[c] = sum[c] + gain * l.colour[c];
  }
  const float base = lighting.ambient_gain + (1.0f - lighting.ambient_gain) * cover;
  const float protect = lighting.protect_highlights;
  Rgba out = pixel;
  for (std::size_t c = 0; c < 3; ++c) {
    const float gain = base + sum[c];
    if (gain == 1.0f) continue;
    const float v = pixel[c];
    const float u = unit(v);
    const float l = srgb_decode(u);
    const float delta = l * (gain - 1.0f);
    float lit =
        delta <= 0.0f ? l + delta : l + delta * (1.0f - protect * l) / (1.0f + protect * delta);
    lit = unit(lit);
    if (lit == l) continue;
    const float result = v + (srgb_encode(lit) - u);
    if (!std::isfinite(result)) return std::unexpected(keys_l::invalid_image_values);
    out[c] = result;
  }
  return out;
}

std::expected<std::vector<float>, std::string_view> render_lighting_cpu(
    const LightingSourceWindow& s, PixelWindow output, const PreparedLighting& lighting,
    const CancelPoll& cancelled) {
  const auto fail = [](std::string_view key) { return std::unexpected(key); };
  if (!image_size_ok(s.image_width, s.image_height)) return fail(keys_l::invalid_value);
  if (lighting.image_width != s.image_width || lighting.image_height != s.image_height) {
    return fail(keys_l::invalid_value);
  }
  if (s.width == 0 || s.height == 0 || s.pixels.size() != std::uint64_t{4} * s.width * s.height) {
    return fail(keys_l::invalid_value);
  }
  if (!window_inside(s.x, s.y, s.width, s.height, s.image_width, s.image_height) ||
      !window_inside(output.x, output.y, output.width, output.height, s.image_width,
                     s.image_height)) {
    return fail(keys_l::invalid_value);
  }
  const bool empty = output.width == 0 || output.height == 0;
  if (!empty) {
    const auto need = lighting_source_window(output, lighting);
    if (!need) return fail(need.error());
    if (need->x < s.x || need->y < s.y ||
        std::uint64_t{need->x} + need->width > std::uint64_t{s.x} + s.width ||
        std::uint64_t{need->y} + need->height > std::uint64_t{s.y} + s.height) {
      return fail(keys_l::incomplete_image);
    }
  }
  if (cancelled && cancelled()) return fail(keys_l::cancelled);
  if (empty) return std::vector<float>{};

  const auto bytes = lighting_work_bytes(output.width, output.height, lighting);
  if (!bytes || *bytes > kLightingPassBytes) return fail(keys_l::not_enough_memory);
  auto reservation = reserve_lighting_work(*bytes);
  if (!reservation) return fail(reservation.error());

  const std::uint32_t w = output.width;
  const std::uint32_t h = output.height;
  const bool relief = lighting.relief_path();
  std::vector<float> box;  // (w + 2) x (h + 2) mean luminances
  try {
    if (relief) {
      const std::uint32_t r = lighting.radius;
      const std::size_t cols = std::size_t{w} + 2;
      const std::size_t rows = std::size_t{h} + 2 + 2 * std::size_t{r};
      std::vector<RowEntry> row_table(cols * rows);
      const std::int64_t W1 = std::int64_t{s.image_width} - 1;
      const std::int64_t H1 = std::int64_t{s.image_height} - 1;
      std::uint64_t polled = 0;
      for (std::size_t k = 0; k < rows; ++k) {
        const std::int64_t iy = std::clamp<std::int64_t>(
            std::int64_t{output.y} + static_cast<std::int64_t>(k) - 1 - r, 0, H1);
        for (std::size_t i = 0; i < cols; ++i) {
          const std::int64_t c = std::clamp<std::int64_t>(
              std::int64_t{output.x} + static_cast<std::int64_t>(i) - 1, 0, W1);
          RowEntry e;
          for (std::int64_t dx = -static_cast<std::int64_t>(r); dx <= static_cast<std::int64_t>(r);
               ++dx) {
            if ((polled++ & 4095) == 0 && cancelled && cancelled()) return fail(keys_l::cancelled);
            const Rgba p =
                read_lighting_source_pixel(s, std::clamp<std::int64_t>(c + dx, 0, W1), iy);
            if (!eligible(p)) continue;
            e.sum += luminance(p);
            e.count += 1;
          }
          row_table[k * cols + i] = e;
        }
      }
      box.assign(cols * (std::size_t{h} + 2), 0.0f);
      for (std::size_t j = 0; j < std::size_t{h} + 2; ++j) {
        const std::int64_t cy = std::clamp<std::int64_t>(
            std::int64_t{output.y} + static_cast<std::int64_t>(j) - 1, 0, H1);
        const std::size_t k0 = static_cast<std::size_t>(cy - output.y + 1);
        for (std::size_t i = 0; i < cols; ++i) {
          if ((polled++ & 4095) == 0 && cancelled && cancelled()) return fail(keys_l::cancelled);
          double sum = 0;
          std::uint64_t count = 0;
          for (std::size_t t = 0; t <= 2 * std::size_t{r}; ++t) {
            const RowEntry& e = row_table[(k0 + t) * cols + i];
            sum += e.sum;
            count += e.count;
          }
          box[j * cols + i] = count == 0 ? std::numeric_limits<float>::quiet_NaN()
                                         : static_cast<float>(sum / static_cast<double>(count));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return fail(keys_l::not_enough_memory);
  }

  std::vector<float> out;
  try {
    out.assign(std::size_t{w} * h * 4, 0.0f);
  } catch (const std::bad_alloc&) {
    return fail(keys_l::not_enough_memory);
  }
  const std::size_t cols = std::size_t{w} + 2;
  const float scale =
      static_cast<float>(std::min(s.image_width, s.image_height)) * (lighting.relief * 0.02f);
  auto box_at = [&](std::size_t i, std::size_t j) { return box[j * cols + i]; };
  for (std::uint32_t j = 0; j < h; ++j) {
    if (cancelled && cancelled()) return fail(keys_l::cancelled);
    for (std::uint32_t i = 0; i < w; ++i) {
      if (i % 4096 == 0 && cancelled && cancelled()) return fail(keys_l::cancelled);
      const std::int64_t px = std::int64_t{output.x} + i;
      const std::int64_t py = std::int64_t{output.y} + j;
      const Rgba src = read_lighting_source_pixel(s, px, py);
      std::array<float, 3> n{0, 0, 1};
      if (relief) {
        const float centre = box_at(i + 1, j + 1);
        if (std::isfinite(centre)) {
          auto nb = [&](std::size_t a, std::size_t b) {
            const float v = box_at(a, b);
            return std::isfinite(v) ? v : centre;
          };
          const float gx =
              std::clamp(((nb(i + 2, j + 1) - nb(i, j + 1)) * scale) * 0.5f, -4.0f, 4.0f);
          const float gy =
              std::clamp(((nb(i + 1, j + 2) - nb(i + 1, j)) * scale) * 0.5f, -4.0f, 4.0f);
          const float len = std::sqrt((gx * gx + gy * gy) + 1.0f);
          n = {-gx / len, -gy / len, 1.0f / len};
        }
      }
      const auto lit = shade_lighting_pixel(lighting, src, static_cast<float>(px) + 0.5f,
                                            static_cast<float>(py) + 0.5f, n);
      if (!lit) return fail(lit.error());
      std::copy(lit->begin(), lit->end(), out.begin() + (std::size_t{j} * w + i) * 4);
    }
  }
  if (cancelled && cancelled()) return fail(keys_l::cancelled);
  return out;
}

std::vector<float> lighting_shader_words(const PreparedLighting& lighting, PixelWindow source,
                                         PixelWindow output) {
  std::vector<float> w(16 + 20 * lighting.lights.size(), 0.0f);
  auto u = [](std::uint32_t v) { return static_cast<float>(v); };
  w[0] = u(lighting.image_width);
  w[1] = u(lighting.image_height);
  w[2] = u(source.x);
  w[3] = u(source.y);
  w[4] = u(source.width);
  w[5] = u(source.height);
  w[6] = u(output.x);
  w[7] = u(output.y);
  w[8] = u(output.width);
  w[9] = u(output.height);
  w[10] = u(lighting.radius);
  w[11] = lighting.relief;
  w[12] = lighting.protect_highlights;
  w[13] = lighting.ambient_gain;
  w[14] = u(lighting.light_count);
  w[15] = lighting.active ? 1.0f : 0.0f;
  for (std::size_t k = 0; k < lighting.light_count; ++k) {
    const PreparedLight& l = lighting.lights[k];
    float* o = w.data() + 16 + 20 * k;
    o[0] = l.position[0];
    o[1] = l.position[1];
    o[2] = l.position[2];
    o[3] = l.reach;
    o[4] = l.aim[0];
    o[5] = l.aim[1];
    o[6] = l.aim[2];
    o[7] = l.softness;
    o[8] = l.colour[0];
    o[9] = l.colour[1];
    o[10] = l.colour[2];
    o[11] = l.strength;
    o[12] = l.cos_outer;
    o[13] = l.cos_inner;
    o[14] = l.spot ? 1.0f : 0.0f;
    o[15] = l.hard_edge ? 1.0f : 0.0f;
  }
  return w;
}

}  // namespace orvo::engine::render_contract
