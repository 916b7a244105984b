#version 450
// Benchmark shader: scales and offsets every RGBA float pixel of a chunk.
layout(local_size_x = 256) in;
layout(set = 0, binding = 0) uniform Params { uint pixels; uint row_groups; } params;
layout(set = 0, binding = 1) buffer Pixels { vec4 px[]; } image;
void main() {
  uint i = gl_GlobalInvocationID.y * params.row_groups * 256u + gl_GlobalInvocationID.x;
  if (i < params.pixels) image.px[i] = image.px[i] * 0.5 + vec4(0.25);
}
