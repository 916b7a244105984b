// The shell's four framing areas of the main window: the top bar (menus,
// quick commands and the workspace bar), the document tab row, the rail
// column and the bottom chrome. While a modal flow holds the window or
// editing is locked every area is drawn greyed and ignores input; while a
// shell page is open the top bar and the rail are.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/feature_assembly.h"
#include "app_core/i18n/i18n.h"
#include "feat/shell/menus.h"
#include "feat/shell/quick_button.h"
#include "feat/shell/rail_colours.h"
#include "feat/shell/shell_feature.h"
#include "feat/shell/shell_prefs.h"
#include "feat/shell/shell_texts.h"
#include "feat/shell/tab_strip.h"
#include "ui/kit/controls.h"
#include "ui/kit/fonts.h"
#include "ui/kit/layer.h"
#include "ui/kit/palette.h"

namespace orvo::feat::shell {
namespace {

namespace kit = ui::kit;
namespace C = kit::C;
using ui::Action;

constexpr float kRowHeight = 44.0f;
constexpr char32_t kOpenGlyph = 0xE256;
constexpr char32_t kMoreGlyph = 0xE1FE;
constexpr char32_t kUndoGlyph = 0xE08A;
constexpr char32_t kRedoGlyph = 0xE08C;
constexpr char32_t kSettingsGlyph = 0xE270;

float text_width(const kit::FontId& font, std::string_view text) {
  ImFont* face = font.face ? font.face : ImGui::GetFont();
  return face->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

void draw_text(const kit::FontId& font, ImVec2 at, ImU32 colour, std::string_view text) {
  ImFont* face = font.face ? font.face : ImGui::GetFont();
  // Through the style's alpha, so that a disabled area draws its texts faded.
  ImGui::GetWindowDrawList()->AddText(face, font.size, at, ImGui::GetColorU32(colour), text.data(),
                                      text.data() + text.size());
}

// An access node for a rectangle that is not an ImGui item of its own.
void record_rect(ui::Context& ctx, std::string_view role, std::string_view label, ImVec2 min, ImVec2 max,
                 std::string_view value = {}) {
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(std::max(1.0f, max.x - min.x), std::max(1.0f, max.y - min.y)));
  kit::record_access(ctx, role, label, true, false, value);
}

bool flag_true(const ui::Shared& shared, std::string_view key) {
  return ui::live_state_flag(shared.settings.extra, key) == true;
}

const kit::Id kLogoKey = kit::hash_id("shell.small_logo");

}  // namespace

void set_small_logo_texture(ui::Context& ctx, void* texture) { ctx.store().insert(kLogoKey, texture); }

void* small_logo_texture(ui::Context& ctx) { return ctx.store().get<void*>(kLogoKey).value_or(nullptr); }

bool ShellFeature::area_ui(ui::Area area, ui::Region& region, ui::Shared& shared) {
  if (!ctx_) return false;
  register_shell_texts();
  const bool enabled = !flag_true(shared, "live.system.locked") && !flag_true(shared, "live.system.modal");
  ImGui::BeginDisabled(!enabled);
  switch (area) {
    case ui::Area::TopBar: top_bar_ui(*ctx_, region, shared); break;
    case ui::Area::DocumentArea: tab_row_ui(*ctx_, region, shared); break;
    case ui::Area::LeftRail: rail_column_ui(*ctx_, region, shared); break;
    case ui::Area::BottomBar: chrome_ui(*ctx_, region, shared); break;
  }
  ImGui::EndDisabled();
  return true;
}

bool ShellFeature::quick_command_button(ui::Context& ctx, ui::Shared& shared, std::string_view command_id,
                                        char32_t glyph, std::string_view caption) {
  return shell::quick_command_button(*this, ctx, command_id, kit::icon_text(glyph), caption, shared);
}

void ShellFeature::menu_body_ui(std::string_view group, ui::Shared& shared) {
  ui::Context& ctx = *ctx_;
  if (group == "file") file_menu_body(*this, ctx, shared);
  else if (group == "edit") edit_menu_ui(*this, ctx, shared);
  else if (group == "view") view_menu_ui(*this, ctx, shared);
  else if (group == "image") image_menu_ui(*this, ctx, shared);
  else if (group == "window") window_menu_ui(*this, ctx, shared);
  else if (group == "help") help_menu_body(*this, ctx, shared);
}

void ShellFeature::more_menu_ui(ui::Context& ctx, ui::Shared& shared, bool very_narrow) {
  more_menu_body(*this, ctx, shared, very_narrow);
}

void ShellFeature::top_bar_ui(ui::Context& ctx, const ui::Region& region, ui::Shared& shared) {
  const kit::Palette p = kit::Palette::current(ctx);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float width = region.max_x - region.min_x;
  const bool narrow = width < 1230;
  const bool very_narrow = width < 850;
  ImGui::BeginDisabled(open_page_ != ShellPage::None);
  // Row 1.
  const ImVec2 r1(region.min_x, region.min_y);
  dl->AddRectFilled(r1, ImVec2(r1.x + width, r1.y + kRowHeight), p[C::panel].u32());
  dl->AddLine(ImVec2(r1.x, r1.y + kRowHeight - 0.5f), ImVec2(r1.x + width, r1.y + kRowHeight - 0.5f), p[C::border].u32());
  const kit::FontId title_font = kit::font_id(ctx, 12, "semibold");
  struct MenuTitle {
    std::string_view key, group;
  };
  const MenuTitle all_menus[] = {{"studio.fileMenu", "file"}, {"shell.menu.edit", "edit"},   {"shell.menu.view", "view"},
                                 {"shell.menu.image", "image"}, {"shell.menu.window", "window"}, {"shell.menu.help", "help"}};
  std::vector<MenuTitle> menus;
  for (const auto& m : all_menus) {
    if (!narrow || m.group == "file" || m.group == "help") menus.push_back(m);
  }
  float menu_row = 0;
  for (const auto& m : menus) menu_row += std::max(text_width(title_font, i18n::translate(m.key)), 20.0f) + 24;
  const float left_width = !narrow ? menu_row + 350 : !very_narrow ? 400.0f : 244.0f;
  const ImVec2 left(r1.x + 6, r1.y + 2);
  kit::record_access(ctx, "group", "top bar left", true);
  float spacing = 1;
  float x = left.x;
  auto place = [&](float w) {
    ImGui::SetCursorScreenPos(ImVec2(x, left.y));
    x += w + spacing;
  };
  // Logo cell, name and version.
  const kit::FontId name_font = kit::font_id(ctx, 13, "semibold");
  const bool wide = width >= 1100;
  const float logo_cell = wide ? std::ceil(text_width(name_font, "Orvo Photo")) + 4 + 39 : 30.0f;
  {
    const ImVec2 cell(x, left.y);
    place(logo_cell);
    ImGui::Dummy(ImVec2(logo_cell, 40));
    const ImVec2 centre(cell.x + 15, cell.y + 20);
    if (void* logo = small_logo_texture(ctx)) {
      // Snapped to the pixel grid.
      const float scale = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
      const ImVec2 min(std::round((centre.x - 15) * scale) / scale, std::round((centre.y - 15) * scale) / scale);
      dl->AddImage(logo, min, ImVec2(min.x + 30, min.y + 30), ImVec2(0, 0), ImVec2(1, 1),
                   ImGui::GetColorU32(IM_COL32_WHITE));
    } else {
      dl->AddCircleFilled(centre, 13, ImGui::GetColorU32(p[C::accent].u32()));
    }
    if (wide) {
      const std::string version = i18n::release_label(app::kVersion, i18n::current_language());
      draw_text(name_font, ImVec2(cell.x + 39, cell.y + 6), p[C::text].u32(), "Orvo Photo");
      draw_text(kit::font_id(ctx, 12, "regular"), ImVec2(cell.x + 39, cell.y + 25), p[C::text_secondary].u32(), version);
      const float save_x = x;
      record_rect(ctx, "text", "Orvo Photo", ImVec2(cell.x + 39, cell.y), ImVec2(cell.x + logo_cell, cell.y + 26));
      record_rect(ctx, "text", version, ImVec2(cell.x + 39, cell.y + 25), ImVec2(cell.x + logo_cell, cell.y + 40));
      x = save_x;
    }
  }
  // The menu row.
  for (const auto& m : menus) {
    const std::string title = i18n::translate(m.key);
    const float w = std::max(text_width(title_font, title), 20.0f) + 24;
    place(w);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8);
    ImGui::PushStyleColor(ImGuiCol_Button, p[C::panel].u32());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p[C::hover].u32());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, p[C::hover].u32());
    const std::string popup = "menu." + std::string(m.group);
    if (ImGui::Button((title + "##" + popup).c_str(), ImVec2(w, 40))) ImGui::OpenPopup(popup.c_str());
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
    kit::record_access(ctx, "menu", title, (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0);
    // File and Help are exactly the menu width, the others at least.
    const bool fixed = m.group == "file" || m.group == "help";
    ImGui::SetNextWindowSizeConstraints(ImVec2(kMenuWidth, 0), ImVec2(fixed ? kMenuWidth : FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopup(popup.c_str())) {
      menu_body_ui(m.group, shared);
      ImGui::EndPopup();
    }
  }
  // Open, More, Undo, Redo.
  {
    const std::string caption = width >= 1280 ? i18n::translate("topbar.open") : std::string();
    place(0);
    quick_command_button(ctx, shared, "file.open", kOpenGlyph, caption);
    x = ImGui::GetItemRectMax().x + spacing;
  }
  if (narrow) {
    spacing = 0;  // the More button's style stays for the rest of the group
    place(40);
    const std::string more = i18n::translate("shell.more");
    if (ImGui::InvisibleButton("more", ImVec2(40, 40))) ImGui::OpenPopup("menu.more");
    const bool hovered = ImGui::IsItemHovered();
    kit::record_access(ctx, "menu", more, (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0);
    if (hovered) ImGui::SetTooltip("%s", more.c_str());
    const ImVec2 min = ImGui::GetItemRectMin();
    if (hovered) dl->AddRectFilled(min, ImGui::GetItemRectMax(), p[C::hover].u32(), 8);
    const kit::FontId icons = kit::font_id(ctx, 16, "icons");
    draw_text(icons, ImVec2(min.x + 12, min.y + 12), p[C::text].u32(), kit::icon_text(kMoreGlyph));
    ImGui::SetNextWindowSizeConstraints(ImVec2(kMenuWidth, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopup("menu.more")) {
      more_menu_ui(ctx, shared, very_narrow);
      ImGui::EndPopup();
    }
  }
  if (!very_narrow) {
    place(1);
    ImGui::Dummy(ImVec2(1, 24));
    place(40);
    quick_command_button(ctx, shared, "edit.undo", kUndoGlyph, {});
    place(40);
    quick_command_button(ctx, shared, "edit.redo", kRedoGlyph, {});
  }
  (void)left_width;
  record_rect(ctx, "group", "top bar left group", left, ImVec2(left.x + left_width, left.y + 40));
  // The right group: Settings at the right edge.
  {
    const float right_width = very_narrow ? 50.0f : 100.0f;
    const ImVec2 min(r1.x + width - right_width, r1.y);
    const ImVec2 max(r1.x + width - 6, r1.y + kRowHeight - 2);
    record_rect(ctx, "group", "top bar right group", min, max);
    ImGui::SetCursorScreenPos(ImVec2(max.x - 40, min.y + 1));
    quick_command_button(ctx, shared, "ui.settings", kSettingsGlyph, {});
  }
  // Row 2: the workspace bar.
  const float r2 = r1.y + kRowHeight;
  dl->AddRectFilled(ImVec2(r1.x, r2), ImVec2(r1.x + width, r2 + kRowHeight), p[C::panel].u32());
  ImGui::SetCursorScreenPos(ImVec2(r1.x + 14, r2 + 8));
  workspace_bar_ui(ctx, shared, width - 28);
  dl->AddLine(ImVec2(r1.x, r2 + kRowHeight + 0.5f), ImVec2(r1.x + width, r2 + kRowHeight + 0.5f), p[C::border].u32());
  ImGui::EndDisabled();
}

void ShellFeature::workspace_bar_ui(ui::Context& ctx, ui::Shared& shared, float width) {
  (void)width;
  const kit::Palette p = kit::Palette::current(ctx);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 0));
  for (ui::Workspace w : ui::kWorkspaces) {
    const std::string key(ui::workspace_key(w));
    const std::string label = i18n::translate("studio." + key);
    const CommandSpec* command = find_command("workspace." + key);
    const std::string hover = command ? command_hover_text(*command, shared.settings.extra) : label;
    if (kit::kit_segment_button(ctx, p, label, hover, shared.workspace == w, true, 0, 28).clicked && command) {
      run_command(*command, shared);
    }
    ImGui::SameLine();
  }
  ImGui::NewLine();
  ImGui::PopStyleVar();
}

void ShellFeature::chrome_ui(ui::Context& ctx, const ui::Region& region, ui::Shared&) {
  const kit::Palette p = kit::Palette::current(ctx);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(region.min_x, region.min_y), ImVec2(region.max_x, region.max_y), p[C::panel].u32());
  dl->AddLine(ImVec2(region.min_x, region.min_y + 0.5f), ImVec2(region.max_x, region.min_y + 0.5f), p[C::border].u32());
}

void ShellFeature::tab_row_ui(ui::Context& ctx, const ui::Region& region, ui::Shared& shared) {
  if (shared.tabs.empty()) return;
  TabStripArgs args;
  for (const auto& tab : shared.tabs) {
    TabStripEntry entry;
    entry.title = tab.title;
    entry.path = tab.path;
    entry.document_id = tab.document;
    entry.dirty = tab.state.dirty;
    args.entries.push_back(std::move(entry));
  }
  args.locked = flag_true(shared, "live.system.locked") || flag_true(shared, "live.system.modal") ||
                flag_true(shared, "live.files.busy") || shared.switch_hold || !shared.pending_replies.empty() ||
                !shared.leases.empty() || open_page_ != ShellPage::None;
  args.active = shared.active_document;
  args.ime_busy = composing_ || composing_this_frame_;
  args.reopen_available = flag_true(shared, "files.reopen_available");
  args.palette = kit::Palette::current(ctx);
  const float width = region.max_x - region.min_x;
  ImGui::SetCursorScreenPos(ImVec2(region.min_x, region.min_y));
  ImGui::BeginChild("tab_strip_scroll", ImVec2(width, kTabRowHeight), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                        ImGuiWindowFlags_NoBackground);
  document_tab_strip(ctx, shared, args);
  ImGui::EndChild();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(region.min_x, region.min_y + 31.5f),
                                      ImVec2(region.min_x + width, region.min_y + 31.5f),
                                      args.palette[C::border].u32());
  if (args.focus_request && *args.focus_request < args.widget_ids.size()) {
    kit::focus::request(ctx, args.widget_ids[*args.focus_request]);
  }
  for (auto& event : args.events) {
    if (const auto* reorder = std::get_if<TabReorder>(&event)) {
      apply_tab_reorder(shared.tabs, *reorder);
    } else {
      dispatch_action(std::get<Action>(std::move(event)), shared);
    }
  }
}

void ShellFeature::rail_column_ui(ui::Context& ctx, const ui::Region& region, ui::Shared& shared) {
  ImGui::SetCursorScreenPos(ImVec2(region.min_x + 4, region.min_y + 4));
  if (focus_mode_) {
    ImGui::TextUnformatted(i18n::translate("studio.focus").c_str());
    kit::record_access(ctx, "text", i18n::translate("studio.focus"), true, false,
                       i18n::translate("shell.focus_partial"));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", i18n::translate("shell.focus_partial").c_str());
    return;
  }
  const kit::Palette p = kit::Palette::current(ctx);
  auto view = shared.rail_view;
  std::vector<Action> actions;
  ImGui::BeginDisabled(open_page_ != ShellPage::None);
  const auto layout = ui::RailLayout::default_for(shared.workspace);
  const float size = std::min(40.0f, region.max_x - region.min_x - 8);
  auto slot_button = [&](const ui::RailSlot& slot) {
    const ui::RailTool tool = slot.selected;
    const auto state = tool.availability(shared);
    const std::string title = i18n::translate(tool.title_key());
    const std::string glyph = title.empty() ? std::string("?") : title.substr(0, 1);
    const auto r = kit::kit_icon_button(ctx, p, kit::hash_id(slot.key), "", title,
                                        state.reason ? title + "\n" + *state.reason : title, state.active,
                                        state.enabled, size, size);
    // The tool's initial stands in for its icon.
    const kit::FontId letter = kit::font_id(ctx, 14, "semibold");
    const float lw = text_width(letter, glyph);
    draw_text(letter, ImVec2((r.min.x + r.max.x - lw) * 0.5f, (r.min.y + r.max.y - letter.size) * 0.5f),
              state.enabled ? p[C::text].u32() : p[C::text_muted].u32(), glyph);
    if (r.clicked) {
      if (auto launch = tool.launch_action(shared); launch.action) actions.push_back(*launch.action);
    }
  };
  for (const auto& family : layout.families) {
    for (const auto& slot : family.slots) slot_button(slot);
    ImGui::Dummy(ImVec2(1, 6));
  }
  for (const auto& slot : layout.view) slot_button(slot);
  // The working colours of the painting tools.
  if (colour_swatches_visible(shared.workspace, shared.current_tool)) {
    ImGui::Dummy(ImVec2(1, 6));
    ImGui::SetCursorScreenPos(ImVec2(region.min_x + 4, ImGui::GetCursorScreenPos().y));
    ImGui::PushItemWidth(region.max_x - region.min_x - 8);
    RailColours pair = rail_colours_;
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(region.max_x - region.min_x - 8, 0));
    rail_colour_section_ui(ctx, p, pair);
    ImGui::EndGroup();
    ImGui::PopItemWidth();
    if (pair != rail_colours_) rail_colours_ = pair;
  }
  ImGui::EndDisabled();
  if (view != shared.rail_view) shared.rail_view = view;
  for (auto& a : actions) dispatch_action(std::move(a), shared);
}

}  // namespace orvo::feat::shell
