#pragma once
// The three places a record reader reads from, behind one set of operations:
//
// - `TextSource`: JSON text, streamed. Members come in document order, a
//   repeated record field is refused, errors carry line and column. A failure
//   inside an array or object is positioned where the reader stands after
//   closing that array or object, as the text reader's own containers do.
// - `ValueSource`: a parsed `Value`. Members come sorted by key, never
//   repeated; errors have no position; an array with elements left over after
//   its reader finished fails with "fewer elements in array".
// - `ContentSource`: buffered content (see content.h), the form a variant of
//   an internally tagged enumeration is read from. Members in their order,
//   repeated keys kept; leftover elements fail with "N elements in sequence";
//   an empty object also counts as a unit value.
//
// Codecs (record.h) are written once against these operations.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/content.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace orvo::core::json {

// An expectation text, formatted only when an error needs it:
// prefix + name + (number, when given).
struct Expect {
  std::string_view prefix;
  std::string_view name = {};
  std::size_t number = static_cast<std::size_t>(-1);
  std::string str() const;
};

inline constexpr Expect expect_variant_identifier{"variant identifier"};
inline constexpr Expect expect_unit{"unit"};

// "1 element in sequence" / "N elements in sequence".
std::string elements_in_sequence(std::size_t n);

class TextSource {
 public:
  explicit TextSource(TextReader& reader) noexcept : r_(reader) {}
  TextReader& reader() noexcept { return r_; }

  struct Seq {
    TextReader& r;
    bool first = true;
    std::expected<bool, Error> next() { return r.has_next_element(first); }
  };
  struct Map {
    TextReader& r;
    bool first = true;
    // The key stays valid until the next string is read.
    std::expected<std::optional<std::string_view>, Error> next_key() { return r.next_key(first); }
    // Positions the source at the value of the key just read.
    Status value() { return r.parse_colon(); }
    // Skips the value of the key just read.
    Status skip() {
      if (auto s = r.parse_colon(); !s) return s;
      if (auto v = r.skip_value(); !v) return std::unexpected(v.error());
      return {};
    }
  };

  template <class F>
  Status number(const Expect& e, F&& visit) {
    const int c = r_.peek_ws();
    if (c < 0) return fail(r_.peek_error(syntax::eof_value));
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (c == '-') r_.eat();
      auto n = r_.parse_number(c != '-');
      if (!n) return fail(n.error());
      Status s = visit(*n);
      if (!s) return fail(r_.fix(std::move(s.error())));
      return s;
    }
    return fail(r_.peek_invalid_type(e.str()));
  }

  template <class F>
  Status boolean(const Expect& e, F&& visit) {
    const int c = r_.peek_ws();
    if (c < 0) return fail(r_.peek_error(syntax::eof_value));
    if (c == 't' || c == 'f') {
      r_.eat();
      if (auto s = r_.parse_ident(c == 't' ? "rue" : "alse"); !s) return s;
      Status s = visit(c == 't');
      if (!s) return fail(r_.fix(std::move(s.error())));
      return s;
    }
    return fail(r_.peek_invalid_type(e.str()));
  }

  template <class F>
  Status string(const Expect& e, F&& visit) {
    const int c = r_.peek_ws();
    if (c < 0) return fail(r_.peek_error(syntax::eof_value));
    if (c == '"') {
      r_.eat();
      auto str = r_.parse_string();
      if (!str) return fail(str.error());
      Status s = visit(*str);
      if (!s) return fail(r_.fix(std::move(s.error())));
      return s;
    }
    return fail(r_.peek_invalid_type(e.str()));
  }

  Status unit(const Expect& e) {
    const int c = r_.peek_ws();
    if (c < 0) return fail(r_.peek_error(syntax::eof_value));
    if (c == 'n') {
      r_.eat();
      return r_.parse_ident("ull");
    }
    return fail(r_.peek_invalid_type(e.str()));
  }

  // True when the next value is null (consumed); false leaves it unread.
  std::expected<bool, Error> take_null() {
    if (r_.peek_ws() != 'n') return false;
    r_.eat();
    if (auto s = r_.parse_ident("ull"); !s) return std::unexpected(s.error());
    return true;
  }

  template <class F>
  Status seq(const Expect& e, F&& body) {
    const int c = r_.peek_ws();
    if (c < 0) return fail(r_.peek_error(syntax::eof_value));
    if (c == '[') return in_seq(body);
    return fail(r_.peek_invalid_type(e.str()));
  }

  template <class F>
  Status map(const Expect& e, F&& body) {
    const int c = r_.peek_ws();
    if (c < 0) return fail(r_.peek_error(syntax::eof_value));
    if (c == '{') return in_map(body);
    return fail(r_.peek_invalid_type(e.str()));
  }

  template <class FS, class FM>
  Status seq_or_map(const Expect& e, FS&& seq_body, FM&& map_body) {
    const int c = r_.peek_ws();
    if (c < 0) return fail(r_.peek_error(syntax::eof_value));
    if (c == '[') return in_seq(seq_body);
    if (c == '{') return in_map(map_body);
    return fail(r_.peek_invalid_type(e.str()));
  }

  std::expected<Value, Error> value() { return r_.parse_value(false); }

  // A unit variant: its name as a string, or an object with the name as its
  // only key and null as its value. `identify(name)` maps the name.
  template <class F>
  Status unit_enum(F&& identify) {
    const int c = r_.peek_ws();
    if (c < 0) return fail(r_.peek_error(syntax::eof_value));
    if (c == '"') return string(expect_variant_identifier, identify);
    if (c != '{') return fail(r_.peek_error(syntax::expected_value));
    if (auto s = r_.enter(); !s) return s;
    r_.eat();
    if (auto s = string(expect_variant_identifier, identify); !s) return s;
    if (auto s = r_.parse_colon(); !s) return s;
    if (auto s = unit(expect_unit); !s) return s;
    r_.leave();
    const int d = r_.peek_ws();
    if (d == '}') {
      r_.eat();
      return {};
    }
    return fail(r_.error(d < 0 ? syntax::eof_object : syntax::expected_value));
  }

  // An internally tagged value: finds the tag (a member named `tag`, or the
  // first element of an array), identifies it, and returns the rest buffered.
  template <class F>
  std::expected<Content, Error> tagged(const Expect& e, std::string_view tag, F&& identify) {
    const int c = r_.peek_ws();
    if (c < 0) return std::unexpected(r_.peek_error(syntax::eof_value));
    if (c == '{') {
      std::vector<ContentMember> members;
      Status s = in_map([&](Map& m) -> Status {
        bool have_tag = false;
        for (;;) {
          auto key = m.next_key();
          if (!key) return fail(key.error());
          if (!*key) break;
          if (**key == tag) {
            if (have_tag) return fail(msg::duplicate_field(tag));
            have_tag = true;
            if (auto st = m.value(); !st) return st;
            if (auto st = variant_tag(identify); !st) return st;
          } else {
            std::string k(**key);
            if (auto st = m.value(); !st) return st;
            auto v = parse_content(r_);
            if (!v) return fail(v.error());
            members.emplace_back(std::move(k), std::move(*v));
          }
        }
        if (!have_tag) return fail(msg::missing_field(tag));
        return {};
      });
      if (!s) return std::unexpected(s.error());
      return Content::map(std::move(members));
    }
    if (c == '[') {
      std::vector<Content> items;
      Status s = in_seq([&](Seq& q) -> Status {
        auto more = q.next();
        if (!more) return fail(more.error());
        if (!*more) return fail(msg::missing_field(tag));
        if (auto st = variant_tag(identify); !st) return st;
        for (;;) {
          more = q.next();
          if (!more) return fail(more.error());
          if (!*more) break;
          auto v = parse_content(r_);
          if (!v) return fail(v.error());
          items.push_back(std::move(*v));
        }
        return {};
      });
      if (!s) return std::unexpected(s.error());
      return Content::seq(std::move(items));
    }
    return std::unexpected(r_.peek_invalid_type(e.str()));
  }

  // The tag of an internally tagged value: a variant name, or, when the
  // identifier allows it (`identify.allow_index`), a variant index.
  template <class F>
  Status variant_tag(F& identify) {
    if constexpr (requires { identify.allow_index; }) {
      const int c = r_.peek_ws();
      if (identify.allow_index && (c == '-' || (c >= '0' && c <= '9'))) {
        return number(expect_variant_identifier, identify);
      }
    }
    return string(expect_variant_identifier, identify);
  }

 private:
  static std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

  template <class F>
  Status in_seq(F&& body) {
    if (auto s = r_.enter(); !s) return s;
    r_.eat();
    Seq q{r_};
    Status s = body(q);
    r_.leave();
    Status end = r_.end_seq();
    if (!s) return fail(r_.fix(std::move(s.error())));
    return end;
  }

  template <class F>
  Status in_map(F&& body) {
    if (auto s = r_.enter(); !s) return s;
    r_.eat();
    Map m{r_};
    Status s = body(m);
    r_.leave();
    Status end = r_.end_map();
    if (!s) return fail(r_.fix(std::move(s.error())));
    return end;
  }

  TextReader& r_;
};

// Reading from a tree: a parsed Value, or buffered Content.
template <class Node>
class TreeSource {
 public:
  static constexpr bool buffered = std::is_same_v<Node, Content>;

  explicit TreeSource(const Node& root) noexcept : cur_(&root) {}

  struct Seq {
    TreeSource* src;
    const Node* items;
    std::size_t size;
    std::size_t index = 0;
    std::expected<bool, Error> next() {
      if (index >= size) return false;
      src->cur_ = &items[index++];
      return true;
    }
  };

  struct Map {
    TreeSource* src;
    const Node* node;
    std::size_t index = 0;  // Content members
    typename Object::const_iterator it{};  // Value members
    const Node* pending = nullptr;
    std::expected<std::optional<std::string_view>, Error> next_key() {
      if constexpr (buffered) {
        if (index >= node->members.size()) return std::optional<std::string_view>{};
        const auto& m = node->members[index++];
        pending = &m.second;
        return std::optional<std::string_view>{m.first};
      } else {
        if (it == node->as_object()->end()) return std::optional<std::string_view>{};
        pending = &it->second;
        std::string_view k = it->first;
        ++it;
        return std::optional<std::string_view>{k};
      }
    }
    Status value() {
      src->cur_ = pending;
      return {};
    }
    Status skip() { return {}; }
  };

  template <class F>
  Status number(const Expect& e, F&& visit) {
    const Value* s = scalar();
    if (!s || !s->is_number()) return invalid_type(e);
    Number n;
    switch (s->kind()) {
      case Kind::u64: n.type = Number::Type::u64; n.u = s->get_u64(); break;
      case Kind::i64: n.type = Number::Type::i64; n.i = s->get_i64(); break;
      default: n.type = Number::Type::f64; n.f = s->get_f64(); break;
    }
    return visit(n);
  }

  template <class F>
  Status boolean(const Expect& e, F&& visit) {
    const Value* s = scalar();
    if (!s || !s->is_bool()) return invalid_type(e);
    return visit(s->get_bool());
  }

  template <class F>
  Status string(const Expect& e, F&& visit) {
    const Value* s = scalar();
    if (!s || !s->is_string()) return invalid_type(e);
    return visit(std::string_view(*s->as_string()));
  }

  Status unit(const Expect& e) {
    if (is_null(*cur_)) return {};
    if constexpr (buffered) {
      if (cur_->shape == Content::Shape::map && cur_->members.empty()) return {};
    }
    return invalid_type(e);
  }

  std::expected<bool, Error> take_null() { return is_null(*cur_); }

  template <class F>
  Status seq(const Expect& e, F&& body) {
    if (!is_seq(*cur_)) return invalid_type(e);
    return in_seq(body);
  }

  template <class F>
  Status map(const Expect& e, F&& body) {
    if (!is_map(*cur_)) return invalid_type(e);
    return in_map(body);
  }

  template <class FS, class FM>
  Status seq_or_map(const Expect& e, FS&& seq_body, FM&& map_body) {
    if (is_seq(*cur_)) return in_seq(seq_body);
    if (is_map(*cur_)) return in_map(map_body);
    return invalid_type(e);
  }

  std::expected<Value, Error> value() {
    if constexpr (buffered) {
      return to_value(*cur_);
    } else {
      return *cur_;
    }
  }

  template <class F>
  Status unit_enum(F&& identify) {
    const Node* node = cur_;
    if (is_map(*node)) {
      if (map_size(*node) != 1) return std::unexpected(msg::invalid_value(Unexpected::map(), "map with a single key"));
      std::string_view key;
      const Node* value;
      if constexpr (buffered) {
        key = node->members.front().first;
        value = &node->members.front().second;
      } else {
        key = node->as_object()->begin()->first;
        value = &node->as_object()->begin()->second;
      }
      if (auto s = identify(key); !s) return s;
      cur_ = value;
      return unit(expect_unit);
    }
    if (const Value* s = scalar(); s && s->is_string()) return identify(std::string_view(*s->as_string()));
    return std::unexpected(msg::invalid_type(unexpected(*node), "string or map"));
  }

  template <class F>
  std::expected<Content, Error> tagged(const Expect& e, std::string_view tag, F&& identify) {
    const Node* node = cur_;
    if (is_map(*node)) {
      std::vector<ContentMember> members;
      bool have_tag = false;
      auto visit_member = [&](std::string_view key, const Node& value) -> Status {
        if (key == tag) {
          if (have_tag) return std::unexpected(msg::duplicate_field(tag));
          have_tag = true;
          cur_ = &value;
          return variant_tag(identify);
        }
        members.emplace_back(std::string(key), copy(value));
        return {};
      };
      if constexpr (buffered) {
        for (const auto& [k, v] : node->members) {
          if (auto s = visit_member(k, v); !s) return std::unexpected(s.error());
        }
      } else {
        for (const auto& [k, v] : *node->as_object()) {
          if (auto s = visit_member(k, v); !s) return std::unexpected(s.error());
        }
      }
      if (!have_tag) return std::unexpected(msg::missing_field(tag));
      return Content::map(std::move(members));
    }
    if (is_seq(*node)) {
      const Node* items = seq_items(*node);
      const std::size_t n = seq_size(*node);
      if (n == 0) return std::unexpected(msg::missing_field(tag));
      cur_ = &items[0];
      if (auto s = variant_tag(identify); !s) return std::unexpected(s.error());
      std::vector<Content> rest;
      rest.reserve(n - 1);
      for (std::size_t i = 1; i < n; ++i) rest.push_back(copy(items[i]));
      return Content::seq(std::move(rest));
    }
    return std::unexpected(invalid_type(e).error());
  }

  template <class F>
  Status variant_tag(F& identify) {
    if constexpr (requires { identify.allow_index; }) {
      if (const Value* v = scalar(); identify.allow_index && v && v->is_number()) {
        return number(expect_variant_identifier, identify);
      }
    }
    return string(expect_variant_identifier, identify);
  }

 private:
  static bool is_null(const Node& n) {
    if constexpr (buffered) {
      return n.shape == Content::Shape::scalar && n.scalar.is_null();
    } else {
      return n.is_null();
    }
  }
  static bool is_seq(const Node& n) {
    if constexpr (buffered) {
      return n.shape == Content::Shape::seq;
    } else {
      return n.is_array();
    }
  }
  static bool is_map(const Node& n) {
    if constexpr (buffered) {
      return n.shape == Content::Shape::map;
    } else {
      return n.is_object();
    }
  }
  static const Node* seq_items(const Node& n) {
    if constexpr (buffered) {
      return n.items.data();
    } else {
      return n.as_array()->data();
    }
  }
  static std::size_t seq_size(const Node& n) {
    if constexpr (buffered) {
      return n.items.size();
    } else {
      return n.as_array()->size();
    }
  }
  static std::size_t map_size(const Node& n) {
    if constexpr (buffered) {
      return n.members.size();
    } else {
      return n.as_object()->size();
    }
  }
  static Unexpected unexpected(const Node& n) {
    if constexpr (buffered) {
      return unexpected_of(n);
    } else {
      return Unexpected::of(n);
    }
  }
  static Content copy(const Node& n) {
    if constexpr (buffered) {
      return n;
    } else {
      return to_content(n);
    }
  }
  const Value* scalar() const {
    if constexpr (buffered) {
      return cur_->shape == Content::Shape::scalar ? &cur_->scalar : nullptr;
    } else {
      return cur_;
    }
  }
  Status invalid_type(const Expect& e) const {
    return std::unexpected(msg::invalid_type(unexpected(*cur_), e.str()));
  }

  template <class F>
  Status in_seq(F&& body) {
    const Node* node = cur_;
    Seq q{this, seq_items(*node), seq_size(*node)};
    if (auto s = body(q); !s) return s;
    const std::size_t remaining = q.size - q.index;
    if (remaining == 0) return {};
    if constexpr (buffered) {
      return std::unexpected(msg::invalid_length(q.index + remaining, elements_in_sequence(q.index)));
    } else {
      return std::unexpected(msg::invalid_length(q.size, "fewer elements in array"));
    }
  }

  template <class F>
  Status in_map(F&& body) {
    Map m{this, cur_};
    if constexpr (!buffered) m.it = cur_->as_object()->begin();
    return body(m);
  }

  const Node* cur_;
};

using ValueSource = TreeSource<Value>;
using ContentSource = TreeSource<Content>;

// Builds a Value through the same calls as TextWriter. Floats written as f32
// are widened to doubles.
class ValueBuilder {
 public:
  void null() { put(Value()); }
  void boolean(bool b) { put(Value(b)); }
  void u64(std::uint64_t v) { put(Value(v)); }
  void i64(std::int64_t v) { put(Value(v)); }
  void f64(double v) { put(Value(v)); }
  void f32(float v) { put(Value(static_cast<double>(v))); }
  void string(std::string_view s) { put(Value(std::string(s))); }
  void value(const Value& v) { put(v); }
  void begin_array() { stack_.push_back(put(Value(Array{}))); }
  void end_array() { stack_.pop_back(); }
  void begin_object() { stack_.push_back(put(Value(Object{}))); }
  void key(std::string_view k) { key_.assign(k); }
  void end_object() { stack_.pop_back(); }
  Value take() { return std::move(root_); }

 private:
  Value* put(Value v);
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
};

}  // namespace orvo::core::json
