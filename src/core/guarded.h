#pragma once
// Values behind a lock, with poisoning.
//
// `Guarded<T>` keeps a value that is only reachable through a lock. When code
// holding the lock leaves by an exception, the value may be half changed: the
// lock is then marked poisoned, and every later `lock()` reports it as an
// error value that still carries the lock (`Poisoned::into_inner()`), so a
// caller that can cope with the state may go on using it.
//
// `RwGuarded<T>` is the read-write variant: many readers or one writer; only a
// writer that leaves by an exception poisons it.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace orvo::core {

// The error value of a lock on a poisoned value. It holds the lock.
template <typename Lock>
class Poisoned {
 public:
  explicit Poisoned(Lock lock) : lock_(std::move(lock)) {}
  Lock into_inner() && { return std::move(lock_); }
  Lock& get() & { return lock_; }

 private:
  Lock lock_;
};

// Why a try-lock failed: the lock is held elsewhere, or the value is poisoned
// (then the lock was taken and is carried in `poisoned`).
template <typename Lock>
struct TryLockError {
  bool would_block() const noexcept { return !poisoned.has_value(); }
  std::optional<Poisoned<Lock>> poisoned;
};

namespace detail {

// Marks `flag` when the holder leaves its scope by an exception.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>* flag) noexcept
      : flag_(flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonOnUnwind& operator=(PoisonOnUnwind&& other) noexcept {
    if (this != &other) {
      check();
      flag_ = std::exchange(other.flag_, nullptr);
      exceptions_ = other.exceptions_;
    }
    return *this;
  }
  ~PoisonOnUnwind() { check(); }
  void check() noexcept {
    if (flag_ != nullptr && std::uncaught_exceptions() > exceptions_) {
      flag_->store(true, std::memory_order_release);
    }
  }

 private:
  std::atomic<bool>* flag_;
  int exceptions_;
};

}  // namespace detail

template <typename T>
class Guarded {
 public:
  // Exclusive access to the value while it lives.
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) noexcept = default;
    ~Lock() = default;  // members: poison check first, then unlock

    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    T& get() const noexcept { return *value_; }

   private:
    friend class Guarded;
    Lock(std::unique_lock<std::mutex> lock, T* value, std::atomic<bool>* poison)
        : lock_(std::move(lock)), value_(value), poison_(poison) {}

    // Declared in this order so that the poison check runs before the unlock.
    std::unique_lock<std::mutex> lock_;
    T* value_;
    detail::PoisonOnUnwind poison_;
  };

  Guarded() = default;
  template <typename... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock. A poisoned value gives the error, which holds the lock.
  std::expected<Lock, Poisoned<Lock>> lock() {
    Lock held{std::unique_lock<std::mutex>(mutex_), &value_, &poisoned_};
    if (is_poisoned()) return std::unexpected(Poisoned<Lock>(std::move(held)));
    return held;
  }

  // The lock, whether or not the value is poisoned ("use it as is").
  Lock lock_ignoring_poison() { return Lock(std::unique_lock(mutex_), &value_, &poisoned_); }

  // Takes the lock only when it is free.
  std::expected<Lock, TryLockError<Lock>> try_lock() {
    std::unique_lock guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return std::unexpected(TryLockError<Lock>{});
    Lock held(std::move(guard), &value_, &poisoned_);
    if (is_poisoned()) return std::unexpected(TryLockError<Lock>{Poisoned<Lock>(std::move(held))});
    return held;
  }

  // Takes the lock only when it is free, poisoned or not.
  std::optional<Lock> try_lock_ignoring_poison() {
    std::unique_lock guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    return Lock(std::move(guard), &value_, &poisoned_);
  }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  void clear_poison() noexcept { poisoned_.store(false, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

template <typename T>
class RwGuarded {
 public:
  class ReadLock {
   public:
    ReadLock(ReadLock&&) noexcept = default;
    ReadLock& operator=(ReadLock&&) noexcept = default;
    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_; }
    const T& get() const noexcept { return *value_; }

   private:
    friend class RwGuarded;
    ReadLock(std::shared_lock<std::shared_mutex> lock, const T* value) : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteLock {
   public:
    WriteLock(WriteLock&&) noexcept = default;
    WriteLock& operator=(WriteLock&&) noexcept = default;
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    T& get() const noexcept { return *value_; }

   private:
    friend class RwGuarded;
    WriteLock(std::unique_lock<std::shared_mutex> lock, T* value, std::atomic<bool>* poison)
        : lock_(std::move(lock)), value_(value), poison_(poison) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
    detail::PoisonOnUnwind poison_;
  };

  RwGuarded() = default;
  template <typename... Args>
  explicit RwGuarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit RwGuarded(T value) : value_(std::move(value)) {}
  RwGuarded(const RwGuarded&) = delete;
  RwGuarded& operator=(const RwGuarded&) = delete;

  std::expected<ReadLock, Poisoned<ReadLock>> read() {
    ReadLock held{std::shared_lock<std::shared_mutex>(mutex_), &value_};
    if (is_poisoned()) return std::unexpected(Poisoned<ReadLock>(std::move(held)));
    return held;
  }
  ReadLock read_ignoring_poison() { return ReadLock(std::shared_lock(mutex_), &value_); }

  std::expected<WriteLock, Poisoned<WriteLock>> write() {
    WriteLock held{std::unique_lock<std::shared_mutex>(mutex_), &value_, &poisoned_};
    if (is_poisoned()) return std::unexpected(Poisoned<WriteLock>(std::move(held)));
    return held;
  }
  WriteLock write_ignoring_poison() { return WriteLock(std::unique_lock(mutex_), &value_, &poisoned_); }

  std::expected<ReadLock, TryLockError<ReadLock>> try_read() {
    std::shared_lock guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return std::unexpected(TryLockError<ReadLock>{});
    ReadLock held(std::move(guard), &value_);
    if (is_poisoned()) return std::unexpected(TryLockError<ReadLock>{Poisoned<ReadLock>(std::move(held))});
    return held;
  }

  std::expected<WriteLock, TryLockError<WriteLock>> try_write() {
    std::unique_lock guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return std::unexpected(TryLockError<WriteLock>{});
    WriteLock held(std::move(guard), &value_, &poisoned_);
    if (is_poisoned()) return std::unexpected(TryLockError<WriteLock>{Poisoned<WriteLock>(std::move(held))});
    return held;
  }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  void clear_poison() noexcept { poisoned_.store(false, std::memory_order_release); }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace orvo::core
