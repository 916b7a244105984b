#version 450
// Texture times vertex colour (straight alpha), written premultiplied for
// premultiplied-over blending.
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_color;
layout(set = 1, binding = 0) uniform sampler image_sampler;
layout(set = 1, binding = 1) uniform texture2D image;
layout(location = 0) out vec4 frag;
void main() {
  vec4 c = v_color * texture(sampler2D(image, image_sampler), v_uv);
  frag = vec4(c.rgb * c.a, c.a);
}
