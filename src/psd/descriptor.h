#pragma once
// Action descriptors: the self-describing key/value records stored inside
// tagged blocks and image resources. Model, binary reader and writer, item
// access, colour descriptors and units.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "psd/color.h"
#include "psd/error.h"

namespace orvo::psd {

class Reader;
class Writer;
struct DescriptorValue;
struct DescriptorItem;

// Deeper nesting of descriptors, lists and references is refused so that a
// hostile file cannot exhaust the stack.
inline constexpr int kMaxDescriptorDepth = 128;

struct Descriptor {
  std::string name;
  std::string class_id;
  std::vector<DescriptorItem> items;

  // Defined below, once DescriptorItem is complete.
  Descriptor();
  ~Descriptor();
  Descriptor(const Descriptor&);
  Descriptor(Descriptor&&) noexcept;
  Descriptor& operator=(const Descriptor&);
  Descriptor& operator=(Descriptor&&) noexcept;

  // The value of the first item whose key equals `key` byte for byte.
  const DescriptorValue* get(std::string_view key) const;
  // Appends an item at the end (existing items with the key stay).
  Descriptor& push(std::string_view key, DescriptorValue value);
  // Integer or Double of the first item with the key.
  std::optional<double> get_number(std::string_view key) const;
  std::optional<bool> get_bool(std::string_view key) const;
  std::optional<std::string> get_text(std::string_view key) const;

  std::string debug_string() const;
  friend bool operator==(const Descriptor& a, const Descriptor& b);
};

struct UnitDoubleValue {
  std::string units;  // one of the eleven unit names ("Angle", "Pixels", ...)
  double value = 0;
  bool operator==(const UnitDoubleValue&) const = default;
};

struct LargeInteger {
  std::uint32_t low = 0;   // the first four bytes as stored
  std::uint32_t high = 0;  // the next four
  bool operator==(const LargeInteger&) const = default;
};

struct ClassStructure {
  std::string name;
  std::string class_id;
  bool operator==(const ClassStructure&) const = default;
};

struct PathValue {
  std::string sig;
  std::string path;
  bool operator==(const PathValue&) const = default;
};

struct ObjectArrayItem {
  std::string type;
  std::vector<double> values;
  bool operator==(const ObjectArrayItem&) const = default;
};

// Text wrappers so that Text, Enum, Alias and reference forms stay distinct.
struct DText {
  std::string text;
  bool operator==(const DText&) const = default;
};
struct DEnum {
  std::string text;  // type "." value
  bool operator==(const DEnum&) const = default;
};
struct DAlias {
  std::string text;
  bool operator==(const DAlias&) const = default;
};

struct RefProperty {
  std::string key;
  bool operator==(const RefProperty&) const = default;
};
struct RefEnumerated {
  std::string text;
  bool operator==(const RefEnumerated&) const = default;
};
struct RefOffset {
  std::uint32_t value = 0;
  bool operator==(const RefOffset&) const = default;
};
struct RefIdentifier {
  std::int32_t value = 0;
  bool operator==(const RefIdentifier&) const = default;
};
struct RefIndex {
  std::int32_t value = 0;
  bool operator==(const RefIndex&) const = default;
};
struct RefName {
  std::string name;
  bool operator==(const RefName&) const = default;
};

using DescriptorReference =
    std::variant<RefProperty, ClassStructure, RefEnumerated, RefOffset, RefIdentifier, RefIndex, RefName>;

enum class DescriptorKind : std::uint8_t {
  Reference,
  Descriptor,
  List,
  Double,
  UnitDouble,
  Text,
  Enum,
  Integer,
  LargeInteger,
  Boolean,
  Class,
  Alias,
  RawData,
  ObjectArray,
  Path,
};

struct DescriptorValue {
  using Variant = std::variant<std::vector<DescriptorReference>, Descriptor, std::vector<DescriptorValue>, double,
                               UnitDoubleValue, DText, DEnum, std::int32_t, LargeInteger, bool, ClassStructure,
                               DAlias, std::vector<std::uint8_t>, std::vector<ObjectArrayItem>, PathValue>;
  Variant v;

  DescriptorKind kind() const { return static_cast<DescriptorKind>(v.index()); }

  static DescriptorValue reference(std::vector<DescriptorReference> r) { return {Variant(std::in_place_index<0>, std::move(r))}; }
  static DescriptorValue descriptor(Descriptor d) { return {Variant(std::in_place_index<1>, std::move(d))}; }
  static DescriptorValue list(std::vector<DescriptorValue> l) { return {Variant(std::in_place_index<2>, std::move(l))}; }
  static DescriptorValue doub(double d) { return {Variant(std::in_place_index<3>, d)}; }
  static DescriptorValue unit_double(std::string units, double value) {
    return {Variant(std::in_place_index<4>, UnitDoubleValue{std::move(units), value})};
  }
  static DescriptorValue text(std::string t) { return {Variant(std::in_place_index<5>, DText{std::move(t)})}; }
  static DescriptorValue enumerated(std::string t) { return {Variant(std::in_place_index<6>, DEnum{std::move(t)})}; }
  static DescriptorValue integer(std::int32_t i) { return {Variant(std::in_place_index<7>, i)}; }
  static DescriptorValue large_integer(std::uint32_t low, std::uint32_t high) {
    return {Variant(std::in_place_index<8>, LargeInteger{low, high})};
  }
  static DescriptorValue boolean(bool b) { return {Variant(std::in_place_index<9>, b)}; }
  static DescriptorValue class_value(std::string name, std::string class_id) {
    return {Variant(std::in_place_index<10>, ClassStructure{std::move(name), std::move(class_id)})};
  }
  static DescriptorValue alias(std::string t) { return {Variant(std::in_place_index<11>, DAlias{std::move(t)})}; }
  static DescriptorValue raw_data(std::vector<std::uint8_t> b) { return {Variant(std::in_place_index<12>, std::move(b))}; }
  static DescriptorValue object_array(std::vector<ObjectArrayItem> items) {
    return {Variant(std::in_place_index<13>, std::move(items))};
  }
  static DescriptorValue path(std::string sig, std::string p) {
    return {Variant(std::in_place_index<14>, PathValue{std::move(sig), std::move(p)})};
  }

  // "Integer(5)", "Text(\"a\")", "UnitDouble(UnitDoubleValue { units: ... })".
  std::string debug_string() const;
  friend bool operator==(const DescriptorValue& a, const DescriptorValue& b) { return a.v == b.v; }
};

struct DescriptorItem {
  std::string key;
  DescriptorValue value;
  bool operator==(const DescriptorItem&) const = default;
};

inline Descriptor::Descriptor() = default;
inline Descriptor::~Descriptor() = default;
inline Descriptor::Descriptor(const Descriptor&) = default;
inline Descriptor::Descriptor(Descriptor&&) noexcept = default;
inline Descriptor& Descriptor::operator=(const Descriptor&) = default;
inline Descriptor& Descriptor::operator=(Descriptor&&) noexcept = default;

std::string debug_string(const DescriptorReference& r);

// Reading (the reader's cursor advances past what was consumed).
Result<Descriptor> read_versioned_descriptor(Reader& r);
Result<Descriptor> read_descriptor(Reader& r, int depth = 0);
Result<DescriptorValue> read_descriptor_value(Reader& r, std::string_view ostype, int depth = 0);
Result<std::vector<DescriptorReference>> read_reference(Reader& r);
Result<ClassStructure> read_class_structure(Reader& r);
Result<std::string> read_class_id(Reader& r);
std::optional<std::string_view> unit_name_for_code(std::string_view code);

// Writing. A value the format cannot express fails, and the writer is left
// as it was before the call.
Status write_versioned_descriptor(Writer& w, const Descriptor& d);
Status write_descriptor(Writer& w, const Descriptor& d);
Status write_descriptor_value(Writer& w, const DescriptorValue& v, std::string_view key);
Status write_reference(Writer& w, const std::vector<DescriptorReference>& refs);
void write_class_id(Writer& w, std::string_view id);
std::optional<std::string_view> unit_code_for_name(std::string_view name);
std::string_view ostype_for(DescriptorKind kind);

// Colour descriptors.
Result<PsdColor> descriptor_to_color(const Descriptor& d);
Descriptor color_to_descriptor(const std::optional<PsdColor>& color);

// Units of measured values.
enum class Units : std::uint8_t { Pixels, Points, Picas, Millimeters, Centimeters, Inches, None, Density };

struct UnitsValue {
  double value = 0;
  Units units = Units::Pixels;
  bool operator==(const UnitsValue&) const = default;
};

std::string_view units_name(Units u);
Result<Units> parse_units(std::string_view name);
Result<UnitsValue> parse_units_or_number(const DescriptorValue& v);
Result<UnitsValue> parse_units_value(const DescriptorValue& v);

}  // namespace orvo::psd
