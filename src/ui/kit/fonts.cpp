#include "ui/kit/fonts.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/context.h"
#include "ui/kit/store.h"
#include "ui/kit/style.h"

namespace orvo::ui::kit {
namespace {

const Id kFontSetKey = hash_id("orvo.kit.font_set");

constexpr TextRoleSpec kRoles[kTextRoleCount] = {
    {"display", 32, 40, 600},      {"title", 24, 32, 700},   {"heading", 16, 22, 600},
    {"body", 14, 20, 400},         {"body_strong", 14, 20, 600}, {"label", 13, 18, 400},
    {"code", 13, 18, 0},           {"label_strong", 13, 18, 600}, {"caption", 12, 16, 400},
    {"hint", 12, 16, 400},         {"small", 12, 16, 400},   {"code_small", 12, 16, 0},
};

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The tallest row of `line` in `id`: glyph boxes may reach above or below
// the font's own line (merged fallback fonts of taller scripts).
float row_height(const FontId& id, std::string_view line) {
  if (!id.face) return id.size;
  const float scale = id.size / id.face->FontSize;
  float top = 0, bottom = id.face->FontSize;
  const char* s = line.data();
  const char* end = s + line.size();
  while (s < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    if (n <= 0) break;
    s += n;
    if (const ImFontGlyph* g = id.face->FindGlyphNoFallback(static_cast<ImWchar>(c))) {
      top = std::min(top, g->Y0);
      bottom = std::max(bottom, g->Y1);
    }
  }
  return (bottom - top) * scale;
}

}  // namespace

char32_t drawable_code_point(char32_t cp) {
  if (cp >= kOutlineFirst && cp < kOutlineFirst + kOutlineCount)
    return kOutlineDrawableFirst + (cp - kOutlineFirst);
  return cp;
}

std::string icon_text(char32_t cp) {
  std::string out;
  append_utf8(out, drawable_code_point(cp));
  return out;
}

bool FontSet::has_family(std::string_view family) const {
  return std::any_of(faces.begin(), faces.end(),
                     [&](const BakedFace& f) { return f.family == family && f.font; });
}

const std::vector<BakeEntry>& kit_bake_plan() {
  static const std::vector<BakeEntry> plan = [] {
    std::vector<BakeEntry> p;
    auto add = [&](std::string_view family, std::initializer_list<float> sizes) {
      for (float s : sizes) p.push_back({std::string(family), s, s <= 16});
    };
    // The sizes the text roles, the text styles and the icon controls ask
    // for at text scale 1; other sizes scale the nearest face.
    add(kProportional, {12, 13, 14, 16});
    add(kSemibold, {13, 14, 16, 32});
    add(kBold, {24});
    add(kMonospace, {12, 13});
    add(kIcons, {20, 28});
    return p;
  }();
  return plan;
}

void install_font_set(Context& ctx, FontSet set) { ctx.store().insert(kFontSetKey, std::move(set)); }

FontSet font_set(Context& ctx) { return ctx.store().get<FontSet>(kFontSetKey).value_or(FontSet{}); }

FontId font_id(Context& ctx, float size, std::string_view family) {
  FontId id;
  id.size = size;
  id.family = std::string(family == kRegular ? kProportional : family);
  const FontSet set = font_set(ctx);
  if (!set.has_family(id.family)) id.family = std::string(kProportional);
  // The nearest baked size; a tie goes to the larger face.
  const BakedFace* best = nullptr;
  for (const auto& f : set.faces) {
    if (f.family != id.family || !f.font) continue;
    const float d = std::abs(f.size * set.text_scale - size);
    const float bd = best ? std::abs(best->size * set.text_scale - size) : FLT_MAX;
    if (!best || d < bd || (d == bd && f.size > best->size)) best = &f;
  }
  if (best) {
    id.face = best->font;
  } else if (ImGui::GetCurrentContext() && !ImGui::GetIO().Fonts->Fonts.empty()) {
    id.face = ImGui::GetIO().Fonts->Fonts[0];
  }
  if (id.face && id.face->FontSize > 0) id.scale = size / id.face->FontSize;
  return id;
}

ScopedFont::ScopedFont(const FontId& id) : font_(id.face) {
  if (!font_) return;
  old_scale_ = font_->Scale;
  font_->Scale = id.scale;
  ImGui::PushFont(font_);
}

ScopedFont::~ScopedFont() {
  if (!font_) return;
  // The scale goes back before the pop, which recomputes the outer font's size.
  font_->Scale = old_scale_;
  ImGui::PopFont();
}

const TextRoleSpec& text_role_spec(TextRole role) {
  const auto i = static_cast<std::size_t>(role);
  return kRoles[i < kTextRoleCount ? i : 3];
}

FontId text_role_font(TextRole role, Context& ctx) {
  const TextRoleSpec& desc = text_role_spec(role);
  const float size = desc.size * text_scale(ctx);
  if (desc.weight == 0) return font_id(ctx, size, kMonospace);
  if (desc.weight == 600) return font_id(ctx, size, kSemibold);
  if (desc.weight == 700) return font_id(ctx, size, kBold);
  return font_id(ctx, size, kRegular);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

StyledText styled_text(TextRole role, Context& ctx, std::string_view text) {
  StyledText out;
  out.text = std::string(text);
  out.font = text_role_font(role, ctx);
  float tallest = 0;
  for (auto line : split_lines(text)) tallest = std::max(tallest, row_height(out.font, line));
  out.line_height = std::max(text_role_spec(role).line_height * text_scale(ctx), tallest);
  return out;
}

void styled_label(const StyledText& text, std::uint32_t colour) {
  ScopedFont font(text.font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  for (auto line : split_lines(text.text)) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float pad = std::max(0.0f, (text.line_height - text.font.size) * 0.5f);
    ImGui::GetWindowDrawList()->AddText(text.font.face, text.font.size, ImVec2(pos.x, pos.y + pad),
                                        colour, line.data(), line.data() + line.size());
    const float width =
        text.font.face ? text.font.face->CalcTextSizeA(text.font.size, FLT_MAX, 0, line.data(),
                                                       line.data() + line.size())
                             .x
                       : 0;
    ImGui::Dummy(ImVec2(width, text.line_height));
  }
  ImGui::PopStyleColor();
}

}  // namespace orvo::ui::kit
