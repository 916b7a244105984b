#pragma once
// Private to the streaming PSD reader's sources: early return of a failure text.

#include <expected>
#include <string>
#include <string_view>

// Declares `var` as the result of `expr` and returns its failure text.
#define ORVO_PSD_TRY(var, expr) \
  auto var = (expr);            \
  if (!var) return std::unexpected(std::move(var.error()))

// Evaluates a PsdResult<void> and returns its failure text.
#define ORVO_PSD_CHECK(expr)                                  \
  do {                                                        \
    if (auto orvo_psd_r_ = (expr); !orvo_psd_r_)              \
      return std::unexpected(std::move(orvo_psd_r_.error())); \
  } while (false)

namespace orvo::engine::codecs {
inline std::unexpected<std::string> psd_fail(std::string_view text) {
  return std::unexpected(std::string(text));
}
}  // namespace orvo::engine::codecs
