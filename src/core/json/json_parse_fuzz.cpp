// Fuzzes the text readers: ordinary and strict parsing, the writer's round
// trip, and a record read from text against the same record read from the
// parsed value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace {

namespace json = orvo::core::json;

enum class Kind { a, b };
struct Leaf {
  std::uint8_t n = 0;
  float f = 0;
  bool operator==(const Leaf&) const = default;
};
struct Tint {
  double t = 0;
  bool operator==(const Tint&) const = default;
};
struct Plain {
  bool operator==(const Plain&) const = default;
};
struct Rec {
  std::string s;
  std::optional<std::int32_t> i;
  std::vector<Leaf> leaves;
  std::array<double, 2> pair{};
  std::map<std::string, bool> flags;
  Kind kind = Kind::a;
  std::variant<Plain, Tint> tagged;
  std::optional<json::Value> any;
  std::uint64_t d = 0;
  bool operator==(const Rec&) const = default;
};

constexpr auto describe_json(std::type_identity<Leaf>) {
  return json::record<Leaf>("Leaf", json::field("n", &Leaf::n), json::field("f", &Leaf::f)).strict();
}
constexpr auto describe_json(std::type_identity<Tint>) {
  return json::variant_record<Tint>("T::Tint", json::field("t", &Tint::t)).strict();
}
constexpr auto describe_json(std::type_identity<Plain>) { return json::variant_record<Plain>("T::Plain").strict(); }
constexpr auto describe_json(std::type_identity<Kind>) {
  return json::enumeration<Kind>("Kind", {{Kind::a, "a"}, {Kind::b, "b"}});
}
struct TaggedCodec {
  static constexpr auto d = json::tagged<std::variant<Plain, Tint>>("T", "kind", {"plain", "tint"});
  template <class S>
  json::Status read(S& s, std::variant<Plain, Tint>& out) const {
    return d.read(s, out);
  }
  template <class W>
  void write(W& w, const std::variant<Plain, Tint>& v) const {
    d.write(w, v);
  }
};
constexpr auto describe_json(std::type_identity<Rec>) {
  return json::record<Rec>("Rec", json::field("s", &Rec::s), json::field("i", &Rec::i),
                           json::field("leaves", &Rec::leaves).defaulted(), json::field("pair", &Rec::pair),
                           json::field("flags", &Rec::flags).defaulted(), json::field("kind", &Rec::kind),
                           json::field("tagged", &Rec::tagged, TaggedCodec{}),
                           json::field("any", &Rec::any).skip_if_none(), json::field("d", &Rec::d).defaulted());
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto v = json::parse(text);
  if (v) {
    for (bool pretty : {false, true}) {
      auto again = json::parse(json::write(*v, {.pretty = pretty}));
      check(again.has_value() && *again == *v);
    }
  }
  auto strict = json::parse_strict(text);
  // The strict reader accepts a subset of what the ordinary one does, with the same tree.
  if (strict) check(v.has_value() && *strict == *v);

  auto from_text = json::read_text<Rec>(text);
  // (Unknown members are skipped without a depth limit, so the text reader
  // may accept a document too deep for the value tree.)
  if (from_text && v) {
    auto from_value = json::read_value<Rec>(*v);
    check(from_value.has_value() && *from_value == *from_text);
    auto back = json::read_text<Rec>(json::write_text(*from_text));
    check(back.has_value() && *back == *from_text);
  } else if (v) {
    (void)json::read_value<Rec>(*v);
  }
  return 0;
}
