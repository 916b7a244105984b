#version 450
// Test shader: writes (x, y, layer, 1) into every texel of a 2D-array storage texture.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, rgba32f) uniform writeonly image2DArray img;
void main() {
  ivec3 size = imageSize(img);
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= size.x || p.y >= size.y) return;
  for (int l = 0; l < size.z; ++l) imageStore(img, ivec3(p, l), vec4(p.x, p.y, l, 1.0));
}
