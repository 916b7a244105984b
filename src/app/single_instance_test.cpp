#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace orvo::single_instance {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using ::testing::ElementsAre;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvo-instance-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string frame_of(std::string_view body, std::optional<std::uint32_t> length = std::nullopt) {
  const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(body.size()));
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return frame + std::string(body);
}

// How long a test waits for an answer that must come. Only a hung server
// reaches it; a loaded machine answers well within it.
constexpr milliseconds kAnswerPatience{30'000};

// Connects to the server and sends raw bytes; -1 when no server listens.
int send_request(const fs::path& socket_path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return fd;
}

// The answer byte on `fd`, or -1 when none came within `patience`.
int answer_within(int fd, milliseconds patience) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(patience.count())) > 0) {
    unsigned char b = 0;
    if (::recv(fd, &b, 1, 0) == 1) return b;
  }
  return -1;
}

// Sends raw bytes to the server and gives its answer byte, -1 when none came,
// or -2 when no server listens.
int raw_request(const fs::path& socket_path, const std::string& bytes) {
  const int fd = send_request(socket_path, bytes);
  if (fd < 0) return -2;
  const int answer = answer_within(fd, kAnswerPatience);
  ::close(fd);
  return answer;
}

OpenMessage message(std::vector<std::string> paths, std::string cwd = "/work") {
  OpenMessage m;
  m.cwd = std::move(cwd);
  m.paths = std::move(paths);
  return m;
}

TEST(OpenMessage, LimitsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    OpenMessage message;
    bool ok;
  };
  std::vector<std::string> many(128, "a.jpg");
  std::vector<std::string> too_many(129, "a.jpg");
  OpenMessage v2 = message({"a.jpg"});
  v2.version = 2;
  const std::vector<Case> cases = {
      {"128 paths", message(many), true},
      {"129 paths", message(too_many), false},
      {"longest path", message({std::string(32768, 'p')}), true},
      {"path too long", message({std::string(32769, 'p')}), false},
      {"empty path", message({""}), false},
      {"NUL in a path", message({std::string("a\0b.jpg", 7)}), false},
      {"path not UTF-8", message({"\xff.jpg"}), false},
      {"NUL in cwd", message({"a.jpg"}, std::string("/w\0x", 4)), false},
      {"version 2", v2, false},
      {"no paths", message({}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message.validate().has_value(), c.ok) << c.what;
    EXPECT_EQ(c.message.encode().has_value(), c.ok) << c.what;
  }
}

TEST(OpenMessage, TheBodyMayBeAtMost65536Bytes) {
  const auto overhead = message({"", ""}, "/w").encode();
  ASSERT_FALSE(overhead.has_value());  // empty paths are refused; measure with one-byte paths
  const auto base = message({"a", "a"}, "/w").encode().value().size() - 4 - 2;
  const std::size_t second = 65536 - base - 32768;
  const auto exact = message({std::string(32768, 'a'), std::string(second, 'b')}, "/w").encode();
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), 4u + 65536u);
  EXPECT_EQ(exact->substr(0, 4), std::string("\x00\x00\x01\x00", 4));
  EXPECT_FALSE(message({std::string(32768, 'a'), std::string(second + 1, 'b')}, "/w").encode().has_value());
}

TEST(OpenMessage, FromArgumentsRefusesTextThatIsNotUnicode) {
  auto m = OpenMessage::from_arguments({"a.jpg"});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->cwd, fs::current_path().native());
  EXPECT_EQ(OpenMessage::from_arguments({"ok.jpg", "\xc3\x28.jpg"}).error(), SystemError::Framing);
}

TEST(OpenMessage, ResolvedPathsKeepOpenableFilesOnly) {
  const auto m = message({"photos/a.jpg", "B.JPG", "notes.txt", ".jpg", "/abs/project.orvo", "../up.png", "dir/",
                          "noext", "shot.", "raw/IMG_1.CR3", "x.qPhoto", "a.jpg.bak"});
  EXPECT_THAT(m.resolved_paths(), ElementsAre("/work/photos/a.jpg", "/work/B.JPG", "/abs/project.orvo",
                                              "/work/../up.png", "/work/raw/IMG_1.CR3", "/work/x.qPhoto"));
  EXPECT_TRUE(message({std::string(129, 'x')}, "/work").resolved_paths().empty());
  auto invalid = message({"a.jpg"});
  invalid.version = 3;
  EXPECT_TRUE(invalid.resolved_paths().empty());
}

TEST(OpenMessage, DecodeTakesTheObjectOrTheArrayForm) {
  struct Case {
    std::string body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"version":1,"cwd":"/w","paths":["a.jpg"]})", true},
      {R"({"paths":["a.jpg"],"extra":{"x":null},"cwd":"/w","version":1})", true},
      {R"([1,"/w",["a.jpg"]])", true},
      {R"({"version":1,"cwd":"/w","paths":["a.jpg"],"cwd":"/x"})", false},
      {R"({"version":1,"paths":["a.jpg"]})", false},
      {R"([1,"/w"])", false},
      {R"([1,"/w",["a.jpg"],4])", false},
      {R"({"version":-1,"cwd":"/w","paths":[]})", false},
      {R"({"version":1.0,"cwd":"/w","paths":[]})", false},
      {R"({"version":1,"cwd":"/w","paths":[1]})", false},
      {R"({"version":1,"cwd":"/w","paths":[]} x)", false},
      {R"("text")", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenMessage::decode(c.body).has_value(), c.ok) << c.body;
  }
  const auto m = OpenMessage::decode(R"([1,"/w",["a.jpg","b"]])");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->cwd, "/w");
  EXPECT_THAT(m->paths, ElementsAre("a.jpg", "b"));
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    names = instance_names(dir.path, ::getuid());
    auto started = InstanceServer::start(names, {"/first.jpg"});
    ASSERT_TRUE(started.has_value());
    server = std::move(*started);
    ASSERT_THAT(server->take_batches(), ElementsAre(ElementsAre("/first.jpg")));
  }
  TempDir dir;
  InstanceNames names;
  std::unique_ptr<InstanceServer> server;
};

TEST_F(ServerTest, AnswersEachFrameAndQueuesOnlyValidRequests) {
  const std::string valid = R"({"version":1,"cwd":"/w","paths":["a.jpg","b.txt"]})";
  std::string exact = R"({"version":1,"cwd":"/w","paths":[")";
  exact += std::string(32768, 'a') + "\",\"";
  const std::string tail = ".png\"]}";
  exact += std::string(65536 - exact.size() - tail.size(), 'b') + tail;
  ASSERT_EQ(exact.size(), 65536u);

  struct Case {
    const char* what;
    std::string bytes;
    int answer;
  };
  std::string many = R"({"version":1,"cwd":"/w","paths":[)";
  for (int i = 0; i < 129; ++i) many += std::string(i ? "," : "") + "\"p.jpg\"";
  many += "]}";
  const std::vector<Case> cases = {
      {"valid", frame_of(valid), 1},
      {"body of 65536 bytes", frame_of(exact), 1},
      {"length 0", frame_of("", 0), 0},
      {"length 65537", frame_of(valid, 65537), 0},
      {"two frames", frame_of(valid) + frame_of(valid), 0},
      {"not JSON", frame_of("{nope"), 0},
      {"129 paths", frame_of(many), 0},
      {"NUL in a path", frame_of(R"({"version":1,"cwd":"/w","paths":["a\u0000.jpg"]})"), 0},
      {"version 2", frame_of(R"({"version":2,"cwd":"/w","paths":[]})"), 0},
      {"short body, then silence", frame_of(valid, 500), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raw_request(names.socket, c.bytes), c.answer) << c.what;
  }
  const auto batches = server->take_batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_THAT(batches[0], ElementsAre("/w/a.jpg"));
  ASSERT_EQ(batches[1].size(), 1u);
  EXPECT_TRUE(batches[1][0].ends_with(".png"));
}

TEST_F(ServerTest, AtMost64RequestsWaitInTheQueue) {
  const std::string frame = frame_of(R"({"version":1,"cwd":"/w","paths":["q.jpg"]})");
  int repaints = 0;
  std::mutex m;
  std::condition_variable repainted;
  server->set_repaint([&] {
    std::lock_guard lock(m);
    ++repaints;
    repainted.notify_all();
  });
  for (int i = 0; i < 64; ++i) ASSERT_EQ(raw_request(names.socket, frame), 1) << i;
  const int late = send_request(names.socket, frame);
  ASSERT_GE(late, 0);
  // The server waits for room: no answer while the queue is full.
  EXPECT_EQ(answer_within(late, milliseconds(300)), -1);
  EXPECT_EQ(server->take_batches().size(), 64u);
  EXPECT_EQ(answer_within(late, kAnswerPatience), 1);
  EXPECT_EQ(server->take_batches().size(), 1u);
  ::close(late);
  // The repaint follows the answer once the connection is closed.
  std::unique_lock lock(m);
  EXPECT_TRUE(repainted.wait_for(lock, kAnswerPatience, [&] { return repaints == 65; })) << repaints;
}

TEST_F(ServerTest, APeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs to switch users";
  ::chmod(dir.path.c_str(), 0777);
  ::chmod(names.socket.c_str(), 0777);
  const std::string frame = frame_of(R"({"version":1,"cwd":"/w","paths":["a.jpg"]})");
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(100);
    std::_Exit(raw_request(names.socket, frame) + 10);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 10);  // answer 0
  EXPECT_TRUE(server->take_batches().empty());
}

TEST(Bootstrap, ASecondLaunchHandsOverAndAStoppedServerLeavesNoTrace) {
  TempDir dir;
  auto first = instance_bootstrap({"one.jpg"}, dir.path);
  ASSERT_EQ(first.kind, BootstrapIn::Kind::FirstInstance);
  ASSERT_NE(first.server, nullptr);

  auto second = instance_bootstrap({"two.png", "skip.txt"}, dir.path);
  EXPECT_EQ(second.kind, BootstrapIn::Kind::TakenOver);
  auto empty = instance_bootstrap({}, dir.path);
  EXPECT_EQ(empty.kind, BootstrapIn::Kind::TakenOver);
  const std::string cwd = fs::current_path().native();
  EXPECT_THAT(first.server->take_batches(),
              ElementsAre(ElementsAre(cwd + "/one.jpg"), ElementsAre(cwd + "/two.png"), ElementsAre()));

  // Too many paths fail before any server is looked for.
  EXPECT_EQ(instance_bootstrap(std::vector<std::string>(129, "a.jpg"), dir.path).error, SystemError::Framing);

  // Stopping never holds up the caller for long: a server thread that has
  // not ended soon is left to end by itself.
  const auto stop_started = std::chrono::steady_clock::now();
  first.server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, milliseconds(1500));
  // The thread removes its socket file as it ends.
  const auto socket = instance_names(dir.path, ::getuid()).socket;
  const auto give_up = std::chrono::steady_clock::now() + kAnswerPatience;
  while (fs::exists(socket) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_FALSE(fs::exists(socket));
  auto again = instance_bootstrap({}, dir.path);
  EXPECT_EQ(again.kind, BootstrapIn::Kind::FirstInstance);
}

TEST(Bootstrap, ALaunchWaitsForTheStartupLockOfAnother) {
  TempDir dir;
  const auto names = instance_names(dir.path, ::getuid());
  const int held = ::open(names.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::atomic<bool> done{false};
  BootstrapIn result;
  std::thread launch([&] {
    result = instance_bootstrap({"a.jpg"}, dir.path);
    done = true;
  });
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(done.load());
  ::flock(held, LOCK_UN);
  ::close(held);
  launch.join();
  EXPECT_EQ(result.kind, BootstrapIn::Kind::FirstInstance);
}

TEST(Bootstrap, TheRetryStartsAServerOnlyWhenNoneRuns) {
  TempDir dir;
  auto first = instance_retry(dir.path);
  ASSERT_TRUE(first.has_value());
  EXPECT_THAT((*first)->take_batches(), ElementsAre(ElementsAre()));
  auto second = instance_retry(dir.path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), SystemError::Instance);
  EXPECT_EQ((*first)->take_batches().size(), 1u);  // the retry's own empty request
}

TEST(Bootstrap, AStaleSocketFileDoesNotBlockTheFirstInstance) {
  TempDir dir;
  const auto names = instance_names(dir.path, ::getuid());
  {
    auto server = InstanceServer::start(names, {});
    ASSERT_TRUE(server.has_value());
    ::link(names.socket.c_str(), (dir.path / "kept").c_str());  // keep the file as a crash would
  }
  fs::rename(dir.path / "kept", names.socket);
  auto boot = instance_bootstrap({"a.jpg"}, dir.path);
  EXPECT_EQ(boot.kind, BootstrapIn::Kind::FirstInstance);
}

TEST(Bootstrap, ASecondProgramHandsItsPathsToTheFirstInstance) {
  TempDir runtime;
  TempDir work;
  ::chmod(runtime.path.c_str(), 0700);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);

  const auto boot = bootstrap({"mine.tif"});
  ASSERT_EQ(boot.kind, Bootstrap::Kind::FirstInstance) << boot.error_key;
  auto server = InstanceServer::take_registered();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(InstanceServer::take_registered(), nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, work.path.c_str());
  std::string exe = ORVO_PHOTO_EXE, a = "a.jpg", b = "b.png";
  char* argv[] = {exe.data(), a.data(), b.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string cwd = fs::current_path().native();
  EXPECT_THAT(server->take_batches(),
              ElementsAre(ElementsAre(cwd + "/mine.tif"),
                          ElementsAre((work.path / "a.jpg").native(), (work.path / "b.png").native())));
  server.reset();
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(RuntimeFolder, APrivateFolderIsRequired) {
  TempDir dir;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::chmod(dir.path.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  EXPECT_EQ(runtime_folder().value(), dir.path);
  // A folder others may enter is not used; the private fallback is.
  ::chmod(dir.path.c_str(), 0755);
  auto fallback = runtime_folder();
  ASSERT_TRUE(fallback.has_value());
  EXPECT_NE(*fallback, dir.path);
  struct stat st {};
  ASSERT_EQ(::lstat(fallback->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace orvo::single_instance
