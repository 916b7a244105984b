#include "core/json/content.h"

namespace orvo::core::json {

Content to_content(const Value& v) {
  if (auto* a = v.as_array()) {
    std::vector<Content> items;
    items.reserve(a->size());
    for (const auto& e : *a) items.push_back(to_content(e));
    return Content::seq(std::move(items));
  }
  if (auto* o = v.as_object()) {
    std::vector<ContentMember> members;
    members.reserve(o->size());
    for (const auto& [k, e] : *o) members.emplace_back(k, to_content(e));
    return Content::map(std::move(members));
  }
  Content c;
  c.scalar = v;
  return c;
}

Value to_value(const Content& c) {
  switch (c.shape) {
    case Content::Shape::scalar: return c.scalar;
    case Content::Shape::seq: {
      Array a;
      a.reserve(c.items.size());
      for (const auto& e : c.items) a.push_back(to_value(e));
      return Value(std::move(a));
    }
    case Content::Shape::map: {
      Object o;
      for (const auto& [k, e] : c.members) o.insert_or_assign(k, to_value(e));
      return Value(std::move(o));
    }
  }
  return Value();
}

Unexpected unexpected_of(const Content& c) {
  switch (c.shape) {
    case Content::Shape::scalar: return Unexpected::of(c.scalar);
    case Content::Shape::seq: return Unexpected::sequence();
    case Content::Shape::map: return Unexpected::map();
  }
  return Unexpected::null();
}

std::expected<Content, Error> parse_content(TextReader& r) {
  const int c = r.peek_ws();
  if (c == '[') {
    if (auto s = r.enter(); !s) return std::unexpected(s.error());
    r.eat();
    std::vector<Content> items;
    bool first = true;
    for (;;) {
      auto more = r.has_next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto e = parse_content(r);
      if (!e) return e;
      items.push_back(std::move(*e));
    }
    r.leave();
    if (auto s = r.end_seq(); !s) return std::unexpected(s.error());
    return Content::seq(std::move(items));
  }
  if (c == '{') {
    if (auto s = r.enter(); !s) return std::unexpected(s.error());
    r.eat();
    std::vector<ContentMember> members;
    bool first = true;
    for (;;) {
      auto key = r.next_key(first);
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      std::string k(**key);
      if (auto s = r.parse_colon(); !s) return std::unexpected(s.error());
      auto e = parse_content(r);
      if (!e) return e;
      members.emplace_back(std::move(k), std::move(*e));
    }
    r.leave();
    if (auto s = r.end_map(); !s) return std::unexpected(s.error());
    return Content::map(std::move(members));
  }
  auto v = r.parse_value(false);
  if (!v) return std::unexpected(v.error());
  Content out;
  out.scalar = std::move(*v);
  return out;
}

}  // namespace orvo::core::json
