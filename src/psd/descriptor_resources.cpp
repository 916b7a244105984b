// Image resources held as action descriptors (1065, 1076, 1078, 1080, 1082,
// 1088) and the animation resource (4000).

#include <fmt/format.h>

#include "core/numeric.h"
#include "psd/descriptor.h"
#include "psd/enum_map.h"
#include "psd/image_resources.h"
#include "psd/reader.h"
#include "psd/writer.h"

namespace orvo::psd {
namespace {

#define TRY_READ(var, expr)            \
  auto var = (expr);                   \
  if (!var) return fail(var.error());

using DV = DescriptorValue;

double number(const Descriptor& d, std::string_view key) { return d.get_number(key).value_or(0.0); }
bool boolean(const Descriptor& d, std::string_view key) { return d.get_bool(key).value_or(false); }
std::string text(const Descriptor& d, std::string_view key) { return d.get_text(key).value_or(""); }

const std::vector<DescriptorValue>* list(const Descriptor& d, std::string_view key) {
  const DescriptorValue* v = d.get(key);
  return v ? std::get_if<std::vector<DescriptorValue>>(&v->v) : nullptr;
}

// The Objc elements of a list item, other elements skipped.
std::vector<const Descriptor*> objects(const Descriptor& d, std::string_view key) {
  std::vector<const Descriptor*> out;
  if (const auto* l = list(d, key))
    for (const auto& v : *l)
      if (const auto* o = std::get_if<Descriptor>(&v.v)) out.push_back(o);
  return out;
}

DV lng(double v) { return DV::integer(core::saturating_cast<std::int32_t>(v)); }

Descriptor desc(std::string_view class_id) {
  Descriptor d;
  d.class_id = std::string(class_id);
  return d;
}

const EnumMap& intent_map() {
  static const EnumMap m("Inte", "perceptual",
                         {{"perceptual", "Img "},
                          {"saturation", "Grp "},
                          {"relative colorimetric", "Clrm"},
                          {"absolute colorimetric", "AClr"}});
  return m;
}

const EnumMap& disposal_map() {
  static const EnumMap m("FrmD", "auto", {{"auto", "Auto"}, {"none", "None"}, {"dispose", "Disp"}});
  return m;
}

RenderIntent intent_from_key(std::string_view key) {
  if (key == "saturation") return RenderIntent::Saturation;
  if (key == "relative colorimetric") return RenderIntent::RelativeColorimetric;
  if (key == "absolute colorimetric") return RenderIntent::AbsoluteColorimetric;
  return RenderIntent::Perceptual;
}

std::string_view intent_key(RenderIntent i) {
  switch (i) {
    case RenderIntent::Saturation: return "saturation";
    case RenderIntent::RelativeColorimetric: return "relative colorimetric";
    case RenderIntent::AbsoluteColorimetric: return "absolute colorimetric";
    default: return "perceptual";
  }
}

RenderIntent read_intent(const Descriptor& d) {
  std::string stored = "Inte.Img ";
  if (const DescriptorValue* v = d.get("Inte"))
    if (const auto* e = std::get_if<DEnum>(&v->v)) stored = e->text;
  return intent_from_key(intent_map().decode(stored).value_or("perceptual"));
}

DV intent_value(RenderIntent i) { return DV::enumerated(*intent_map().encode(intent_key(i))); }

PsdLayerComps read_layer_comps(const Descriptor& d) {
  PsdLayerComps c;
  for (const Descriptor* e : objects(d, "list")) {
    PsdLayerComp comp;
    comp.comment = e->get_text("comment");
    comp.id = number(*e, "compID");
    comp.name = text(*e, "Nm  ");
    const auto info = core::saturating_cast<std::int32_t>(number(*e, "capturedInfo"));
    comp.captured_info = (info == 0 || info == 1 || info == 2 || info == 4) ? static_cast<std::uint8_t>(info) : 0;
    c.comps.push_back(std::move(comp));
  }
  c.last_applied = d.get_number("lastAppliedComp");
  return c;
}

Descriptor write_layer_comps(const PsdLayerComps& c) {
  Descriptor d = desc("CompList");
  std::vector<DV> items;
  for (const PsdLayerComp& comp : c.comps) {
    Descriptor e = desc("Comp");
    e.push("Nm  ", DV::text(comp.name));
    if (comp.comment) e.push("comment", DV::text(*comp.comment));
    e.push("compID", lng(comp.id)).push("capturedInfo", lng(comp.captured_info));
    items.push_back(DV::descriptor(std::move(e)));
  }
  d.push("list", DV::list(std::move(items)));
  if (c.last_applied) d.push("lastAppliedComp", lng(*c.last_applied));
  return d;
}

PsdSheetDisclosure read_sheet_disclosure(const Descriptor& d) {
  PsdSheetDisclosure s;
  if (list(d, "sheetTimelineOptions")) {
    std::vector<PsdSheetOptions> opts;
    for (const Descriptor* e : objects(d, "sheetTimelineOptions")) {
      opts.push_back(PsdSheetOptions{number(*e, "sheetID"), boolean(*e, "sheetDisclosed"), boolean(*e, "lightsDisclosed"),
                                     boolean(*e, "meshesDisclosed"), boolean(*e, "materialsDisclosed")});
    }
    s.sheet_timeline_options = std::move(opts);
  }
  return s;
}

Descriptor write_sheet_disclosure(const PsdSheetDisclosure& s) {
  Descriptor d = desc("null");
  d.push("Vrsn", DV::integer(1));
  if (s.sheet_timeline_options) {
    std::vector<DV> items;
    for (const PsdSheetOptions& o : *s.sheet_timeline_options) {
      Descriptor e = desc("shtT");
      e.push("Vrsn", DV::integer(2))
          .push("sheetID", lng(o.sheet_id))
          .push("sheetDisclosed", DV::boolean(o.sheet_disclosed))
          .push("lightsDisclosed", DV::boolean(o.lights_disclosed))
          .push("meshesDisclosed", DV::boolean(o.meshes_disclosed))
          .push("materialsDisclosed", DV::boolean(o.materials_disclosed));
      items.push_back(DV::descriptor(std::move(e)));
    }
    d.push("sheetTimelineOptions", DV::list(std::move(items)));
  }
  return d;
}

PsdOnionSkins read_onion_skins(const Descriptor& d) {
  PsdOnionSkins o;
  o.enabled = boolean(d, "enab");
  o.frames_before = number(d, "numBefore");
  o.frames_after = number(d, "numAfter");
  o.frame_spacing = number(d, "Spcn");
  o.min_opacity = number(d, "minOpacity") / 100.0;
  o.max_opacity = number(d, "maxOpacity") / 100.0;
  std::optional<std::int32_t> blend;
  if (const DescriptorValue* v = d.get("BlnM"))
    if (const auto* i = std::get_if<std::int32_t>(&v->v)) blend = *i;
  o.blend_mode = blend == 7    ? PsdBlendMode::Multiply
                 : blend == 8  ? PsdBlendMode::Screen
                 : blend == 23 ? PsdBlendMode::Difference
                               : PsdBlendMode::Normal;
  return o;
}

Descriptor write_onion_skins(const PsdOnionSkins& o) {
  Descriptor d = desc("null");
  const int blend = o.blend_mode == PsdBlendMode::Multiply     ? 7
                    : o.blend_mode == PsdBlendMode::Screen     ? 8
                    : o.blend_mode == PsdBlendMode::Difference ? 23
                                                               : 0;
  d.push("Vrsn", DV::integer(1))
      .push("enab", DV::boolean(o.enabled))
      .push("numBefore", lng(o.frames_before))
      .push("numAfter", lng(o.frames_after))
      .push("Spcn", lng(o.frame_spacing))
      .push("minOpacity", lng(o.min_opacity * 100.0))
      .push("maxOpacity", lng(o.max_opacity * 100.0))
      .push("BlnM", DV::integer(blend));
  return d;
}

std::vector<PsdCountGroup> read_count_information(const Descriptor& d) {
  std::vector<PsdCountGroup> groups;
  for (const Descriptor* e : objects(d, "countGroupList")) {
    PsdCountGroup g;
    for (const Descriptor* p : objects(*e, "countObjectList")) g.points.push_back(PsdCountPoint{number(*p, "X   "), number(*p, "Y   ")});
    g.red = number(*e, "Rd  ");
    g.green = number(*e, "Grn ");
    g.blue = number(*e, "Bl  ");
    g.name = text(*e, "Nm  ");
    g.size = number(*e, "Rds ");
    g.font_size = number(*e, "fontSize");
    g.visible = boolean(*e, "Vsbl");
    groups.push_back(std::move(g));
  }
  return groups;
}

Descriptor write_count_information(const std::vector<PsdCountGroup>& groups) {
  Descriptor d = desc("Cnt ");
  d.push("Vrsn", DV::integer(1));
  std::vector<DV> items;
  for (const PsdCountGroup& g : groups) {
    Descriptor e = desc("cntG");
    e.push("Rd  ", lng(g.red)).push("Grn ", lng(g.green)).push("Bl  ", lng(g.blue)).push("Nm  ", DV::text(g.name));
    e.push("Rds ", lng(g.size)).push("fontSize", lng(g.font_size)).push("Vsbl", DV::boolean(g.visible));
    std::vector<DV> points;
    for (const PsdCountPoint& p : g.points) {
      Descriptor o = desc("cntO");
      o.push("X   ", lng(p.x)).push("Y   ", lng(p.y));
      points.push_back(DV::descriptor(std::move(o)));
    }
    e.push("countObjectList", DV::list(std::move(points)));
    items.push_back(DV::descriptor(std::move(e)));
  }
  d.push("countGroupList", DV::list(std::move(items)));
  return d;
}

PsdPrintInformation read_print_information(const Descriptor& d) {
  PsdPrintInformation p;
  p.render_intent = read_intent(d);
  p.printer_name = d.get_text("printerName");
  p.printer_profile = d.get_text("Nm  ");
  p.printer_manages_colors = d.get_bool("PstS");
  p.black_point_compensation = d.get_bool("MpBl");
  p.print_sixteen_bit = d.get_bool("printSixteenBit");
  p.hard_proof = d.get_bool("hardProof");
  const DescriptorValue* setup = d.get("printProofSetup");
  const Descriptor* s = setup ? std::get_if<Descriptor>(&setup->v) : nullptr;
  if (s) {
    PsdProofSetup ps;
    const DescriptorValue* b = s->get("Bltn");
    const std::string* bt = nullptr;
    if (b) {
      if (const auto* t = std::get_if<DText>(&b->v)) bt = &t->text;
      if (const auto* e = std::get_if<DEnum>(&b->v)) bt = &e->text;
    }
    if (bt) {
      ps.kind = PsdProofSetup::Kind::Builtin;
      const auto dot = bt->find('.');
      if (dot != std::string::npos) {
        std::string rest = bt->substr(dot + 1);
        ps.name = rest.substr(0, rest.find('.'));
      }
    } else {
      ps.kind = PsdProofSetup::Kind::Custom;
      ps.render_intent = read_intent(*s);
      ps.profile = text(*s, "profile");
      ps.black_point_compensation = boolean(*s, "MpBl");
      ps.paper_white = boolean(*s, "paperWhite");
    }
    p.proof_setup = std::move(ps);
  }
  return p;
}

Descriptor write_print_information(const PsdPrintInformation& p) {
  Descriptor d = desc("printOutput");
  const bool manages = p.printer_manages_colors.value_or(false);
  if (manages) {
    d.push("PstS", DV::boolean(true));
  } else {
    if (p.hard_proof) d.push("hardProof", DV::boolean(*p.hard_proof));
    d.push("ClrS", DV::enumerated("ClrS.RGBC"));
    d.push("Nm  ", DV::text(p.printer_profile.value_or("CIE RGB")));
  }
  d.push("Inte", intent_value(p.render_intent));
  if (!manages) d.push("MpBl", DV::boolean(p.black_point_compensation.value_or(false)));
  d.push("printSixteenBit", DV::boolean(p.print_sixteen_bit.value_or(false)));
  d.push("printerName", DV::text(p.printer_name.value_or("")));
  Descriptor setup = desc("prfP");
  if (p.proof_setup && p.proof_setup->kind == PsdProofSetup::Kind::Custom) {
    setup.push("profile", DV::text(p.proof_setup->profile))
        .push("Inte", intent_value(p.proof_setup->render_intent))
        .push("MpBl", DV::boolean(p.proof_setup->black_point_compensation))
        .push("paperWhite", DV::boolean(p.proof_setup->paper_white));
  } else {
    const std::string name = p.proof_setup && !p.proof_setup->name.empty() ? p.proof_setup->name : "proofCMYK";
    setup.push("Bltn", DV::enumerated("builtinProof." + name));
  }
  d.push("printProofSetup", DV::descriptor(std::move(setup)));
  return d;
}

PsdAnimations read_animations(const Descriptor& d) {
  PsdAnimations a;
  for (const Descriptor* e : objects(d, "FrIn")) {
    PsdAnimationFrame f;
    f.id = number(*e, "FrID");
    f.delay = number(*e, "FrDl") / 100.0;
    f.disposal = PsdAnimationFrame::Disposal::Auto;
    if (const DescriptorValue* v = e->get("FrDs")) {
      if (const auto* en = std::get_if<DEnum>(&v->v)) {
        auto key = disposal_map().decode(en->text);
        if (key && *key == "dispose") f.disposal = PsdAnimationFrame::Disposal::Dispose;
        if (key && *key == "none") f.disposal = PsdAnimationFrame::Disposal::None;
      }
    }
    a.frames.push_back(f);
  }
  for (const Descriptor* e : objects(d, "FSts")) {
    PsdAnimationFrameSet s;
    s.id = number(*e, "FsID");
    if (const auto* l = list(*e, "FsFr"))
      for (const auto& v : *l)
        if (const auto* i = std::get_if<std::int32_t>(&v.v)) s.frames.push_back(*i);
    s.loop_count = number(*e, "LCnt");
    s.active_frame = number(*e, "AFrm");
    a.frame_sets.push_back(std::move(s));
  }
  return a;
}

Descriptor animations_descriptor(const PsdAnimations& a) {
  Descriptor d = desc("null");
  d.push("AFSt", DV::integer(0));
  std::vector<DV> frames;
  for (const PsdAnimationFrame& f : a.frames) {
    Descriptor e = desc("null");
    e.push("FrID", lng(f.id));
    if (f.delay != 0) e.push("FrDl", lng(f.delay * 100.0));
    if (f.disposal == PsdAnimationFrame::Disposal::None) e.push("FrDs", DV::enumerated(*disposal_map().encode("none")));
    if (f.disposal == PsdAnimationFrame::Disposal::Dispose)
      e.push("FrDs", DV::enumerated(*disposal_map().encode("dispose")));
    frames.push_back(DV::descriptor(std::move(e)));
  }
  d.push("FrIn", DV::list(std::move(frames)));
  std::vector<DV> sets;
  for (const PsdAnimationFrameSet& s : a.frame_sets) {
    Descriptor e = desc("null");
    e.push("FsID", lng(s.id)).push("AFrm", lng(s.active_frame.value_or(0)));
    std::vector<DV> ids;
    for (double id : s.frames) ids.push_back(lng(id));
    e.push("FsFr", DV::list(std::move(ids))).push("LCnt", lng(s.loop_count.value_or(0)));
    sets.push_back(DV::descriptor(std::move(e)));
  }
  d.push("FSts", DV::list(std::move(sets)));
  return d;
}

Status read_animation_resource(Reader& r, PsdImageResources& res, std::uint32_t size) {
  const std::uint64_t start = r.position();
  TRY_READ(mani, r.read_signature())
  if (*mani != "mani") {
    r.set_position(start + size);
    return {};
  }
  const std::uint64_t irfr_at = r.position();
  TRY_READ(irfr, r.read_signature())
  if (*irfr != "IRFR") return fail(PsdCodecError::invalid_signature(*irfr, irfr_at));
  TRY_READ(length, r.read_u32())
  if (*length == 0) return {};
  TRY_READ(list_end, r.section_end(*length))
  std::optional<PsdAnimations> animations;
  while (r.position() < *list_end) {
    TRY_READ(key, r.read_8bim_key())
    TRY_READ(sub_size, r.read_u32())
    TRY_READ(sub_end, r.section_end(*sub_size))
    if (*key == "AnDs") {
      TRY_READ(d, read_versioned_descriptor(r))
      animations = read_animations(*d);
    } else {
      r.set_position(*sub_end);
    }
    if (auto s = r.finish_section(*sub_end); !s) return s;
  }
  if (auto s = r.finish_section(*list_end); !s) return s;
  if (animations) res.animations = std::move(*animations);
  return {};
}

}  // namespace

Status read_descriptor_resource(Reader& r, std::uint16_t id, PsdImageResources& res, std::uint32_t size) {
  if (id == 4000) return read_animation_resource(r, res, size);
  TRY_READ(d, read_versioned_descriptor(r))
  switch (id) {
    case 1065: res.layer_comps = read_layer_comps(*d); break;
    case 1076: res.sheet_disclosure = read_sheet_disclosure(*d); break;
    case 1078: res.onion_skins = read_onion_skins(*d); break;
    case 1080: res.count_information = read_count_information(*d); break;
    case 1082: res.print_information = read_print_information(*d); break;
    case 1088: {
      std::vector<std::string> texts;
      if (const auto* l = list(*d, "null"))
        for (const auto& v : *l)
          if (const auto* t = std::get_if<DText>(&v.v)) texts.push_back(t->text);
      res.path_selection_state = std::move(texts);
      break;
    }
    default: break;
  }
  return {};
}

void write_descriptor_resource(Writer& w, std::uint16_t id, const PsdImageResources& res) {
  // Every descriptor built here has a written form for each of its values.
  switch (id) {
    case 1065: (void)write_versioned_descriptor(w, write_layer_comps(*res.layer_comps)); return;
    case 1076: (void)write_versioned_descriptor(w, write_sheet_disclosure(*res.sheet_disclosure)); return;
    case 1078: (void)write_versioned_descriptor(w, write_onion_skins(*res.onion_skins)); return;
    case 1080: (void)write_versioned_descriptor(w, write_count_information(*res.count_information)); return;
    case 1082: (void)write_versioned_descriptor(w, write_print_information(*res.print_information)); return;
    case 1088: {
      Descriptor d = desc("null");
      std::vector<DV> texts;
      for (const std::string& t : *res.path_selection_state) texts.push_back(DV::text(t));
      d.push("null", DV::list(std::move(texts)));
      (void)write_versioned_descriptor(w, d);
      return;
    }
    case 4000: {
      w.write_latin1_chars("mani");
      w.write_latin1_chars("IRFR");
      const std::size_t irfr_at = w.offset();
      w.write_u32(0);
      const std::size_t irfr_start = w.offset();
      w.write_latin1_chars("8BIM");
      w.write_latin1_chars("AnDs");
      const std::size_t ands_at = w.offset();
      w.write_u32(0);
      const std::size_t ands_start = w.offset();
      (void)write_versioned_descriptor(w, animations_descriptor(*res.animations));
      w.put_u32_at(ands_at, static_cast<std::uint32_t>(w.offset() - ands_start));
      w.write_latin1_chars("8BIM");
      w.write_latin1_chars("Roll");
      w.write_u32(8);
      w.write_zeros(8);
      w.put_u32_at(irfr_at, static_cast<std::uint32_t>(w.offset() - irfr_start));
      return;
    }
    default: return;
  }
}

}  // namespace orvo::psd
