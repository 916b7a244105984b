#include "psd/descriptor.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/numeric.h"
#include "psd/reader.h"
#include "psd/text.h"
#include "psd/writer.h"

namespace orvo::psd {

// ---------------------------------------------------------------- model

const DescriptorValue* Descriptor::get(std::string_view key) const {
  for (const auto& item : items)
    if (item.key == key) return &item.value;
  return nullptr;
}

Descriptor& Descriptor::push(std::string_view key, DescriptorValue value) {
  items.push_back(DescriptorItem{std::string(key), std::move(value)});
  return *this;
}

std::optional<double> Descriptor::get_number(std::string_view key) const {
  const DescriptorValue* v = get(key);
  if (!v) return std::nullopt;
  if (auto* i = std::get_if<std::int32_t>(&v->v)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&v->v)) return *d;
  return std::nullopt;
}

std::optional<bool> Descriptor::get_bool(std::string_view key) const {
  const DescriptorValue* v = get(key);
  if (!v) return std::nullopt;
  if (auto* b = std::get_if<bool>(&v->v)) return *b;
  return std::nullopt;
}

std::optional<std::string> Descriptor::get_text(std::string_view key) const {
  const DescriptorValue* v = get(key);
  if (!v) return std::nullopt;
  if (auto* t = std::get_if<DText>(&v->v)) return t->text;
  return std::nullopt;
}

bool operator==(const Descriptor& a, const Descriptor& b) {
  return a.name == b.name && a.class_id == b.class_id && a.items == b.items;
}

namespace {
std::string float_debug(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = core::number_text(v);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

template <typename T, typename F>
std::string list_debug(const std::vector<T>& list, F&& f) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += f(list[i]);
  }
  return out + "]";
}

std::string class_debug(const ClassStructure& c) {
  return fmt::format("ClassStructure {{ name: {}, class_id: {} }}", debug_quoted(c.name), debug_quoted(c.class_id));
}
}  // namespace

std::string debug_string(const DescriptorReference& r) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, RefProperty>) return "Property(" + debug_quoted(x.key) + ")";
        if constexpr (std::is_same_v<T, ClassStructure>) return "Class(" + class_debug(x) + ")";
        if constexpr (std::is_same_v<T, RefEnumerated>) return "Enumerated(" + debug_quoted(x.text) + ")";
        if constexpr (std::is_same_v<T, RefOffset>) return fmt::format("Offset({})", x.value);
        if constexpr (std::is_same_v<T, RefIdentifier>) return fmt::format("Identifier({})", x.value);
        if constexpr (std::is_same_v<T, RefIndex>) return fmt::format("Index({})", x.value);
        if constexpr (std::is_same_v<T, RefName>) return "Name(" + debug_quoted(x.name) + ")";
      },
      r);
}

std::string Descriptor::debug_string() const {
  std::string out = fmt::format("Descriptor {{ name: {}, class_id: {}, items: ", debug_quoted(name), debug_quoted(class_id));
  out += list_debug(items, [](const DescriptorItem& it) {
    return "(" + debug_quoted(it.key) + ", " + it.value.debug_string() + ")";
  });
  return out + " }";
}

std::string DescriptorValue::debug_string() const {
  switch (kind()) {
    case DescriptorKind::Reference:
      return "Reference(" + list_debug(std::get<0>(v), [](const auto& r) { return psd::debug_string(r); }) + ")";
    case DescriptorKind::Descriptor: return "Descriptor(" + std::get<1>(v).debug_string() + ")";
    case DescriptorKind::List:
      return "List(" + list_debug(std::get<2>(v), [](const DescriptorValue& x) { return x.debug_string(); }) + ")";
    case DescriptorKind::Double: return "Double(" + float_debug(std::get<3>(v)) + ")";
    case DescriptorKind::UnitDouble: {
      const auto& u = std::get<4>(v);
      return fmt::format("UnitDouble(UnitDoubleValue {{ units: {}, value: {} }})", debug_quoted(u.units),
                         float_debug(u.value));
    }
    case DescriptorKind::Text: return "Text(" + debug_quoted(std::get<5>(v).text) + ")";
    case DescriptorKind::Enum: return "Enum(" + debug_quoted(std::get<6>(v).text) + ")";
    case DescriptorKind::Integer: return fmt::format("Integer({})", std::get<7>(v));
    case DescriptorKind::LargeInteger: {
      const auto& l = std::get<8>(v);
      return fmt::format("LargeInteger(LargeInteger {{ low: {}, high: {} }})", l.low, l.high);
    }
    case DescriptorKind::Boolean: return std::get<9>(v) ? "Boolean(true)" : "Boolean(false)";
    case DescriptorKind::Class: return "Class(" + class_debug(std::get<10>(v)) + ")";
    case DescriptorKind::Alias: return "Alias(" + debug_quoted(std::get<11>(v).text) + ")";
    case DescriptorKind::RawData:
      return "RawData(" + list_debug(std::get<12>(v), [](std::uint8_t b) { return fmt::format("{}", b); }) + ")";
    case DescriptorKind::ObjectArray:
      return "ObjectArray(" + list_debug(std::get<13>(v), [](const ObjectArrayItem& it) {
               return fmt::format("ObjectArrayItem {{ type: {}, values: {} }}", debug_quoted(it.type),
                                  list_debug(it.values, [](double d) { return float_debug(d); }));
             }) + ")";
    case DescriptorKind::Path: {
      const auto& p = std::get<14>(v);
      return fmt::format("Path(PathValue {{ sig: {}, path: {} }})", debug_quoted(p.sig), debug_quoted(p.path));
    }
  }
  return {};
}

// ---------------------------------------------------------------- units table

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kUnitCodes{{
    {"#Ang", "Angle"},
    {"#Rsl", "Density"},
    {"#Rlt", "Distance"},
    {"#Nne", "None"},
    {"#Prc", "Percent"},
    {"#Pxl", "Pixels"},
    {"#Mlm", "Millimeters"},
    {"#Pnt", "Points"},
    {"RrPi", "Picas"},
    {"RrIn", "Inches"},
    {"RrCm", "Centimeters"},
}};
}  // namespace

std::optional<std::string_view> unit_name_for_code(std::string_view code) {
  for (const auto& [c, n] : kUnitCodes)
    if (c == code) return n;
  return std::nullopt;
}

std::optional<std::string_view> unit_code_for_name(std::string_view name) {
  for (const auto& [c, n] : kUnitCodes)
    if (n == name) return c;
  return std::nullopt;
}

// ---------------------------------------------------------------- reading

#define TRY_READ(var, expr)            \
  auto var = (expr);                   \
  if (!var) return fail(var.error());

namespace {
Result<std::uint64_t> read_length_i32(Reader& r) {
  TRY_READ(len, r.read_i32())
  // A negative length cannot be honoured.
  if (*len < 0) return fail(PsdCodecError::unexpected_end_of_buffer());
  return static_cast<std::uint64_t>(*len);
}

Result<std::int32_t> read_count(Reader& r) {
  TRY_READ(c, r.read_i32())
  return *c;
}

PsdCodecError too_deep() { return PsdCodecError::strict_violation("Descriptor nesting too deep"); }

Result<std::vector<DescriptorReference>> read_reference_at(Reader& r, int depth) {
  if (depth > kMaxDescriptorDepth) return fail(too_deep());
  TRY_READ(count, read_count(r))
  std::vector<DescriptorReference> out;
  for (std::int32_t i = 0; i < *count; ++i) {
    TRY_READ(form, r.read_signature())
    if (*form == "prop") {
      TRY_READ(cls, read_class_structure(r))
      TRY_READ(key, read_class_id(r))
      out.emplace_back(RefProperty{std::move(*key)});
    } else if (*form == "Clss") {
      TRY_READ(cls, read_class_structure(r))
      out.emplace_back(std::move(*cls));
    } else if (*form == "Enmr") {
      TRY_READ(cls, read_class_structure(r))
      TRY_READ(type, read_class_id(r))
      TRY_READ(value, read_class_id(r))
      out.emplace_back(RefEnumerated{*type + "." + *value});
    } else if (*form == "rele") {
      TRY_READ(cls, read_class_structure(r))
      TRY_READ(v, r.read_u32())
      out.emplace_back(RefOffset{*v});
    } else if (*form == "Idnt") {
      TRY_READ(v, r.read_i32())
      out.emplace_back(RefIdentifier{*v});
    } else if (*form == "indx") {
      TRY_READ(v, r.read_i32())
      out.emplace_back(RefIndex{*v});
    } else if (*form == "name") {
      TRY_READ(cls, read_class_structure(r))
      TRY_READ(name, r.read_unicode_string())
      out.emplace_back(RefName{std::move(*name)});
    } else {
      return fail_strict("Invalid descriptor reference type: " + *form);
    }
  }
  return out;
}

Result<UnitDoubleValue> unit_value(std::string_view code, double value) {
  auto name = unit_name_for_code(code);
  if (!name) return fail_strict("Invalid units: " + std::string(code));
  return UnitDoubleValue{std::string(*name), value};
}
}  // namespace

Result<std::string> read_class_id(Reader& r) {
  TRY_READ(len, read_length_i32(r))
  return r.read_latin1_chars(*len == 0 ? 4 : *len);
}

Result<ClassStructure> read_class_structure(Reader& r) {
  TRY_READ(name, r.read_unicode_string())
  TRY_READ(id, read_class_id(r))
  return ClassStructure{std::move(*name), std::move(*id)};
}

Result<std::vector<DescriptorReference>> read_reference(Reader& r) { return read_reference_at(r, 0); }

Result<Descriptor> read_descriptor(Reader& r, int depth) {
  if (depth > kMaxDescriptorDepth) return fail(too_deep());
  TRY_READ(cls, read_class_structure(r))
  Descriptor d;
  d.name = std::move(cls->name);
  d.class_id = std::move(cls->class_id);
  TRY_READ(count, r.read_u32())
  for (std::uint32_t i = 0; i < *count; ++i) {
    // Items are charged to the reader's memory budget: a few bytes of file
    // become a much larger value in memory.
    if (auto s = r.reserve_memory(sizeof(DescriptorItem)); !s) return fail(s.error());
    TRY_READ(key, read_class_id(r))
    TRY_READ(ostype, r.read_signature())
    TRY_READ(value, read_descriptor_value(r, *ostype, depth + 1))
    d.items.push_back(DescriptorItem{std::move(*key), std::move(*value)});
  }
  return d;
}

Result<Descriptor> read_versioned_descriptor(Reader& r) {
  TRY_READ(version, r.read_u32())
  if (*version != 16) return fail_strict(fmt::format("Invalid descriptor version: {}", *version));
  return read_descriptor(r);
}

Result<DescriptorValue> read_descriptor_value(Reader& r, std::string_view t, int depth) {
  if (depth > kMaxDescriptorDepth) return fail(too_deep());
  if (t == "obj ") {
    TRY_READ(refs, read_reference_at(r, depth + 1))
    return DescriptorValue::reference(std::move(*refs));
  }
  if (t == "Objc" || t == "GlbO") {
    TRY_READ(d, read_descriptor(r, depth + 1))
    return DescriptorValue::descriptor(std::move(*d));
  }
  if (t == "VlLs") {
    TRY_READ(count, read_count(r))
    std::vector<DescriptorValue> list;
    for (std::int32_t i = 0; i < *count; ++i) {
      if (auto s = r.reserve_memory(sizeof(DescriptorValue)); !s) return fail(s.error());
      TRY_READ(ostype, r.read_signature())
      TRY_READ(value, read_descriptor_value(r, *ostype, depth + 1))
      list.push_back(std::move(*value));
    }
    return DescriptorValue::list(std::move(list));
  }
  if (t == "doub") {
    TRY_READ(v, r.read_f64())
    return DescriptorValue::doub(*v);
  }
  if (t == "UntF" || t == "UnFl") {
    TRY_READ(code, r.read_signature())
    double value;
    if (t == "UntF") {
      TRY_READ(v, r.read_f64())
      value = *v;
    } else {
      TRY_READ(v, r.read_f32())
      value = *v;
    }
    TRY_READ(u, unit_value(*code, value))
    return DescriptorValue{DescriptorValue::Variant(std::in_place_index<4>, std::move(*u))};
  }
  if (t == "TEXT") {
    TRY_READ(s, r.read_unicode_string())
    return DescriptorValue::text(std::move(*s));
  }
  if (t == "enum") {
    TRY_READ(type, read_class_id(r))
    TRY_READ(value, read_class_id(r))
    return DescriptorValue::enumerated(*type + "." + *value);
  }
  if (t == "long") {
    TRY_READ(v, r.read_i32())
    return DescriptorValue::integer(*v);
  }
  if (t == "comp") {
    TRY_READ(low, r.read_u32())
    TRY_READ(high, r.read_u32())
    return DescriptorValue::large_integer(*low, *high);
  }
  if (t == "bool") {
    TRY_READ(b, r.read_u8())
    return DescriptorValue::boolean(*b != 0);
  }
  if (t == "type" || t == "GlbC") {
    TRY_READ(cls, read_class_structure(r))
    return DescriptorValue::class_value(std::move(cls->name), std::move(cls->class_id));
  }
  if (t == "alis") {
    TRY_READ(len, read_length_i32(r))
    TRY_READ(s, r.read_latin1_chars(*len))
    return DescriptorValue::alias(std::move(*s));
  }
  if (t == "tdta") {
    TRY_READ(len, read_length_i32(r))
    TRY_READ(bytes, r.read_bytes(*len))
    return DescriptorValue::raw_data(std::move(*bytes));
  }
  if (t == "ObAr") {
    TRY_READ(w, r.read_i32())
    TRY_READ(name, r.read_unicode_string())
    TRY_READ(cls, read_class_id(r))
    TRY_READ(count, read_count(r))
    std::vector<ObjectArrayItem> items;
    for (std::int32_t i = 0; i < *count; ++i) {
      ObjectArrayItem item;
      TRY_READ(type, read_class_id(r))
      item.type = std::move(*type);
      TRY_READ(ostype, r.read_signature())
      TRY_READ(unit, r.read_signature())
      TRY_READ(n, read_count(r))
      for (std::int32_t k = 0; k < *n; ++k) {
        TRY_READ(v, r.read_f64())
        item.values.push_back(*v);
      }
      items.push_back(std::move(item));
    }
    return DescriptorValue::object_array(std::move(items));
  }
  if (t == "Pth ") {
    TRY_READ(w, r.read_i32())
    TRY_READ(sig, r.read_signature())
    TRY_READ(len, r.read_u32_le())
    TRY_READ(units, r.read_u32_le())
    TRY_READ(path, r.read_utf16le_units(*units))
    return DescriptorValue::path(std::move(*sig), std::move(*path));
  }
  return fail_strict(fmt::format("Invalid TySh descriptor OSType: {} at {:x}", t, r.position()));
}

// ---------------------------------------------------------------- writing

std::string_view ostype_for(DescriptorKind kind) {
  static constexpr std::string_view kTypes[] = {"obj ", "Objc", "VlLs", "doub", "UntF", "TEXT", "enum", "long",
                                                "comp", "bool", "type", "alis", "tdta", "ObAr", "Pth "};
  return kTypes[static_cast<std::size_t>(kind)];
}

void write_class_id(Writer& w, std::string_view id) {
  const auto cps = code_points(id);
  if (cps.size() == 4 && id != "warp" && id != "time" && id != "hold" && id != "list") {
    w.write_u32(0);
  } else {
    w.write_u32(static_cast<std::uint32_t>(cps.size()));
  }
  for (char32_t c : cps) w.write_u8(static_cast<std::uint8_t>(c & 0xFF));
}

namespace {
// A four-character code, one byte per character as the reader took them.
Status write_code(Writer& w, std::string_view code) {
  const auto cps = code_points(code);
  if (cps.size() != 4) return fail_strict("Invalid signature: '" + std::string(code) + "'");
  for (char32_t c : cps) w.write_u8(static_cast<std::uint8_t>(c & 0xFF));
  return {};
}

std::pair<std::string_view, std::string_view> split_enum(std::string_view text) {
  auto dot = text.find('.');
  if (dot == std::string_view::npos) return {text, {}};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

Status write_descriptor_body(Writer& w, const Descriptor& d, int depth);

Status write_value(Writer& w, const DescriptorValue& v, std::string_view key, int depth) {
  if (depth > kMaxDescriptorDepth) return fail(too_deep());
  switch (v.kind()) {
    case DescriptorKind::Reference: return write_reference(w, std::get<0>(v.v));
    case DescriptorKind::Descriptor: return write_descriptor_body(w, std::get<1>(v.v), depth + 1);
    case DescriptorKind::List: {
      const auto& list = std::get<2>(v.v);
      w.write_u32(static_cast<std::uint32_t>(list.size()));
      const std::string inner = std::string(key) + "[]";
      for (const auto& e : list) {
        if (auto s = write_code(w, ostype_for(e.kind())); !s) return s;
        if (auto s = write_value(w, e, inner, depth + 1); !s) return s;
      }
      return {};
    }
    case DescriptorKind::Double: w.write_f64(std::get<3>(v.v)); return {};
    case DescriptorKind::UnitDouble: {
      const auto& u = std::get<4>(v.v);
      auto code = unit_code_for_name(u.units);
      if (!code) return fail_strict("Invalid units: " + u.units + " in " + std::string(key));
      if (auto s = write_code(w, *code); !s) return s;
      w.write_f64(u.value);
      return {};
    }
    case DescriptorKind::Text: w.write_unicode_string_terminated(std::get<5>(v.v).text); return {};
    case DescriptorKind::Enum: {
      auto [type, value] = split_enum(std::get<6>(v.v).text);
      write_class_id(w, type);
      write_class_id(w, value);
      return {};
    }
    case DescriptorKind::Integer: w.write_i32(std::get<7>(v.v)); return {};
    case DescriptorKind::LargeInteger:
      w.write_u32(std::get<8>(v.v).low);
      w.write_u32(std::get<8>(v.v).high);
      return {};
    case DescriptorKind::Boolean: w.write_u8(std::get<9>(v.v) ? 1 : 0); return {};
    case DescriptorKind::Class:
      w.write_unicode_string(std::get<10>(v.v).name);
      write_class_id(w, std::get<10>(v.v).class_id);
      return {};
    case DescriptorKind::Alias: {
      const auto& t = std::get<11>(v.v).text;
      w.write_u32(static_cast<std::uint32_t>(code_points(t).size()));
      w.write_latin1_chars(t);
      return {};
    }
    case DescriptorKind::RawData: {
      const auto& b = std::get<12>(v.v);
      w.write_u32(static_cast<std::uint32_t>(b.size()));
      w.write_bytes(b);
      return {};
    }
    case DescriptorKind::ObjectArray: {
      std::string_view cls;
      if (key == "meshPoints") {
        cls = "rationalPoint";
      } else if (key == "quiltSliceX" || key == "quiltSliceY") {
        cls = "UntF";
      } else {
        return fail_strict("Not implemented ObArType for: " + std::string(key));
      }
      const auto& items = std::get<13>(v.v);
      w.write_u32(16);
      w.write_unicode_string_terminated("");
      write_class_id(w, cls);
      w.write_u32(static_cast<std::uint32_t>(items.size()));
      for (const auto& it : items) {
        write_class_id(w, it.type);
        w.write_latin1_chars("UnFl");
        w.write_latin1_chars("#Pxl");
        w.write_u32(static_cast<std::uint32_t>(it.values.size()));
        for (double d : it.values) w.write_f64(d);
      }
      return {};
    }
    case DescriptorKind::Path: {
      const auto& p = std::get<14>(v.v);
      const auto units = utf8_to_utf16(p.path);
      const auto n = static_cast<std::uint32_t>(units.size());
      w.write_u32(2 * n + 12);
      if (auto s = write_code(w, p.sig); !s) return s;
      w.write_u32_le(2 * n + 12);
      w.write_u32_le(n);
      w.write_utf16le_units(p.path);
      return {};
    }
  }
  return {};
}

Status write_descriptor_body(Writer& w, const Descriptor& d, int depth) {
  if (depth > kMaxDescriptorDepth) return fail(too_deep());
  w.write_unicode_string_terminated(d.name);
  write_class_id(w, d.class_id);
  w.write_u32(static_cast<std::uint32_t>(d.items.size()));
  for (const auto& item : d.items) {
    write_class_id(w, item.key);
    if (auto s = write_code(w, ostype_for(item.value.kind())); !s) return s;
    if (auto s = write_value(w, item.value, item.key, depth + 1); !s) return s;
  }
  return {};
}

// Runs a write and takes back everything it wrote when it fails.
template <typename F>
Status guarded(Writer& w, F&& f) {
  const std::size_t start = w.offset();
  Status s = f();
  if (!s) w.truncate(start);
  return s;
}
}  // namespace

Status write_reference(Writer& w, const std::vector<DescriptorReference>& refs) {
  return guarded(w, [&]() -> Status {
    w.write_u32(static_cast<std::uint32_t>(refs.size()));
    for (const auto& ref : refs) {
      if (auto* e = std::get_if<RefEnumerated>(&ref)) {
        auto [type, value] = split_enum(e->text);
        w.write_latin1_chars("Enmr");
        w.write_unicode_string_terminated("");
        write_class_id(w, type);
        write_class_id(w, type);
        write_class_id(w, value);
      } else if (auto* n = std::get_if<RefName>(&ref)) {
        w.write_latin1_chars("name");
        w.write_unicode_string_terminated("");
        write_class_id(w, "Lyr ");
        w.write_unicode_string_terminated(n->name);
      } else {
        return fail_strict("Invalid descriptor reference type for writing: " + debug_string(ref));
      }
    }
    return {};
  });
}

Status write_descriptor_value(Writer& w, const DescriptorValue& v, std::string_view key) {
  return guarded(w, [&] { return write_value(w, v, key, 0); });
}

Status write_descriptor(Writer& w, const Descriptor& d) {
  return guarded(w, [&] { return write_descriptor_body(w, d, 0); });
}

Status write_versioned_descriptor(Writer& w, const Descriptor& d) {
  return guarded(w, [&]() -> Status {
    w.write_u32(16);
    return write_descriptor_body(w, d, 0);
  });
}

// ---------------------------------------------------------------- colour

namespace {
double number_of(const Descriptor& d, std::string_view key) { return d.get_number(key).value_or(0.0); }
}  // namespace

Result<PsdColor> descriptor_to_color(const Descriptor& d) {
  if (d.items.empty()) return fail_strict("Unsupported color descriptor");
  if (const DescriptorValue* h = d.get("H   ")) {
    double hue = 1.0;
    if (auto* u = std::get_if<UnitDoubleValue>(&h->v)) {
      if (u->units == "Angle") {
        hue = u->value / 360.0;
      } else if (u->units == "Percent") {
        hue = u->value / 100.0;
      } else {
        return fail_strict("Invalid units: " + u->units);
      }
    }
    return ColorHsb{hue, number_of(d, "Strt"), number_of(d, "Brgh")};
  }
  if (d.get("Rd  ")) return ColorRgb{number_of(d, "Rd  "), number_of(d, "Grn "), number_of(d, "Bl  ")};
  if (d.get("Cyn "))
    return ColorCmyk{number_of(d, "Cyn "), number_of(d, "Mgnt"), number_of(d, "Ylw "), number_of(d, "Blck")};
  if (d.get("Gry ")) return ColorGray{number_of(d, "Gry ")};
  if (d.get("Lmnc")) return ColorLab{number_of(d, "Lmnc"), number_of(d, "A   "), number_of(d, "B   ")};
  if (d.get("redFloat"))
    return ColorFloatRgb{number_of(d, "redFloat"), number_of(d, "greenFloat"), number_of(d, "blueFloat")};
  return fail_strict("Unsupported color descriptor");
}

Descriptor color_to_descriptor(const std::optional<PsdColor>& color) {
  Descriptor d;
  auto dbl = [](double v) { return DescriptorValue::doub(v); };
  if (!color) {
    d.class_id = "RGBC";
    d.push("Rd  ", dbl(0)).push("Grn ", dbl(0)).push("Bl  ", dbl(0));
    return d;
  }
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ColorRgb> || std::is_same_v<T, ColorRgba>) {
          d.class_id = "RGBC";
          d.push("Rd  ", dbl(c.r)).push("Grn ", dbl(c.g)).push("Bl  ", dbl(c.b));
        } else if constexpr (std::is_same_v<T, ColorFloatRgb>) {
          d.class_id = "RGBC";
          d.push("redFloat", dbl(c.r)).push("greenFloat", dbl(c.g)).push("blueFloat", dbl(c.b));
        } else if constexpr (std::is_same_v<T, ColorHsb>) {
          d.class_id = "HSBC";
          d.push("H   ", DescriptorValue::unit_double("Angle", c.h * 360.0)).push("Strt", dbl(c.s)).push("Brgh", dbl(c.b));
        } else if constexpr (std::is_same_v<T, ColorCmyk>) {
          d.class_id = "CMYC";
          d.push("Cyn ", dbl(c.c)).push("Mgnt", dbl(c.m)).push("Ylw ", dbl(c.y)).push("Blck", dbl(c.k));
        } else if constexpr (std::is_same_v<T, ColorLab>) {
          d.class_id = "LABC";
          d.push("Lmnc", dbl(c.l)).push("A   ", dbl(c.a)).push("B   ", dbl(c.b));
        } else {
          d.class_id = "GRYC";
          d.push("Gry ", dbl(c.k));
        }
      },
      *color);
  return d;
}

// ---------------------------------------------------------------- units

namespace {
constexpr std::array<std::string_view, 8> kUnitsNames{"Pixels", "Points",      "Picas", "Millimeters",
                                                      "Centimeters", "Inches", "None",  "Density"};
}

std::string_view units_name(Units u) { return kUnitsNames[static_cast<std::size_t>(u)]; }

Result<Units> parse_units(std::string_view name) {
  for (std::size_t i = 0; i < kUnitsNames.size(); ++i)
    if (kUnitsNames[i] == name) return static_cast<Units>(i);
  return fail_strict("Invalid units: " + std::string(name));
}

Result<UnitsValue> parse_units_or_number(const DescriptorValue& v) {
  if (auto* d = std::get_if<double>(&v.v)) return UnitsValue{*d, Units::Pixels};
  if (auto* i = std::get_if<std::int32_t>(&v.v)) return UnitsValue{static_cast<double>(*i), Units::Pixels};
  if (auto* u = std::get_if<UnitDoubleValue>(&v.v)) {
    TRY_READ(units, parse_units(u->units))
    return UnitsValue{u->value, *units};
  }
  return fail_strict("Invalid units-or-number value: " + v.debug_string());
}

Result<UnitsValue> parse_units_value(const DescriptorValue& v) {
  if (auto* u = std::get_if<UnitDoubleValue>(&v.v)) {
    TRY_READ(units, parse_units(u->units))
    return UnitsValue{u->value, *units};
  }
  return fail_strict("Invalid units value: " + v.debug_string());
}

}  // namespace orvo::psd
