#include "engine/owner/event_sink.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.h"

namespace orvo::engine {
namespace {

namespace fs = std::filesystem;

class WarningLog : public core::log::Logger {
 public:
  WarningLog() {
    previous_ = core::log::replace_logger_for_tests(this);
    level_ = core::log::max_level();
    core::log::set_max_level(core::log::Level::Warn);
  }
  ~WarningLog() override {
    core::log::replace_logger_for_tests(previous_);
    core::log::set_max_level(level_);
  }
  bool enabled(core::log::Level, std::string_view) const override { return true; }
  void log(const core::log::Record& r) override {
    std::lock_guard lock(mutex_);
    lines.emplace_back(r.message);
  }
  void flush() override {}
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
  core::log::Logger* previous_ = nullptr;
  core::log::Level level_ = core::log::Level::Off;
};

// Sets ORVO_EVENTS for one test (nullptr: unset) and restores it afterwards.
class EventsVariable {
 public:
  explicit EventsVariable(const char* value) {
    if (const char* old = std::getenv("ORVO_EVENTS")) old_ = old;
    if (value) {
      setenv("ORVO_EVENTS", value, 1);
    } else {
      unsetenv("ORVO_EVENTS");
    }
  }
  ~EventsVariable() {
    if (old_) {
      setenv("ORVO_EVENTS", old_->c_str(), 1);
    } else {
      unsetenv("ORVO_EVENTS");
    }
  }

 private:
  std::optional<std::string> old_;
};

class EventSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvo-events-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> read_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
};

TEST(EventLine, KeysInFixedOrderAbsentOnesLeftOut) {
  EngineEvent minimal;
  minimal.kind = "document_close_cleanup_begin";
  EXPECT_EQ(format_event_line(minimal, 0, 1), R"({"ts":0,"seq":1,"kind":"document_close_cleanup_begin"})"
                                               "\n");

  EngineEvent full;
  full.budget = BudgetSnapshot{1, 2, 3, 4, 5};
  full.rendered_budget = BudgetSnapshot{6, 7, 8, 9, 10};
  full.content_valid = true;
  full.presentable = false;
  full.failure_stage = "decode";
  full.kind = "tile";
  full.document_id = 18446744073709551615ull;
  full.node = 4294967295u;
  full.x = 0;
  full.reason = "quote\" back\\ line\n tab\t ctl\x01";
  full.duration_us = 12;
  EXPECT_EQ(format_event_line(full, 1700000000000000, 42),
            R"({"budget":{"items":1,"bytes":2,"max_items":3,"max_bytes":4,"peak_bytes":5},)"
            R"("rendered_budget":{"items":6,"bytes":7,"max_items":8,"max_bytes":9,"peak_bytes":10},)"
            R"("content_valid":true,"presentable":false,"failure_stage":"decode",)"
            R"("ts":1700000000000000,"seq":42,"kind":"tile","document_id":18446744073709551615,)"
            R"("node":4294967295,"x":0,"reason":"quote\" back\\ line\n tab\t ctl\u0001","duration_us":12})"
            "\n");
}

TEST_F(EventSinkTest, UnsetVariableGivesASinkThatWritesNothing) {
  EventsVariable unset(nullptr);
  auto sink = try_open_event_sink();
  ASSERT_TRUE(sink);
  EXPECT_FALSE((*sink)->enabled());
  EngineEvent event;
  event.kind = "x";
  (*sink)->emit(event);
  EXPECT_FALSE((*sink)->last_error());
}

TEST_F(EventSinkTest, CreatesTheFolderAndNumbersLinesPerSink) {
  const fs::path file = dir_ / "nested" / "deeper" / "events.jsonl";
  EventsVariable set(file.c_str());
  auto first = open_event_sink();
  ASSERT_TRUE(first->enabled());
  EngineEvent event;
  event.kind = "runtime_opened";
  event.document_id = 3;
  first->emit(event);
  first->emit(event);
  auto second = open_event_sink();  // a second opener appends with its own count
  second->emit(event);

  const auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 3u);
  const std::regex form(R"(^\{"ts":(\d+),"seq":(\d+),"kind":"runtime_opened","document_id":3\}$)");
  std::vector<std::string> seqs;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    EXPECT_GT(std::stoull(m[1]), 1'600'000'000'000'000ull);  // microseconds of the wall clock
    seqs.push_back(m[2]);
  }
  EXPECT_THAT(seqs, testing::ElementsAre("1", "2", "1"));
}

TEST_F(EventSinkTest, UnusablePathIsAnErrorThatNeverStopsTheOpener) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "plain-file") << "x";
  const fs::path file = dir_ / "plain-file" / "sub" / "events.jsonl";  // a folder cannot go under a file
  EventsVariable set(file.c_str());

  auto strict = try_open_event_sink();
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind(), EngineError::Kind::InternalError);
  EXPECT_THAT(strict.error().text(), testing::StartsWith("events sink: "));
  EXPECT_GT(strict.error().text().size(), std::string("events sink: ").size());

  WarningLog log;
  auto lenient = open_event_sink();
  ASSERT_NE(lenient, nullptr);
  EXPECT_FALSE(lenient->enabled());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_THAT(log.lines[0], testing::HasSubstr("events sink: "));
}

TEST_F(EventSinkTest, FailedWritesAreKeptAndWarnedOnceNotThrown) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EventsVariable set("/dev/full");
  WarningLog log;
  auto sink = open_event_sink();
  ASSERT_TRUE(sink->enabled());
  EngineEvent event;
  event.kind = "lost";
  sink->emit(event);
  sink->emit(event);
  ASSERT_TRUE(sink->last_error());
  EXPECT_EQ(*sink->last_error(), std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(EventSinkTest, LinesFromManyThreadsNeverInterleave) {
  const fs::path file = dir_ / "events.jsonl";
  EventsVariable set(file.c_str());
  auto sink = open_event_sink();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&sink, t] {
      EngineEvent event;
      event.kind = "worker";
      event.reason = std::string(300, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) sink->emit(event);
    });
  }
  for (auto& t : threads) t.join();
  const auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 800u);
  const std::regex form(R"re(^\{"ts":\d+,"seq":(\d+),"kind":"worker","reason":"(a{300}|b{300}|c{300}|d{300})"\}$)re");
  std::set<std::string> seqs;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line.substr(0, 80);
    seqs.insert(m[1]);
  }
  EXPECT_EQ(seqs.size(), 800u);
}

}  // namespace
}  // namespace orvo::engine
