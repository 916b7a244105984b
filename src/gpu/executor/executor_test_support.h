#pragma once
// Test support for GPU passes of the executor: an executor on the software
// device with the validation layer on (a test fails on any validation
// message), float buffers up and down.

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/executor/contract_device.h"
#include "gpu/executor/executor.h"
#include "gpu/testing.h"

namespace orvo::engine::qor2::testing {

class GpuPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu::testing::use_software_device();
    (void)gpu::testing::take_validation_messages();
    executor_ = make_executor();
    ASSERT_NE(executor_, nullptr);
  }
  void TearDown() override {
    if (executor_) (void)executor_->device()->wait(executor_->queue().last_submission(), std::chrono::seconds(30));
    EXPECT_THAT(gpu::testing::take_validation_messages(), ::testing::IsEmpty());
  }

  std::shared_ptr<GpuExecutor> make_executor() {
    ExecutorOptions o;
    o.device.clock = clock_;
    o.device.validation = true;
    o.device.on_validation_message = [](std::string_view m) {
      std::lock_guard lock(gpu::testing::messages_mutex());
      gpu::testing::messages().emplace_back(m);
    };
    auto ex = GpuExecutor::create_with(o);
    EXPECT_TRUE(ex.has_value()) << (ex ? "" : ex.error().message);
    return ex ? *ex : nullptr;
  }

  gpu::Device& device() { return *executor_->device(); }

  std::shared_ptr<gpu::Buffer> upload(std::span<const float> values, std::string label = "test-upload") {
    std::uint64_t size = values.empty() ? 16 : values.size_bytes();
    auto b = device().create_buffer(
        {std::move(label), size, gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst | gpu::BufferUsage::CopySrc});
    EXPECT_TRUE(b.has_value());
    if (!values.empty()) executor_->queue().write_buffer(*b, 0, std::as_bytes(values));
    return *b;
  }

  // Submits the encoder, then copies `src` back and returns its floats.
  std::vector<float> submit_and_read(std::shared_ptr<gpu::CommandEncoder> encoder,
                                     const std::shared_ptr<gpu::Buffer>& src) {
    const std::uint64_t size = src->size();
    auto rb = device().create_buffer({"test-readback", size, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    EXPECT_TRUE(rb.has_value());
    encoder->copy_buffer_to_buffer(src, 0, *rb, 0, size);
    auto cb = encoder->finish();
    EXPECT_TRUE(cb.has_value());
    auto idx = executor_->queue().submit(*cb);
    EXPECT_TRUE(idx.has_value());
    return map_floats(*rb);
  }

  std::vector<float> read(const std::shared_ptr<gpu::Buffer>& src) {
    return submit_and_read(device().create_command_encoder("test-read"), src);
  }

  std::vector<float> map_floats(const std::shared_ptr<gpu::Buffer>& rb) {
    std::optional<gpu::MapStatus> status;
    rb->map_async(gpu::MapMode::Read, 0, rb->size(), [&](gpu::MapStatus s) { status = s; });
    for (int i = 0; i < 100 && !status; ++i) {
      (void)device().wait(executor_->queue().last_submission(), std::chrono::seconds(30));
      (void)device().poll();
    }
    EXPECT_EQ(status, gpu::MapStatus::Success);
    std::vector<float> out(rb->size() / 4);
    auto range = rb->get_mapped_range(0, rb->size());
    if (range.size() == rb->size()) std::memcpy(out.data(), range.data(), range.size());
    rb->unmap();
    return out;
  }

  std::shared_ptr<gpu::Clock> clock_ = gpu::steady_clock();
  std::shared_ptr<GpuExecutor> executor_;
};

inline std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
inline float from_bits(std::uint32_t u) { return std::bit_cast<float>(u); }

}  // namespace orvo::engine::qor2::testing
