#include "engine/qor2/vector_blend_gpu/vector_blend_gpu.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "engine/layers/blend.h"
#include "engine/layers/blend_reference.h"
#include "gpu/executor/executor_test_support.h"

namespace orvo::engine::qor2 {
namespace {

using layers::BlendMode;
using testing::bits;
using testing::from_bits;
using ::testing::HasSubstr;
using Px = std::array<float, 4>;
using namespace std::chrono_literals;

const float kSub = std::numeric_limits<float>::denorm_min();
const float kSubBig = from_bits(0x007fffffu);

struct Xorshift {
  std::uint32_t state = 0x6A09E667u;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  template <class T, std::size_t N>
  T pick(const std::array<T, N>& list) {
    return list[next() % N];
  }
};

std::string hex(const float* p) {
  return fmt::format("{:08x} {:08x} {:08x} {:08x}", bits(p[0]), bits(p[1]), bits(p[2]), bits(p[3]));
}

bool admitted(const Px& p) { return validate_vector_surface(p, 4).has_value(); }

// The CPU oracle of one vector blend: the CPU kernel `blend_pixel` with the
// source unpremultiplied (colour / alpha, limited to 1; 0 without alpha) and,
// where the resulting alpha is 0, colours of +0. Codes above 25 blend as
// source-over.
Px oracle(const Px& backdrop, const Px& source, std::uint32_t code, float opacity) {
  layers::KeepSubnormals keep;
  Px straight{0.0f, 0.0f, 0.0f, source[3]};
  if (source[3] > 0.0f) {
    for (int c = 0; c < 3; ++c) straight[c] = std::min(source[c] / source[3], 1.0f);
  }
  Px out = backdrop;
  const BlendMode mode = layers::blend_mode_from_code(code).value_or(BlendMode::Normal);
  layers::blend_pixel(std::span<float, 4>(out), std::span<const float, 4>(straight), mode, opacity);
  if (out[3] == 0.0f) out[0] = out[1] = out[2] = 0.0f;
  return out;
}

std::vector<float> oracle_surface(const std::vector<float>& backdrop, const std::vector<float>& source,
                                  std::uint32_t code, float opacity) {
  std::vector<float> out(backdrop.size());
  for (std::size_t i = 0; i < backdrop.size(); i += 4) {
    const Px r = oracle({backdrop[i], backdrop[i + 1], backdrop[i + 2], backdrop[i + 3]},
                        {source[i], source[i + 1], source[i + 2], source[i + 3]}, code, opacity);
    std::copy(r.begin(), r.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return out;
}

// The composition order on the CPU with the oracle blend.
std::vector<float> oracle_compose(std::vector<float> s, const std::vector<VectorNode>& nodes) {
  for (const VectorNode& node : nodes) {
    if (const VectorLeaf* leaf = node.leaf()) {
      s = oracle_surface(s, *leaf->samples, leaf->blend, leaf->opacity);
      continue;
    }
    const VectorGroup& g = *node.group();
    std::vector<float> group = oracle_compose(std::vector<float>(s.size(), 0.0f), g.children);
    if (g.underlay) group = oracle_surface(*g.underlay, group, 0, 1.0f);
    s = oracle_surface(s, group, g.blend, g.opacity);
  }
  return s;
}

// An associated surface: colours at most alpha, over levels where blend
// modes turn (0, 1, halves, subnormals, equal channels).
VectorSamples surface(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  static const std::array<float, 10> levels = {0.0f, 1.0f, 0.5f, kSub, kSubBig, 0.3f, 0.7f, 0.25f, 0.9f, 1.0f};
  Xorshift rng{seed | 1u};
  auto out = std::make_shared<std::vector<float>>(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < out->size(); i += 4) {
    const float a = rng.pick(levels);
    const float grey = rng.pick(levels);
    const bool equal = rng.next() % 4 == 0;
    for (int c = 0; c < 3; ++c) (*out)[i + c] = (equal ? grey : rng.pick(levels)) * a;
    (*out)[i + 3] = a;
  }
  return out;
}

VectorNode leaf(VectorSamples s, std::uint8_t blend, float opacity) { return {VectorLeaf{std::move(s), opacity, blend}}; }
VectorNode group(std::vector<VectorNode> children, VectorSamples underlay, std::uint8_t blend, float opacity) {
  return {VectorGroup{std::move(children), std::move(underlay), opacity, blend}};
}

class VectorBlendTest : public testing::GpuPassTest {
 protected:
  StagingImage photograph(const std::vector<float>& samples, std::uint32_t w, std::uint32_t h) {
    auto up = upload_vector_surface_and_wait(*executor_, samples, w, h, nullptr);
    EXPECT_TRUE(up.has_value()) << (up ? "" : up.error().display());
    return up ? *up : StagingImage{};
  }

  // One blend with a long wait first: the software device may compile the
  // shader on its first dispatch, which on a busy machine can take longer
  // than the 10 s the blocking calls allow.
  void warm_up() {
    auto ctx = context(1, 1);
    const std::vector<float> px(4, 0.5f);
    auto a = photograph(px, 1, 1);
    auto enc = device().create_command_encoder("warm-up");
    auto out = record_vector_blend_pass(ctx, *enc, a, a, 20, 1.0f);
    ASSERT_TRUE(out.has_value());
    (void)read_with(enc, out->buffer);
  }
  std::vector<float> read_with(std::shared_ptr<gpu::CommandEncoder> enc, const std::shared_ptr<gpu::Buffer>& b) {
    return submit_and_read(std::move(enc), b);
  }

  VectorBlendContext context(std::uint32_t w, std::uint32_t h) {
    auto pipeline = build_vector_blend_pipeline(*executor_);
    EXPECT_TRUE(pipeline.has_value());
    auto iso = new_vector_isolation_surface(*executor_, std::uint64_t{w} * h * 16, w, h);
    EXPECT_TRUE(iso.has_value());
    return {*iso, executor_.get(), *pipeline, nullptr, w, h};
  }

  static VectorCompositionRequest request(std::uint32_t w, std::uint32_t h, std::vector<VectorNode> nodes) {
    VectorCompositionRequest r{w, h, std::move(nodes), 0};
    r.declared_work_bytes = vector_request_work_bytes(r);
    return r;
  }

  // Runs a continuation to its end, waiting for the GPU between calls (the
  // continuation itself never waits); checks one submission at most per call.
  std::optional<StagingImage> run_to_end(VectorContinuation& c, int* calls = nullptr) {
    for (int call = 1; call < 1000; ++call) {
      const auto before = executor_->queue().last_submission();
      auto outcome = VectorBlend::run_continuation(c, *executor_, nullptr);
      EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().display());
      if (!outcome) return std::nullopt;
      EXPECT_LE(executor_->queue().last_submission(), before + 1) << "call " << call;
      if (outcome->has_value()) {
        if (calls) *calls = call;
        return **outcome;
      }
      (void)device().wait(executor_->queue().last_submission(), 30s);
    }
    ADD_FAILURE() << "the continuation never finished";
    return std::nullopt;
  }
};

// Every admitted case of the kernel's reference table and a grid per mode
// (plus an unknown code), blended on the GPU and memcmp-equal to the CPU.
TEST_F(VectorBlendTest, BlendEqualsTheCpuKernelForEveryMode) {
  warm_up();
  struct Case {
    std::uint32_t code;
    float opacity;
    Px backdrop, source;
  };
  std::vector<Case> cases;
  for (const auto& c : layers::blend_reference_cases()) {
    if (admitted(c.dst) && admitted(c.src) && c.opacity >= 0.0f && c.opacity <= 1.0f) {
      cases.push_back({layers::blend_mode_code(c.mode), c.opacity, c.dst, c.src});
    }
  }
  const std::array<float, 4> opacities = {1.0f, 0.5f, 0.3f, 0.0f};
  Xorshift rng;
  for (std::uint32_t code = 0; code <= layers::kBlendModeCount; ++code) {
    const auto b = surface(16, 8, 11 + code), s = surface(16, 8, 97 + code);
    for (std::size_t i = 0; i < b->size(); i += 4) {
      cases.push_back({code == layers::kBlendModeCount ? 40u : code, rng.pick(opacities),
                       {(*b)[i], (*b)[i + 1], (*b)[i + 2], (*b)[i + 3]},
                       {(*s)[i], (*s)[i + 1], (*s)[i + 2], (*s)[i + 3]}});
    }
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<const Case*>> groups;
  for (const Case& c : cases) groups[{c.code, bits(c.opacity)}].push_back(&c);
  int failures = 0;
  for (const auto& [key, row] : groups) {
    const auto n = static_cast<std::uint32_t>(row.size());
    std::vector<float> backdrop, source;
    for (const Case* c : row) {
      backdrop.insert(backdrop.end(), c->backdrop.begin(), c->backdrop.end());
      source.insert(source.end(), c->source.begin(), c->source.end());
    }
    auto ctx = context(n, 1);
    auto out = blend_vector_surfaces(ctx, photograph(backdrop, n, 1), photograph(source, n, 1), key.first,
                                     from_bits(key.second));
    ASSERT_TRUE(out.has_value()) << out.error().display();
    const auto got = read(out->buffer);
    const auto want = oracle_surface(backdrop, source, key.first, from_bits(key.second));
    for (std::size_t i = 0; i < want.size() && failures < 30; i += 4) {
      if (std::memcmp(&got[i], &want[i], 16) != 0) {
        ++failures;
        ADD_FAILURE() << "code " << key.first << " opacity " << from_bits(key.second) << " backdrop "
                      << hex(&backdrop[i]) << " source " << hex(&source[i]) << "\n  gpu " << hex(&got[i])
                      << "\n  cpu " << hex(&want[i]);
      }
      if (got[i + 3] == 0.0f) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(bits(got[i + c]), 0u) << "alpha 0 leaves +0 colours";
      }
    }
  }
}

TEST_F(VectorBlendTest, ZeroSourceAlphaCopiesOrRecomputesTheBackdrop) {
  warm_up();
  // Codes 12 to 25 copy the backdrop's bits; codes 0 to 11 recompute them,
  // which turns the negative zero into +0 and keeps the other values.
  const std::vector<float> backdrop = {0.25f, -0.0f, 0.125f, 0.5f};
  const std::vector<float> source = {0.0f, 0.0f, 0.0f, 0.0f};
  for (std::uint32_t code : {0u, 11u, 12u, 16u, 17u, 25u}) {
    auto ctx = context(1, 1);
    auto out = blend_vector_surfaces(ctx, photograph(backdrop, 1, 1), photograph(source, 1, 1), code, 1.0f);
    ASSERT_TRUE(out.has_value());
    const auto got = read(out->buffer);
    std::vector<float> want = backdrop;
    if (code < 12) want[1] = 0.0f;
    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), 16)) << "code " << code << ": " << hex(got.data());
  }
}

TEST_F(VectorBlendTest, TileChecksAndWorkgroups) {
  EXPECT_EQ(vector_blend_workgroups(1, 1), std::make_pair(1u, 1u));
  EXPECT_EQ(vector_blend_workgroups(2048, 8), std::make_pair(256u, 1u));
  EXPECT_EQ(vector_blend_workgroups(513, 257), std::make_pair(65u, 33u));
  gpu::Limits limits = gpu::default_limits();
  EXPECT_TRUE(vector_tile_fits(limits, 2048, 2048));
  struct Case {
    const char* what;
    void (*lower)(gpu::Limits&);
  };
  const Case table[] = {
      {"buffer size", [](gpu::Limits& l) { l.max_buffer_size = 2048 * 2048 * 16 - 1; }},
      {"binding size", [](gpu::Limits& l) { l.max_storage_buffer_binding_size = 1024; }},
      {"workgroups", [](gpu::Limits& l) { l.max_compute_workgroups_per_dimension = 255; }},
      {"invocations", [](gpu::Limits& l) { l.max_compute_invocations_per_workgroup = 63; }},
      {"workgroup x", [](gpu::Limits& l) { l.max_compute_workgroup_size_x = 7; }},
      {"storage buffers", [](gpu::Limits& l) { l.max_storage_buffers_per_shader_stage = 3; }},
  };
  for (const Case& c : table) {
    gpu::Limits l = limits;
    c.lower(l);
    EXPECT_FALSE(vector_tile_fits(l, 2048, 2048)) << c.what;
  }
  auto ok = require_vector_executor_owner_thread(*executor_, request(2048, 8, {}));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 2048u * 8u * 16u);
  EXPECT_EQ(require_vector_executor_owner_thread(*executor_, request(2049, 8, {})).error().text(),
            "vector tile outside output or tile bound");
}

// Every refusal comes before any GPU work: nothing submitted, no pipeline.
TEST_F(VectorBlendTest, CompositionRefusalsComeBeforeAnyGpuWork) {
  const std::uint32_t w = 4, h = 3;
  const auto base = surface(w, h, 5);
  StagingImage backdrop = photograph(*base, w, h);
  auto req = request(w, h, {leaf(surface(w, h, 6), 1, 1.0f)});
  const std::uint64_t n = std::uint64_t{w} * h * 16;

  ExecutorOptions other_options;
  other_options.pipelines = std::vector<StartupPipelineSpec>{};
  auto other = GpuExecutor::create_with(other_options);
  ASSERT_TRUE(other.has_value());
  auto foreign = upload_vector_surface_and_wait(**other, *base, w, h, nullptr);
  ASSERT_TRUE(foreign.has_value());

  const auto before = executor_->queue().last_submission();
  struct Case {
    const char* what;
    std::function<std::expected<ComposedVector, EngineError>()> run;
    std::string text;
  };
  const Case table[] = {
      {"another executor's backdrop", [&] { return VectorBlend::compose(*executor_, *foreign, req, n, nullptr); },
       "vector photograph belongs to another executor"},
      {"guard below the tile", [&] { return VectorBlend::compose(*executor_, backdrop, req, n - 1, nullptr); },
       "vector composition guard is undersized"},
      {"backdrop of another size",
       [&] { return VectorBlend::compose(*executor_, backdrop, request(3, 4, {leaf(surface(3, 4, 1), 0, 1.0f)}), n, nullptr); },
       "vector photograph handle shape/usage differs"},
      {"invalid opacity", [&] { return VectorBlend::compose(*executor_, backdrop, request(w, h, {leaf(surface(w, h, 2), 0, 1.5f)}), n, nullptr); },
       "invalid vector opacity"},
      {"cancelled before anything", [&] { return VectorBlend::compose(*executor_, backdrop, req, n, [] { return true; }); },
       "vector GPU operation cancelled"},
      {"off the owner thread",
       [&] {
         std::expected<ComposedVector, EngineError> r = std::unexpected(EngineError::internal_error("not run"));
         std::thread([&] { r = VectorBlend::compose(*executor_, backdrop, req, n, nullptr); }).join();
         return r;
       },
       "vector executor used off owner thread"},
  };
  ASSERT_TRUE(bind_executor_owner_thread(*executor_).has_value());
  for (const Case& c : table) {
    auto r = c.run();
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
  EXPECT_EQ(executor_->queue().last_submission(), before);
  EXPECT_EQ(executor_->pipeline(kVectorBlendPipeline), nullptr);

  // No content: the backdrop handle itself, and still no pipeline.
  auto empty = VectorBlend::compose(*executor_, backdrop, request(w, h, {}), n, nullptr);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->photograph.buffer, backdrop.buffer);
  EXPECT_EQ(executor_->pipeline(kVectorBlendPipeline), nullptr);

  // Cancelled after the pipeline build: fails and submits nothing.
  int asked = 0;
  auto late = VectorBlend::compose(*executor_, backdrop, req, n, [&] { return ++asked >= 2; });
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().text(), "vector GPU operation cancelled");
  EXPECT_EQ(asked, 2);
  EXPECT_NE(executor_->pipeline(kVectorBlendPipeline), nullptr);
  EXPECT_EQ(executor_->queue().last_submission(), before);
}

// Trees over surfaces of several sizes: the blocking composer and the
// continuation give the same bits, which are the CPU composition's.
TEST_F(VectorBlendTest, SynchronousAndResumableCompositionsAgree) {
  warm_up();
  struct Case {
    const char* what;
    std::uint32_t w, h;
    std::function<std::vector<VectorNode>(std::uint32_t, std::uint32_t)> tree;
  };
  const Case table[] = {
      {"empty root", 3, 2, [](auto, auto) { return std::vector<VectorNode>{}; }},
      {"a leaf", 1, 1, [](auto w, auto h) { return std::vector<VectorNode>{leaf(surface(w, h, 1), 1, 1.0f)}; }},
      {"leaves", 7, 9,
       [](auto w, auto h) {
         return std::vector<VectorNode>{leaf(surface(w, h, 2), 9, 0.5f), leaf(surface(w, h, 3), 20, 1.0f),
                                        leaf(surface(w, h, 4), 17, 0.75f)};
       }},
      {"group without underlay", 7, 9,
       [](auto w, auto h) {
         return std::vector<VectorNode>{
             group({leaf(surface(w, h, 5), 2, 1.0f), leaf(surface(w, h, 6), 21, 0.5f)}, nullptr, 3, 0.8f)};
       }},
      {"group with underlay", 2048, 8,
       [](auto w, auto h) {
         return std::vector<VectorNode>{leaf(surface(w, h, 7), 0, 1.0f),
                                        group({leaf(surface(w, h, 8), 19, 1.0f)}, surface(w, h, 9), 18, 1.0f)};
       }},
      {"empty group with underlay", 5, 5,
       [](auto w, auto h) { return std::vector<VectorNode>{group({}, surface(w, h, 10), 0, 1.0f)}; }},
      {"nested groups", 513, 257,
       [](auto w, auto h) {
         return std::vector<VectorNode>{group({leaf(surface(w, h, 11), 24, 1.0f),
                                               group({leaf(surface(w, h, 12), 12, 0.6f)}, surface(w, h, 13), 23, 1.0f)},
                                              nullptr, 22, 0.9f),
                                        leaf(surface(w, h, 14), 25, 0.4f)};
       }},
  };
  for (const Case& c : table) {
    const auto base = surface(c.w, c.h, 1000);
    StagingImage backdrop = photograph(*base, c.w, c.h);
    auto req = request(c.w, c.h, c.tree(c.w, c.h));
    auto sync = VectorBlend::compose(*executor_, backdrop, req, req.declared_work_bytes + 16ull * c.w * c.h, nullptr);
    ASSERT_TRUE(sync.has_value()) << c.what << ": " << sync.error().display();
    auto cont = VectorBlend::check_guard(*executor_, backdrop, req, req.declared_work_bytes);
    ASSERT_TRUE(cont.has_value()) << c.what << ": " << cont.error().display();
    auto resumed = run_to_end(*cont);
    ASSERT_TRUE(resumed.has_value()) << c.what;
    EXPECT_TRUE(cont->finished);
    const auto a = read(sync->photograph.buffer);
    const auto b = read(resumed->buffer);
    const auto want = oracle_compose(*base, req.nodes);
    ASSERT_EQ(a.size(), want.size()) << c.what;
    ASSERT_EQ(b.size(), want.size()) << c.what;
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * 4)) << c.what << ": the two forms differ";
    std::size_t first_bad = want.size();
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (bits(a[i]) != bits(want[i])) {
        first_bad = i;
        break;
      }
    }
    EXPECT_EQ(first_bad, want.size()) << c.what << ": differs from the CPU at sample " << first_bad;
    // After done, only "no result".
    auto after = VectorBlend::run_continuation(*cont, *executor_, nullptr);
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->has_value());
  }
}

TEST_F(VectorBlendTest, ContinuationOfARootLeafTakesFourCalls) {
  warm_up();
  const auto base = surface(4, 4, 1);
  StagingImage backdrop = photograph(*base, 4, 4);
  auto req = request(4, 4, {leaf(surface(4, 4, 2), 5, 1.0f)});
  auto c = VectorBlend::check_guard(*executor_, backdrop, req, req.declared_work_bytes);
  ASSERT_TRUE(c.has_value());
  // Calls 1 and 2 submit (upload, blend), call 3 completes the root frame
  // without a submission, call 4 hands out the result.
  const int submissions[] = {1, 1, 0, 0};
  for (int call = 0; call < 4; ++call) {
    const auto before = executor_->queue().last_submission();
    auto r = VectorBlend::run_continuation(*c, *executor_, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->has_value(), call == 3) << "call " << call + 1;
    EXPECT_EQ(executor_->queue().last_submission() - before, static_cast<std::uint64_t>(submissions[call]))
        << "call " << call + 1;
    (void)device().wait(executor_->queue().last_submission(), 30s);
  }
  // Guard below the admitted bytes.
  auto small = VectorBlend::check_guard(*executor_, backdrop, req, req.declared_work_bytes - 1);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().text(), "vector composition guard is undersized");
}

TEST_F(VectorBlendTest, ContinuationNeverWaitsAndDrainsWhenCancelled) {
  warm_up();
  const auto base = surface(4, 4, 1);
  StagingImage backdrop = photograph(*base, 4, 4);
  auto req = request(4, 4, {leaf(surface(4, 4, 2), 5, 1.0f), leaf(surface(4, 4, 3), 6, 1.0f)});
  auto c = VectorBlend::check_guard(*executor_, backdrop, req, req.declared_work_bytes);
  ASSERT_TRUE(c.has_value());
  device().inject_fault(gpu::Fault::StallSubmission);
  ASSERT_TRUE(VectorBlend::run_continuation(*c, *executor_, nullptr).has_value());
  ASSERT_TRUE(c->pending.has_value());
  const auto stalled = executor_->queue().last_submission();
  // A call while the step runs returns at once, without a new submission.
  const auto t0 = std::chrono::steady_clock::now();
  auto busy = VectorBlend::run_continuation(*c, *executor_, nullptr);
  ASSERT_TRUE(busy.has_value());
  EXPECT_FALSE(busy->has_value());
  EXPECT_EQ(executor_->queue().last_submission(), stalled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // Cancelled: the next call fails; the continuation drains before it lets go.
  auto cancelled = VectorBlend::run_continuation(*c, *executor_, [] { return true; });
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().text(), "vector GPU operation cancelled");
  auto drained = VectorBlend::finish_pending(*c, *executor_);
  ASSERT_TRUE(drained.has_value());
  EXPECT_FALSE(*drained);
  EXPECT_TRUE(c->pending.has_value());
  device().release_stalled();
  (void)device().wait(stalled, 30s);
  drained = VectorBlend::finish_pending(*c, *executor_);
  ASSERT_TRUE(drained.has_value());
  EXPECT_TRUE(*drained);
  EXPECT_FALSE(c->pending.has_value());
  EXPECT_TRUE(c->frames.empty());
  EXPECT_TRUE(c->finished);
}

class VectorBlendClockTest : public VectorBlendTest {
 protected:
  void SetUp() override {
    clock_ = manual_;
    VectorBlendTest::SetUp();
  }
  std::shared_ptr<gpu::ManualClock> manual_ = std::make_shared<gpu::ManualClock>();
};

// The 10 s limits on the executor's clock, reached without waiting.
TEST_F(VectorBlendClockTest, WaitsEndAfterTenSeconds) {
  device().inject_fault(gpu::Fault::StallSubmission);
  auto cb = device().create_command_encoder("stalled")->finish();
  ASSERT_TRUE(cb.has_value());
  auto index = executor_->queue().submit(*cb);
  ASSERT_TRUE(index.has_value());
  const auto start = manual_->now();
  auto waited = wait_vector_submission(*executor_, *index);
  ASSERT_FALSE(waited.has_value());
  EXPECT_THAT(waited.error().text(), ::testing::StartsWith("vector GPU composite: "));
  EXPECT_GE(manual_->now() - start, 10s);
  device().release_stalled();
}

TEST_F(VectorBlendClockTest, AStepStillRunningAfterTenSecondsFailsTheCall) {
  const std::vector<float> base(16, 0.0f);
  auto up = upload_vector_surface(*executor_, base, 2, 2, nullptr);
  ASSERT_TRUE(up.has_value());
  // Let the upload land before the stall.
  auto first = executor_->queue().submit(*device().create_command_encoder("land")->finish());
  ASSERT_TRUE(first.has_value());
  for (int i = 0; i < 1000 && device().completed_submission() < *first; ++i) std::this_thread::sleep_for(1ms);
  auto req = request(2, 2, {leaf(surface(2, 2, 3), 0, 1.0f)});
  auto c = VectorBlend::check_guard(*executor_, up->surface, req, req.declared_work_bytes);
  ASSERT_TRUE(c.has_value());
  device().inject_fault(gpu::Fault::StallSubmission);
  ASSERT_TRUE(VectorBlend::run_continuation(*c, *executor_, nullptr).has_value());
  manual_->advance(11s);
  auto late = VectorBlend::run_continuation(*c, *executor_, nullptr);
  ASSERT_FALSE(late.has_value());
  EXPECT_THAT(late.error().text(), HasSubstr("vector GPU composite: gpu_timeout"));
  device().release_stalled();
}

}  // namespace
}  // namespace orvo::engine::qor2
