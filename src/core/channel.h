#pragma once
// Channels between threads.
//
// `channel<T>(capacity)` / `unbounded_channel<T>()`: a multi-producer,
// single-consumer queue. Every message goes through one lock-protected queue,
// so messages come out in exactly the order their sends completed, across all
// producers. Senders are copyable (each copy is one more sender); the channel
// closes for the receiver when the last sender is gone (after the queued
// messages have been taken) and for the senders when the receiver is gone.
// A failed send always hands the value back.
//
// `oneshot<T>()`: a reply channel for exactly one value. The sender learns when
// the receiver was dropped (`is_closed()`, and `send` hands the value back).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace orvo::core {

// Why a non-blocking send failed. The value that could not be sent is handed
// back in `value`.
enum class SendFailure { Full, Closed };

template <typename T>
struct TrySendError {
  SendFailure kind;
  T value;
  bool is_full() const noexcept { return kind == SendFailure::Full; }
  bool is_closed() const noexcept { return kind == SendFailure::Closed; }
};

// A blocking send fails only when the receiver is gone.
template <typename T>
struct SendError {
  T value;
};

enum class TryRecvError { Empty, Closed };
enum class RecvTimeoutError { Timeout, Closed };
struct RecvError {};  // the channel is closed and empty

std::string_view describe(SendFailure failure) noexcept;
std::string_view describe(TryRecvError error) noexcept;
std::string_view describe(RecvTimeoutError error) noexcept;

namespace detail {

// Now plus `timeout`; a limit too far away to represent means "no limit".
template <typename Rep, typename Period>
std::chrono::steady_clock::time_point deadline_after(std::chrono::duration<Rep, Period> timeout) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (timeout <= timeout.zero()) return now;
  const auto room = Clock::time_point::max() - now;
  // Compared in floating point so that no integer conversion can overflow.
  using Seconds = std::chrono::duration<double>;
  if (Seconds(timeout) >= Seconds(room) - Seconds(1.0)) {
    return Clock::time_point::max();
  }
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

template <typename T>
struct ChannelState {
  explicit ChannelState(std::optional<std::size_t> cap) : capacity(cap) {}

  std::mutex mutex;
  std::condition_variable readable;  // a message arrived or the last sender left
  std::condition_variable writable;  // room appeared or the receiver left
  std::deque<T> queue;
  std::optional<std::size_t> capacity;  // none: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;

  bool full() const { return capacity && queue.size() >= *capacity; }
};

}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Puts the value at the end of the queue without waiting. A full queue and a
  // closed channel (receiver gone) are told apart; both hand the value back.
  std::expected<void, TrySendError<T>> try_send(T value) {
    if (!state_) return std::unexpected(TrySendError<T>{SendFailure::Closed, std::move(value)});
    {
      std::unique_lock lock(state_->mutex);
      if (!state_->receiver_alive) {
        lock.unlock();
        return std::unexpected(TrySendError<T>{SendFailure::Closed, std::move(value)});
      }
      if (state_->full()) {
        lock.unlock();
        return std::unexpected(TrySendError<T>{SendFailure::Full, std::move(value)});
      }
      state_->queue.push_back(std::move(value));
    }
    state_->readable.notify_one();
    return {};
  }

  // Waits while the queue is full; fails (handing the value back) only when
  // the receiver is gone. On an unbounded channel it never waits.
  std::expected<void, SendError<T>> send(T value) {
    if (!state_) return std::unexpected(SendError<T>{std::move(value)});
    {
      std::unique_lock lock(state_->mutex);
      state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
      if (!state_->receiver_alive) {
        lock.unlock();
        return std::unexpected(SendError<T>{std::move(value)});
      }
      state_->queue.push_back(std::move(value));
    }
    state_->readable.notify_one();
    return {};
  }

  // True once the receiver is gone (or this sender is empty).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Takes the oldest message without waiting. `Closed` only once the queue is
  // empty and every sender is gone: queued messages are always delivered.
  std::expected<T, TryRecvError> try_recv() {
    if (!state_) return std::unexpected(TryRecvError::Closed);
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty()) {
      return std::unexpected(state_->senders == 0 ? TryRecvError::Closed : TryRecvError::Empty);
    }
    return take(lock);
  }

  // Waits until a message arrives, or fails once the channel is closed and empty.
  std::expected<T, RecvError> recv() {
    if (!state_) return std::unexpected(RecvError{});
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::unexpected(RecvError{});
    return take(lock);
  }

  // Waits at most `timeout` for a message. A zero timeout only looks.
  template <typename Rep, typename Period>
  std::expected<T, RecvTimeoutError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(detail::deadline_after(timeout));
  }

  std::expected<T, RecvTimeoutError> recv_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return std::unexpected(RecvTimeoutError::Closed);
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->readable.wait_until(
        lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!state_->queue.empty()) return take(lock);
    return std::unexpected(ready ? RecvTimeoutError::Closed : RecvTimeoutError::Timeout);
  }

  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<std::size_t>);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  T take(std::unique_lock<std::mutex>& lock) {
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    const bool bounded = state_->capacity.has_value();
    lock.unlock();
    if (bounded) state_->writable.notify_one();
    return value;
  }

  void release() {
    if (!state_) return;
    std::deque<T> orphans;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      orphans.swap(state_->queue);
    }
    state_->writable.notify_all();
    state_.reset();
    // Messages nobody will read are destroyed here, outside the lock.
    orphans.clear();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(std::move(state))};
}

// A channel that holds at most `capacity` messages (at least 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return make_channel<T>(std::nullopt);
}

// ---------------------------------------------------------------------------
// One-shot reply channel.

namespace detail {

template <typename T>
struct OneshotState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class OneshotReceiver;

template <typename T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Delivers the value and uses up the sender. Fails, handing the value back,
  // when the receiver is gone (or the sender was already used).
  std::expected<void, T> send(T value) {
    if (!state_) return std::unexpected(std::move(value));
    auto state = std::move(state_);
    {
      std::unique_lock lock(state->mutex);
      state->sender_alive = false;
      if (!state->receiver_alive) {
        lock.unlock();
        return std::unexpected(std::move(value));
      }
      state->value.emplace(std::move(value));
    }
    state->ready.notify_all();
    return {};
  }

  // True once the receiver is gone (or the sender was used).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // The value when it has arrived; `Empty` while the sender may still send;
  // `Closed` when the sender was dropped without sending (or the value was
  // already taken).
  std::expected<T, TryRecvError> try_recv() {
    if (!state_) return std::unexpected(TryRecvError::Closed);
    std::unique_lock lock(state_->mutex);
    if (state_->value) return take();
    return std::unexpected(state_->sender_alive ? TryRecvError::Empty : TryRecvError::Closed);
  }

  std::expected<T, RecvError> recv() {
    if (!state_) return std::unexpected(RecvError{});
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->value.has_value() || !state_->sender_alive; });
    if (state_->value) return take();
    return std::unexpected(RecvError{});
  }

  template <typename Rep, typename Period>
  std::expected<T, RecvTimeoutError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(detail::deadline_after(timeout));
  }

  std::expected<T, RecvTimeoutError> recv_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return std::unexpected(RecvTimeoutError::Closed);
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->ready.wait_until(
        lock, deadline, [&] { return state_->value.has_value() || !state_->sender_alive; });
    if (state_->value) return take();
    return std::unexpected(ready ? RecvTimeoutError::Closed : RecvTimeoutError::Timeout);
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  // Called with the lock held.
  T take() {
    T value = std::move(*state_->value);
    state_->value.reset();
    return value;
  }

  void release() {
    if (!state_) return;
    std::optional<T> unread;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      unread.swap(state_->value);
    }
    state_.reset();
    // A value nobody will read is destroyed here, outside the lock.
    unread.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(std::move(state))};
}

}  // namespace orvo::core
