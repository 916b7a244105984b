#version 450
// Test shader: instanced quads; each instance offsets the quad and tints it.
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 offset;
layout(location = 2) in vec4 color;
layout(location = 0) out vec4 v_color;
void main() {
  v_color = color;
  gl_Position = vec4(pos + offset, 0.0, 1.0);
}
