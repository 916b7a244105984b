#include "ui/active_target.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace orvo::ui {
namespace {

class LocalSlot final : public ActiveTargetSlot {
 public:
  void store(std::optional<ActiveTarget> target) override {
    std::lock_guard lock(mutex_);
    if (value_ == target) return;
    value_ = target;
    advance();
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    value_.reset();
    advance();
  }
  std::optional<ActiveTarget> load() const override {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::uint64_t generation() const override {
    std::lock_guard lock(mutex_);
    return generation_;
  }

 private:
  void advance() {
    if (generation_ == std::numeric_limits<std::uint64_t>::max()) {
      std::fputs("Remove generation exhausted\n", stderr);
      std::abort();
    }
    ++generation_;
  }

  mutable std::mutex mutex_;
  std::optional<ActiveTarget> value_;
  std::uint64_t generation_ = 0;
};

}  // namespace

std::shared_ptr<ActiveTargetSlot> make_local_active_target_slot() {
  return std::make_shared<LocalSlot>();
}

}  // namespace orvo::ui
