#version 450
// Test shader: adds a per-draw constant (from a dynamic-offset uniform) to one slot.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) uniform Slot { uint index; uint add; } slot;
layout(set = 0, binding = 1) buffer Dst { uint v[]; } dst;
void main() { dst.v[slot.index] += slot.add; }
