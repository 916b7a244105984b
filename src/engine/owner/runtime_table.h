#pragma once
// The engine owner's table of what it keeps per open document and for the
// engine as a whole. The owner builds one when its thread starts and keeps it
// for the thread's life (`EngineOwner::runtime`); the batch queue builds its
// own. The runtime's tasks take it as their first argument.
//
// The document runtime operations fill the per-document maps and the records
// they own; the owner installs the owner executor and the vector export
// provider. Only the parts held through shared handles (the budget, the
// guarded record, the flag, the executor and the provider) are handed to other
// threads, each behind its own lock or atomic; the rest belongs to the owning
// thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/budget.h"

namespace orvo::engine {

// Slots whose contents the document runtime operations define. Declared here
// so that the table exists before them; the document runtime fills them in.
struct DocumentRuntimeEntry {};    // per open document: session, scheduler, sources, captured host context
struct RuntimeViewEntry {};        // the runtime's further per-document records
struct RuntimeRefinementEntry {};  // likewise, kept beside a flag
struct RuntimeSharedRecord {};     // the lock-guarded record shared with workers
class OwnerExecutor;               // the GPU executor bound to the owner thread
class VectorExportProvider;        // the native vector export provider

// The interactive budget: 256 items, 128 MiB.
inline constexpr std::uint64_t kInteractiveBudgetItems = 256;
inline constexpr std::uint64_t kInteractiveBudgetBytes = 134'217'728;

struct RuntimeTable {
  // The empty table.
  RuntimeTable() = default;
  RuntimeTable(const RuntimeTable&) = delete;
  RuntimeTable& operator=(const RuntimeTable&) = delete;
  RuntimeTable(RuntimeTable&&) = default;
  RuntimeTable& operator=(RuntimeTable&&) = default;

  // Open documents by id.
  std::map<std::uint64_t, DocumentRuntimeEntry> documents;
  // The document the canvas shows.
  std::optional<std::uint64_t> presented;
  // Documents whose render is refined progressively.
  std::set<std::uint64_t> progressive_refinement;
  std::map<std::uint64_t, RuntimeViewEntry> views;
  std::map<std::uint64_t, RuntimeRefinementEntry> refinements;
  bool refinements_flag = false;
  // Shared with workers.
  std::shared_ptr<core::Budget> interactive_budget =
      core::new_budget(kInteractiveBudgetItems, kInteractiveBudgetBytes);
  struct GuardedRecord {
    std::mutex mutex;
    RuntimeSharedRecord record;
  };
  std::shared_ptr<GuardedRecord> shared_record = std::make_shared<GuardedRecord>();
  std::shared_ptr<std::atomic<std::uint8_t>> shared_flag = std::make_shared<std::atomic<std::uint8_t>>(0);
  // 0 = off.
  std::uint8_t progressive_switch = 0;
  // 0 = decide per document, 1 = never, any other value = always.
  std::uint8_t progressive_override = 0;
  std::shared_ptr<OwnerExecutor> owner_executor;
  std::shared_ptr<VectorExportProvider> vector_export_provider;
};

}  // namespace orvo::engine
