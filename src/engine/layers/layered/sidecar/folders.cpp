#include "engine/layers/layered/sidecar/folders.h"

namespace orvo::engine::layers::sidecar {

std::expected<FolderSection, core::json::Error> FolderSection::from_value(const core::json::Value& value) {
  if (!value.is_object()) {
    return std::unexpected(core::json::msg::invalid_type(core::json::Unexpected::of(value), "struct FolderSection"));
  }
  return core::json::read_value<FolderSection>(value);
}

core::json::Value FolderSection::to_value() const { return core::json::write_value(*this); }

}  // namespace orvo::engine::layers::sidecar
