#pragma once
// Quotients that the CPU develop and the contract shader must round alike.
//
// On the CPU a plain float division is already the correctly rounded quotient
// (round to nearest, ties to even). A GPU division may be a few units in the
// last place off, so the shader either computes the quotient on the integer
// significands (divide_rte) or refines its own quotient with one residual
// step (divide_refined). Both are written here once, in portable integer and
// float arithmetic, so that the shader's code has a reference to be checked
// against and the CPU stages can name the same quotient the shader uses.

namespace orvo::engine::render_contract {

// The correctly rounded quotient n / d of two non-negative floats, computed
// by long division on the significands: d exactly 1 gives n, n zero gives 0
// (even for d = 0), subnormals are handled, an exponent above 127 gives
// +infinity. A NaN operand gives NaN, an infinite n infinity, an infinite d
// zero, and a zero d (with n not zero) infinity.
float divide_rte(float n, float d);

// divide_rte on |n|, with the sign of n restored (d non-negative).
float divide_rte_signed(float n, float d);

// q0 = n / d, then one fused residual step: q0 + fma(-q0, d, n) / d. A
// quotient that is not finite is returned as it is.
float divide_refined(float n, float d);

}  // namespace orvo::engine::render_contract
