#pragma once
// Single-instance hand-off: a second launch forwards its working folder and
// paths to the first instance and ends; the first instance keeps its paths and
// the queue of forwarded open requests for the application.
//
// One user runs one instance. A per-user lock file held with flock serialises
// the start-up of all launches; a Unix-domain socket in the user's runtime
// folder ($XDG_RUNTIME_DIR, or a private 0700 folder) carries one framed
// request per connection: a 4-byte little-endian length, then 1 to 65536
// bytes of compact JSON {"version":1,"cwd":...,"paths":[...]}. The server
// answers one byte: 1 queued, 0 refused. Peers of another user are refused.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/thread.h"

namespace orvo::single_instance {

// The errors of the hand-off; their display form is a translation key.
enum class SystemError { Instance, Elevated, Framing };
std::string_view error_key(SystemError error);

inline constexpr std::size_t kMaxPaths = 128;
inline constexpr std::size_t kMaxPathBytes = 32'768;
inline constexpr std::size_t kMaxBody = 65'536;
inline constexpr std::size_t kQueueBatches = 64;

struct OpenMessage {
  std::uint32_t version = 1;
  std::string cwd;
  std::vector<std::string> paths;

  // The message of this launch: the current folder and the path arguments.
  static std::expected<OpenMessage, SystemError> from_arguments(const std::vector<std::string>& paths);
  std::expected<void, SystemError> validate() const;
  // The whole frame: length prefix and JSON body.
  std::expected<std::string, SystemError> encode() const;
  // Reads a frame body; nothing when it is not one valid message.
  static std::optional<OpenMessage> decode(std::string_view body);
  // The paths worth opening: absolute ones as they stand, relative ones joined
  // to `cwd`, only files with one of the image or project extensions.
  std::vector<std::string> resolved_paths() const;
};

// One batch per forwarded request (possibly empty).
using Batch = std::vector<std::string>;

// Where the lock file and the socket of a user live.
struct InstanceNames {
  std::filesystem::path lock;
  std::filesystem::path socket;
};
// Names in `folder` for user `uid`.
InstanceNames instance_names(const std::filesystem::path& folder, unsigned uid);
// The runtime folder of this user: $XDG_RUNTIME_DIR when it is a private
// folder of ours, else a private 0700 folder in the temporary folder.
std::expected<std::filesystem::path, SystemError> runtime_folder();

class InstanceServer {
 public:
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Listens on `names.socket` (which must not be served by anyone: a stale
  // socket file is replaced) and queues `first` as the first batch.
  static std::expected<std::unique_ptr<InstanceServer>, SystemError> start(const InstanceNames& names, Batch first);

  // The server registered by the start-up hand-off, once.
  static std::unique_ptr<InstanceServer> take_registered();
  // Called after each queued batch (from the server thread).
  void set_repaint(std::function<void()> repaint);
  // Every waiting batch, without blocking.
  std::vector<Batch> take_batches();

  struct Shared;

 private:
  InstanceServer() = default;
  std::shared_ptr<Shared> shared_;
  core::Receiver<Batch> batches_;
  std::optional<core::JoinHandle<void>> thread_;
};

// Sends `frame` to a server on `socket_path`: nothing when no server listens,
// true when it queued the request, or an error.
std::expected<bool, SystemError> hand_off_to_running_instance(const std::filesystem::path& socket_path,
                                                              std::string_view frame);

// The full start-up hand-off in `folder` (tests give their own folders):
// Kind::FirstInstance with `server` set, Kind::TakenOver, or Kind::Failed.
struct BootstrapIn {
  enum class Kind { FirstInstance, TakenOver, Failed };
  Kind kind = Kind::Failed;
  std::optional<SystemError> error;
  std::unique_ptr<InstanceServer> server;
};
BootstrapIn instance_bootstrap(const std::vector<std::string>& paths, const std::filesystem::path& folder);

// The system feature's retry when no server was registered at start-up: a
// hand-off without paths in `folder`. Finding another running instance is
// `Instance` too; otherwise the new server.
std::expected<std::unique_ptr<InstanceServer>, SystemError> instance_retry(const std::filesystem::path& folder);
// The same in this user's runtime folder.
std::expected<std::unique_ptr<InstanceServer>, SystemError> instance_retry();

struct Bootstrap {
  enum class Kind { FirstInstance, TakenOver, Failed };
  Kind kind = Kind::FirstInstance;
  // For Failed: the error code's display form, a translation key.
  std::string error_key;
};

// The process's hand-off, in this user's runtime folder; the first instance's
// server is kept in the process-wide slot for `InstanceServer::take_registered`.
Bootstrap bootstrap(const std::vector<std::string>& paths);

// The paths the first instance was started with (kept for the application).
std::vector<std::string> startup_paths();

}  // namespace orvo::single_instance
