#include "gpu/imgui/imgui_renderer.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "gpu/testing.h"

namespace orvo::ui {
namespace {

using namespace std::chrono_literals;

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

bool near(const Rgba& a, const Rgba& b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
         std::abs(a.a - b.a) <= tol;
}

class ImguiRendererTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kW = 320, kH = 200;

  void SetUp() override {
    auto adapter = gpu::testing::adapter();
    ASSERT_NE(adapter, nullptr);
    gpu::testing::take_validation_messages();
    auto dev = adapter->request_device({"imgui-test"});
    ASSERT_TRUE(dev.has_value());
    device_ = *dev;
    device_->set_uncaptured_error_handler([](const gpu::Error& e) { ADD_FAILURE() << "GPU error: " << e.message; });
    auto r = ImguiRenderer::create(device_, gpu::TextureFormat::Rgba8Unorm);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    renderer_ = std::move(*r);

    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kW, kH);
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    ASSERT_TRUE(renderer_->upload_fonts().has_value());

    auto tex = device_->create_texture({"target", {kW, kH, 1}, gpu::TextureFormat::Rgba8Unorm,
                                        gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
    ASSERT_TRUE(tex.has_value());
    target_ = *tex;
    target_view_ = *device_->create_view(target_);
  }

  void TearDown() override {
    if (ctx_) ImGui::DestroyContext(ctx_);
    renderer_.reset();
    if (device_) {
      auto last = device_->queue().last_submission();
      if (last) (void)device_->wait(last, 5s);
    }
    device_.reset();
    EXPECT_THAT(gpu::testing::take_validation_messages(), ::testing::IsEmpty());
  }

  // An 8x8 RGBA image: red and green checker cells with a blue column on the right.
  ImTextureID upload_image() {
    std::vector<std::uint8_t> px(8 * 8 * 4);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        std::uint8_t* p = &px[(y * 8 + x) * 4];
        bool red = ((x / 2) + (y / 2)) % 2 == 0;
        p[0] = red ? 255 : 0;
        p[1] = red ? 0 : 255;
        p[2] = x == 7 ? 255 : 0;
        p[3] = 255;
      }
    }
    auto tex = device_->create_texture({"image", {8, 8, 1}, gpu::TextureFormat::Rgba8Unorm,
                                        gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
    EXPECT_TRUE(tex.has_value());
    device_->queue().write_texture({*tex}, std::as_bytes(std::span(px)), {0, 32, 8}, {8, 8, 1});
    auto id = renderer_->register_texture(*device_->create_view(*tex), gpu::FilterMode::Nearest);
    EXPECT_TRUE(id.has_value());
    return *id;
  }

  std::vector<Rgba> read_target() {
    auto rb = device_->create_buffer({"readback", 1280 * kH, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    EXPECT_TRUE(rb.has_value());
    auto enc = device_->create_command_encoder();
    enc->copy_texture_to_buffer({target_}, {*rb, 0, 1280}, {kW, kH, 1});
    auto idx = device_->queue().submit(*enc->finish());
    EXPECT_TRUE(idx.has_value());
    bool mapped = false;
    (*rb)->map_async(gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
    EXPECT_EQ(device_->wait(*idx, 10s), gpu::WaitStatus::Complete);
    EXPECT_TRUE(mapped);
    std::vector<Rgba> out(kW * kH);
    auto range = (*rb)->get_mapped_range();
    for (std::uint32_t y = 0; y < kH && !range.empty(); ++y) std::memcpy(&out[y * kW], range.data() + y * 1280, kW * 4);
    (*rb)->unmap();
    return out;
  }

  void save_png(const std::vector<Rgba>& px, const char* name) {
    auto path = std::filesystem::path(ORVO_GPU_TEST_OUTPUT) / name;
    EXPECT_NE(stbi_write_png(path.c_str(), kW, kH, 4, px.data(), kW * 4), 0) << path;
  }

  Rgba at(const std::vector<Rgba>& px, int x, int y) { return px[y * kW + x]; }

  std::shared_ptr<gpu::Device> device_;
  std::unique_ptr<ImguiRenderer> renderer_;
  ImGuiContext* ctx_ = nullptr;
  std::shared_ptr<gpu::Texture> target_;
  std::shared_ptr<gpu::TextureView> target_view_;
};

TEST_F(ImguiRendererTest, DrawsAWindowWithAButtonAndAnEngineImage) {
  ImTextureID image = upload_image();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(10, 10));
  ImGui::SetNextWindowSize(ImVec2(200, 170));
  ImGui::Begin("Orvo", nullptr, ImGuiWindowFlags_NoSavedSettings);
  ImGui::Button("Apply");
  ImGui::Image(image, ImVec2(64, 64));
  ImVec2 image_min = ImGui::GetItemRectMin();
  ImGui::End();
  // A translucent red square over the clear colour, outside the window.
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(250, 20), ImVec2(290, 60), IM_COL32(255, 0, 0, 128));
  // A clip rectangle cuts this green bar down to x in [250, 270).
  ImGui::GetForegroundDrawList()->PushClipRect(ImVec2(250, 100), ImVec2(270, 140));
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(230, 100), ImVec2(310, 140), IM_COL32(0, 255, 0, 255));
  ImGui::GetForegroundDrawList()->PopClipRect();
  ImGui::Render();

  auto idx = renderer_->render(ImGui::GetDrawData(), target_view_, gpu::Color{0, 0, 1, 1});
  ASSERT_TRUE(idx.has_value()) << idx.error().message;
  auto px = read_target();
  save_png(px, "imgui_frame.png");

  // Clear colour outside the window.
  EXPECT_EQ(at(px, 315, 195), (Rgba{0, 0, 255, 255}));
  // The image's cells, each 8 pixels wide on screen: red, green, and the blue column.
  int ix = static_cast<int>(image_min.x), iy = static_cast<int>(image_min.y);
  EXPECT_EQ(at(px, ix + 4, iy + 4), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at(px, ix + 20, iy + 4), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(at(px, ix + 60, iy + 4), (Rgba{0, 255, 255, 255}));
  // Premultiplied over: half red over opaque blue.
  EXPECT_PRED3(near, at(px, 270, 40), (Rgba{128, 0, 127, 255}), 1) << at(px, 270, 40);
  // Scissor: green inside the clip rectangle only.
  EXPECT_EQ(at(px, 260, 120), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(at(px, 240, 120), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(at(px, 280, 120), (Rgba{0, 0, 255, 255}));
  // The window and its button are drawn: some pixels inside differ from the clear colour.
  int drawn = 0;
  for (int y = 10; y < 180; ++y) {
    for (int x = 10; x < 210; ++x) drawn += at(px, x, y) != Rgba{0, 0, 255, 255};
  }
  EXPECT_GT(drawn, 200 * 170 / 2);
}

TEST_F(ImguiRendererTest, UnregisteredTexturesAreSkippedAndEmptyFramesClear) {
  ImTextureID image = upload_image();
  renderer_->unregister_texture(image);
  ImGui::NewFrame();
  ImGui::GetForegroundDrawList()->AddImage(image, ImVec2(0, 0), ImVec2(100, 100));
  ImGui::Render();
  ASSERT_TRUE(renderer_->render(ImGui::GetDrawData(), target_view_, gpu::Color{1, 1, 1, 1}).has_value());
  auto px = read_target();
  EXPECT_EQ(at(px, 50, 50), (Rgba{255, 255, 255, 255}));

  ASSERT_TRUE(renderer_->render(nullptr, target_view_, gpu::Color{0, 0, 0, 1}).has_value());
  EXPECT_EQ(at(read_target(), 50, 50), (Rgba{0, 0, 0, 255}));
}

}  // namespace
}  // namespace orvo::ui
