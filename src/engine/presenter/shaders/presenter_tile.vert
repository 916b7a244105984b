#version 450
// Canvas tile quad: clip-space position (y up, as the quad maths writes it)
// and texture coordinate, passed through.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 v_uv;
void main() {
  v_uv = uv;
  // The quad maths has y growing upwards; Vulkan's clip space grows down.
  gl_Position = vec4(position.x, -position.y, 0.0, 1.0);
}
