#pragma once
// Declarative JSON records: one description per type gives its reader (from
// JSON text, from a parsed Value, from buffered content) and its writer.
//
// Describing a record: specialise `Describe<T>` in this namespace with a static
// member `record` (or `enumeration`, `tagged`; spell the builder json::record
// there, the member hides it), or declare `describe_json(std::type_identity<T>)`
// beside the type, where argument-dependent lookup finds it:
//
//   struct HslChannel { float hue_shift = 0, saturation_shift = 0, luminance_shift = 0; };
//
//   constexpr auto describe_json(std::type_identity<HslChannel>) {
//     namespace json = orvo::core::json;
//     return json::record<HslChannel>("HslChannel",
//                                     json::field("hue_shift", &HslChannel::hue_shift),
//                                     json::field("saturation_shift", &HslChannel::saturation_shift),
//                                     json::field("luminance_shift", &HslChannel::luminance_shift))
//         .tolerant();
//   }
//
//   auto channel = json::read_text<HslChannel>(R"({"hue_shift": 1, ...})");
//   auto again = json::read_value<HslChannel>(parsed_value);
//   std::string text = json::write_text(*channel, {.pretty = true});
//
// A record is read from an object keyed by the wire names or from its
// positional form (an array of the fields in declaration order). Per field:
//   field(name, &T::m)                 required (absent: "missing field `name`")
//   field(name, &T::m).defaulted()     absent -> T::m's default value (or
//                                      .defaulted(fn)); null is refused
//   field(name, &T::m) with m a std::optional<U>: null or absent -> none in the
//                                      object form; the positional form still
//                                      needs its element unless also defaulted
//   field(name, &T::m, codec)          read and written through `codec`
//   .skip_if_none() / .skip_if_default()  writer omits the member
// Per record: .strict() refuses unknown keys ("unknown field `x`, expected
// ..."), .tolerant() (the default) skips them. `variant_record` names a
// struct-like variant ("struct variant Wire::Rgb").
//
// Enumerations without data: `enumeration<E>("E", {{E::a, "a"}, {E::b, "b"}})`
// (written as the wire name; read from the name or {"name": null}).
// Internally tagged enumerations over std::variant<A, B, ...> whose
// alternatives are variant records: `tagged<V>("Wire", "mode", {"a", "b"})`,
// itself a codec (json::field("colour", &Light::colour, wire_colour)); the
// tag may also be the first element of the positional form, and, after
// .with_index_tags(), a variant index instead of a name.
//
// Standard types: bool ("a boolean"), integers ("u8" ... "i64", range-checked),
// float/double (any JSON number; a float must stay finite), std::string,
// std::filesystem::path ("path string"),
// std::optional, std::vector ("a sequence"), std::array ("an array of length
// N"), std::pair/std::tuple ("a tuple of size N"), std::map<std::string, T>
// ("a map") and Value (any JSON value, unchecked).
//
// Custom checks: `checked<In, Out>(convert, back)` reads an In, converts it
// with `convert` (returning std::expected<Out, std::string>; the error text,
// an English message or a translation key, becomes the whole message) and
// writes back(out). Codec combinators: optional_of, list_of, array_of<N>.
//
// A codec is any object with
//   template <class Source> Status read(Source&, T&) const;
//   template <class Sink> void write(Sink&, const T&) const;
// where Source is TextSource, ValueSource or ContentSource (source.h) and Sink
// is TextWriter or ValueBuilder.
//
// Output forms: write_text (compact or pretty, declaration order), write_value
// (a tree, members sorted), count_size and count_capture (the compact text's
// length, counted by the same writer without writing; see writer.h).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/content.h"
#include "core/json/reader.h"
#include "core/json/source.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace orvo::core::json {

template <class T>
struct Describe;

template <class T>
struct DefaultCodec;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept HasRecord = requires { Describe<T>::record; };
template <class T>
concept HasEnumeration = requires { Describe<T>::enumeration; };
template <class T>
concept HasTagged = requires { Describe<T>::tagged; };
template <class T>
concept HasAdl = requires { describe_json(std::type_identity<T>{}); };

template <class T>
constexpr auto description_of() {
  if constexpr (HasRecord<T>) {
    return Describe<T>::record;
  } else if constexpr (HasEnumeration<T>) {
    return Describe<T>::enumeration;
  } else if constexpr (HasTagged<T>) {
    return Describe<T>::tagged;
  } else {
    return describe_json(std::type_identity<T>{});
  }
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

std::string struct_length_text(bool variant, std::string_view name, std::size_t count);

}  // namespace detail

template <class T>
concept Described = detail::HasRecord<T> || detail::HasEnumeration<T> || detail::HasTagged<T> || detail::HasAdl<T>;

// ---------------------------------------------------------------------------
// Scalars

template <>
struct DefaultCodec<bool> {
  template <class S>
  Status read(S& s, bool& out) const {
    return s.boolean(Expect{"a boolean"}, [&](bool b) -> Status {
      out = b;
      return {};
    });
  }
  template <class W>
  void write(W& w, const bool& v) const {
    w.boolean(v);
  }
};

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct DefaultCodec<I> {
  static constexpr std::string_view name = detail::integer_name<I>();
  template <class S>
  Status read(S& s, I& out) const {
    return s.number(Expect{name}, [&](const Number& n) -> Status {
      switch (n.type) {
        case Number::Type::u64:
          if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            out = static_cast<I>(n.u);
            return {};
          }
          return detail::fail(msg::invalid_value(Unexpected::unsigned_int(n.u), name));
        case Number::Type::i64:
          if constexpr (std::is_signed_v<I>) {
            if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
              out = static_cast<I>(n.i);
              return {};
            }
          }
          return detail::fail(msg::invalid_value(Unexpected::signed_int(n.i), name));
        case Number::Type::f64: break;
      }
      return detail::fail(msg::invalid_type(Unexpected::floating(n.f), name));
    });
  }
  template <class W>
  void write(W& w, const I& v) const {
    if constexpr (std::is_signed_v<I>) {
      w.i64(static_cast<std::int64_t>(v));
    } else {
      w.u64(static_cast<std::uint64_t>(v));
    }
  }
};

template <>
struct DefaultCodec<double> {
  template <class S>
  Status read(S& s, double& out) const {
    return s.number(Expect{"f64"}, [&](const Number& n) -> Status {
      out = n.as_double();
      return {};
    });
  }
  template <class W>
  void write(W& w, const double& v) const {
    w.f64(v);
  }
};

// Any JSON number, narrowed to a float; a number beyond the float range is
// refused rather than turned into an infinity.
template <>
struct DefaultCodec<float> {
  template <class S>
  Status read(S& s, float& out) const {
    return s.number(Expect{"f32"}, [&](const Number& n) -> Status {
      const double d = n.as_double();
      const float f = static_cast<float>(d);
      if (f - f != 0.0f) return detail::fail(msg::invalid_value(n.unexpected(), "f32"));
      out = f;
      return {};
    });
  }
  template <class W>
  void write(W& w, const float& v) const {
    w.f32(v);
  }
};

template <>
struct DefaultCodec<std::string> {
  template <class S>
  Status read(S& s, std::string& out) const {
    return s.string(Expect{"a string"}, [&](std::string_view v) -> Status {
      out.assign(v);
      return {};
    });
  }
  template <class W>
  void write(W& w, const std::string& v) const {
    w.string(v);
  }
};

// A file-system path, read from a JSON string ("path string"). Written as
// its bytes: a path that is not UTF-8 has no faithful JSON form, so callers
// that may hold one must check before writing.
template <>
struct DefaultCodec<std::filesystem::path> {
  template <class S>
  Status read(S& s, std::filesystem::path& out) const {
    return s.string(Expect{"path string"}, [&](std::string_view v) -> Status {
      out = std::filesystem::path(std::string(v));
      return {};
    });
  }
  template <class W>
  void write(W& w, const std::filesystem::path& v) const {
    w.string(v.native());
  }
};

// Any JSON value, kept unchecked.
template <>
struct DefaultCodec<Value> {
  template <class S>
  Status read(S& s, Value& out) const {
    auto v = s.value();
    if (!v) return detail::fail(v.error());
    out = std::move(*v);
    return {};
  }
  template <class W>
  void write(W& w, const Value& v) const {
    w.value(v);
  }
};

// ---------------------------------------------------------------------------
// Containers, parameterised by the codec of their elements.

template <class EC>
struct OptionalCodec {
  EC elem{};
  template <class S, class X>
  Status read(S& s, std::optional<X>& out) const {
    auto null = s.take_null();
    if (!null) return detail::fail(null.error());
    if (*null) {
      out.reset();
      return {};
    }
    X v{};
    if (auto st = elem.read(s, v); !st) return st;
    out = std::move(v);
    return {};
  }
  template <class W, class X>
  void write(W& w, const std::optional<X>& v) const {
    if (v) {
      elem.write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class EC>
struct ListCodec {
  EC elem{};
  template <class S, class X>
  Status read(S& s, std::vector<X>& out) const {
    out.clear();
    return s.seq(Expect{"a sequence"}, [&](auto& q) -> Status {
      for (;;) {
        auto more = q.next();
        if (!more) return detail::fail(more.error());
        if (!*more) return {};
        X v{};
        if (auto st = elem.read(s, v); !st) return st;
        out.push_back(std::move(v));
      }
    });
  }
  template <class W, class X>
  void write(W& w, const std::vector<X>& v) const {
    w.begin_array();
    for (const auto& e : v) elem.write(w, e);
    w.end_array();
  }
};

template <class EC, std::size_t N>
struct ArrayCodec {
  EC elem{};
  template <class S, class X>
  Status read(S& s, std::array<X, N>& out) const {
    static constexpr Expect e{"an array of length ", {}, N};
    return s.seq(e, [&](auto& q) -> Status {
      for (std::size_t i = 0; i < N; ++i) {
        auto more = q.next();
        if (!more) return detail::fail(more.error());
        if (!*more) return detail::fail(msg::invalid_length(i, e.str()));
        if (auto st = elem.read(s, out[i]); !st) return st;
      }
      return {};
    });
  }
  template <class W, class X>
  void write(W& w, const std::array<X, N>& v) const {
    w.begin_array();
    for (const auto& e : v) elem.write(w, e);
    w.end_array();
  }
};

template <class EC>
struct StringMapCodec {
  EC elem{};
  template <class S, class X, class Cmp, class A>
  Status read(S& s, std::map<std::string, X, Cmp, A>& out) const {
    out.clear();
    return s.map(Expect{"a map"}, [&](auto& m) -> Status {
      for (;;) {
        auto key = m.next_key();
        if (!key) return detail::fail(key.error());
        if (!*key) return {};
        std::string k(**key);
        if (auto st = m.value(); !st) return st;
        X v{};
        if (auto st = elem.read(s, v); !st) return st;
        out.insert_or_assign(std::move(k), std::move(v));
      }
    });
  }
  template <class W, class X, class Cmp, class A>
  void write(W& w, const std::map<std::string, X, Cmp, A>& v) const {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      elem.write(w, e);
    }
    w.end_object();
  }
};

template <class X>
struct DefaultCodec<std::optional<X>> : OptionalCodec<DefaultCodec<X>> {};
template <class X>
struct DefaultCodec<std::vector<X>> : ListCodec<DefaultCodec<X>> {};
template <class X, std::size_t N>
struct DefaultCodec<std::array<X, N>> : ArrayCodec<DefaultCodec<X>, N> {};
template <class X, class Cmp, class A>
struct DefaultCodec<std::map<std::string, X, Cmp, A>> : StringMapCodec<DefaultCodec<X>> {};

template <class... X>
struct DefaultCodec<std::tuple<X...>> {
  template <class S>
  Status read(S& s, std::tuple<X...>& out) const {
    static constexpr Expect e{"a tuple of size ", {}, sizeof...(X)};
    return s.seq(e, [&](auto& q) -> Status {
      return read_items(s, q, out, e, std::index_sequence_for<X...>{});
    });
  }
  template <class W>
  void write(W& w, const std::tuple<X...>& v) const {
    w.begin_array();
    std::apply([&](const auto&... e) { (DefaultCodec<std::decay_t<decltype(e)>>{}.write(w, e), ...); }, v);
    w.end_array();
  }

 private:
  template <class S, class Q, std::size_t... I>
  static Status read_items(S& s, Q& q, std::tuple<X...>& out, const Expect& e, std::index_sequence<I...>) {
    Status st;
    auto one = [&](auto index, auto& slot) {
      if (!st) return;
      auto more = q.next();
      if (!more) {
        st = detail::fail(more.error());
      } else if (!*more) {
        st = detail::fail(msg::invalid_length(decltype(index)::value, e.str()));
      } else {
        st = DefaultCodec<std::decay_t<decltype(slot)>>{}.read(s, slot);
      }
    };
    (one(std::integral_constant<std::size_t, I>{}, std::get<I>(out)), ...);
    return st;
  }
};

template <class A, class B>
struct DefaultCodec<std::pair<A, B>> {
  template <class S>
  Status read(S& s, std::pair<A, B>& out) const {
    std::tuple<A, B> t;
    if (auto st = DefaultCodec<std::tuple<A, B>>{}.read(s, t); !st) return st;
    out = {std::move(std::get<0>(t)), std::move(std::get<1>(t))};
    return {};
  }
  template <class W>
  void write(W& w, const std::pair<A, B>& v) const {
    w.begin_array();
    DefaultCodec<A>{}.write(w, v.first);
    DefaultCodec<B>{}.write(w, v.second);
    w.end_array();
  }
};

// Described types read and write through their description.
template <Described T>
struct DefaultCodec<T> {
  template <class S>
  Status read(S& s, T& out) const {
    static constexpr auto d = detail::description_of<T>();
    return d.read(s, out);
  }
  template <class W>
  void write(W& w, const T& v) const {
    static constexpr auto d = detail::description_of<T>();
    d.write(w, v);
  }
};

template <class C>
constexpr OptionalCodec<C> optional_of(C c) {
  return {c};
}
template <class C>
constexpr ListCodec<C> list_of(C c) {
  return {c};
}
template <std::size_t N, class C>
constexpr ArrayCodec<C, N> array_of(C c) {
  return {c};
}

// ---------------------------------------------------------------------------
// Custom checks

template <class In, class Out>
struct Checked {
  std::expected<Out, std::string> (*convert)(const In&);
  In (*back)(const Out&);

  template <class S>
  Status read(S& s, Out& out) const {
    In in{};
    if (auto st = DefaultCodec<In>{}.read(s, in); !st) return st;
    auto r = convert(in);
    if (!r) return detail::fail(msg::custom(std::move(r.error())));
    out = std::move(*r);
    return {};
  }
  template <class W>
  void write(W& w, const Out& v) const {
    DefaultCodec<In>{}.write(w, back(v));
  }
};

template <class In, class Out>
constexpr Checked<In, Out> checked(std::expected<Out, std::string> (*convert)(const In&), In (*back)(const Out&)) {
  return {convert, back};
}

// ---------------------------------------------------------------------------
// Records

enum class Omit : std::uint8_t { never, if_none, if_default, if_predicate };

template <class T, class M, class C>
struct Field {
  using member_type = M;
  std::string_view name;
  M T::*member;
  C codec;
  bool has_default = false;
  M (*make_default)() = nullptr;
  Omit omit = Omit::never;
  // Set by skip_if_default(), so that only such fields need operator==.
  bool (*equals_default)(M (*)(), const M&) = nullptr;
  // Set by skip_if().
  bool (*omit_when)(const M&) = nullptr;

  static constexpr bool optional = detail::is_optional<M>::value;

  constexpr Field defaulted() const {
    Field f = *this;
    f.has_default = true;
    return f;
  }
  template <class F>
  constexpr Field defaulted(F make) const {
    Field f = *this;
    f.has_default = true;
    f.make_default = static_cast<M (*)()>(make);
    return f;
  }
  constexpr Field skip_if_none() const
    requires(detail::is_optional<M>::value)
  {
    Field f = *this;
    f.omit = Omit::if_none;
    return f;
  }
  constexpr Field skip_if_default() const {
    Field f = *this;
    f.omit = Omit::if_default;
    f.equals_default = [](M (*make)(), const M& m) { return m == (make ? make() : M{}); };
    return f;
  }
  // The writer omits the member when `when(value)` holds.
  constexpr Field skip_if(bool (*when)(const M&)) const {
    Field f = *this;
    f.omit = Omit::if_predicate;
    f.omit_when = when;
    return f;
  }
  M default_value() const { return make_default ? make_default() : M{}; }
};

template <class T, class M>
constexpr Field<T, M, DefaultCodec<M>> field(std::string_view name, M T::*member) {
  return {name, member, DefaultCodec<M>{}};
}
template <class T, class M, class C>
constexpr Field<T, M, C> field(std::string_view name, M T::*member, C codec) {
  return {name, member, codec};
}

template <class T, class... F>
struct Record {
  static constexpr std::size_t size = sizeof...(F);
  std::string_view name;
  std::tuple<F...> fields;
  std::array<std::string_view, sizeof...(F)> names;
  bool deny_unknown = false;
  bool variant = false;

  constexpr Record strict() const {
    Record r = *this;
    r.deny_unknown = true;
    return r;
  }
  constexpr Record tolerant() const {
    Record r = *this;
    r.deny_unknown = false;
    return r;
  }

  // "struct HslChannel" / "struct variant Wire::Rgb".
  Expect type_text() const { return Expect{variant ? "struct variant " : "struct ", name}; }

  template <class S>
  Status read(S& s, T& out) const {
    return s.seq_or_map(
        type_text(), [&](auto& q) { return read_positional(s, q, out); },
        [&](auto& m) { return read_members(s, m, out); });
  }

  template <class W>
  void write(W& w, const T& v) const {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  }

  template <class W>
  void write_fields(W& w, const T& v) const {
    std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, fields);
  }

  // Index of a wire name, or -1.
  constexpr int index_of(std::string_view key) const {
    for (std::size_t i = 0; i < size; ++i) {
      if (names[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  template <class W, class Fd>
  static void write_field(W& w, const T& v, const Fd& f) {
    const auto& m = v.*(f.member);
    if constexpr (Fd::optional) {
      if (f.omit == Omit::if_none && !m) return;
    }
    if (f.omit == Omit::if_default && f.equals_default(f.make_default, m)) return;
    if (f.omit == Omit::if_predicate && f.omit_when(m)) return;
    w.key(f.name);
    f.codec.write(w, m);
  }

  template <class S, class Q>
  Status read_positional(S& s, Q& q, T& out) const {
    Status st;
    std::size_t i = 0;
    auto one = [&](const auto& f) {
      if (!st) return;
      auto more = q.next();
      if (!more) {
        st = detail::fail(more.error());
      } else if (!*more) {
        if (f.has_default) {
          out.*(f.member) = f.default_value();
        } else {
          st = detail::fail(msg::invalid_length(i, detail::struct_length_text(variant, name, size)));
        }
      } else {
        st = f.codec.read(s, out.*(f.member));
      }
      ++i;
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, fields);
    return st;
  }

  template <class S, std::size_t... I>
  Status read_field_at(S& s, T& out, std::size_t index, std::index_sequence<I...>) const {
    Status st;
    ((index == I ? (void)(st = std::get<I>(fields).codec.read(s, out.*(std::get<I>(fields).member))) : void()), ...);
    return st;
  }

  template <class S, class M>
  Status read_members(S& s, M& m, T& out) const {
    std::array<bool, size> seen{};
    for (;;) {
      auto key = m.next_key();
      if (!key) return detail::fail(key.error());
      if (!*key) break;
      const int index = index_of(**key);
      if (index < 0) {
        if (deny_unknown) return detail::fail(msg::unknown_field(**key, names));
        if (auto st = m.skip(); !st) return st;
        continue;
      }
      if (seen[static_cast<std::size_t>(index)]) return detail::fail(msg::duplicate_field(names[index]));
      seen[static_cast<std::size_t>(index)] = true;
      if (auto st = m.value(); !st) return st;
      if (auto st = read_field_at(s, out, static_cast<std::size_t>(index), std::index_sequence_for<F...>{}); !st) {
        return st;
      }
    }
    Status st;
    std::size_t i = 0;
    auto finish = [&](const auto& f) {
      if (st && !seen[i]) {
        if (f.has_default) {
          out.*(f.member) = f.default_value();
        } else if constexpr (std::remove_cvref_t<decltype(f)>::optional) {
          (out.*(f.member)).reset();
        } else {
          st = detail::fail(msg::missing_field(f.name));
        }
      }
      ++i;
    };
    std::apply([&](const auto&... f) { (finish(f), ...); }, fields);
    return st;
  }
};

template <class T, class... F>
constexpr Record<T, F...> record(std::string_view name, F... fields) {
  return Record<T, F...>{name, std::tuple<F...>{fields...}, {fields.name...}};
}

// A struct-like variant of an enumeration, named "Enum::Variant".
template <class T, class... F>
constexpr Record<T, F...> variant_record(std::string_view name, F... fields) {
  auto r = Record<T, F...>{name, std::tuple<F...>{fields...}, {fields.name...}};
  r.variant = true;
  return r;
}

// ---------------------------------------------------------------------------
// Enumerations

template <class E, std::size_t N>
struct Enumeration {
  std::string_view name;
  std::array<E, N> values;
  std::array<std::string_view, N> names;

  template <class S>
  Status read(S& s, E& out) const {
    return s.unit_enum([&](std::string_view key) -> Status {
      for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == key) {
          out = values[i];
          return {};
        }
      }
      return detail::fail(msg::unknown_variant(key, names));
    });
  }
  template <class W>
  void write(W& w, const E& v) const {
    w.string(wire_name(v));
  }
  constexpr std::string_view wire_name(E v) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (values[i] == v) return names[i];
    }
    return {};
  }
};

template <class E, std::size_t N>
constexpr Enumeration<E, N> enumeration(std::string_view name, const std::pair<E, std::string_view> (&variants)[N]) {
  Enumeration<E, N> e{name, {}, {}};
  for (std::size_t i = 0; i < N; ++i) {
    e.values[i] = variants[i].first;
    e.names[i] = variants[i].second;
  }
  return e;
}

// Internally tagged enumeration over a std::variant whose alternatives are
// described records (usually variant_record), named in alternative order.
template <class V, std::size_t N>
struct Tagged {
  std::string_view name;
  std::string_view tag;
  std::array<std::string_view, N> names;
  bool index_tags = false;

  // The tag may also be a variant index ("variant index 0 <= i < N" past the end).
  constexpr Tagged with_index_tags() const {
    Tagged t = *this;
    t.index_tags = true;
    return t;
  }

  struct Identify {
    const Tagged* self;
    std::size_t* index;
    bool allow_index = self->index_tags;
    Status operator()(std::string_view key) const {
      for (std::size_t i = 0; i < N; ++i) {
        if (self->names[i] == key) {
          *index = i;
          return {};
        }
      }
      return detail::fail(msg::unknown_variant(key, self->names));
    }
    Status operator()(const Number& n) const {
      if (n.type != Number::Type::u64) return detail::fail(msg::invalid_type(n.unexpected(), "variant identifier"));
      if (n.u >= N) {
        return detail::fail(msg::invalid_value(n.unexpected(), "variant index 0 <= i < " + std::to_string(N)));
      }
      *index = static_cast<std::size_t>(n.u);
      return {};
    }
  };

  template <class S>
  Status read(S& s, V& out) const {
    std::size_t index = N;
    Identify identify{this, &index};
    auto rest = s.tagged(Expect{"internally tagged enum ", name}, tag, identify);
    if (!rest) return detail::fail(rest.error());
    ContentSource content(*rest);
    return read_alternative(content, out, index, std::make_index_sequence<N>{});
  }

  template <class W>
  void write(W& w, const V& v) const {
    w.begin_object();
    w.key(tag);
    w.string(names[v.index()]);
    std::visit(
        [&](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          static constexpr auto d = detail::description_of<A>();
          d.write_fields(w, alt);
        },
        v);
    w.end_object();
  }

 private:
  template <std::size_t... I>
  Status read_alternative(ContentSource& s, V& out, std::size_t index, std::index_sequence<I...>) const {
    Status st;
    auto one = [&](auto i) {
      constexpr std::size_t k = decltype(i)::value;
      if (index != k) return;
      auto& alt = out.template emplace<k>();
      st = DefaultCodec<std::variant_alternative_t<k, V>>{}.read(s, alt);
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
    return st;
  }
};

template <class V, std::size_t N>
constexpr Tagged<V, N> tagged(std::string_view name, std::string_view tag, const std::string_view (&names)[N]) {
  static_assert(std::variant_size_v<V> == N, "one wire name per alternative");
  Tagged<V, N> t{name, tag, {}};
  for (std::size_t i = 0; i < N; ++i) t.names[i] = names[i];
  return t;
}

// ---------------------------------------------------------------------------
// Entry points

// Reads a whole JSON text as a T (only white space may follow).
template <class T, class C = DefaultCodec<T>>
std::expected<T, Error> read_text(std::string_view text, const C& codec = C{}) {
  TextReader reader(text);
  TextSource source(reader);
  T out{};
  if (auto st = codec.read(source, out); !st) return std::unexpected(std::move(st.error()));
  if (auto st = reader.end(); !st) return std::unexpected(std::move(st.error()));
  return out;
}

// Reads one T at the reader's position (for readers that walk a larger text).
template <class T, class C = DefaultCodec<T>>
Status read_from(TextReader& reader, T& out, const C& codec = C{}) {
  TextSource source(reader);
  return codec.read(source, out);
}

// Reads a T from a parsed value.
template <class T, class C = DefaultCodec<T>>
std::expected<T, Error> read_value(const Value& value, const C& codec = C{}) {
  ValueSource source(value);
  T out{};
  if (auto st = codec.read(source, out); !st) return std::unexpected(std::move(st.error()));
  return out;
}

// Reads a T from buffered content.
template <class T, class C = DefaultCodec<T>>
std::expected<T, Error> read_content(const Content& content, const C& codec = C{}) {
  ContentSource source(content);
  T out{};
  if (auto st = codec.read(source, out); !st) return std::unexpected(std::move(st.error()));
  return out;
}

// Writes members in declaration order; floats of 32-bit fields with their own
// shortest digits.
template <class T, class C = DefaultCodec<T>>
std::string write_text(const T& v, WriteOptions options = {}, const C& codec = C{}) {
  TextWriter w(options);
  codec.write(w, v);
  return w.take();
}

// The byte length of the compact text of a record, counted without writing it
// ("metadata overflow" past the largest 64-bit count).
template <class T, class C = DefaultCodec<T>>
std::expected<std::uint64_t, Error> count_size(const T& v, std::uint64_t start = 0, const C& codec = C{}) {
  TextWriter w = TextWriter::size_count(start);
  codec.write(w, v);
  return w.counted();
}

// The same count for a capture ("analysis capture limit" past 8 MiB).
template <class T, class C = DefaultCodec<T>>
std::expected<std::uint64_t, Error> count_capture(const T& v, std::uint64_t start = 0, const C& codec = C{}) {
  TextWriter w = TextWriter::capture_count(start);
  codec.write(w, v);
  return w.counted();
}

// The value tree of a record (members sorted; 32-bit floats widened).
template <class T, class C = DefaultCodec<T>>
Value write_value(const T& v, const C& codec = C{}) {
  ValueBuilder b;
  codec.write(b, v);
  return b.take();
}

// Writes with members sorted by key at every level, through the value tree.
template <class T, class C = DefaultCodec<T>>
std::string write_text_sorted(const T& v, WriteOptions options = {}, const C& codec = C{}) {
  return write(write_value(v, codec), options);
}

}  // namespace orvo::core::json
