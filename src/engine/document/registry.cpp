#include "engine/document/registry.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace orvo::engine::document {

namespace {

// A writer failed while holding the registry: its map may be half changed,
// and nothing the engine does next could be trusted.
[[noreturn]] void registry_poisoned() {
  std::fputs("registry RwLock poisoned\n", stderr);
  std::abort();
}

}  // namespace

std::expected<SessionHandle, EngineError> DocumentRegistry::get(std::uint64_t document_id) const {
  auto map = sessions_.read();
  if (!map) registry_poisoned();
  const auto it = (*map)->find(document_id);
  if (it == (*map)->end()) return std::unexpected(EngineError::document_not_found());
  return it->second;
}

std::uint64_t DocumentRegistry::insert(DocumentSession session) {
  const std::uint64_t id = session.document_id();
  auto holder = std::make_shared<core::Guarded<DocumentSession>>(std::move(session));
  auto map = sessions_.write();
  if (!map) registry_poisoned();
  // Ids come from one counter, so a second session under an id already open
  // means two documents got the same id.
  assert(!(*map)->contains(id));
  (**map)[id] = std::move(holder);
  return id;
}

std::expected<SessionHandle, EngineError> DocumentRegistry::remove(std::uint64_t document_id) {
  auto map = sessions_.write();
  if (!map) registry_poisoned();
  const auto it = (*map)->find(document_id);
  if (it == (*map)->end()) return std::unexpected(EngineError::document_not_found());
  SessionHandle handle = std::move(it->second);
  (*map)->erase(it);
  return handle;
}

}  // namespace orvo::engine::document
