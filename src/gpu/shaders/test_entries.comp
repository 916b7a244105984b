#version 450
// entries: first second
// Test shader with two entry points, each compiled on its own.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { uint v[]; } dst;
#if defined(ORVO_ENTRY_first)
void main() { dst.v[0] = 11u; }
#elif defined(ORVO_ENTRY_second)
void main() { dst.v[1] = 22u; }
#endif
