#pragma once
// The kit's per-context typed store: values of any copyable type kept under
// an ImGui id (texts, enumerations, records, not just numbers). A value is
// found only under its own type: asking for another type under the same id
// answers "absent", and inserting replaces whatever was there. Entries live
// as long as the context; nothing here is ever written to disk.
//
// Reads take the store's lock shared, writes take it exclusively, so a
// reader on the frame thread is safe against a writer elsewhere; `with`
// runs a function on a stored value under the exclusive lock.

#include <any>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

namespace orvo::ui::kit {

using Id = std::uint32_t;  // ImGuiID

// An id derived from a text and a seed, the way ImGui derives widget ids.
Id hash_id(std::string_view text, Id seed = 0);
// An id derived from a 64-bit value and a seed.
Id hash_id(std::uint64_t value, Id seed);

class Store {
 public:
  // A copy of the value of type T under `id`, or none.
  template <class T>
  std::optional<T> get(Id id) const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(id);
    if (it == values_.end()) return std::nullopt;
    if (const T* v = std::any_cast<T>(&it->second)) return *v;
    return std::nullopt;
  }
  template <class T>
  bool contains(Id id) const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(id);
    return it != values_.end() && std::any_cast<T>(&it->second) != nullptr;
  }
  // Stores `value` under `id`, replacing any earlier value of any type.
  template <class T>
  void insert(Id id, T value) {
    std::unique_lock lock(mutex_);
    values_[id] = std::move(value);
  }
  // Runs `fn` on the T under `id`, creating it from `init` when absent or
  // of another type; gives what `fn` gives.
  template <class T, class Fn>
  auto with(Id id, Fn&& fn, const std::function<T()>& init = [] { return T{}; }) {
    std::unique_lock lock(mutex_);
    auto& slot = values_[id];
    T* v = std::any_cast<T>(&slot);
    if (!v) {
      slot = init();
      v = std::any_cast<T>(&slot);
    }
    return fn(*v);
  }
  void remove(Id id) {
    std::unique_lock lock(mutex_);
    values_.erase(id);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<Id, std::any> values_;
};

}  // namespace orvo::ui::kit
