#include "engine/owner/request_id.h"

#include <atomic>

namespace orvo::engine {
namespace {
std::atomic<std::uint64_t> g_request_counter{1};
}  // namespace

std::string next_request_id(std::string_view prefix) {
  const std::uint64_t n = g_request_counter.fetch_add(1, std::memory_order_relaxed);
  std::string id(prefix);
  id.push_back('-');
  id += std::to_string(n);
  return id;
}

}  // namespace orvo::engine
