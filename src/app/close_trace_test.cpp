#include "app/close_trace.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/settings_store.h"
#include "core/ron/ron.h"

extern char** environ;

namespace orvo::app::close_trace {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// How long a test waits for something that must happen (a flush, the
// watchdog's exit); a loaded machine does it well within this.
constexpr milliseconds kPatience{30'000};

// A clock that moves only when told to; sleeping moves it too.
class ManualClock final : public Clock {
 public:
  TimePoint now() override { return TimePoint(std::chrono::nanoseconds(ns_.load())); }
  void sleep_for(milliseconds d) override {
    advance(d);
    if (on_sleep) on_sleep();
    std::this_thread::yield();
  }
  void advance(milliseconds d) { ns_ += std::chrono::nanoseconds(d).count(); }
  std::function<void()> on_sleep;

 private:
  std::atomic<long long> ns_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

// A clock running `factor` times faster than the real one.
class FastClock final : public Clock {
 public:
  explicit FastClock(int factor) : factor_(factor) {}
  TimePoint now() override { return start_ + (std::chrono::steady_clock::now() - start_) * factor_; }
  void sleep_for(milliseconds d) override { std::this_thread::sleep_for(d / factor_); }

 private:
  TimePoint start_ = std::chrono::steady_clock::now();
  int factor_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

constexpr const char* kSettingsText = R"((language:"ms",skin:"dark",recent_files:[],last_open_dir:None,last_export_dir:None,browse_root:None,extra:{}))";

// A process that grants a close and then hangs; its watchdog must end it.
[[maybe_unused]] const bool kRoleRan = [] {
  const char* dir = std::getenv("ORVO_CLOSE_TRACE_TEST_DIR");
  if (dir == nullptr) return false;
  Config config;
  config.log_folder = fs::path(dir) / "logs";
  config.settings_store = fs::path(dir) / "data" / "app.ron";
  config.clock = std::make_shared<FastClock>(50);
  config.exit_hook = [](int code) { std::_Exit(code); };
  auto* trace = new CloseTrace(config);
  trace->request();
  trace->grant();
  trace->event("settings.save.begin");
  trace->set_settings_snapshot(kSettingsText);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}();

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvo-close-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

class CloseTraceTest : public ::testing::Test {
 protected:
  Config config(bool with_folder = true) {
    Config c;
    if (with_folder) c.log_folder = dir.path / "logs";
    c.settings_store = dir.path / "data" / "app.ron";
    c.clock = clock;
    c.exit_hook = [this](int code) {
      exit_code = code;
      exits++;
    };
    return c;
  }
  fs::path log() const { return dir.path / "logs" / "close-trace.log"; }
  // The trace lines after the header.
  std::vector<std::string> body() {
    auto lines = lines_of(read_file(log()));
    if (!lines.empty() && lines.front().starts_with("--- ")) lines.erase(lines.begin());
    return lines;
  }
  bool await_exit(milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (exits.load() > 0) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::atomic<int> exit_code{-1};
  std::atomic<int> exits{0};
};

TEST(CloseTraceLines, FormatsEventsHeadersAndCuts) {
  EXPECT_EQ(event_line(milliseconds(1204), "close.granted", "limit=8000ms"), "+1204ms close.granted limit=8000ms");
  EXPECT_EQ(event_line(milliseconds(0), "exit.begin", ""), "+0ms exit.begin");

  const auto t = std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + std::chrono::hours(9) +
                 std::chrono::minutes(7) + std::chrono::seconds(41) + milliseconds(900);
  EXPECT_EQ(header_line(t, 5120), "--- 2026-03-05T09:07:41Z pid=5120 v=0.1.9");

  EXPECT_EQ(cut_line(std::string(200, 'a')), std::string(160, 'a'));
  EXPECT_EQ(cut_line(std::string(160, 'a')), std::string(160, 'a'));
  // Characters, not bytes: 170 two-byte characters keep 160 of them whole.
  std::string wide;
  for (int i = 0; i < 170; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(cut_line(wide), wide.substr(0, 320));
}

TEST_F(CloseTraceTest, RequestsWithinOneSecondAreRecordedOnce) {
  CloseTrace trace(config());
  trace.request();
  clock->advance(milliseconds(300));
  trace.request();
  clock->advance(milliseconds(900));
  trace.request();  // 1.2 s after the first
  clock->advance(milliseconds(150));
  trace.event("exit.begin");
  ASSERT_TRUE(trace.wait_flushed(kPatience));
  EXPECT_EQ(body(), (std::vector<std::string>{"+0ms close.requested", "+0ms close.requested", "+150ms exit.begin"}));
  const auto all = lines_of(read_file(log()));
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.front().starts_with("--- ")) << all.front();
  EXPECT_TRUE(all.front().ends_with(" pid=" + std::to_string(::getpid()) + " v=0.1.9")) << all.front();
}

TEST_F(CloseTraceTest, GrantCancelAndRequestFollowTheCloseState) {
  CloseTrace trace(config());
  trace.cancel();  // nothing granted: nothing recorded
  trace.grant();
  clock->advance(milliseconds(500));
  trace.grant();    // already granted: nothing, first deadline kept
  trace.request();  // granted: no request line
  EXPECT_EQ(trace.granted_elapsed(), milliseconds(500));
  trace.cancel();
  EXPECT_FALSE(trace.granted());
  EXPECT_FALSE(trace.granted_elapsed().has_value());
  ASSERT_TRUE(trace.wait_flushed(kPatience));
  EXPECT_EQ(body(), (std::vector<std::string>{"+0ms close.granted limit=8000ms", "+500ms close.cancelled"}));
}

TEST_F(CloseTraceTest, LinesBeyondTheCapAreDroppedUnlessForced) {
  CloseTrace trace(config());
  for (int i = 0; i < 97; ++i) trace.event("e" + std::to_string(i));
  trace.push_line("WATCHDOG forced " + std::string(200, 'x'), true);
  ASSERT_TRUE(trace.wait_flushed(kPatience));
  const auto lines = body();
  ASSERT_EQ(lines.size(), 97u);
  EXPECT_EQ(lines[95], "+0ms e95");
  EXPECT_EQ(lines[96].size(), 160u);
  EXPECT_TRUE(lines[96].starts_with("WATCHDOG forced xxx"));
}

TEST_F(CloseTraceTest, WithoutAFolderNothingIsWrittenAndFlushesReturn) {
  CloseTrace trace(config(false));
  trace.event("exit.begin");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(trace.wait_flushed(kPatience));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
  EXPECT_FALSE(fs::exists(dir.path / "logs"));
}

TEST_F(CloseTraceTest, TheLogRotatesOnceItReachesTheLimit) {
  struct Case {
    std::size_t existing;
    bool rotated;
  };
  for (const Case c : {Case{24'575, false}, Case{24'576, true}}) {
    fs::remove_all(dir.path / "logs");
    write_file(log(), std::string(c.existing, 'o'));
    write_file(dir.path / "logs" / "close-trace.1.log", "older");
    append_close_trace(dir.path / "logs", "new\n");
    if (c.rotated) {
      EXPECT_EQ(read_file(log()), "new\n");
      EXPECT_EQ(read_file(dir.path / "logs" / "close-trace.1.log").size(), c.existing);
    } else {
      EXPECT_EQ(read_file(log()).size(), c.existing + 4);
      EXPECT_EQ(read_file(dir.path / "logs" / "close-trace.1.log"), "older");
    }
  }
}

TEST_F(CloseTraceTest, TheHeaderIsWrittenOnceBeforeThisProcessFirstBatch) {
  write_file(log(), "--- earlier process\n+5ms process.exit\n");
  CloseTrace trace(config());
  trace.event("a");
  ASSERT_TRUE(trace.wait_flushed(kPatience));
  trace.event("b");
  ASSERT_TRUE(trace.wait_flushed(kPatience));
  const auto lines = lines_of(read_file(log()));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "+5ms process.exit");
  EXPECT_TRUE(lines[2].starts_with("--- "));
  EXPECT_EQ(lines[3], "+0ms a");
  EXPECT_EQ(lines[4], "+0ms b");
}

TEST_F(CloseTraceTest, TheWatchdogEndsAHungCloseAndRepairsTheStore) {
  // The store holds only the toolkit's keys: the settings save never finished.
  write_file(dir.path / "data" / "app.ron", "{\"window\": \"(w:1)\"}");
  CloseTrace trace(config());
  trace.request();
  clock->advance(milliseconds(100));
  trace.grant();
  trace.event("settings.save.begin");
  trace.set_settings_snapshot(kSettingsText);
  clock->advance(milliseconds(7999));
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(exits.load(), 0);
  clock->advance(milliseconds(1));
  ASSERT_TRUE(await_exit());
  EXPECT_EQ(exit_code.load(), 0);
  ASSERT_TRUE(trace.wait_flushed(kPatience));
  const auto lines = body();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "+0ms close.requested");
  EXPECT_EQ(lines[1], "+100ms close.granted limit=8000ms");
  EXPECT_EQ(lines[2], "+100ms settings.save.begin");
  EXPECT_EQ(lines[3],
            "WATCHDOG close exceeded 8000ms (elapsed 8000ms); stuck in phase settings.save.begin for 8000ms; "
            "ending process");
  EXPECT_EQ(lines[4], "WATCHDOG settings=repaired_minimal");
  const auto store = core::ron::read_string_map(read_file(dir.path / "data" / "app.ron"),
                                                core::ron::DuplicateKeys::Refuse);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(*store, (std::vector<std::pair<std::string, std::string>>{{"orvo.settings", kSettingsText}}));
  EXPECT_FALSE(fs::exists(dir.path / "data" / "app.ron.recover"));

  // It never fires twice.
  clock->advance(milliseconds(20000));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(exits.load(), 1);
}

TEST_F(CloseTraceTest, ASuspendedWatchIdlesAndAResumedOneStartsAFreshDeadline) {
  write_file(dir.path / "data" / "app.ron", std::string("{\"orvo.settings\": ") + core::ron::quote(kSettingsText) + "}");
  CloseTrace trace(config());
  trace.grant();
  clock->advance(milliseconds(5000));
  trace.suspend_watch("restart.complete.begin");
  clock->advance(milliseconds(60000));
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(exits.load(), 0);
  trace.resume_watch("restart.complete.end");
  clock->advance(milliseconds(7990));
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(exits.load(), 0);
  clock->advance(milliseconds(10));
  ASSERT_TRUE(await_exit());
  ASSERT_TRUE(trace.wait_flushed(kPatience));
  const auto lines = body();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "WATCHDOG close exceeded 8000ms (elapsed 8000ms); stuck in phase restart.complete.end for 8000ms; "
            "ending process");
  EXPECT_EQ(lines.back(), "WATCHDOG settings=intact");
}

TEST_F(CloseTraceTest, TheSettingsCheckReportsWhatItFound) {
  const fs::path store = dir.path / "data" / "app.ron";
  const std::string with_key = std::string("{\"orvo.settings\": ") + core::ron::quote(kSettingsText) + "}";

  write_file(store, with_key);
  EXPECT_EQ(check_settings_store(store, kSettingsKey, std::nullopt, milliseconds(3000), *clock), "settings=intact");

  // A save that completes while the check waits.
  write_file(store, "{}");
  int sleeps = 0;
  clock->on_sleep = [&] {
    if (++sleeps == 4) write_file(store, with_key);
  };
  EXPECT_EQ(check_settings_store(store, kSettingsKey, std::nullopt, milliseconds(3000), *clock),
            "settings=completed_after_200ms");
  clock->on_sleep = nullptr;

  write_file(store, "{\"orvo.settings\": \"x\", \"orvo.settings\": \"y\"}");  // repeated keys are fine here
  EXPECT_EQ(check_settings_store(store, kSettingsKey, std::nullopt, milliseconds(3000), *clock), "settings=intact");

  write_file(store, "not ron");
  EXPECT_EQ(check_settings_store(store, kSettingsKey, std::nullopt, milliseconds(3000), *clock),
            "settings=incomplete_no_copy");
  EXPECT_EQ(read_file(store), "not ron");

  // The store's folder is a file: the repair cannot write.
  write_file(dir.path / "blocked", "file");
  EXPECT_EQ(check_settings_store(dir.path / "blocked" / "app.ron", kSettingsKey, kSettingsText, milliseconds(3000),
                                 *clock),
            "settings=repair_failed");
}

TEST(CloseTraceProcess, AHungCloseIsEndedByTheWatchdogWithExitCodeZero) {
  TempDir dir;
  write_file(dir.path / "data" / "app.ron", "{\"window\": \"(w:1)\"}");
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("ORVO_CLOSE_TRACE_TEST_DIR=" + dir.path.string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data()), 0);

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the watchdog did not end the process";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto lines = lines_of(read_file(dir.path / "logs" / "close-trace.log"));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_TRUE(lines[0].starts_with("--- ")) << lines[0];
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("WATCHDOG close exceeded 8000ms")) << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "WATCHDOG settings=repaired_minimal");
  EXPECT_TRUE(settings_store_has_key(dir.path / "data" / "app.ron", kSettingsKey));
}

}  // namespace
}  // namespace orvo::app::close_trace
