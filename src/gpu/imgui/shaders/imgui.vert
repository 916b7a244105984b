#version 450
// ImGui vertices: pixel positions mapped to clip space, colours as given.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
layout(set = 0, binding = 0) uniform Frame { vec2 scale; vec2 translate; } frame;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;
void main() {
  v_uv = in_uv;
  v_color = in_color;
  gl_Position = vec4(in_pos * frame.scale + frame.translate, 0.0, 1.0);
}
