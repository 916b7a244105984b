#include <fmt/format.h>

#include "engine/raw_develop/types.h"

namespace orvo::engine::raw_develop {

namespace {
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

std::string RawDevelopError::diagnostic() const {
  return std::visit(
      Overload{[](const UnsupportedLayout& e) { return fmt::format("UnsupportedLayout(\"{}\")", e.text); },
               [](const MissingCalibration& e) { return fmt::format("MissingCalibration(\"{}\")", e.text); },
               [](const InvalidCalibration& e) { return fmt::format("InvalidCalibration(\"{}\")", e.text); },
               [](const MissingWhiteBalance&) { return std::string("MissingWhiteBalance"); },
               [](const MissingColorMatrix&) { return std::string("MissingColorMatrix"); },
               [](const MemoryBudgetExceeded& e) {
                 return fmt::format("MemoryBudgetExceeded {{ needed: {}, limit: {} }}", e.needed, e.limit);
               },
               [](const Cancelled&) { return std::string("Cancelled"); }},
      value);
}

std::string RawDevelopError::text() const {
  return std::visit(Overload{[](const UnsupportedLayout& e) { return e.text; },
                             [](const MissingCalibration& e) { return e.text; },
                             [](const InvalidCalibration& e) { return e.text; },
                             [](const auto&) { return std::string(); }},
                    value);
}

RawDevelopError unsupported_layout(std::string text) { return {UnsupportedLayout{std::move(text)}}; }
RawDevelopError missing_calibration(std::string text) { return {MissingCalibration{std::move(text)}}; }
RawDevelopError invalid_calibration(std::string text) { return {InvalidCalibration{std::move(text)}}; }
RawDevelopError budget_exceeded(std::uint64_t needed, std::uint64_t limit) {
  return {MemoryBudgetExceeded{needed, limit}};
}

}  // namespace orvo::engine::raw_develop
