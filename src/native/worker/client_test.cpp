#include "native/worker/client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/sanitizer.h"
#include "native/engine/raw_decode.h"
#include "native/engine/raw_identify.h"
#include "native/test_support/dng_writer.h"

namespace orvo::native::raw_worker {
namespace {

namespace nt = native::testing;
using namespace std::chrono_literals;

// Workers built with the address or thread sanitizer run without an
// address-space cap.
using core::kShadowMemory;
// How a worker that LibRaw crashed ends: by its signal, or through the
// sanitizer's report (and its exit status) when the worker is built with it.
constexpr const char* kLibRawCrashEnd = core::kAddressSanitizer  ? "RAW worker exited with status 1"
                                        : core::kThreadSanitizer ? "RAW worker exited with status 66"
                                                                 : "RAW worker ended by signal 11 (SIGSEGV)";

// The fixture LibRaw 0.20 crashes on while identifying it.
std::vector<uint8_t> crash_file() { return nt::read_file_bytes(ORVO_SOURCE_DIR "/testdata/native/libraw_crash.dng"); }
constexpr const char* kCrashPath = ORVO_SOURCE_DIR "/testdata/native/libraw_crash.dng";

Limits fake(std::chrono::milliseconds deadline = 20s) {
  Limits l;
  l.worker = ORVO_FAKE_RAW_WORKER;
  l.deadline = deadline;
  return l;
}

std::vector<uint8_t> word(std::string_view w) { return std::vector<uint8_t>(w.begin(), w.end()); }

// No worker of this process is left unreaped.
void expect_no_children() {
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

class RawWorker : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TZ", "UTC", 1); }
  void TearDown() override { expect_no_children(); }
};

TEST_F(RawWorker, DecodeIsByteIdenticalToTheInProcessDecode) {
  struct Case {
    nt::DngLayout layout;
    uint16_t orientation;
    bool crop;
  };
  const Case cases[] = {
      {nt::DngLayout::Bayer, 6, false}, {nt::DngLayout::Bayer, 8, true}, {nt::DngLayout::Bayer, 1, true},
      {nt::DngLayout::XTrans, 1, false}, {nt::DngLayout::LinearRaw, 3, false},
  };
  for (const Case& c : cases) {
    nt::DngSpec desc;
    desc.layout = c.layout;
    desc.width = 80;
    desc.height = 56;
    desc.orientation = c.orientation;
    if (c.crop) desc.default_crop = std::array<uint32_t, 4>{4, 6, 70, 44};
    const auto dng = nt::make_dng(desc);
    for (int mode : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "layout " << int(c.layout) << " orientation " << c.orientation
                                        << " crop " << c.crop << " mode " << mode);
      uint32_t w = 0, h = 0;
      uint8_t standard = 0;
      const auto want = pipeline::decode_raw_to_rgb16(dng.data(), dng.size(), w, h, mode, &standard);
      auto got = decode_raw(dng, static_cast<pipeline::RawToneMode>(mode));
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->width, w);
      EXPECT_EQ(got->height, h);
      EXPECT_EQ(got->standard_srgb, standard == 1);
      EXPECT_TRUE(got->samples == want);
    }
  }
}

TEST_F(RawWorker, IdentityMetadataAndColourMatchTheInProcessCalls) {
  nt::TempDir dir;
  nt::DngSpec desc;
  desc.width = 80;
  desc.height = 56;
  desc.orientation = 6;
  desc.default_crop = std::array<uint32_t, 4>{4, 6, 70, 44};
  desc.date_time = "2024:05:06 07:08:09";
  desc.camera_calibration1 = std::array<float, 9>{1.1f, 0, 0, 0, 1, 0, 0, 0, 0.9f};
  const auto path = (dir / "a.dng").string();
  nt::write_dng(path, desc);
  const auto dng = nt::read_file_bytes(path);

  const pipeline::RawIdentity want = pipeline::identify_raw(dng.data(), dng.size());
  const pipeline::RawIdentity got = identify_raw(dng);
  ASSERT_EQ(got.status, pipeline::kRawUsable);
  EXPECT_EQ(got.make, want.make);
  EXPECT_EQ(got.model, want.model);
  EXPECT_EQ(std::tie(got.raw_width, got.raw_height, got.active_width, got.crop_x, got.crop_y, got.crop_width,
                     got.crop_height, got.orientation, got.output_width, got.output_height, got.flip),
            std::tie(want.raw_width, want.raw_height, want.active_width, want.crop_x, want.crop_y, want.crop_width,
                     want.crop_height, want.orientation, want.output_width, want.output_height, want.flip));

  const auto summary = pipeline::read_raw_capture_summary(path);
  const auto size = pipeline::read_raw_image_size(path);
  auto meta = read_raw_metadata(path);
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->summary.flags, summary.flags);
  EXPECT_EQ(meta->summary.width, summary.width);
  EXPECT_EQ(meta->summary.texts, summary.texts);
  ASSERT_TRUE(meta->size.has_value());
  EXPECT_EQ(meta->size->width, size.width);
  EXPECT_EQ(meta->size->orientation, size.orientation);

  const auto colour = pipeline::read_raw_colour_info(path);
  auto got_colour = read_raw_colour_info(path);
  ASSERT_TRUE(got_colour.has_value()) << got_colour.error();
  EXPECT_EQ(got_colour->cam_mul, colour.cam_mul);
  EXPECT_EQ(got_colour->cam_xyz, colour.cam_xyz);
  EXPECT_EQ(got_colour->matrix_valid, colour.matrix_valid);
}

TEST_F(RawWorker, RefusalsKeepTheirInProcessTexts) {
  const std::vector<uint8_t> junk(4096, 0x5A);
  EXPECT_EQ(decode_raw(junk, pipeline::RawToneMode::DisplayEncoded).error(),
            "This camera's RAW format isn't supported yet: Unknown camera");
  EXPECT_EQ(identify_raw(junk).status, pipeline::kRawNotSupported);
  EXPECT_EQ(identify_raw({}).status, pipeline::kRawEmptyInput);
  auto empty = decode_raw({}, pipeline::RawToneMode::SceneLinear);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->samples.empty());

  const auto scan = nt::make_coolscan_scan();
  EXPECT_EQ(decode_raw(scan, pipeline::RawToneMode::DisplayEncoded).error(), "RAW_COOLSCAN_UNSUPPORTED");

  nt::TempDir dir;
  nt::write_file_bytes(dir / "junk.nef", junk);
  EXPECT_EQ(read_raw_metadata((dir / "junk.nef").string()).error(),
            "RAW identify: Unsupported file format or not RAW file");
  struct PathCase {
    std::string path;
    std::string error;
  };
  const PathCase paths[] = {
      {"", "RAW path is empty, too long, or contains NUL"},
      {std::string("a\0b", 3), "RAW path is empty, too long, or contains NUL"},
      {"bad\xFF.dng", "RAW path is not valid UTF-8"},
      {(dir / "missing.dng").string(), std::string(kPathOpenFailedText)},
      {dir.path().string(), std::string(kPathOpenFailedText)},  // not a regular file
  };
  for (const PathCase& c : paths) {
    EXPECT_EQ(read_raw_metadata(c.path).error(), c.error) << c.path;
    EXPECT_EQ(read_raw_colour_info(c.path).error(), c.error) << c.path;
  }
}

TEST_F(RawWorker, TheWorkersOwnReportLinesReachStandardError) {
  nt::DngSpec desc;
  desc.width = 32;
  desc.height = 32;
  desc.with_preview = false;
  auto over = nt::make_dng(desc);
  // Width and height of IFD0 (the raw image here) raised past the frame budget.
  const size_t ifd = over[4] | over[5] << 8 | over[6] << 16 | size_t(over[7]) << 24;
  const uint16_t count = uint16_t(over[ifd] | over[ifd + 1] << 8);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t e = ifd + 2 + size_t(i) * 12;
    const uint16_t tag = uint16_t(over[e] | over[e + 1] << 8);
    const uint16_t type = uint16_t(over[e + 2] | over[e + 3] << 8);
    const uint32_t value = tag == 256 ? 15000 : tag == 257 ? 10001 : 0;
    if (value == 0) continue;
    for (int k = 0; k < (type == 3 ? 2 : 4); ++k) over[e + 8 + k] = uint8_t(value >> (8 * k));
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(decode_raw(over, pipeline::RawToneMode::DisplayEncoded).error(),
            "This RAW image is too large to open safely: Orvo Test Camera");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[decode_raw_to_rgb16] RAW frame exceeds decode budget: raw=15000x10001 (150 MP, max 150 MP)\n");
}

TEST_F(RawWorker, ALibRawCrashIsTheOrdinaryRefusal) {
  const auto bytes = crash_file();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(decode_raw(bytes, pipeline::RawToneMode::DisplayEncoded).error(), kDecodeFailedText);
  EXPECT_EQ(identify_raw(bytes).status, pipeline::kRawUnreadable);
  EXPECT_EQ(read_raw_metadata(kCrashPath).error(), kPathFailedText);
  EXPECT_EQ(read_raw_colour_info(kCrashPath).error(), kPathFailedText);
  const std::string err = ::testing::internal::GetCapturedStderr();
  for (const char* tag : {"decode_raw_to_rgb16", "identify_raw", "read_raw_capture_summary", "read_raw_colour_info"}) {
    const std::string line = fmt::format("[{}] {}\n", tag, kLibRawCrashEnd);
    EXPECT_NE(err.find(line), std::string::npos) << line << " in\n" << err;
  }
}

TEST_F(RawWorker, MisbehavingWorkersAreRefused) {
  struct Case {
    const char* command;
    std::chrono::milliseconds deadline;
    const char* line;  // the "[tag]" line after the tag
  };
  const Case cases[] = {
      {"crash", 20s, "RAW worker ended by signal 11 (SIGSEGV)"},
      {"sleep", 300ms, "RAW worker exceeded its deadline of 300 ms and was stopped"},
      {"close-and-sleep", 300ms, "RAW worker exceeded its deadline of 300 ms and was stopped"},
      {"garbage", 20s, "RAW worker reply is malformed: bad magic"},
      {"oversize", 20s, "RAW worker reply is malformed: payload length 2400000012 does not match the 12 bytes sent"},
      {"short", 20s, "RAW worker reply is malformed: payload length 108 does not match the 60 bytes sent"},
      {"trailing", 20s, "RAW worker reply is malformed: payload length 108 does not match the 109 bytes sent"},
      {"exit3", 20s, "RAW worker exited with status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    auto got = decode_raw(word(c.command), pipeline::RawToneMode::DisplayEncoded, fake(c.deadline));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.error(), kDecodeFailedText);
    EXPECT_EQ(err, fmt::format("[decode_raw_to_rgb16] {}\n", c.line));
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.deadline + 5s);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(identify_raw(word("sleep"), fake(200ms)).status, pipeline::kRawUnreadable);
  EXPECT_EQ(identify_raw(word("garbage"), fake()).status, pipeline::kRawUnreadable);
  // A reply that keeps growing stops at the operation's largest reply.
  EXPECT_EQ(identify_raw(word("flood"), fake()).status, pipeline::kRawUnreadable);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[identify_raw] RAW worker ended by signal 25 (SIGXFSZ)\n"), std::string::npos) << err;
  EXPECT_EQ(decode_raw(word("refuse"), pipeline::RawToneMode::SceneLinear, fake()).error(), "fake refusal");
  EXPECT_EQ(identify_raw(word("anything"), fake()).status, pipeline::kRawNotSupported);
}

TEST_F(RawWorker, TheWorkerStartsCleanAndCapped) {
  // What the editor may have set for itself must not reach the worker.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  const int stray = ::dup(2);  // a descriptor without close-on-exec

  Limits limits = fake();
  limits.address_space_bytes = uint64_t(3) << 30;
  auto got = decode_raw(word("probe"), pipeline::RawToneMode::DisplayEncoded, limits);

  ::close(stray);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  const std::string as = kShadowMemory ? std::to_string(RLIM_INFINITY) : std::to_string(uint64_t(3) << 30);
  EXPECT_EQ(got.error(), fmt::format("as={} core=0 fsize={} fds=0,1,2,3,4 blocked=0 deathsig=9 sigpipe=default", as,
                                     max_reply_size(Op::DecodeEncoded)));
}

// With SIGCHLD ignored the kernel reaps the worker itself: its end is then
// unknown, and nothing it wrote is believed.
TEST_F(RawWorker, ALostExitStatusIsAFailure) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &old);
  ::testing::internal::CaptureStderr();
  auto got = decode_raw(word("valid"), pipeline::RawToneMode::DisplayEncoded, fake());
  const std::string err = ::testing::internal::GetCapturedStderr();
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(got.error(), kDecodeFailedText);
  EXPECT_EQ(err, "[decode_raw_to_rgb16] RAW worker's exit status was lost\n");
}

TEST_F(RawWorker, AMissingWorkerIsReportedNotBlamedOnTheFile) {
  Limits limits;
  limits.worker = "/nonexistent/orvo-raw-worker";
  nt::DngSpec desc;
  const auto dng = nt::make_dng(desc);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(decode_raw(dng, pipeline::RawToneMode::DisplayEncoded, limits).error(), kUnavailableText);
  EXPECT_EQ(identify_raw(dng, limits).status, pipeline::kRawUnexpected);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[decode_raw_to_rgb16] RAW worker could not be started: /nonexistent/orvo-raw-worker: "),
            std::string::npos)
      << err;
}

TEST_F(RawWorker, AnAddressSpaceCapStopsAnOversizedDecode) {
  if (kShadowMemory) GTEST_SKIP() << "the sanitizer's workers run without the cap";
  nt::DngSpec desc;
  desc.width = 2000;
  desc.height = 1500;
  desc.patch_size = 50;
  const auto dng = nt::make_dng(desc);
  Limits tight;
  tight.address_space_bytes = uint64_t(48) << 20;
  ::testing::internal::CaptureStderr();
  auto got = decode_raw(dng, pipeline::RawToneMode::DisplayEncoded, tight);
  ::testing::internal::GetCapturedStderr();
  // Whether LibRaw, the allocator or the thread library meets the cap first,
  // the answer is a refusal and this process goes on.
  EXPECT_FALSE(got.has_value());
  EXPECT_TRUE(decode_raw(dng, pipeline::RawToneMode::DisplayEncoded).has_value());
}

TEST_F(RawWorker, ConcurrentCallsEachGetTheirOwnWorker) {
  nt::DngSpec desc;
  desc.width = 64;
  desc.height = 48;
  desc.orientation = 6;
  const auto dng = nt::make_dng(desc);
  uint32_t w = 0, h = 0;
  const auto want = pipeline::decode_raw_to_rgb16(dng.data(), dng.size(), w, h, 0);
  const auto crash = crash_file();
  std::vector<std::expected<DecodedImage, std::string>> got(8, std::unexpected(std::string("not run")));
  std::vector<pipeline::RawIdentity> crashed(4);
  ::testing::internal::CaptureStderr();
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] { got[i] = decode_raw(dng, pipeline::RawToneMode::DisplayEncoded); });
    }
    for (size_t i = 0; i < crashed.size(); ++i) {
      threads.emplace_back([&, i] { crashed[i] = identify_raw(crash); });
    }
  }
  ::testing::internal::GetCapturedStderr();
  for (const auto& g : got) {
    ASSERT_TRUE(g.has_value()) << g.error();
    EXPECT_TRUE(g->samples == want);
  }
  for (const auto& c : crashed) EXPECT_EQ(c.status, pipeline::kRawUnreadable);
}

TEST_F(RawWorker, TheDefaultDeadlineCanBeChanged) {
  EXPECT_EQ(Limits{}.deadline, 120s);
  set_default_deadline(250ms);
  EXPECT_EQ(Limits{}.deadline, 250ms);
  set_default_deadline(0ms);
  EXPECT_EQ(Limits{}.deadline, 1ms);
  set_default_deadline(120s);
  const auto worker = locate_worker();
  EXPECT_EQ(worker.filename(), kWorkerName);
  EXPECT_EQ(::access(worker.c_str(), X_OK), 0) << worker;
}

}  // namespace
}  // namespace orvo::native::raw_worker
