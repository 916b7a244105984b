#include "core/json/record.h"

#include <fmt/format.h>

namespace orvo::core::json::detail {

std::string struct_length_text(bool variant, std::string_view name, std::size_t count) {
  return fmt::format("{}{} with {} element{}", variant ? "struct variant " : "struct ", name, count,
                     count == 1 ? "" : "s");
}

}  // namespace orvo::core::json::detail
