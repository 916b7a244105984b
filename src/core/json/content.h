#pragma once
// Buffered content: a JSON value held in memory with the members of each
// object in the order they were met, repeated keys included. Readers that
// must look ahead (the tag of an internally tagged enumeration may follow
// the variant's members) buffer the rest of a value this way and then read
// the variant from it, so that the variant still meets the members in their
// order and still sees a repeated key.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/json/reader.h"
#include "core/json/value.h"

namespace orvo::core::json {

struct ContentMember;

struct Content {
  enum class Shape : std::uint8_t { scalar, seq, map };
  Shape shape = Shape::scalar;
  Value scalar;  // null, boolean, number or string when shape is scalar
  std::vector<Content> items;
  std::vector<ContentMember> members;

  static Content seq(std::vector<Content> items);
  static Content map(std::vector<ContentMember> members);
};

struct ContentMember {
  std::string first;
  Content second;
};

inline Content Content::seq(std::vector<Content> items) {
  Content c;
  c.shape = Shape::seq;
  c.items = std::move(items);
  return c;
}

inline Content Content::map(std::vector<ContentMember> members) {
  Content c;
  c.shape = Shape::map;
  c.members = std::move(members);
  return c;
}

Content to_content(const Value& v);
// Objects keep the last of repeated keys.
Value to_value(const Content& c);
Unexpected unexpected_of(const Content& c);

// Reads one value from the text into content (ordinary reading, nesting budget
// of the reader, repeated keys kept in order).
std::expected<Content, Error> parse_content(TextReader& reader);

}  // namespace orvo::core::json
