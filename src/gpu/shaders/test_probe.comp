#version 450
// Probe of the device's float arithmetic: unfused multiply-add under
// `precise`, the fma() built-in, and denormal handling.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) readonly buffer In { float a; float b; float c; float tiny; } inp;
layout(set = 0, binding = 1) buffer Out { float precise_mad; float fma_builtin; float denormal; float denormal_add; } outp;
void main() {
  precise float p = inp.a * inp.b + inp.c;
  outp.precise_mad = p;
  outp.fma_builtin = fma(inp.a, inp.b, inp.c);
  precise float d = inp.tiny * 0.5;
  outp.denormal = d;
  precise float e = d + d;
  outp.denormal_add = e;
}
