#include "gpu/gpu.h"

#include <cmath>
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/testing.h"

ORVO_GPU_SHADER(fill_pattern_comp)
ORVO_GPU_SHADER(test_double_comp)
ORVO_GPU_SHADER(test_dynamic_comp)
ORVO_GPU_SHADER(test_probe_comp)
ORVO_GPU_SHADER(test_entries_comp_first)
ORVO_GPU_SHADER(test_entries_comp_second)
ORVO_GPU_SHADER(test_quad_vert)
ORVO_GPU_SHADER(test_quad_frag)
ORVO_GPU_SHADER(test_storage_texture_comp)

namespace orvo::gpu {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& v) {
  return std::as_bytes(std::span(v));
}

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter_ = testing::adapter();
    ASSERT_NE(adapter_, nullptr) << "no Vulkan adapter";
    testing::take_validation_messages();
    DeviceDescriptor d;
    d.label = "gpu-test";
    d.clock = clock_;
    auto dev = adapter_->request_device(d);
    ASSERT_TRUE(dev.has_value()) << dev.error().message;
    device_ = *dev;
    device_->set_uncaptured_error_handler([this](const Error& e) { uncaptured_.push_back(e); });
  }

  void TearDown() override {
    if (device_ && !device_->is_lost()) {
      auto idx = device_->queue().last_submission();
      device_->release_stalled();
      if (idx) (void)device_->wait(idx, 5s);
    }
    device_.reset();
    EXPECT_THAT(testing::take_validation_messages(), ::testing::IsEmpty());
  }

  std::shared_ptr<Buffer> buffer(std::uint64_t size, std::uint32_t usage, std::string label = "test") {
    auto b = device_->create_buffer({label, size, usage});
    EXPECT_TRUE(b.has_value()) << (b ? "" : b.error().message);
    return b ? *b : nullptr;
  }

  // Copies `src` into a fresh map-read buffer, submits, waits and returns the bytes.
  std::vector<std::uint32_t> read_words(const std::shared_ptr<Buffer>& src, std::uint64_t size) {
    auto rb = buffer(size, BufferUsage::MapRead | BufferUsage::CopyDst, "readback");
    auto enc = device_->create_command_encoder("readback");
    enc->copy_buffer_to_buffer(src, 0, rb, 0, size);
    auto cb = enc->finish();
    EXPECT_TRUE(cb.has_value());
    auto idx = device_->queue().submit(*cb);
    EXPECT_TRUE(idx.has_value());
    return map_words(rb, size);
  }

  std::vector<std::uint32_t> map_words(const std::shared_ptr<Buffer>& rb, std::uint64_t size) {
    std::optional<MapStatus> status;
    rb->map_async(MapMode::Read, 0, size, [&](MapStatus s) { status = s; });
    for (int i = 0; i < 1000 && !status; ++i) {
      auto last = device_->queue().last_submission();
      if (last) (void)device_->wait(last, 1s);
      (void)device_->poll();
    }
    EXPECT_EQ(status, MapStatus::Success);
    std::vector<std::uint32_t> out(size / 4);
    auto range = rb->get_mapped_range(0, size);
    if (range.size() == size) std::memcpy(out.data(), range.data(), size);
    rb->unmap();
    return out;
  }

  std::shared_ptr<ComputePipeline> compute(const ShaderSource& src) {
    auto m = device_->create_shader_module(src);
    EXPECT_TRUE(m.has_value());
    auto p = device_->create_compute_pipeline({src.name, nullptr, *m, ""});
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
    return p ? *p : nullptr;
  }

  // A dispatch of fill_pattern over `out` (count words, value base).
  void encode_fill(CommandEncoder& enc, const std::shared_ptr<Buffer>& params, const std::shared_ptr<Buffer>& out,
                   std::uint32_t count) {
    auto pipe = compute(shaders::fill_pattern_comp);
    auto layout = pipe->get_bind_group_layout(0);
    ASSERT_TRUE(layout.has_value());
    auto group = device_->create_bind_group({"fill", *layout, {{0, params}, {1, out}}});
    ASSERT_TRUE(group.has_value()) << group.error().message;
    auto pass = enc.begin_compute_pass("fill");
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, *group);
    pass.dispatch((count + 63) / 64);
    pass.end();
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Adapter> adapter_;
  std::shared_ptr<Device> device_;
  std::vector<Error> uncaptured_;
};

TEST_F(GpuTest, NewBuffersAndTexturesReadBackAsZero) {
  // Dirty some memory first so that a reused allocation would show through.
  {
    auto dirty = buffer(1 << 16, BufferUsage::Storage | BufferUsage::CopyDst);
    std::vector<std::uint32_t> pattern(1 << 14, 0xABABABABu);
    device_->queue().write_buffer(dirty, 0, bytes_of(pattern));
    auto enc = device_->create_command_encoder();
    auto idx = device_->queue().submit(*enc->finish());
    ASSERT_TRUE(idx.has_value());
    ASSERT_EQ(device_->wait(*idx, 5s), WaitStatus::Complete);
  }
  auto b = buffer(1 << 16, BufferUsage::Storage | BufferUsage::CopySrc);
  auto words = read_words(b, 1 << 16);
  EXPECT_EQ(std::count(words.begin(), words.end(), 0u), static_cast<long>(words.size()));

  // A map-read buffer mapped before any submission is zero too.
  auto direct = buffer(256, BufferUsage::MapRead | BufferUsage::CopyDst);
  auto dw = map_words(direct, 256);
  EXPECT_EQ(std::count(dw.begin(), dw.end(), 0u), 64);

  auto tex = device_->create_texture({"t", {8, 4, 2}, TextureFormat::Rgba8Unorm, TextureUsage::CopySrc});
  ASSERT_TRUE(tex.has_value());
  auto out = buffer(256 * 4 * 2, BufferUsage::CopyDst | BufferUsage::CopySrc);
  device_->queue().write_buffer(out, 0, bytes_of(std::vector<std::uint32_t>(512, 7u)));
  auto enc = device_->create_command_encoder();
  enc->copy_texture_to_buffer({*tex}, {out, 0, 256, 4}, {8, 4, 2});
  ASSERT_TRUE(device_->queue().submit(*enc->finish()).has_value());
  auto tw = read_words(out, 256 * 4 * 2);
  for (std::uint32_t l = 0; l < 2; ++l) {
    for (std::uint32_t y = 0; y < 4; ++y) {
      for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(tw[(l * 4 + y) * 64 + x], 0u) << x << "," << y << "," << l;
    }
  }
}

TEST_F(GpuTest, WritesLandBeforeTheNextSubmitInOrder) {
  auto params = buffer(256, BufferUsage::Uniform | BufferUsage::CopyDst);
  auto out = buffer(1024 * 4, BufferUsage::Storage | BufferUsage::CopySrc);
  auto enc = device_->create_command_encoder();
  encode_fill(*enc, params, out, 1024);
  auto cb = enc->finish();
  ASSERT_TRUE(cb.has_value());
  // Written after encoding but before submitting: the dispatch sees the last write.
  device_->queue().write_buffer(params, 0, bytes_of(std::vector<std::uint32_t>{1024, 5}));
  device_->queue().write_buffer(params, 4, bytes_of(std::vector<std::uint32_t>{1000}));
  ASSERT_TRUE(device_->queue().submit(*cb).has_value());
  auto words = read_words(out, 1024 * 4);
  for (std::uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(words[i], 1000 + i) << i;
}

TEST_F(GpuTest, WriteTextureRepacksRowsAndLandsBeforeTheCopy) {
  auto tex = device_->create_texture({"t", {3, 2, 2}, TextureFormat::R32Uint,
                                      TextureUsage::CopyDst | TextureUsage::CopySrc});
  ASSERT_TRUE(tex.has_value());
  // Source rows of 16 bytes (3 texels + padding), 3 rows per image, layer 1 only.
  std::vector<std::uint32_t> src(4 * 3, 0xEEEEEEEEu);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) src[y * 4 + x] = 100 + y * 10 + x;
  }
  auto out = buffer(256 * 2 * 2, BufferUsage::CopyDst | BufferUsage::CopySrc);
  auto enc = device_->create_command_encoder();
  enc->copy_texture_to_buffer({*tex}, {out, 0, 256, 2}, {3, 2, 2});
  auto cb = enc->finish();
  ASSERT_TRUE(cb.has_value());
  device_->queue().write_texture({*tex, 0, 0, 1}, bytes_of(src), {0, 16, 3}, {3, 2, 1});
  ASSERT_TRUE(device_->queue().submit(*cb).has_value());
  auto w = read_words(out, 256 * 2 * 2);
  EXPECT_EQ(w[0], 0u) << "layer 0 stays zero";
  EXPECT_EQ(w[128 + 0], 100u);
  EXPECT_EQ(w[128 + 2], 102u);
  EXPECT_EQ(w[128 + 64 + 1], 111u);
}

// A fill dispatch writes `mid`, a second dispatch reads it: in two passes or
// in one, the second sees every word the first wrote.
class DependentDispatchTest : public GpuTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DependentDispatchTest, SeesTheEarlierDispatchsWrites) {
  const bool one_pass = GetParam();
  constexpr std::uint32_t n = 1 << 16;
  auto params = buffer(256, BufferUsage::Uniform | BufferUsage::CopyDst);
  auto mid = buffer(n * 4, BufferUsage::Storage);
  auto out = buffer(n * 4, BufferUsage::Storage | BufferUsage::CopySrc);
  device_->queue().write_buffer(params, 0, bytes_of(std::vector<std::uint32_t>{n, 3}));
  auto fill = compute(shaders::fill_pattern_comp);
  auto fill_group = device_->create_bind_group({"fill", *fill->get_bind_group_layout(0), {{0, params}, {1, mid}}});
  auto dbl = compute(shaders::test_double_comp);
  auto group = device_->create_bind_group({"double", *dbl->get_bind_group_layout(0), {{0, mid}, {1, out}}});
  ASSERT_TRUE(fill_group.has_value() && group.has_value());
  auto enc = device_->create_command_encoder();
  auto pass = enc->begin_compute_pass();
  pass.set_pipeline(fill);
  pass.set_bind_group(0, *fill_group);
  pass.dispatch(n / 64);
  if (!one_pass) {
    pass.end();
    pass = enc->begin_compute_pass();
  }
  pass.set_pipeline(dbl);
  pass.set_bind_group(0, *group);
  pass.dispatch(n / 64);
  pass.end();
  ASSERT_TRUE(device_->queue().submit(*enc->finish()).has_value());
  auto words = read_words(out, n * 4);
  for (std::uint32_t i = 0; i < n; i += 997) ASSERT_EQ(words[i], (3 + i) * 2 + 1) << i;
  EXPECT_EQ(words[n - 1], (3 + n - 1) * 2 + 1);
}

INSTANTIATE_TEST_SUITE_P(Passes, DependentDispatchTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "one_pass" : "two_passes"); });

TEST_F(GpuTest, DynamicOffsetsSelectTheUniformSlice) {
  auto bgl = device_->create_bind_group_layout(
      {"dyn",
       {{.binding = 0, .visibility = ShaderStageBit::Compute, .type = BindingType::UniformBuffer,
         .has_dynamic_offset = true, .min_binding_size = 8},
        {.binding = 1, .visibility = ShaderStageBit::Compute, .type = BindingType::StorageBuffer}}});
  ASSERT_TRUE(bgl.has_value());
  auto pl = device_->create_pipeline_layout({"dyn", {*bgl}});
  ASSERT_TRUE(pl.has_value());
  auto module = device_->create_shader_module(shaders::test_dynamic_comp);
  auto pipe = device_->create_compute_pipeline({"dyn", *pl, *module, "main"});
  ASSERT_TRUE(pipe.has_value()) << pipe.error().message;
  // Cached: the same description gives the same pipeline.
  EXPECT_EQ(pipe->get(), device_->create_compute_pipeline({"dyn", *pl, *module, "main"})->get());

  auto uniforms = buffer(512, BufferUsage::Uniform | BufferUsage::CopyDst);
  std::vector<std::uint32_t> u(128, 0);
  u[0] = 1;
  u[1] = 10;
  u[64] = 2;
  u[65] = 200;
  device_->queue().write_buffer(uniforms, 0, bytes_of(u));
  auto out = buffer(16, BufferUsage::Storage | BufferUsage::CopySrc);
  auto group = device_->create_bind_group({"dyn", *bgl, {{0, uniforms, 0, 8}, {1, out}}});
  ASSERT_TRUE(group.has_value()) << group.error().message;
  auto enc = device_->create_command_encoder();
  auto pass = enc->begin_compute_pass();
  pass.set_pipeline(*pipe);
  for (std::uint32_t off : {0u, 256u, 256u}) {
    pass.set_bind_group(0, *group, std::span(&off, 1));
    pass.dispatch(1);
  }
  pass.end();
  ASSERT_TRUE(device_->queue().submit(*enc->finish()).has_value());
  EXPECT_THAT(read_words(out, 16), ::testing::ElementsAre(0u, 10u, 400u, 0u));
}

TEST_F(GpuTest, EachEntryPointIsCompiledOnItsOwn) {
  EXPECT_STREQ(shaders::test_entries_comp_first.entry, "first");
  EXPECT_STREQ(shaders::test_entries_comp_second.entry, "second");
  auto out = buffer(256, BufferUsage::Storage | BufferUsage::CopySrc);
  auto enc = device_->create_command_encoder();
  for (const ShaderSource* src : {&shaders::test_entries_comp_first, &shaders::test_entries_comp_second}) {
    auto m = device_->create_shader_module(*src);
    ASSERT_TRUE(m.has_value());
    auto p = device_->create_compute_pipeline({src->name, nullptr, *m, src->entry});
    ASSERT_TRUE(p.has_value()) << p.error().message;
    auto g = device_->create_bind_group({"entries", *(*p)->get_bind_group_layout(0), {{0, out}}});
    ASSERT_TRUE(g.has_value());
    auto pass = enc->begin_compute_pass();
    pass.set_pipeline(*p);
    pass.set_bind_group(0, *g);
    pass.dispatch(1);
    pass.end();
  }
  ASSERT_TRUE(device_->queue().submit(*enc->finish()).has_value());
  auto words = read_words(out, 8);
  EXPECT_THAT(words, ::testing::ElementsAre(11u, 22u));

  device_->push_error_scope(ErrorFilter::Validation);
  auto m = device_->create_shader_module(shaders::test_entries_comp_first);
  EXPECT_FALSE(device_->create_compute_pipeline({"wrong", nullptr, *m, "second"}).has_value());
  auto popped = device_->pop_error_scope();
  ASSERT_TRUE(popped.has_value() && popped->has_value());
  EXPECT_THAT((*popped)->message, HasSubstr("no entry point \"second\""));
}

TEST_F(GpuTest, DroppedResourcesLiveUntilTheirSubmissionCompletes) {
  std::weak_ptr<Buffer> weak_out;
  std::weak_ptr<BindGroup> weak_group;
  device_->inject_fault(Fault::StallSubmission);
  SubmissionIndex idx = 0;
  {
    auto params = buffer(256, BufferUsage::Uniform | BufferUsage::CopyDst);
    auto out = buffer(256, BufferUsage::Storage);
    device_->queue().write_buffer(params, 0, bytes_of(std::vector<std::uint32_t>{64, 1}));
    auto enc = device_->create_command_encoder();
    encode_fill(*enc, params, out, 64);
    weak_out = out;
    auto r = device_->queue().submit(*enc->finish());
    ASSERT_TRUE(r.has_value());
    idx = *r;
  }
  ASSERT_TRUE(device_->poll().has_value());
  EXPECT_FALSE(weak_out.expired()) << "released while its submission is in flight";
  device_->release_stalled();
  ASSERT_EQ(device_->wait(idx, 5s), WaitStatus::Complete);
  EXPECT_TRUE(weak_out.expired()) << "kept after its submission completed";
}

TEST_F(GpuTest, PollFiresMapCallbacksInSubmissionOrderWithoutHoldingLocks) {
  std::vector<int> order;
  std::vector<std::shared_ptr<Buffer>> readbacks;
  auto src = buffer(256, BufferUsage::CopySrc | BufferUsage::CopyDst);
  for (int i = 0; i < 3; ++i) {
    device_->queue().write_buffer(src, 0, bytes_of(std::vector<std::uint32_t>{static_cast<std::uint32_t>(i + 1)}));
    auto rb = buffer(256, BufferUsage::MapRead | BufferUsage::CopyDst);
    auto enc = device_->create_command_encoder();
    enc->copy_buffer_to_buffer(src, 0, rb, 0, 256);
    ASSERT_TRUE(device_->queue().submit(*enc->finish()).has_value());
    readbacks.push_back(rb);
  }
  for (int i = 0; i < 3; ++i) {
    auto rb = readbacks[i];
    rb->map_async(MapMode::Read, 0, 256, [&, i, rb](MapStatus s) {
      ASSERT_EQ(s, MapStatus::Success);
      std::uint32_t v = 0;
      std::memcpy(&v, rb->get_mapped_range(0, 4).data(), 4);
      EXPECT_EQ(v, static_cast<std::uint32_t>(i + 1));
      // Re-entering the device from a callback must not deadlock.
      EXPECT_TRUE(device_->poll().has_value());
      EXPECT_TRUE(device_->create_buffer({"inner", 16, BufferUsage::Storage}).has_value());
      order.push_back(i);
    });
  }
  bool done_fired = false;
  device_->queue().on_submitted_work_done([&](WorkDoneStatus s) {
    EXPECT_EQ(s, WorkDoneStatus::Success);
    done_fired = true;
  });
  EXPECT_TRUE(order.empty()) << "callbacks fire only from poll or wait";
  ASSERT_EQ(device_->wait(device_->queue().last_submission(), 5s), WaitStatus::Complete);
  EXPECT_THAT(order, ::testing::ElementsAre(0, 1, 2));
  EXPECT_TRUE(done_fired);
}

TEST_F(GpuTest, WaitTimesOutOnAStalledSubmissionAndRefusesUnknownIndices) {
  device_->inject_fault(Fault::StallSubmission);
  auto enc = device_->create_command_encoder();
  auto idx = device_->queue().submit(*enc->finish());
  ASSERT_TRUE(idx.has_value());
  auto before = clock_->now();
  auto r = device_->wait(*idx, 10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, WaitStatus::TimedOut);
  EXPECT_GE(clock_->now() - before, 10s);
  EXPECT_LT(device_->completed_submission(), *idx);

  auto unknown = device_->wait(*idx + 5, 1s);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().type, ErrorType::Validation);
  EXPECT_THAT(unknown.error().message, HasSubstr("never returned"));

  device_->release_stalled();
  EXPECT_EQ(device_->wait(*idx, 5s), WaitStatus::Complete);
}

struct ScopeCase {
  const char* name;
  ErrorType kind;
  ErrorFilter filter;
  bool captured;
};

class ErrorScopeTest : public GpuTest, public ::testing::WithParamInterface<ScopeCase> {
 protected:
  void raise(ErrorType kind) {
    switch (kind) {
      case ErrorType::Validation: (void)device_->create_buffer({"bad", 16, 0}); break;
      case ErrorType::OutOfMemory:
        device_->inject_fault(Fault::OutOfMemory);
        (void)device_->create_buffer({"oom", 16, BufferUsage::Storage});
        break;
      case ErrorType::Internal: device_->report_error({ErrorType::Internal, "internal trouble"}); break;
      case ErrorType::DeviceLost: break;
    }
  }
};

TEST_P(ErrorScopeTest, InnermostMatchingScopeCapturesElseUncaptured) {
  const ScopeCase& c = GetParam();
  // An outer scope of the same filter must not see what the inner one caught.
  device_->push_error_scope(c.filter);
  device_->push_error_scope(c.filter);
  raise(c.kind);
  auto inner = device_->pop_error_scope();
  auto outer = device_->pop_error_scope();
  ASSERT_TRUE(inner.has_value());
  ASSERT_TRUE(outer.has_value());
  EXPECT_FALSE(outer->has_value());
  if (c.captured) {
    ASSERT_TRUE(inner->has_value());
    EXPECT_EQ((*inner)->type, c.kind);
    EXPECT_TRUE(uncaptured_.empty());
  } else {
    EXPECT_FALSE(inner->has_value());
    ASSERT_EQ(uncaptured_.size(), 1u);
    EXPECT_EQ(uncaptured_[0].type, c.kind);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorScopeTest,
    ::testing::Values(ScopeCase{"validation_caught", ErrorType::Validation, ErrorFilter::Validation, true},
                      ScopeCase{"validation_missed", ErrorType::Validation, ErrorFilter::OutOfMemory, false},
                      ScopeCase{"oom_caught", ErrorType::OutOfMemory, ErrorFilter::OutOfMemory, true},
                      ScopeCase{"oom_missed", ErrorType::OutOfMemory, ErrorFilter::Internal, false},
                      ScopeCase{"internal_caught", ErrorType::Internal, ErrorFilter::Internal, true},
                      ScopeCase{"internal_missed", ErrorType::Internal, ErrorFilter::Validation, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpuTest, ErrorScopesBelongToTheirThread) {
  device_->push_error_scope(ErrorFilter::Validation);
  std::thread([&] { (void)device_->create_buffer({"bad", 16, 0}); }).join();
  auto popped = device_->pop_error_scope();
  ASSERT_TRUE(popped.has_value());
  EXPECT_FALSE(popped->has_value());
  EXPECT_EQ(uncaptured_.size(), 1u);
  EXPECT_FALSE(device_->pop_error_scope().has_value()) << "popping with no scope is an error";
}

TEST_F(GpuTest, OnlyTheFirstErrorOfAScopeIsKept) {
  device_->push_error_scope(ErrorFilter::Validation);
  (void)device_->create_buffer({"first", 16, 0});
  (void)device_->create_buffer({"second", 16, 0});
  auto popped = device_->pop_error_scope();
  ASSERT_TRUE(popped.has_value() && popped->has_value());
  EXPECT_THAT((*popped)->message, HasSubstr("first"));
}

struct BadUse {
  const char* name;
  const char* message;
  std::function<void(GpuTest&, Device&)> act;
};

class ValidationTest : public GpuTest, public ::testing::WithParamInterface<BadUse> {
 public:
  std::shared_ptr<Buffer> make(std::uint64_t size, std::uint32_t usage) { return buffer(size, usage); }
  std::shared_ptr<ComputePipeline> pipe(const ShaderSource& s) { return compute(s); }

  // The instanced-quad pipeline: vertex buffer 0 (8-byte stride) per vertex,
  // buffer 1 (12-byte stride) per instance.
  static RenderPipelineDescriptor quad_pipeline(Device& d) {
    RenderPipelineDescriptor rd;
    rd.label = "quads";
    rd.vertex = *d.create_shader_module(shaders::test_quad_vert);
    rd.fragment = *d.create_shader_module(shaders::test_quad_frag);
    rd.buffers = {{8, VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}}},
                  {12, VertexStepMode::Instance, {{VertexFormat::Float32x2, 0, 1}, {VertexFormat::Unorm8x4, 8, 2}}}};
    rd.targets = {{TextureFormat::Rgba8Unorm, std::nullopt}};
    return rd;
  }

  // Records `draw` in a pass with 4 vertices and 2 instances bound, then submits.
  void draw_quads(Device& d, const std::function<void(RenderPassEncoder&)>& draw) {
    auto tex = d.create_texture({"target", {8, 8, 1}, TextureFormat::Rgba8Unorm, TextureUsage::RenderAttachment});
    auto view = d.create_view(*tex);
    auto pipeline = d.create_render_pipeline(quad_pipeline(d));
    ASSERT_TRUE(pipeline.has_value());
    auto vertices = make(32, BufferUsage::Vertex);
    auto instances = make(24, BufferUsage::Vertex);
    auto indices = make(12, BufferUsage::Index);
    auto e = d.create_command_encoder();
    auto pass = e->begin_render_pass({"quads", {{*view}}});
    pass.set_pipeline(*pipeline);
    pass.set_vertex_buffer(0, vertices);
    pass.set_vertex_buffer(1, instances);
    pass.set_index_buffer(indices, IndexFormat::Uint16);
    draw(pass);
    pass.end();
    auto cb = e->finish();
    if (cb) (void)d.queue().submit(*cb);
  }
};

void submit_encoder(Device& d, CommandEncoder& e) {
  auto cb = e.finish();
  if (cb) (void)d.queue().submit(*cb);
}

TEST_P(ValidationTest, IsAValidationErrorNotACrash) {
  const BadUse& c = GetParam();
  device_->push_error_scope(ErrorFilter::Validation);
  c.act(*this, *device_);
  auto popped = device_->pop_error_scope();
  ASSERT_TRUE(popped.has_value());
  ASSERT_TRUE(popped->has_value()) << "no validation error for " << c.name;
  EXPECT_EQ((*popped)->type, ErrorType::Validation);
  EXPECT_THAT((*popped)->message, HasSubstr(c.message));
  EXPECT_TRUE(uncaptured_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidationTest,
    ::testing::Values(
        BadUse{"map_read_with_storage", "map-read can only be combined",
               [](GpuTest&, Device& d) {
                 (void)d.create_buffer({"b", 64, BufferUsage::MapRead | BufferUsage::Storage});
               }},
        BadUse{"buffer_over_limit", "exceeds the limit",
               [](GpuTest&, Device& d) {
                 (void)d.create_buffer({"b", d.limits().max_buffer_size + 4, BufferUsage::Storage});
               }},
        BadUse{"copy_out_of_range", "outside buffer",
               [](GpuTest& t, Device& d) {
                 auto& v = static_cast<ValidationTest&>(t);
                 auto a = v.make(64, BufferUsage::CopySrc);
                 auto b = v.make(64, BufferUsage::CopyDst);
                 auto e = d.create_command_encoder();
                 e->copy_buffer_to_buffer(a, 32, b, 0, 64);
                 submit_encoder(d, *e);
               }},
        BadUse{"copy_without_usage", "lacks the needed usage",
               [](GpuTest& t, Device& d) {
                 auto& v = static_cast<ValidationTest&>(t);
                 auto a = v.make(64, BufferUsage::Storage);
                 auto b = v.make(64, BufferUsage::CopyDst);
                 auto e = d.create_command_encoder();
                 e->copy_buffer_to_buffer(a, 0, b, 0, 64);
                 submit_encoder(d, *e);
               }},
        BadUse{"copy_misaligned", "multiples of 4",
               [](GpuTest& t, Device& d) {
                 auto& v = static_cast<ValidationTest&>(t);
                 auto a = v.make(64, BufferUsage::CopySrc);
                 auto b = v.make(64, BufferUsage::CopyDst);
                 auto e = d.create_command_encoder();
                 e->copy_buffer_to_buffer(a, 2, b, 0, 8);
                 submit_encoder(d, *e);
               }},
        BadUse{"write_buffer_misaligned", "multiples of 4",
               [](GpuTest& t, Device& d) {
                 auto& v = static_cast<ValidationTest&>(t);
                 auto a = v.make(64, BufferUsage::CopyDst);
                 std::byte data[6]{};
                 d.queue().write_buffer(a, 0, data);
               }},
        BadUse{"write_buffer_out_of_range", "outside buffer",
               [](GpuTest& t, Device& d) {
                 auto& v = static_cast<ValidationTest&>(t);
                 auto a = v.make(16, BufferUsage::CopyDst);
                 std::byte data[32]{};
                 d.queue().write_buffer(a, 0, data);
               }},
        BadUse{"storage_binding_misaligned", "not a multiple of 256",
               [](GpuTest& t, Device& d) {
                 auto& v = static_cast<ValidationTest&>(t);
                 auto p = v.pipe(shaders::test_double_comp);
                 auto a = v.make(1024, BufferUsage::Storage);
                 (void)d.create_bind_group({"g", *p->get_bind_group_layout(0), {{0, a, 4, 64}, {1, a, 512, 64}}});
               }},
        BadUse{"texture_row_pitch", "multiple of 256",
               [](GpuTest& t, Device& d) {
                 auto& v = static_cast<ValidationTest&>(t);
                 auto tex = d.create_texture({"t", {4, 4, 1}, TextureFormat::Rgba8Unorm, TextureUsage::CopySrc});
                 auto b = v.make(4096, BufferUsage::CopyDst);
                 auto e = d.create_command_encoder();
                 e->copy_texture_to_buffer({*tex}, {b, 0, 16}, {4, 4, 1});
                 submit_encoder(d, *e);
               }},
        BadUse{"oversize_dispatch", "exceeds the limit of 65535",
               [](GpuTest& t, Device& d) {
                 auto& v = static_cast<ValidationTest&>(t);
                 auto p = v.pipe(shaders::test_double_comp);
                 auto a = v.make(256, BufferUsage::Storage);
                 auto g = d.create_bind_group({"g", *p->get_bind_group_layout(0), {{0, a}, {1, a}}});
                 auto e = d.create_command_encoder();
                 auto pass = e->begin_compute_pass();
                 pass.set_pipeline(p);
                 pass.set_bind_group(0, *g);
                 pass.dispatch(d.limits().max_compute_workgroups_per_dimension + 1);
                 pass.end();
                 submit_encoder(d, *e);
               }},
        BadUse{"dispatch_without_group", "bind group 0 is not set",
               [](GpuTest& t, Device& d) {
                 auto& v = static_cast<ValidationTest&>(t);
                 auto p = v.pipe(shaders::test_double_comp);
                 auto e = d.create_command_encoder();
                 auto pass = e->begin_compute_pass();
                 pass.set_pipeline(p);
                 pass.dispatch(1);
                 pass.end();
                 submit_encoder(d, *e);
               }},
        BadUse{"pass_not_ended", "not ended",
               [](GpuTest&, Device& d) {
                 auto e = d.create_command_encoder();
                 (void)e->begin_compute_pass();
                 submit_encoder(d, *e);
               }},
        BadUse{"map_without_usage", "without map-read usage",
               [](GpuTest& t, Device&) {
                 auto& v = static_cast<ValidationTest&>(t);
                 v.make(64, BufferUsage::CopyDst)->map_async(MapMode::Read, 0, 64, nullptr);
               }},
        BadUse{"submit_while_mapped", "is mapped",
               [](GpuTest& t, Device& d) {
                 auto& v = static_cast<ValidationTest&>(t);
                 auto rb = v.make(64, BufferUsage::MapRead | BufferUsage::CopyDst);
                 auto src = v.make(64, BufferUsage::CopySrc);
                 rb->map_async(MapMode::Read, 0, 64, nullptr);
                 auto e = d.create_command_encoder();
                 e->copy_buffer_to_buffer(src, 0, rb, 0, 64);
                 submit_encoder(d, *e);
               }},
        BadUse{"layout_lacks_binding", "does not provide the storage buffer",
               [](GpuTest&, Device& d) {
                 auto bgl = d.create_bind_group_layout(
                     {"one", {{.binding = 0, .visibility = ShaderStageBit::Compute,
                               .type = BindingType::ReadOnlyStorageBuffer}}});
                 auto pl = d.create_pipeline_layout({"one", {*bgl}});
                 auto m = d.create_shader_module(shaders::test_double_comp);
                 (void)d.create_compute_pipeline({"p", *pl, *m, ""});
               }},
        BadUse{"bind_group_wrong_usage", "lacks storage usage",
               [](GpuTest& t, Device& d) {
                 auto& v = static_cast<ValidationTest&>(t);
                 auto p = v.pipe(shaders::test_double_comp);
                 auto a = v.make(256, BufferUsage::Storage);
                 auto u = v.make(256, BufferUsage::Uniform);
                 (void)d.create_bind_group({"g", *p->get_bind_group_layout(0), {{0, a}, {1, u}}});
               }},
        BadUse{"vertex_attribute_past_its_stride", "vertex attribute at location 0 is invalid",
               [](GpuTest&, Device& d) {
                 auto rd = ValidationTest::quad_pipeline(d);
                 rd.buffers[0].attributes[0].offset = 4;
                 (void)d.create_render_pipeline(rd);
               }},
        BadUse{"draw_past_the_vertices", "draw reads 40 bytes of vertex buffer 0, which holds 32",
               [](GpuTest& t, Device& d) {
                 static_cast<ValidationTest&>(t).draw_quads(d, [](RenderPassEncoder& p) { p.draw(5, 2); });
               }},
        BadUse{"draw_past_the_instances", "draw reads 36 bytes of vertex buffer 1, which holds 24",
               [](GpuTest& t, Device& d) {
                 static_cast<ValidationTest&>(t).draw_quads(d, [](RenderPassEncoder& p) { p.draw(4, 2, 0, 1); });
               }},
        BadUse{"indexed_draw_past_the_instances", "draw reads 36 bytes of vertex buffer 1, which holds 24",
               [](GpuTest& t, Device& d) {
                 static_cast<ValidationTest&>(t).draw_quads(d, [](RenderPassEncoder& p) { p.draw_indexed(6, 3); });
               }},
        BadUse{"storage_texture_wrong_format", "cannot be a storage texture",
               [](GpuTest&, Device& d) {
                 (void)d.create_texture({"t", {4, 4, 1}, TextureFormat::Bgra8Unorm, TextureUsage::StorageBinding});
               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpuTest, InjectedDeviceLossReachesTheHandlerOnceAndEveryLaterCall) {
  int lost_calls = 0;
  device_->set_device_lost_handler([&](DeviceLostReason, std::string_view) { ++lost_calls; });
  auto rb = buffer(64, BufferUsage::MapRead | BufferUsage::CopyDst);
  std::optional<MapStatus> map_status;
  device_->inject_fault(Fault::StallSubmission);
  auto enc = device_->create_command_encoder();
  enc->clear_buffer(rb);
  auto idx = device_->queue().submit(*enc->finish());
  ASSERT_TRUE(idx.has_value());
  rb->map_async(MapMode::Read, 0, 64, [&](MapStatus s) { map_status = s; });

  device_->inject_fault(Fault::DeviceLost);
  device_->inject_fault(Fault::DeviceLost);
  EXPECT_EQ(lost_calls, 1);
  EXPECT_TRUE(device_->is_lost());
  auto b = device_->create_buffer({"after", 16, BufferUsage::Storage});
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().type, ErrorType::DeviceLost);
  auto polled = device_->poll();
  ASSERT_FALSE(polled.has_value());
  EXPECT_EQ(polled.error().type, ErrorType::DeviceLost);
  EXPECT_EQ(map_status, MapStatus::DeviceLost);
  auto enc2 = device_->create_command_encoder();
  auto cb = enc2->finish();
  ASSERT_FALSE(cb.has_value());
  EXPECT_EQ(cb.error().type, ErrorType::DeviceLost);
  EXPECT_EQ(device_->wait(*idx, 1s).error().type, ErrorType::DeviceLost);
  EXPECT_TRUE(uncaptured_.empty()) << "a lost device is not an uncaptured error";
  device_->release_stalled();
}

TEST_F(GpuTest, InjectedOutOfMemoryFailsOneAllocation) {
  device_->inject_fault(Fault::OutOfMemory);
  auto b = device_->create_buffer({"oom", 1024, BufferUsage::Storage});
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().type, ErrorType::OutOfMemory);
  EXPECT_EQ(b.error().text(), "Out of Memory");
  ASSERT_EQ(uncaptured_.size(), 1u);
  EXPECT_TRUE(device_->create_buffer({"fine", 1024, BufferUsage::Storage}).has_value());
  auto t = device_->create_texture({"t", {4, 4, 1}, TextureFormat::Rgba8Unorm, TextureUsage::CopySrc});
  EXPECT_TRUE(t.has_value());
}

TEST_F(GpuTest, LimitsAreTheWebGpuDefaultsClampedByTheHardware) {
  EXPECT_EQ(device_->limits(), clamp_limits(default_limits(), adapter_->limits()));
  const Limits& l = device_->limits();
  EXPECT_EQ(l.max_storage_buffer_binding_size, 134217728u);
  EXPECT_EQ(l.max_buffer_size, 268435456u);
  EXPECT_EQ(l.min_storage_buffer_offset_alignment, 256u);
  EXPECT_EQ(l.min_uniform_buffer_offset_alignment, 256u);
  EXPECT_EQ(l.max_compute_workgroups_per_dimension, 65535u);
  EXPECT_EQ(l.max_compute_invocations_per_workgroup, 256u);
  EXPECT_EQ(l.max_compute_workgroup_storage_size, 16384u);
  EXPECT_EQ(l.max_storage_buffers_per_shader_stage, 8u);

  Limits too_much = default_limits();
  too_much.max_buffer_size = adapter_->limits().max_buffer_size + 1;
  auto d = adapter_->request_device({"greedy", too_much});
  ASSERT_FALSE(d.has_value());
  EXPECT_THAT(d.error().message, HasSubstr("max_buffer_size"));
}

TEST(GpuLimits, ClampLowersMaximaAndRaisesAlignments) {
  Limits hw = default_limits();
  hw.max_storage_buffer_binding_size = 1u << 20;    // smaller than the default
  hw.max_buffer_size = std::uint64_t{1} << 40;      // larger
  hw.min_storage_buffer_offset_alignment = 16;      // finer than the default
  hw.min_uniform_buffer_offset_alignment = 1024;    // coarser
  Limits c = clamp_limits(default_limits(), hw);
  EXPECT_EQ(c.max_storage_buffer_binding_size, 1u << 20);
  EXPECT_EQ(c.max_buffer_size, 268435456u);
  EXPECT_EQ(c.min_storage_buffer_offset_alignment, 256u);
  EXPECT_EQ(c.min_uniform_buffer_offset_alignment, 1024u);
  EXPECT_EQ(exceeded_limit(default_limits(), hw), "max_storage_buffer_binding_size");
  EXPECT_EQ(exceeded_limit(c, hw), std::nullopt);
}

TEST_F(GpuTest, InstancedQuadsDrawWithVertexAndIndexBuffers) {
  auto tex = device_->create_texture(
      {"target", {8, 8, 1}, TextureFormat::Rgba8Unorm, TextureUsage::RenderAttachment | TextureUsage::CopySrc});
  ASSERT_TRUE(tex.has_value());
  auto view = device_->create_view(*tex);
  ASSERT_TRUE(view.has_value());
  auto vs = device_->create_shader_module(shaders::test_quad_vert);
  auto fs = device_->create_shader_module(shaders::test_quad_frag);
  RenderPipelineDescriptor rd;
  rd.label = "quads";
  rd.vertex = *vs;
  rd.fragment = *fs;
  rd.buffers = {{8, VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}}},
                {12, VertexStepMode::Instance, {{VertexFormat::Float32x2, 0, 1}, {VertexFormat::Unorm8x4, 8, 2}}}};
  rd.targets = {{TextureFormat::Rgba8Unorm, std::nullopt}};
  auto pipe = device_->create_render_pipeline(rd);
  ASSERT_TRUE(pipe.has_value()) << pipe.error().message;

  // A quad covering the left half of clip space's lower-left quarter; two
  // instances move it to the left and right halves of the target.
  std::vector<float> quad = {-1, -1, 0, -1, 0, 1, -1, 1};
  std::vector<std::uint16_t> indices = {0, 1, 2, 0, 2, 3};
  struct Inst {
    float dx, dy;
    std::uint32_t rgba;
  };
  std::vector<Inst> inst = {{0, 0, 0xff0000ffu}, {1, 0, 0xff00ff00u}};
  auto vb = buffer(quad.size() * 4, BufferUsage::Vertex | BufferUsage::CopyDst);
  auto ib = buffer(16, BufferUsage::Index | BufferUsage::CopyDst);
  auto instb = buffer(inst.size() * sizeof(Inst), BufferUsage::Vertex | BufferUsage::CopyDst);
  device_->queue().write_buffer(vb, 0, bytes_of(quad));
  indices.resize(8);
  device_->queue().write_buffer(ib, 0, bytes_of(indices));
  device_->queue().write_buffer(instb, 0, bytes_of(inst));

  auto out = buffer(256 * 8, BufferUsage::CopyDst | BufferUsage::CopySrc);
  auto enc = device_->create_command_encoder();
  auto pass = enc->begin_render_pass({"quads", {{*view, LoadOp::Clear, StoreOp::Store, {0, 0, 1, 1}}}});
  pass.set_pipeline(*pipe);
  pass.set_vertex_buffer(0, vb);
  pass.set_vertex_buffer(1, instb);
  pass.set_index_buffer(ib, IndexFormat::Uint16);
  pass.draw_indexed(6, 2);
  pass.end();
  enc->copy_texture_to_buffer({*tex}, {out, 0, 256}, {8, 8, 1});
  ASSERT_TRUE(device_->queue().submit(*enc->finish()).has_value());
  auto px = read_words(out, 256 * 8);
  EXPECT_EQ(px[0 * 64 + 0], 0xff0000ffu);  // left half: instance 0 (red)
  EXPECT_EQ(px[7 * 64 + 3], 0xff0000ffu);
  EXPECT_EQ(px[0 * 64 + 4], 0xff00ff00u);  // right half: instance 1 (green)
  EXPECT_EQ(px[7 * 64 + 7], 0xff00ff00u);
}

TEST_F(GpuTest, StorageTextureArrayRoundTrip) {
  auto tex = device_->create_texture({"img", {16, 8, 3}, TextureFormat::Rgba32Float,
                                      TextureUsage::StorageBinding | TextureUsage::CopySrc});
  ASSERT_TRUE(tex.has_value());
  auto view = device_->create_view(*tex);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ((*view)->dimension(), ViewDimension::D2Array);
  auto p = compute(shaders::test_storage_texture_comp);
  auto g = device_->create_bind_group({"img", *p->get_bind_group_layout(0), {{0, *view}}});
  ASSERT_TRUE(g.has_value()) << g.error().message;
  auto out = buffer(256 * 8 * 3, BufferUsage::CopyDst | BufferUsage::CopySrc);
  auto enc = device_->create_command_encoder();
  auto pass = enc->begin_compute_pass();
  pass.set_pipeline(p);
  pass.set_bind_group(0, *g);
  pass.dispatch(2, 1);
  pass.end();
  enc->copy_texture_to_buffer({*tex}, {out, 0, 256, 8}, {16, 8, 3});
  ASSERT_TRUE(device_->queue().submit(*enc->finish()).has_value());
  auto words = read_words(out, 256 * 8 * 3);
  auto texel = [&](int x, int y, int l, int c) {
    float f;
    std::memcpy(&f, &words[(l * 8 + y) * 64 + x * 4 + c], 4);
    return f;
  };
  EXPECT_EQ(texel(15, 7, 2, 0), 15.0f);
  EXPECT_EQ(texel(15, 7, 2, 1), 7.0f);
  EXPECT_EQ(texel(15, 7, 2, 2), 2.0f);
  EXPECT_EQ(texel(3, 1, 0, 3), 1.0f);
}

// Pins what the software device does with unfused multiply-add, fma() and
// denormals, so that bit-exact shaders know what they may rely on.
TEST_F(GpuTest, ArithmeticProbe) {
  // a * b + c differs between fused and unfused evaluation for these values.
  float a = 1.0f + std::ldexp(1.0f, -12), b = a, c = -1.0f;
  float tiny = std::ldexp(1.0f, -126);  // smallest normal; half of it is denormal
  auto in = buffer(256, BufferUsage::Storage | BufferUsage::CopyDst);
  auto out = buffer(256, BufferUsage::Storage | BufferUsage::CopySrc);
  std::vector<float> inputs = {a, b, c, tiny};
  device_->queue().write_buffer(in, 0, bytes_of(inputs));
  auto p = compute(shaders::test_probe_comp);
  auto g = device_->create_bind_group({"probe", *p->get_bind_group_layout(0), {{0, in}, {1, out}}});
  ASSERT_TRUE(g.has_value());
  auto enc = device_->create_command_encoder();
  auto pass = enc->begin_compute_pass();
  pass.set_pipeline(p);
  pass.set_bind_group(0, *g);
  pass.dispatch(1);
  pass.end();
  ASSERT_TRUE(device_->queue().submit(*enc->finish()).has_value());
  auto w = read_words(out, 16);
  float r[4];
  std::memcpy(r, w.data(), 16);
  volatile float prod = a * b;  // rounded product, as the CPU side computes it
  float unfused = prod + c;
  float fused = std::fma(a, b, c);
  ASSERT_NE(unfused, fused);
  EXPECT_EQ(r[0], unfused) << "precise a*b+c must not be fused";
  if (adapter_->info().device_type == DeviceType::Cpu) {
    EXPECT_EQ(r[1], unfused) << "the software device evaluates fma() unfused";
    EXPECT_EQ(r[2], tiny * 0.5f) << "the software device keeps denormals";
    EXPECT_EQ(r[3], tiny);
  }
}

}  // namespace
}  // namespace orvo::gpu
