#include "core/budget.h"

#include <algorithm>

namespace orvo::core {

std::shared_ptr<Budget> new_budget(std::uint64_t max_items, std::uint64_t max_bytes) {
  return std::make_shared<Budget>(max_items, max_bytes);
}

std::optional<Reservation> Budget::reserve(std::uint64_t items, std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    std::uint64_t new_items = 0, new_bytes = 0;
    if (__builtin_add_overflow(items_, items, &new_items) || __builtin_add_overflow(bytes_, bytes, &new_bytes)) {
      return std::nullopt;
    }
    if (new_items > max_items_ || new_bytes > max_bytes_) return std::nullopt;
    items_ = new_items;
    bytes_ = new_bytes;
    peak_bytes_ = std::max(peak_bytes_, new_bytes);
  }
  return Reservation(shared_from_this(), items, bytes);
}

BudgetSnapshot Budget::snapshot() const {
  std::lock_guard lock(mutex_);
  return {items_, bytes_, max_items_, max_bytes_, peak_bytes_};
}

Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::move(other.budget_)), items_(other.items_), bytes_(other.bytes_) {
  other.items_ = 0;
  other.bytes_ = 0;
}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    items_ = other.items_;
    bytes_ = other.bytes_;
    other.items_ = 0;
    other.bytes_ = 0;
  }
  return *this;
}

Reservation::~Reservation() { release(); }

bool Reservation::grow(std::uint64_t additional_bytes) {
  if (!budget_) return false;
  std::uint64_t mine = 0;
  if (__builtin_add_overflow(bytes_, additional_bytes, &mine)) return false;
  std::lock_guard lock(budget_->mutex_);
  std::uint64_t total = 0;
  if (__builtin_add_overflow(budget_->bytes_, additional_bytes, &total) || total > budget_->max_bytes_) return false;
  budget_->bytes_ = total;
  budget_->peak_bytes_ = std::max(budget_->peak_bytes_, total);
  bytes_ = mine;
  return true;
}

void Reservation::release() noexcept {
  if (!budget_) return;
  {
    std::lock_guard lock(budget_->mutex_);
    budget_->items_ -= items_;
    budget_->bytes_ -= bytes_;
  }
  budget_.reset();
  items_ = 0;
  bytes_ = 0;
}

}  // namespace orvo::core
