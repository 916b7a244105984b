#include "engine/render_contract/local_masks.h"

namespace orvo::engine::render_contract {

std::expected<SourceDepth, std::string> parse_source_depth(const std::string& text) {
  if (text == "u8") return SourceDepth::u8;
  if (text == "u16") return SourceDepth::u16;
  if (text == "f32") return SourceDepth::f32;
  return std::unexpected(std::string(source_depth_error));
}

std::string source_depth_text(const SourceDepth& depth) {
  switch (depth) {
    case SourceDepth::u8:
      return "u8";
    case SourceDepth::u16:
      return "u16";
    case SourceDepth::f32:
      return "f32";
  }
  return "u8";
}

bool mentions_member(const json::Value& value, std::string_view key) {
  if (const json::Object* o = value.as_object()) {
    for (const auto& [k, v] : *o) {
      if (k == key || mentions_member(v, key)) return true;
    }
  } else if (const json::Array* a = value.as_array()) {
    for (const auto& v : *a) {
      if (mentions_member(v, key)) return true;
    }
  }
  return false;
}

}  // namespace orvo::engine::render_contract
