#version 450
// Test shader: the integer binary32 operations of exact_f32.glsl on pairs of
// operands, for comparison with the CPU.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) readonly buffer Params { uint count; uint zero; } params;
layout(set = 0, binding = 1) readonly buffer Operands { float operands[]; };
layout(set = 0, binding = 2) buffer Results { float results[]; };

#define ORVO_EXACT_BARRIER (params.zero)
#include "gpu/shaders/exact_f32.glsl"

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= params.count) return;
  float a = operands[2u * i], b = operands[2u * i + 1u];
  results[5u * i] = add_f32_rte(a, b);
  results[5u * i + 1u] = sub_f32_rte(a, b);
  results[5u * i + 2u] = mul_f32_rte(a, b);
  results[5u * i + 3u] = divide_f32_rte(a, b);
  results[5u * i + 4u] = sqrt_f32_rte(a);
}
