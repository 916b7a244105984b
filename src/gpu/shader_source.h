#pragma once
// Shaders compiled into the program at build time (see shaders.cmake): the
// SPIR-V words of one entry point and the bindings spirv-cross found in it.

#include <cstdint>
#include <span>
#include <string_view>

namespace orvo::gpu {

enum class ShaderStage : std::uint8_t { Compute, Vertex, Fragment };

enum class BindingKind : std::uint8_t {
  UniformBuffer,
  StorageBuffer,
  ReadOnlyStorageBuffer,
  Texture,         // sampled image: type is "texture2D", "utexture2D", "texture2DArray", ...
  Sampler,
  StorageTexture,  // storage image: type is "image2D", "image2DArray", ...; format as in GLSL
};

struct ShaderBinding {
  std::uint32_t group;
  std::uint32_t binding;
  BindingKind kind;
  const char* type;
  const char* format;
  bool readonly;
  bool writeonly;
  std::uint32_t block_size;  // bytes of the fixed part of a buffer block
  const char* name;
};

struct ShaderSource {
  const char* name;         // "layer_composite_comp_premultiply"
  const char* entry;        // the module's entry-point name ("premultiply")
  const char* spirv_entry;  // the entry point inside the SPIR-V ("main")
  ShaderStage stage;
  std::span<const std::uint32_t> spirv;
  std::uint32_t workgroup_size[3];
  std::span<const ShaderBinding> bindings;
};

}  // namespace orvo::gpu

// Declares a shader compiled by orvo_gpu_shaders(); use it at namespace scope,
// then refer to it as orvo::gpu::shaders::name.
#define ORVO_GPU_SHADER(name)                        \
  namespace orvo::gpu::shaders {                     \
  extern const ::orvo::gpu::ShaderSource name;       \
  }
