#include "core/json/source.h"

#include <fmt/format.h>

namespace orvo::core::json {

std::string Expect::str() const {
  std::string out;
  out.reserve(prefix.size() + name.size() + 4);
  out += prefix;
  out += name;
  if (number != static_cast<std::size_t>(-1)) out += fmt::format("{}", number);
  return out;
}

std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", n);
}

Value* ValueBuilder::put(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Value* top = stack_.back();
  if (auto* a = top->as_array()) {
    a->push_back(std::move(v));
    return &a->back();
  }
  auto* o = top->as_object();
  return &o->insert_or_assign(key_, std::move(v)).first->second;
}

}  // namespace orvo::core::json
