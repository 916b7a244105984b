#include "core/thread.h"

#include <algorithm>
#include <climits>
#include <new>

#include <sys/syscall.h>
#include <unistd.h>

#include "core/log.h"

namespace orvo::core {
namespace {

std::atomic<std::uint64_t> g_next_thread_id{1};

thread_local std::uint64_t t_thread_id = 0;
thread_local std::optional<std::string> t_thread_name;

bool is_main_thread() noexcept {
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

struct StartBlock {
  std::string name;
  ThreadId id;
  std::move_only_function<void()> entry;
};

extern "C" void* orvo_thread_start(void* raw) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(raw));
  t_thread_id = block->id.value;
  const std::string os_name = os_thread_name(block->name);
  pthread_setname_np(pthread_self(), os_name.c_str());
  try {
    t_thread_name = block->name;
  } catch (...) {
    // Out of memory for the name: the thread runs unnamed for logs.
  }
  auto entry = std::move(block->entry);
  block.reset();
  entry();
  return nullptr;
}

std::size_t page_size() noexcept {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

}  // namespace

std::string ThreadId::text() const { return "ThreadId(" + std::to_string(value) + ")"; }

ThreadId current_thread_id() noexcept {
  if (t_thread_id == 0) t_thread_id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
  return ThreadId{t_thread_id};
}

std::optional<std::string> current_thread_name() {
  if (t_thread_name) return t_thread_name;
  if (is_main_thread()) return std::string("main");
  return std::nullopt;
}

std::string os_thread_name(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() <= kOsThreadNameMax) return std::string(name);
  std::size_t cut = kOsThreadNameMax;
  // Step back over continuation bytes so that no UTF-8 sequence is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

std::string current_exception_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string("unknown exception");
  } catch (...) {
    return "unknown exception";
  }
}

namespace detail {

void report_thread_panic(std::string_view name, std::string_view message) {
  ORVO_LOG_ERROR("orvo_core::thread", "thread '{}' panicked: {}", name, message);
}

ThreadId next_thread_id() noexcept {
  return ThreadId{g_next_thread_id.fetch_add(1, std::memory_order_relaxed)};
}

std::expected<pthread_t, std::error_code> start_native_thread(std::string name, ThreadId id,
                                                              std::size_t stack_size,
                                                              std::move_only_function<void()> entry) {
  if (stack_size == 0) stack_size = kDefaultThreadStackSize;
  const std::size_t page = page_size();
  stack_size = std::max<std::size_t>(stack_size, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  if (stack_size % page != 0) stack_size += page - stack_size % page;

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
  auto* block = new (std::nothrow) StartBlock{std::move(name), id, std::move(entry)};
  if (block == nullptr) {
    pthread_attr_destroy(&attr);
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  pthread_t thread{};
  rc = pthread_create(&thread, &attr, orvo_thread_start, block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete block;
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
  return thread;
}

}  // namespace detail
}  // namespace orvo::core
