#pragma once
// Named threads.
//
// Every thread of the program is started through `spawn_thread`, which sets the
// stack size and the thread's full name ("orvo-engine-owner"). Linux keeps at
// most 15 bytes of a thread name, so the operating system gets the cut name
// while `current_thread_name()` gives the full one for logs. An exception that
// escapes the thread body is caught at the thread's entry and becomes the
// thread's join result (`ThreadPanic`) instead of terminating the process.
// Each thread gets a process-wide number, shown as "ThreadId(n)".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include <pthread.h>

namespace orvo::core {

// The stack of a thread started without an explicit size.
inline constexpr std::size_t kDefaultThreadStackSize = std::size_t{2} << 20;  // 2 MiB

// Longest thread name the operating system keeps, in bytes.
inline constexpr std::size_t kOsThreadNameMax = 15;

struct ThreadId {
  std::uint64_t value = 0;
  // "ThreadId(n)".
  std::string text() const;
  friend bool operator==(ThreadId, ThreadId) = default;
};

// The calling thread's number. Threads started by `spawn_thread` get theirs at
// spawn; any other thread draws one on first use. Numbers start at 1 and are
// never reused.
ThreadId current_thread_id() noexcept;

// The full name given to `spawn_thread`; "main" on the process's main thread;
// nothing on other threads.
std::optional<std::string> current_thread_name();

// The name the operating system is given: the first 15 bytes of `name`, cut
// before an incomplete UTF-8 sequence and at the first NUL.
std::string os_thread_name(std::string_view name);

// The result of a thread whose body ended with an exception.
struct ThreadPanic {
  std::string message;
};

// The message of the exception being handled ("unknown exception" for a
// value that is not a std::exception). Call only inside a catch block.
std::string current_exception_message();

namespace detail {

// Logs that the thread `name` ended with an exception.
void report_thread_panic(std::string_view name, std::string_view message);

ThreadId next_thread_id() noexcept;

// Starts a thread that sets its names and number, then runs `entry`. `entry`
// must not throw (the typed wrapper in spawn_thread catches).
std::expected<pthread_t, std::error_code> start_native_thread(std::string name, ThreadId id,
                                                              std::size_t stack_size,
                                                              std::move_only_function<void()> entry);

template <typename R>
struct ThreadPacket {
  std::optional<std::expected<R, ThreadPanic>> result;
  std::atomic<bool> finished{false};
};

}  // namespace detail

template <typename R>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  JoinHandle(JoinHandle&& other) noexcept { *this = std::move(other); }
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      detach();
      thread_ = other.thread_;
      joinable_ = std::exchange(other.joinable_, false);
      id_ = other.id_;
      name_ = std::move(other.name_);
      packet_ = std::move(other.packet_);
    }
    return *this;
  }
  // Dropping a handle that was not joined lets the thread run on, detached.
  ~JoinHandle() { detach(); }

  bool joinable() const noexcept { return joinable_; }

  // True once the thread body has ended and its result is stored; a join
  // then returns at once.
  bool is_finished() const noexcept {
    return packet_ && packet_->finished.load(std::memory_order_acquire);
  }

  // True when called on the thread this handle refers to.
  bool is_current() const noexcept { return joinable_ && pthread_equal(thread_, pthread_self()) != 0; }

  ThreadId id() const noexcept { return id_; }
  const std::string& name() const noexcept { return name_; }

  // Waits for the thread to end. Its value, or the message of the exception
  // that ended it. Joining from the thread itself, or twice, is refused.
  std::expected<R, ThreadPanic> join() {
    if (!joinable_) return std::unexpected(ThreadPanic{"thread handle is not joinable"});
    if (is_current()) return std::unexpected(ThreadPanic{"a thread cannot join itself"});
    pthread_join(thread_, nullptr);
    joinable_ = false;
    auto packet = std::move(packet_);
    if (!packet || !packet->result) return std::unexpected(ThreadPanic{"thread ended without a result"});
    return std::move(*packet->result);
  }

  void detach() noexcept {
    if (joinable_) {
      pthread_detach(thread_);
      joinable_ = false;
    }
    packet_.reset();
  }

 private:
  template <typename F>
  friend auto spawn_thread(std::string name, F body, std::size_t stack_size)
      -> std::expected<JoinHandle<std::invoke_result_t<F>>, std::error_code>;

  pthread_t thread_{};
  bool joinable_ = false;
  ThreadId id_;
  std::string name_;
  std::shared_ptr<detail::ThreadPacket<R>> packet_;
};

// Starts `body` on a new thread named `name` with `stack_size` bytes of stack
// (0: kDefaultThreadStackSize). Fails with the system error when the thread
// cannot be created; `body` is then destroyed unrun.
template <typename F>
auto spawn_thread(std::string name, F body, std::size_t stack_size = 0)
    -> std::expected<JoinHandle<std::invoke_result_t<F>>, std::error_code> {
  using R = std::invoke_result_t<F>;
  auto packet = std::make_shared<detail::ThreadPacket<R>>();
  const ThreadId id = detail::next_thread_id();
  auto entry = [packet, body = std::move(body), name]() mutable noexcept {
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(body);
        packet->result.emplace();
      } else {
        packet->result.emplace(std::invoke(body));
      }
    } catch (...) {
      std::string message;
      try {
        message = current_exception_message();
        detail::report_thread_panic(name, message);
      } catch (...) {
      }
      packet->result.emplace(std::unexpected(ThreadPanic{std::move(message)}));
    }
    // Free what the body holds before the thread reports itself finished.
    { [[maybe_unused]] auto done = std::move(body); }
    packet->finished.store(true, std::memory_order_release);
  };
  auto started = detail::start_native_thread(name, id, stack_size, std::move(entry));
  if (!started) return std::unexpected(started.error());
  JoinHandle<R> handle;
  handle.thread_ = *started;
  handle.joinable_ = true;
  handle.id_ = id;
  handle.name_ = std::move(name);
  handle.packet_ = std::move(packet);
  return handle;
}

}  // namespace orvo::core
