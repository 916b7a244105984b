// orvo-kit-gallery: draws the UI kit's controls in one window with a skin's
// palette, through our renderer in an SDL2 window, and saves the presented
// frame as a PNG.
//
//   orvo-kit-gallery <carbon|riso|sumi> <screenshot.png>
//
// Exits non-zero when a step fails, when the validation layer (enabled by
// ORVO_GPU_VALIDATION=1) reports anything, or when the window fill of the
// skin is not where the gallery window is.

#include <SDL2/SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/fonts.h"
#include "gpu/gpu.h"
#include "gpu/imgui/imgui_renderer.h"
#include "gpu/imgui/surface_presenter.h"
#include "ui/adjust/row.h"
#include "ui/context.h"
#include "ui/kit/kit.h"
#include "ui/kit/shadow.h"
#include "ui/shared.h"

namespace {

using namespace orvo;
using namespace std::chrono_literals;
namespace kit = orvo::ui::kit;

int fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "orvo-kit-gallery: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  return 1;
}

constexpr int kWidth = 1520, kHeight = 860;
const ImVec2 kWindowPos(40, 32);

void section(ui::Context& ctx, const kit::Palette& p, const char* title) {
  ImGui::Spacing();
  kit::styled_label(kit::styled_text(kit::TextRole::label_strong, ctx, title),
                    p[kit::C::text_muted].u32());
}

// A develop record with something to show on every row of the panel.
engine::render_contract::RenderContractParams sample_params() {
  engine::render_contract::RenderContractParams p;
  p.exposure_ev = 0.8f;
  p.basic.contrast = -0.25f;
  p.levels.in_black = 12;
  p.levels.in_white = 240;
  p.hsl[0] = {25, -40, 15};
  p.lut_strength = 0.65f;
  return p;
}

// A column of adjustment rows.
void adjustment_rows(ui::Context& ctx) {
  namespace adjust = ui::adjust;
  static const auto params = sample_params();
  const adjust::Field fields[] = {
      adjust::FieldKind::Exposure,
      adjust::FieldKind::Contrast,
      adjust::Field::hsl(0, adjust::HslComponent::Hue),
      adjust::Field::hsl(0, adjust::HslComponent::Saturation),
      adjust::Field::hsl(0, adjust::HslComponent::Luminance),
      adjust::FieldKind::InBlack,
      adjust::FieldKind::InWhite,
      adjust::FieldKind::LutStrength};
  std::vector<adjust::AdjustRowEvent> events;
  for (const auto& field : fields) {
    // The colour panel names its rows itself; the gallery shows the full label.
    std::optional<std::string> label;
    if (field.kind == adjust::FieldKind::Hsl) label = field.display_label();
    adjust::kit_adjust_param_row(ctx, params, field, {}, events, std::nullopt, label);
    ImGui::Spacing();
  }
}

// One frame of the gallery.
void gallery(ui::Context& ctx, kit::Skin skin) {
  const kit::Palette p = kit::Palette::current(ctx);
  ImGui::SetNextWindowPos(kWindowPos);
  ImGui::SetNextWindowSize(ImVec2(kWidth - 80, kHeight - 72));
  ImGui::Begin("Kit gallery", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  kit::draw_window_shadow(ctx);
  kit::styled_label(kit::styled_text(kit::TextRole::title, ctx,
                                     std::string("Kit gallery · ") + kit::skin_name(skin)),
                    p[kit::C::text].u32());

  ImGui::BeginChild("controls", ImVec2(470, 0), false, ImGuiWindowFlags_NoScrollbar);
  section(ctx, p, "Buttons");
  kit::kit_button(ctx, p, kit::ButtonVariant::Primary, "Export", true);
  ImGui::SameLine();
  kit::kit_button(ctx, p, kit::ButtonVariant::Secondary, "Open folder", true);
  ImGui::SameLine();
  kit::kit_button(ctx, p, kit::ButtonVariant::Quiet, "Cancel", true);
  ImGui::SameLine();
  kit::kit_button(ctx, p, kit::ButtonVariant::Primary, "Disabled", false);
  ImGui::SameLine();
  kit::kit_button(ctx, p, kit::ButtonVariant::Secondary, "Tiny", true, 20, 20);

  section(ctx, p, "Segmented choice");
  const char* segments[] = {"Fit", "Fill", "100%", "200%"};
  for (int i = 0; i < 4; ++i) {
    if (i) ImGui::SameLine(0, 2);
    kit::kit_segment_button(ctx, p, segments[i], "Zoom", i == 1, i != 3, 64, 28);
  }

  section(ctx, p, "Icon buttons: plain, selected, disabled and selected, outline glyph");
  kit::kit_icon_button(ctx, p, 1, kit::icon_text(0xE1D4), "Crop", "Crop", false, true, 36, 36);
  ImGui::SameLine();
  kit::kit_icon_button(ctx, p, 2, kit::icon_text(0xE298), "Hand", "Hand", true, true, 36, 36);
  ImGui::SameLine();
  kit::kit_icon_button(ctx, p, 3, kit::icon_text(0xE30C), "Zoom", "Zoom", true, false, 36, 36);
  ImGui::SameLine();
  kit::kit_icon_button(ctx, p, 4, kit::icon_text(0xF0005), "Gradient", "Gradient", false, true,
                       36, 36);

  section(ctx, p, "Icon row");
  std::vector<kit::IconItem> row;
  const char32_t row_glyphs[] = {0xE3AA, 0xE6F0, 0xE21E, 0xF0004, 0xF0011, 0xF0012};
  for (std::size_t i = 0; i < std::size(row_glyphs); ++i)
    row.push_back({kit::icon_text(row_glyphs[i]), "Tool " + std::to_string(i), 100 + i, true, i == 2});
  kit::kit_icon_row(ctx, p, row, 32, 32);

  section(ctx, p, "Tile grid and card frame");
  ImGui::BeginChild("tiles", ImVec2(420, 62), false, ImGuiWindowFlags_NoScrollbar);
  kit::kit_tile_grid(ctx, p, {"Portrait", "Landscape", "Square", "Panorama", "Custom"}, 5, 3);
  ImGui::EndChild();
  kit::kit_card_frame(ctx, p, "orvo_engine::document  revision 42");

  section(ctx, p, "Phosphor and tool outlines");
  std::string phosphor, outlines_a, outlines_b;
  for (char32_t cp : {0xE1D4, 0xE298, 0xE30C, 0xE3AA, 0xE6F0, 0xE21E, 0xEA48, 0xE0B2, 0xE48A,
                      0xE568, 0xE466, 0xE1DC, 0xE4F6})
    phosphor += kit::icon_text(cp) + " ";
  for (int i = 0; i < kit::kOutlineCount; ++i)
    (i < 10 ? outlines_a : outlines_b) += kit::icon_text(kit::kOutlineFirst + i) + " ";
  {
    const kit::FontId icons = kit::font_id(ctx, 28, kit::kIcons);
    kit::ScopedFont f(icons);
    ImGui::TextUnformatted(phosphor.c_str());
    ImGui::TextUnformatted(outlines_a.c_str());
    ImGui::TextUnformatted(outlines_b.c_str());
  }
  ImGui::EndChild();

  ImGui::SameLine(0, 24);
  ImGui::BeginChild("roles", ImVec2(560, 0), false, ImGuiWindowFlags_NoScrollbar);
  section(ctx, p, "Text roles");
  // Each role in English, Chinese and Tamil on one line; roles above 16 px
  // show Latin only, as their faces carry Latin and icons only.
  for (int r = 0; r < kit::kTextRoleCount; ++r) {
    const auto role = static_cast<kit::TextRole>(r);
    const auto& desc = kit::text_role_spec(role);
    std::string text = std::string(desc.name) + " · Open folder";
    if (desc.size <= 16) text += " · 无法打开文件夹 · கோப்புறையை அணுக முடியவில்லை";
    kit::styled_label(kit::styled_text(role, ctx, text), p[kit::C::text].u32());
  }
  section(ctx, p, "Lines in the body role (CR LF and LF breaks)");
  kit::styled_label(
      kit::styled_text(kit::TextRole::body, ctx,
                       "English: Open folder\r\n中文：无法打开文件夹\nதமிழ்: கோப்புறையை அணுக முடியவில்லை"),
      p[kit::C::text_secondary].u32());
  ImGui::EndChild();

  ImGui::SameLine(0, 24);
  ImGui::BeginChild("rows", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar);
  section(ctx, p, "Adjustment rows (editing LUT strength)");
  adjustment_rows(ctx);
  ImGui::EndChild();
  ImGui::End();
}

int run(kit::Skin skin, const char* out_path) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("SDL_Init", SDL_GetError());
  SDL_Window* window =
      SDL_CreateWindow("Orvo kit gallery", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth,
                       kHeight, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
  if (!window) return fail("SDL_CreateWindow", SDL_GetError());
  auto exts = ui::sdl_instance_extensions(window);
  if (!exts) return fail("surface extensions", exts.error().message);
  std::uint64_t messages = 0;
  gpu::InstanceDescriptor id;
  id.extensions = *exts;
  id.on_validation_message = [&](std::string_view m) {
    ++messages;
    std::fprintf(stderr, "validation: %.*s\n", static_cast<int>(m.size()), m.data());
  };
  auto instance = gpu::Instance::create(id);
  if (!instance) return fail("instance", instance.error().message);
  auto adapter = (*instance)->request_adapter();
  if (!adapter) return fail("adapter", adapter.error().message);
  gpu::DeviceDescriptor dd;
  dd.label = "kit-gallery";
  dd.want_swapchain = true;
  auto device = (*adapter)->request_device(dd);
  if (!device) return fail("device", device.error().message);
  auto presenter = ui::SurfacePresenter::create(*device, window);
  if (!presenter) return fail("presenter", presenter.error().message);

  ImGuiContext* imgui = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForVulkan(window);
  ui::Context ctx(imgui);
  app::install_interface_fonts(ctx, app::build_interface_fonts());
  kit::install_palette(ctx, kit::Palette::for_skin(skin), true);
  kit::set_theme_preference(ctx, kit::Palette::for_skin(skin).dark ? kit::ThemePreference::dark
                                                                  : kit::ThemePreference::light);
  auto renderer = ui::ImguiRenderer::create(*device, (*presenter)->format());
  if (!renderer) return fail("renderer", renderer.error().message);
  if (auto r = (*renderer)->upload_fonts(); !r) return fail("fonts", r.error().message);

  // The shadow's nine-slice texture.
  const kit::ShadowImage shadow = kit::shadow_nine_slice(24);
  const auto side = static_cast<std::uint32_t>(shadow.side);
  auto tex = (*device)->create_texture({"kit-shadow", {side, side, 1}, gpu::TextureFormat::Rgba8Unorm,
                                        gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
  if (!tex) return fail("shadow texture", tex.error().message);
  (*device)->queue().write_texture({*tex}, std::as_bytes(std::span(shadow.rgba)),
                                   {0, side * 4, side}, {side, side, 1});
  auto view = (*device)->create_view(*tex);
  auto shadow_id = (*renderer)->register_texture(*view);
  if (!shadow_id) return fail("shadow registration", shadow_id.error().message);
  kit::set_shadow_texture(ctx, *shadow_id, shadow.blur);

  const gpu::Extent3d size = (*presenter)->size();
  const std::uint32_t row = (size.width * 4 + 255) / 256 * 256;
  auto readback = (*device)->create_buffer({"screenshot", std::uint64_t{row} * size.height,
                                            gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
  if (!readback) return fail("readback buffer", readback.error().message);

  gpu::SubmissionIndex last = 0;
  // Frames 1 to 5 double-click the LUT strength value field, frame 7 types
  // into its editor, frame 8 asks the Exposure row for the focus.
  constexpr int kFrames = 12;
  const kit::Palette palette = kit::Palette::for_skin(skin);
  std::vector<ui::AccessNode> nodes;
  std::optional<ImVec2> lut_field;
  for (int frame_no = 0; frame_no < kFrames; ++frame_no) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) ImGui_ImplSDL2_ProcessEvent(&ev);
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);  // no hover in the picture
    io.MouseDown[0] = false;
    if (lut_field && frame_no >= 1 && frame_no <= 5) {
      io.MousePos = *lut_field;
      io.MouseDown[0] = frame_no == 2 || frame_no == 4;
    }
    if (frame_no == 7) io.AddInputCharactersUTF8("40");
    if (frame_no == 8) ui::adjust::request_row_focus(ctx, ui::adjust::Field(ui::adjust::FieldKind::Exposure));
    ImGui::NewFrame();
    nodes.clear();
    kit::set_access_sink(ctx, &nodes);
    gallery(ctx, skin);
    kit::set_access_sink(ctx, nullptr);
    if (frame_no == 0) {
      for (const auto& n : nodes) {
        if (n.role == "field" && n.label == "Strength") lut_field = ImVec2(n.center_x(), n.center_y());
      }
      if (!lut_field) return fail("the LUT strength row is not drawn");
    }
    ImGui::Render();

    auto frame = (*presenter)->acquire();
    if (!frame) return fail("acquire", frame.error().message);
    auto enc = (*device)->create_command_encoder("gallery-frame");
    const kit::Colour bg = palette[kit::C::panel];
    if (auto r = (*renderer)->encode(*enc, ImGui::GetDrawData(), frame->view,
                                     gpu::Color{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, 1});
        !r)
      return fail("encode", r.error().message);
    if (frame_no == kFrames - 1)
      enc->copy_texture_to_buffer({frame->texture}, {*readback, 0, row}, size);
    auto cb = enc->finish();
    if (!cb) return fail("finish", cb.error().message);
    auto idx = (*presenter)->present(*frame, std::span(&*cb, 1));
    if (!idx) return fail("present", idx.error().message);
    last = *idx;
  }

  bool mapped = false;
  (*readback)->map_async(gpu::MapMode::Read, 0, 0,
                         [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
  auto waited = (*device)->wait(last, 20s);
  if (!waited || *waited != gpu::WaitStatus::Complete || !mapped) return fail("screenshot readback");
  auto bytes = (*readback)->get_mapped_range();
  std::vector<std::uint8_t> rgba(std::size_t{size.width} * size.height * 4);
  const bool bgra = (*presenter)->format() == gpu::TextureFormat::Bgra8Unorm;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(bytes.data()) + std::size_t{y} * row;
    std::uint8_t* dst = &rgba[std::size_t{y} * size.width * 4];
    for (std::uint32_t x = 0; x < size.width; ++x) {
      dst[4 * x + 0] = src[4 * x + (bgra ? 2 : 0)];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x + (bgra ? 0 : 2)];
      dst[4 * x + 3] = 255;
    }
  }
  (*readback)->unmap();
  if (!stbi_write_png(out_path, static_cast<int>(size.width), static_cast<int>(size.height), 4,
                      rgba.data(), static_cast<int>(size.width * 4)))
    return fail("write png");

  // The window's fill (palette colour 32) just inside its top-left margin.
  const std::size_t at = (std::size_t{static_cast<std::uint32_t>(kWindowPos.y) + 8} * size.width +
                          static_cast<std::uint32_t>(kWindowPos.x) + 8) * 4;
  const kit::Colour fill = palette[kit::C::window];
  if (rgba[at] != fill.r || rgba[at + 1] != fill.g || rgba[at + 2] != fill.b)
    return fail("the gallery window does not show the skin's window fill");

  renderer->reset();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(imgui);
  presenter->reset();
  SDL_DestroyWindow(window);
  SDL_Quit();
  if (messages) return fail("validation messages were reported");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: orvo-kit-gallery <carbon|riso|sumi> <screenshot.png>");
  const auto skin = kit::skin_from_name(argv[1]);
  if (!skin) return fail("unknown skin", argv[1]);
  return run(*skin, argv[2]);
}
