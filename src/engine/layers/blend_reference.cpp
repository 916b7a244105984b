#include "engine/layers/blend_reference.h"

#include <bit>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace orvo::engine::layers {

namespace {

const float kSub = std::numeric_limits<float>::denorm_min();
const float kSubBig = std::bit_cast<float>(std::uint32_t{0x007fffff});
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A fixed xorshift sequence, so that the table never changes by itself.
struct Picker {
  std::uint32_t state = 0x9E3779B9u;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  template <std::size_t N>
  float pick(const std::array<float, N>& list) {
    return list[next() % N];
  }
};

struct Straight {
  std::array<float, 3> colour;
  float alpha;
};

std::array<float, 4> premultiplied(Straight s) {
  return {s.colour[0] * s.alpha, s.colour[1] * s.alpha, s.colour[2] * s.alpha, s.alpha};
}

struct Input {
  Straight dst;
  std::array<float, 4> src;
  float opacity;
};

std::vector<Input> inputs() {
  std::vector<Input> in = {
      {{{0, 0, 0}, 0}, {0.2f, 0.4f, 0.6f, 1}, 1},                 // empty backdrop
      {{{0.5f, 0.5f, 0.5f}, 1}, {0.5f, 0.5f, 0.5f, 1}, 1},       // hard mix at v = 0.5
      {{{0.3f, 0.6f, 0.9f}, 1}, {0, 0, 0, 1}, 1},                // divide and burn at s = 0
      {{{0, 0, 0}, 1}, {1, 1, 1, 1}, 1},                         // dodge at cs = 1, cb = 0
      {{{1, 1, 1}, 1}, {0, 0, 0, 1}, 1},                         // burn at cs = 0, cb = 1
      {{{0.5f, 0.5f, 0.2f}, 1}, {0.3f, 0.3f, 0.3f, 1}, 1},       // SetSat ties, grey source
      {{{0.6f, 0.6f, 0.1f}, 0.5f}, {0.2f, 0.7f, 0.7f, 1}, 1},    // ties on both sides
      {{{0.2f, 0.2f, 0.2f}, 1}, {0.7f, 0.7f, 0.7f, 1}, 1},       // equal channels
      {{{kSub, kSub, kSubBig}, 1}, {kSub, 0, kSubBig, 1}, 1},    // subnormal colours
      {{{0.5f, 0.25f, 0.75f}, kSub}, {0.5f, 0.5f, 0.5f, kSub}, 1},  // subnormal alphas
      {{{-0.0f, -0.0f, -0.0f}, 1}, {-0.0f, 0, 0, 1}, 1},         // signed zeros
      {{{0.4f, 0.5f, 0.6f}, 1}, {0.1f, 0.2f, 0.3f, kNaN}, 1},    // NaN source alpha
      {{{0.4f, 0.5f, 0.6f}, 1}, {kNaN, 0.2f, 0.3f, 1}, 1},       // NaN source colour
      {{{0.5f, 0.5f, 0.5f}, 1}, {4, 4, 4, 1}, 1},                // float highlight
      {{{0.5f, 0.3f, 0.1f}, 0.5f}, {0.2f, 0.4f, 0.6f, 0}, 1},    // source alpha 0
      {{{0.5f, 0.3f, 0.1f}, 0.5f}, {0.2f, 0.4f, 0.6f, 1}, 0},    // opacity 0
      {{{0.25f, 0.5f, 0.75f}, 0.5f}, {0.75f, 0.5f, 0.25f, 0.5f}, 0.5f},
      {{{0.9f, 0.1f, 0.5f}, 1}, {0.1f, 0.9f, 0.5f, 1.5f}, 1},    // source alpha above 1
  };
  const std::array<float, 10> colours = {0.0f, -0.0f, kSub, kSubBig, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f};
  const std::array<float, 12> src_colours = {0.0f, kSub, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f, 1.5f, 4.0f, -0.25f,
                                             0.3333333f};
  const std::array<float, 5> dst_alphas = {0.0f, kSub, 0.25f, 0.5f, 1.0f};
  const std::array<float, 6> src_alphas = {0.0f, kSub, 0.3f, 0.5f, 1.0f, 1.0f};
  const std::array<float, 4> opacities = {1.0f, 1.0f, 0.5f, 0.25f};
  Picker p;
  for (int i = 0; i < 40; ++i) {
    Input c;
    c.dst = {{p.pick(colours), p.pick(colours), p.pick(colours)}, p.pick(dst_alphas)};
    c.src = {p.pick(src_colours), p.pick(src_colours), p.pick(src_colours), p.pick(src_alphas)};
    c.opacity = p.pick(opacities);
    in.push_back(c);
  }
  return in;
}

std::string hex(float f) { return fmt::format("{:08x}", std::bit_cast<std::uint32_t>(f)); }

}  // namespace

std::vector<BlendReferenceCase> blend_reference_cases() {
  std::vector<BlendReferenceCase> out;
  const auto in = inputs();
  for (std::uint32_t code = 0; code < kBlendModeCount; ++code) {
    const BlendMode mode = *blend_mode_from_code(code);
    for (const Input& c : in) {
      BlendReferenceCase r;
      r.mode = mode;
      r.dst = premultiplied(c.dst);
      r.src = c.src;
      r.opacity = c.opacity;
      r.result = r.dst;
      KeepSubnormals keep;
      blend_pixel(r.result, r.src, mode, r.opacity);
      out.push_back(r);
    }
  }
  return out;
}

std::vector<SetLumClipCase> set_lum_clip_reference_cases() {
  std::vector<std::pair<std::array<float, 3>, float>> in = {
      {{0.5f, 0.5f, 0.2f}, 0.9f},  {{0.9f, 0.1f, 0.1f}, 0.05f}, {{0.1f, 0.9f, 0.1f}, 0.95f},
      {{0.0f, 0.0f, 1.0f}, 0.5f},  {{0.2f, 0.3f, 0.4f}, 0.3f},  {{2.0f, 2.0f, 2.0f}, 2.0f},
      {{-1.0f, 0.5f, 2.0f}, 0.5f}, {{kSub, 0.0f, kSubBig}, kSub},
  };
  // Greys whose luminance is exactly themselves below zero: the shifted colour
  // has n < 0 and L = n.
  for (float g : {-1.0f, -0.5f, -0.25f, -2.0f, -0.125f}) {
    in.push_back({{g, g, g}, g});
  }
  std::vector<SetLumClipCase> out;
  for (const auto& [colour, l] : in) {
    KeepSubnormals keep;
    out.push_back({colour, l, set_lum_clip(colour, l)});
  }
  return out;
}

std::string blend_reference_text() {
  std::string text =
      "# Blend kernel reference: floats are the hex digits of their IEEE-754 bits.\n"
      "# pixel <mode> <dst r g b a> <src r g b a> <opacity> <result r g b a>\n"
      "# lum <colour r g b> <l> <result r g b>\n";
  for (const auto& c : blend_reference_cases()) {
    text += fmt::format("pixel {}", blend_mode_wire_name(c.mode));
    for (float f : c.dst) text += " " + hex(f);
    for (float f : c.src) text += " " + hex(f);
    text += " " + hex(c.opacity);
    for (float f : c.result) text += " " + hex(f);
    text += "\n";
  }
  for (const auto& c : set_lum_clip_reference_cases()) {
    text += "lum";
    for (float f : c.colour) text += " " + hex(f);
    text += " " + hex(c.l);
    for (float f : c.result) text += " " + hex(f);
    text += "\n";
  }
  return text;
}

}  // namespace orvo::engine::layers
