#pragma once
// The one shared memory budget. Memory-heavy work asks a `Budget` for room
// before it allocates and holds the granted `Reservation` for as long as it
// keeps the memory; dropping the reservation (on any thread) returns it. A
// budget counts items and bytes, each against its own maximum (reaching a
// maximum exactly is allowed), and remembers the highest byte total it saw.
//
//   auto budget = core::new_budget(256, 128 << 20);
//   if (auto r = budget->reserve(1, bytes)) { ... keep *r while the memory lives ... }
//
// Sums are checked: a request whose total would overflow 64 bits is refused,
// never wrapped. A refusal changes nothing; callers turn it into their own
// failure text. The counters sit behind a plain mutex held only for the
// arithmetic, so a holder that throws elsewhere never makes the budget
// unusable.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace orvo::core {

// A copy of the five counters taken under the budget's lock. The names are
// also the field names of budget snapshots in diagnostics.
struct BudgetSnapshot {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  std::uint64_t max_items = 0;
  std::uint64_t max_bytes = 0;
  std::uint64_t peak_bytes = 0;
  bool operator==(const BudgetSnapshot&) const = default;
};

class Reservation;

class Budget : public std::enable_shared_from_this<Budget> {
 public:
  // Use new_budget: reservations keep the budget alive through a shared handle.
  Budget(std::uint64_t max_items, std::uint64_t max_bytes) : max_items_(max_items), max_bytes_(max_bytes) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Room for `items` and `bytes`, or nothing when either total would pass its
  // maximum or overflow.
  std::optional<Reservation> reserve(std::uint64_t items, std::uint64_t bytes);
  BudgetSnapshot snapshot() const;

 private:
  friend class Reservation;
  mutable std::mutex mutex_;
  std::uint64_t items_ = 0;
  std::uint64_t bytes_ = 0;
  const std::uint64_t max_items_;
  const std::uint64_t max_bytes_;
  std::uint64_t peak_bytes_ = 0;
};

std::shared_ptr<Budget> new_budget(std::uint64_t max_items, std::uint64_t max_bytes);

// Granted room in a budget; movable, released when dropped.
class Reservation {
 public:
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation();

  // Grows the reserved bytes (never the items); false, changing nothing, when
  // the budget's bytes would pass their maximum or a sum would overflow.
  bool grow(std::uint64_t additional_bytes);

  std::uint64_t items() const noexcept { return items_; }
  std::uint64_t bytes() const noexcept { return bytes_; }
  const std::shared_ptr<Budget>& budget() const noexcept { return budget_; }

 private:
  friend class Budget;
  Reservation(std::shared_ptr<Budget> budget, std::uint64_t items, std::uint64_t bytes) noexcept
      : budget_(std::move(budget)), items_(items), bytes_(bytes) {}
  void release() noexcept;

  std::shared_ptr<Budget> budget_;
  std::uint64_t items_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace orvo::core
