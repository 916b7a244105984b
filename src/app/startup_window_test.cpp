// Runs the editor under an X display on Mesa's software Vulkan and follows
// what a user sees: the splash with its stages, the main window and a clean
// quit; Escape on the splash; the Direct3D 12 and no-device failures with
// "Copy diagnostics". Screenshots go to <temp>/orvo-startup-window/.
//
// These take several seconds each (the splash shows for at least 4 s), so
// they run only with ORVO_WINDOW_TESTS=1 (the CTest label `window`).

#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "app/settings_store.h"
#include "core/json/writer.h"
#include "ui/kit/palette.h"
#include "ui/testing/x11_session.h"

extern char** environ;

namespace orvo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::testing::X11Session;

// How long a test waits for something the editor must do: a loaded machine
// with a software GPU does it well within this; only a hung editor reaches it.
constexpr std::chrono::milliseconds kPatience = 60s;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Editor {
 public:
  Editor(const fs::path& home, std::vector<std::string> extra_env) : home_(home) {
    fs::create_directories(home / "config");
    fs::create_directories(home / "state");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    log_ = home / "stderr.log";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("XDG_") || v.starts_with("ORVO_GPU_BACKEND=") ||
          v.starts_with("VK_ICD_FILENAMES="))
        continue;
      env.emplace_back(v);
    }
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_STATE_HOME=" + (home / "state").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    env.push_back("ORVO_GPU_ALLOW_SOFTWARE=1");
    bool icd = false;
    for (auto& e : extra_env) icd |= e.starts_with("VK_ICD_FILENAMES=");
    if (!icd) env.push_back("VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
    for (auto& e : extra_env) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = ORVO_PHOTO_EXE;
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Editor() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  std::string log() const { return read_file(log_); }
  bool wait_log(std::string_view text, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (log().find(text) != std::string::npos) return true;
      if (exited()) return log().find(text) != std::string::npos;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool exited() const {
    if (status_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      pid_ = -1;
      return true;
    }
    return false;
  }
  // The exit code, or -1 when the process did not end in time.
  int wait_exit(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!exited() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    if (!status_) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  const fs::path& home() const { return home_; }

 private:
  fs::path home_;
  fs::path log_;
  mutable pid_t pid_ = -1;
  mutable std::optional<int> status_;
};

class StartupWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* on = std::getenv("ORVO_WINDOW_TESTS");
    if (!on || std::string_view(on) != "1")
      GTEST_SKIP() << "window tests run with ORVO_WINDOW_TESTS=1 (label window)";
    session_ = X11Session::open();
    if (!session_) GTEST_SKIP() << "no X display and no Xvfb";
    out_ = fs::temp_directory_path() / "orvo-startup-window";
    fs::create_directories(out_);
    home_ = out_ / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    "-" + std::to_string(::getpid()));
    fs::remove_all(home_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);  // the screenshots stay
  }
  void shot(const std::string& name) {
    const fs::path p = out_ / (name + ".png");
    EXPECT_TRUE(session_->screenshot(p.string()));
    std::printf("screenshot: %s\n", p.c_str());
  }
  std::optional<X11Session> session_;
  fs::path out_, home_;
};

TEST_F(StartupWindow, SplashStagesMainWindowAndACleanQuit) {
  Editor editor(home_, {});
  ASSERT_TRUE(editor.started());
  ASSERT_TRUE(editor.wait_log("startup native first_paint_ms=", kPatience)) << editor.log();
  ASSERT_TRUE(session_->wait_window("Orvo Photo", kPatience));
  std::this_thread::sleep_for(300ms);
  shot("splash");
  ASSERT_TRUE(editor.wait_log("main window first frame presented", kPatience)) << editor.log();
  auto main = session_->wait_window("Orvo Photo 0.1.9 Alpha", kPatience);
  ASSERT_TRUE(main) << "the main window's title";
  std::this_thread::sleep_for(300ms);
  shot("main-window");

  const std::string log = editor.log();
  std::size_t at = 0;
  for (const char* stage : {"startup stage=splash_image", "startup stage=codecs_and_optional_ai",
                            "startup stage=host_install", "startup stage=required_gpu_owner",
                            "startup stage=font_bytes", "phase=Ready progress=100", "phase=Handoff",
                            "main window first frame presented"}) {
    const auto found = log.find(stage, at);
    ASSERT_NE(found, std::string::npos) << stage << " missing or out of order:\n" << log;
    at = found;
  }

  // The desktop asks the application to quit (as a session logout would).
  editor.signal(SIGTERM);
  EXPECT_EQ(editor.wait_exit(kPatience), 0) << editor.log();
  const std::string trace = read_file(home_ / "state" / "OrvoPhoto" / "logs" / "close-trace.log");
  std::size_t pos = 0;
  for (const char* event : {"close.requested", "close.granted", "settings.save.begin", "exit.begin",
                            "app.drop", "run_native.returned", "engine.shutdown.end joined=true",
                            "engine.released", "run.returned", "process.exit"}) {
    const auto found = trace.find(event, pos);
    EXPECT_NE(found, std::string::npos) << event << " in\n" << trace;
    if (found != std::string::npos) pos = found;
  }
  const std::string store = read_file(home_ / "config" / "app.orvo.Photo" / "data" / "app.ron");
  EXPECT_NE(store.find("\"orvo.settings\""), std::string::npos) << store;
}

TEST_F(StartupWindow, SettingsTheStartupCouldNotUseAreKeptBesideTheStore) {
  const fs::path data = home_ / "config" / "app.orvo.Photo" / "data";
  fs::create_directories(data);
  const std::string original =
      "{\"orvo.settings\": \"(language:\\\"ms\\\",from_a_later_version:1)\"}";
  std::ofstream(data / "app.ron", std::ios::binary) << original;
  Editor editor(home_, {});
  ASSERT_TRUE(editor.started());
  ASSERT_TRUE(editor.wait_log("main window first frame presented", kPatience)) << editor.log();
  EXPECT_NE(editor.log().find("startup settings unusable: app.migration."), std::string::npos)
      << editor.log();
  // The notice about the settings shows as an error toast in the corner.
  std::this_thread::sleep_for(500ms);
  shot("settings-notice");
  editor.signal(SIGTERM);
  ASSERT_EQ(editor.wait_exit(kPatience), 0) << editor.log();
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(data)) {
    if (e.path().filename().string().starts_with("app.ron.unreadable-")) kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u) << "the defaults saved at exit replaced the user's settings";
  EXPECT_EQ(read_file(kept[0]), original);
  EXPECT_NE(read_file(data / "app.ron").find("\"orvo.settings\""), std::string::npos);
}

TEST_F(StartupWindow, ShellSkinAndWorkspace) {
  const fs::path data = home_ / "config" / "app.orvo.Photo" / "data";
  fs::create_directories(data);
  Settings settings;
  settings.skin = "riso";
  settings.extra["shell.workspace"] = core::json::Value("Studio");
  auto ron = settings_text(settings);
  ASSERT_TRUE(ron);
  std::ofstream(data / "app.ron", std::ios::binary)
      << core::json::write(core::json::Value(core::json::Object{{std::string(kSettingsKey), core::json::Value(*ron)}}));
  Editor editor(home_, {});
  ASSERT_TRUE(editor.started());
  ASSERT_TRUE(editor.wait_log("main window first frame presented", kPatience)) << editor.log();
  auto main = session_->wait_window("Orvo Photo 0.1.9 Alpha", kPatience);
  ASSERT_TRUE(main);
  // The top bar is filled with the riso skin's colour 0 (the presented frame
  // reaches the screen a moment after the log line).
  const auto rect = session_->window_rect(*main);
  ASSERT_TRUE(rect);
  namespace C = ui::kit::C;
  const std::uint32_t riso = ui::kit::Palette::for_skin(ui::kit::Skin::riso)[C::panel].rgb24();
  const auto shown = [&] {
    for (int x : {rect->width / 2, rect->width - 24}) {
      if (session_->pixel(rect->x + x, rect->y + 60) != riso) return false;
    }
    return true;
  };
  for (const auto end = std::chrono::steady_clock::now() + kPatience;
       !shown() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
  }
  shot("shell-riso-studio");
  for (int x : {rect->width / 2, rect->width - 24}) {
    EXPECT_EQ(session_->pixel(rect->x + x, rect->y + 60), riso) << "x " << x;
  }
  EXPECT_NE(ui::kit::Palette::for_skin(ui::kit::Skin::carbon)[C::panel].rgb24(), riso);
  editor.signal(SIGTERM);
  ASSERT_EQ(editor.wait_exit(kPatience), 0) << editor.log();
  const std::string store = read_file(data / "app.ron");
  for (const char* key : {"shell.workspace", "Studio", "shell.skin_mode", "manual", "shell.rulers",
                          "shell.ruler_unit", "shell.pinned", "shell.recent_commands", "shell.rail.families.v1"}) {
    EXPECT_NE(store.find(key), std::string::npos) << key << " in " << store;
  }
  EXPECT_EQ(store.find("live.shell.focus"), std::string::npos);
}

TEST_F(StartupWindow, EscapeOnTheSplashCancelsWithExitCodeZero) {
  Editor editor(home_, {});
  ASSERT_TRUE(editor.started());
  ASSERT_TRUE(editor.wait_log("startup native first_paint_ms=", kPatience)) << editor.log();
  auto splash = session_->wait_window("Orvo Photo", kPatience);
  ASSERT_TRUE(splash);
  ASSERT_TRUE(session_->send_key(*splash, XK_Escape));
  EXPECT_EQ(editor.wait_exit(kPatience), 0) << editor.log();
  EXPECT_EQ(editor.log().find("main window first frame presented"), std::string::npos);
}

TEST_F(StartupWindow, FailuresShowTheirCodeAndCopyDiagnostics) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* log_line;
    const char* clipboard;
  };
  const Case cases[] = {
      {"dx12",
       {"ORVO_GPU_BACKEND=dx12"},
       "startup: DX12 requires a loadable dxcompiler.dll",
       "Orvo Photo 0.1.9 | OVS-104"},
      {"no-device",
       {"VK_ICD_FILENAMES=/nonexistent/icd.json"},
       "startup: GPU init failed: ",
       "Orvo Photo 0.1.9 | OVS-101"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Editor editor(home_ / c.name, c.env);
    ASSERT_TRUE(editor.started());
    ASSERT_TRUE(editor.wait_log("phase=Failed", kPatience)) << editor.log();
    EXPECT_NE(editor.log().find(c.log_line), std::string::npos) << editor.log();
    auto splash = session_->wait_window("Orvo Photo", kPatience);
    ASSERT_TRUE(splash);
    std::this_thread::sleep_for(300ms);
    shot(std::string("failed-") + c.name);
    // Tab moves the focus to Copy diagnostics, Return presses it.
    ASSERT_TRUE(session_->send_key(*splash, XK_Tab));
    ASSERT_TRUE(session_->send_key(*splash, XK_Return));
    std::optional<std::string> text;
    for (const auto end = std::chrono::steady_clock::now() + kPatience;
         text != std::optional<std::string>(c.clipboard) && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(50ms);
      text = session_->clipboard_text(500ms);
    }
    EXPECT_EQ(text, std::optional<std::string>(c.clipboard));
    ASSERT_TRUE(session_->send_key(*splash, XK_Escape));
    EXPECT_EQ(editor.wait_exit(kPatience), 0) << editor.log();
  }
}

}  // namespace
}  // namespace orvo::app
