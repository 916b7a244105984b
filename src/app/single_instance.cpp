#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "app/identity.h"
#include "core/debug_text.h"
#include "core/guarded.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/ron/ron.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace orvo::single_instance {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kTarget = "orvo_app::single_instance";
constexpr milliseconds kLockWait{15'000};
constexpr milliseconds kClientDeadline{2'000};
constexpr milliseconds kServerReceive{2'000};
constexpr milliseconds kBusyRetry{100};
constexpr milliseconds kPoll{10};
constexpr milliseconds kLinger{100};
constexpr milliseconds kLingerStep{5};
constexpr milliseconds kStopWait{200};
constexpr milliseconds kStopStep{2};
constexpr std::size_t kMaxRead = 4096;

using Fd = core::UniqueFd;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

// The user id of the process at the other end of a connected socket.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

bool has_openable_extension(std::string_view name) {
  static constexpr std::array<std::string_view, 34> kExtensions = {
      "png", "jpg", "jpeg", "tif", "tiff", "bmp", "webp", "gif", "psd", "psb", "raw", "arw",
      "cr2", "cr3", "nef", "nrw", "orf", "raf", "dng", "rw2", "pef", "sr2", "srf", "srw",
      "x3f", "iiq", "erf", "mos", "crw", "kdc", "dcs", "mrw", "orvo", "qphoto"};
  if (name.empty() || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return std::any_of(kExtensions.begin(), kExtensions.end(), [&](std::string_view e) {
    return e.size() == ext.size() && std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) {
             const char lower = (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b;
             return a == lower;
           });
  });
}

bool write_all_until(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Clock::now() >= deadline) return false;
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, std::min(remaining_ms(deadline), 10));
      continue;
    }
    return false;
  }
  return true;
}

// A per-user lock held with flock until it is destroyed.
class StartupLock {
 public:
  static std::optional<StartupLock> acquire(const fs::path& path, milliseconds patience) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::nullopt;
    const auto deadline = Clock::now() + patience;
    for (;;) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return StartupLock(std::move(fd));
      if (errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(kPoll);
    }
  }
  StartupLock(StartupLock&&) = default;
  ~StartupLock() {
    if (fd_) ::flock(fd_.get(), LOCK_UN);
  }

 private:
  explicit StartupLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace

std::string_view error_key(SystemError error) {
  switch (error) {
    case SystemError::Instance: return "system.instanceError";
    case SystemError::Elevated: return "system.elevatedError";
    case SystemError::Framing: return "system.messageInvalid";
  }
  return "system.instanceError";
}

// --- OpenMessage --------------------------------------------------------------

std::expected<OpenMessage, SystemError> OpenMessage::from_arguments(const std::vector<std::string>& paths) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected(SystemError::Instance);
  OpenMessage m;
  m.cwd = cwd.native();
  if (!core::valid_utf8(m.cwd)) return std::unexpected(SystemError::Framing);
  for (const auto& p : paths) {
    if (!core::valid_utf8(p)) return std::unexpected(SystemError::Framing);
  }
  m.paths = paths;
  return m;
}

std::expected<void, SystemError> OpenMessage::validate() const {
  if (version != 1) return std::unexpected(SystemError::Framing);
  if (!core::valid_utf8(cwd) || cwd.find('\0') != std::string::npos) return std::unexpected(SystemError::Framing);
  if (paths.size() > kMaxPaths) return std::unexpected(SystemError::Framing);
  for (const auto& p : paths) {
    if (p.empty() || p.size() > kMaxPathBytes || p.find('\0') != std::string::npos || !core::valid_utf8(p)) {
      return std::unexpected(SystemError::Framing);
    }
  }
  return {};
}

std::expected<std::string, SystemError> OpenMessage::encode() const {
  if (auto v = validate(); !v) return std::unexpected(v.error());
  core::json::TextWriter w;
  w.begin_object();
  w.key("version");
  w.u64(version);
  w.key("cwd");
  w.string(cwd);
  w.key("paths");
  w.begin_array();
  for (const auto& p : paths) w.string(p);
  w.end_array();
  w.end_object();
  const std::string body = w.take();
  if (body.empty() || body.size() > kMaxBody) return std::unexpected(SystemError::Framing);
  std::string frame(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  frame += body;
  return frame;
}

std::optional<OpenMessage> OpenMessage::decode(std::string_view body) {
  // The document is read as a tree; a second pass over the object's member
  // names finds a repeated one.
  auto doc = core::json::parse(body);
  if (!doc) return std::nullopt;
  const core::json::Value* version = nullptr;
  const core::json::Value* cwd = nullptr;
  const core::json::Value* paths = nullptr;
  if (doc->is_object()) {
    // A repeated top-level key makes the message invalid.
    core::json::TextReader reader(body);
    bool first = true;
    if (reader.peek_ws() != '{' || !reader.enter()) return std::nullopt;
    reader.eat();
    std::vector<std::string> keys;
    for (;;) {
      auto key = reader.next_key(first);
      if (!key) return std::nullopt;
      if (!*key) break;
      std::string k(**key);
      if (std::find(keys.begin(), keys.end(), k) != keys.end()) return std::nullopt;
      keys.push_back(std::move(k));
      if (!reader.parse_colon() || !reader.skip_value()) return std::nullopt;
    }
    version = doc->find("version");
    cwd = doc->find("cwd");
    paths = doc->find("paths");
  } else if (const auto* array = doc->as_array()) {
    if (array->size() != 3) return std::nullopt;
    version = &(*array)[0];
    cwd = &(*array)[1];
    paths = &(*array)[2];
  } else {
    return std::nullopt;
  }
  if (version == nullptr || cwd == nullptr || paths == nullptr) return std::nullopt;
  const auto v = version->as_u64();
  if (!v || !version->is_u64() || *v > UINT32_MAX || !cwd->is_string() || !paths->is_array()) return std::nullopt;
  OpenMessage m;
  m.version = static_cast<std::uint32_t>(*v);
  m.cwd = *cwd->as_string();
  for (const auto& p : *paths->as_array()) {
    if (!p.is_string()) return std::nullopt;
    m.paths.push_back(*p.as_string());
  }
  return m;
}

std::vector<std::string> OpenMessage::resolved_paths() const {
  std::vector<std::string> out;
  if (!validate()) return out;
  for (const auto& text : paths) {
    if (text.empty() || text.find('\0') != std::string::npos) continue;
    fs::path p(text);
    if (!p.is_absolute()) p = fs::path(cwd) / p;
    if (!has_openable_extension(p.filename().native())) continue;
    out.push_back(p.native());
  }
  return out;
}

// --- names and folders ----------------------------------------------------------

InstanceNames instance_names(const fs::path& folder, unsigned uid) {
  const std::string id = std::to_string(uid);
  return {folder / (std::string(app::kApplicationId) + ".bootstrap-" + id + ".lock"),
          folder / ("orvo-photo-" + id + ".sock")};
}

std::expected<fs::path, SystemError> runtime_folder() {
  const uid_t uid = ::getuid();
  auto is_private = [uid](const fs::path& folder) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 077) == 0;
  };
  if (const char* env = std::getenv("XDG_RUNTIME_DIR"); env != nullptr && env[0] == '/') {
    if (is_private(env)) return fs::path(env);
  }
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec) / ("orvo-photo-" + std::to_string(uid));
  if (ec) return std::unexpected(SystemError::Instance);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(SystemError::Instance);
  if (!is_private(folder)) {
    ORVO_LOG_WARN(kTarget, "the runtime folder {} is not private to this user", core::debug_quoted(folder.native()));
    return std::unexpected(SystemError::Instance);
  }
  return folder;
}

// --- client ------------------------------------------------------------------------

std::expected<bool, SystemError> hand_off_to_running_instance(const fs::path& socket_path, std::string_view frame) {
  const auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(SystemError::Instance);
  const auto deadline = Clock::now() + kClientDeadline;
  Fd fd;
  for (;;) {
    fd = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(SystemError::Instance);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    if (errno == ENOENT || errno == ECONNREFUSED) return false;  // no server
    if (errno == EAGAIN || errno == EINTR) {  // busy: the server's backlog is full
      if (Clock::now() >= deadline) return std::unexpected(SystemError::Instance);
      std::this_thread::sleep_for(std::min(kBusyRetry, milliseconds(remaining_ms(deadline))));
      continue;
    }
    return std::unexpected(SystemError::Instance);
  }
  const auto server = peer_uid(fd.get());
  if (!server || *server != ::getuid()) return std::unexpected(SystemError::Instance);
  if (!write_all_until(fd.get(), frame, deadline)) return std::unexpected(SystemError::Instance);
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, std::min(remaining_ms(deadline), static_cast<int>(kPoll.count())));
    if (r < 0 && errno != EINTR) return std::unexpected(SystemError::Instance);
    if (r > 0) {
      unsigned char answer = 0;
      const ssize_t n = ::recv(fd.get(), &answer, 1, 0);
      if (n == 1 && answer == 1) return true;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return std::unexpected(SystemError::Instance);
    }
    if (Clock::now() >= deadline) return std::unexpected(SystemError::Instance);
  }
}

// --- server ------------------------------------------------------------------------

struct InstanceServer::Shared {
  std::atomic<bool> stop{false};
  std::mutex repaint_mutex;
  std::function<void()> repaint;
};

namespace {

struct ServerThread {
  Fd listener;
  fs::path socket_path;
  ino_t socket_inode = 0;
  core::Sender<Batch> sender;
  std::shared_ptr<InstanceServer::Shared> shared;

  bool stopping() const { return shared->stop.load(); }

  // One framed request; nothing when the connection is refused.
  std::optional<Batch> receive(int conn) {
    const auto peer = peer_uid(conn);
    if (!peer || *peer != ::getuid()) {
      ORVO_LOG_WARN(kTarget, "refused a file-open request from another user");
      return std::nullopt;
    }
    const auto deadline = Clock::now() + kServerReceive;
    std::string frame;
    std::size_t want = 4;
    bool have_length = false;
    while (frame.size() < want) {
      if (stopping() || Clock::now() >= deadline) return std::nullopt;
      pollfd p{conn, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(kPoll.count()));
      if (r < 0 && errno != EINTR) return std::nullopt;
      if (r <= 0) continue;
      char buf[kMaxRead];
      const std::size_t room = std::min(kMaxRead, want - frame.size());
      const ssize_t n = ::recv(conn, buf, room, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return std::nullopt;
      frame.append(buf, static_cast<std::size_t>(n));
      if (!have_length && frame.size() == 4) {
        std::uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len |= std::uint32_t(static_cast<unsigned char>(frame[static_cast<std::size_t>(i)])) << (8 * i);
        if (len < 1 || len > kMaxBody) return std::nullopt;
        want = 4 + len;
        have_length = true;
      }
    }
    // Nothing may follow the frame.
    char extra = 0;
    const ssize_t more = ::recv(conn, &extra, 1, MSG_PEEK | MSG_DONTWAIT);
    if (more > 0) return std::nullopt;
    if (more < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;

    auto message = OpenMessage::decode(std::string_view(frame).substr(4));
    if (!message || !message->validate()) return std::nullopt;
    return message->resolved_paths();
  }

  bool queue(Batch batch) {
    for (;;) {
      auto sent = sender.try_send(std::move(batch));
      if (sent) return true;
      if (sent.error().is_closed()) return false;
      if (stopping()) return false;
      batch = std::move(sent.error().value);
      std::this_thread::sleep_for(kPoll);
    }
  }

  void serve(int conn) {
    bool queued = false;
    if (auto batch = receive(conn)) queued = queue(std::move(*batch));
    const unsigned char answer = queued ? 1 : 0;
    (void)::send(conn, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Give the client time to read the answer before the connection goes.
    const auto until = Clock::now() + kLinger;
    while (!stopping() && Clock::now() < until) {
      pollfd p{conn, POLLRDHUP, 0};
      if (::poll(&p, 1, static_cast<int>(kLingerStep.count())) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0) break;
    }
    if (queued) {
      std::lock_guard lock(shared->repaint_mutex);
      if (shared->repaint) shared->repaint();
    }
  }

  void run() {
    while (!stopping()) {
      pollfd p{listener.get(), POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(kPoll.count()));
      if (r <= 0) continue;
      Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!conn) {
        std::this_thread::sleep_for(kPoll);
        continue;
      }
      serve(conn.get());
    }
    // Remove the socket file if it is still ours.
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == socket_inode) {
      ::unlink(socket_path.c_str());
    }
  }
};

core::Guarded<std::unique_ptr<InstanceServer>>& registered_slot() {
  static core::Guarded<std::unique_ptr<InstanceServer>> slot;
  return slot;
}

std::mutex g_paths_mutex;
std::vector<std::string> g_startup_paths;

}  // namespace

std::expected<std::unique_ptr<InstanceServer>, SystemError> InstanceServer::start(const InstanceNames& names,
                                                                                  Batch first) {
  const auto addr = socket_address(names.socket);
  if (!addr) return std::unexpected(SystemError::Instance);
  // A socket file left by an instance that ended without removing it.
  struct stat st {};
  if (::lstat(names.socket.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return std::unexpected(SystemError::Instance);
    ::unlink(names.socket.c_str());
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return std::unexpected(SystemError::Instance);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listener.get(), 8) != 0 || ::lstat(names.socket.c_str(), &st) != 0) {
    return std::unexpected(SystemError::Instance);
  }

  auto [sender, receiver] = core::channel<Batch>(kQueueBatches);
  if (!sender.try_send(std::move(first))) return std::unexpected(SystemError::Instance);

  std::unique_ptr<InstanceServer> server(new InstanceServer());
  server->shared_ = std::make_shared<Shared>();
  server->batches_ = std::move(receiver);
  auto body = std::make_shared<ServerThread>();
  body->listener = std::move(listener);
  body->socket_path = names.socket;
  body->socket_inode = st.st_ino;
  body->sender = std::move(sender);
  body->shared = server->shared_;
  auto thread = core::spawn_thread("orvo-open-pipe", [body] { body->run(); });
  if (!thread) {
    ::unlink(names.socket.c_str());
    return std::unexpected(SystemError::Instance);
  }
  server->thread_.emplace(std::move(*thread));
  return server;
}

InstanceServer::~InstanceServer() {
  if (shared_) shared_->stop.store(true);
  if (thread_) {
    const auto deadline = Clock::now() + kStopWait;
    while (!thread_->is_finished() && Clock::now() < deadline) std::this_thread::sleep_for(kStopStep);
    if (thread_->is_finished()) {
      (void)thread_->join();
    } else {
      thread_->detach();  // it ends by itself
    }
  }
}

std::unique_ptr<InstanceServer> InstanceServer::take_registered() {
  auto lock = registered_slot().lock();
  if (!lock) return nullptr;
  return std::move(**lock);
}

void InstanceServer::set_repaint(std::function<void()> repaint) {
  std::lock_guard lock(shared_->repaint_mutex);
  shared_->repaint = std::move(repaint);
}

std::vector<Batch> InstanceServer::take_batches() {
  std::vector<Batch> out;
  while (auto b = batches_.try_recv()) out.push_back(std::move(*b));
  return out;
}

BootstrapIn instance_bootstrap(const std::vector<std::string>& paths, const fs::path& folder) {
  BootstrapIn out;
  auto fail = [&](SystemError e) {
    out.kind = BootstrapIn::Kind::Failed;
    out.error = e;
    return std::move(out);
  };
  auto message = OpenMessage::from_arguments(paths);
  if (!message) return fail(message.error());
  auto frame = message->encode();
  if (!frame) return fail(frame.error());

  const InstanceNames names = instance_names(folder, ::getuid());
  auto lock = StartupLock::acquire(names.lock, kLockWait);
  if (!lock) return fail(SystemError::Instance);

  auto handed = hand_off_to_running_instance(names.socket, *frame);
  if (!handed) return fail(handed.error());
  if (*handed) {
    out.kind = BootstrapIn::Kind::TakenOver;
    return out;
  }
  auto server = InstanceServer::start(names, message->resolved_paths());
  if (!server) return fail(server.error());
  out.kind = BootstrapIn::Kind::FirstInstance;
  out.server = std::move(*server);
  return out;
}

std::expected<std::unique_ptr<InstanceServer>, SystemError> instance_retry(const fs::path& folder) {
  auto result = instance_bootstrap({}, folder);
  if (result.kind == BootstrapIn::Kind::Failed) return std::unexpected(result.error.value_or(SystemError::Instance));
  if (result.kind == BootstrapIn::Kind::TakenOver || !result.server) return std::unexpected(SystemError::Instance);
  return std::move(result.server);
}

std::expected<std::unique_ptr<InstanceServer>, SystemError> instance_retry() {
  auto folder = runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  return instance_retry(*folder);
}

Bootstrap bootstrap(const std::vector<std::string>& paths) {
  {
    std::lock_guard lock(g_paths_mutex);
    g_startup_paths = paths;
  }
  auto folder = runtime_folder();
  if (!folder) return {Bootstrap::Kind::Failed, std::string(error_key(folder.error()))};
  auto result = instance_bootstrap(paths, *folder);
  switch (result.kind) {
    case BootstrapIn::Kind::TakenOver:
      return {Bootstrap::Kind::TakenOver, {}};
    case BootstrapIn::Kind::Failed:
      return {Bootstrap::Kind::Failed, std::string(error_key(result.error.value_or(SystemError::Instance)))};
    case BootstrapIn::Kind::FirstInstance:
      break;
  }
  auto slot = registered_slot().lock();
  if (!slot || **slot) {
    // The new server is dropped here, which stops its thread.
    return {Bootstrap::Kind::Failed, std::string(error_key(SystemError::Instance))};
  }
  **slot = std::move(result.server);
  return {Bootstrap::Kind::FirstInstance, {}};
}

std::vector<std::string> startup_paths() {
  std::lock_guard lock(g_paths_mutex);
  return g_startup_paths;
}

}  // namespace orvo::single_instance
