#pragma once
// Every open document of the engine owner thread: a map from the document id
// to the shared, lock-guarded session of that document. A handle taken from
// the registry keeps its session alive after the registry lock is released,
// and after the document was removed.

#include <cstdint>
#include <expected>
#include <memory>
#include <unordered_map>

#include "core/guarded.h"
#include "engine/document/session.h"
#include "engine/error/engine_error.h"

namespace orvo::engine::document {

using SessionHandle = std::shared_ptr<core::Guarded<DocumentSession>>;

class DocumentRegistry {
 public:
  std::expected<SessionHandle, EngineError> get(std::uint64_t document_id) const;
  // Stores the session under its own id, replacing one stored under the same
  // id; gives the id.
  std::uint64_t insert(DocumentSession session);
  std::expected<SessionHandle, EngineError> remove(std::uint64_t document_id);

 private:
  mutable core::RwGuarded<std::unordered_map<std::uint64_t, SessionHandle>> sessions_;
};

}  // namespace orvo::engine::document
