#version 450
// Writes value + index into every element of a storage buffer.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) uniform Params { uint count; uint value; } params;
layout(set = 0, binding = 1) buffer Out { uint data[]; } out_buf;
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < params.count) out_buf.data[i] = params.value + i;
}
