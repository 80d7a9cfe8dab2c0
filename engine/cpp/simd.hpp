// Four float lanes for the front end's hot loops: SSE2 on x86-64, SIMD128 in WebAssembly, a
// plain array anywhere else.
//
// Only lane-wise IEEE operations (add, subtract, multiply, square root, maximum of ordered
// values) and moves of whole lanes are offered. Each is exactly rounded in every one of the
// three forms, so a loop written with them gives the same bits natively and in WebAssembly;
// nothing here may fuse a multiply into an add or sum across lanes.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#else
#include <algorithm>
#include <cmath>
#endif

namespace selvaro::analysis::simd {

#if defined(__SSE2__)

struct F4 {
  __m128 v;
};
inline F4 load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store(float* p, F4 a) { _mm_storeu_ps(p, a.v); }
inline F4 splat(float x) { return {_mm_set1_ps(x)}; }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 sqrt(F4 a) { return {_mm_sqrt_ps(a.v)}; }
inline F4 max(F4 a, F4 b) { return {_mm_max_ps(a.v, b.v)}; }
// Lanes 3, 2, 1, 0.
inline F4 reverse(F4 a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 1, 2, 3))}; }
// a0 a2 b0 b2 and a1 a3 b1 b3.
inline F4 evens(F4 a, F4 b) { return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0))}; }
inline F4 odds(F4 a, F4 b) { return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 1, 3, 1))}; }
// Rows become columns.
inline void transpose(F4& a, F4& b, F4& c, F4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }

#elif defined(__wasm_simd128__)

struct F4 {
  v128_t v;
};
inline F4 load(const float* p) { return {wasm_v128_load(p)}; }
inline void store(float* p, F4 a) { wasm_v128_store(p, a.v); }
inline F4 splat(float x) { return {wasm_f32x4_splat(x)}; }
inline F4 operator+(F4 a, F4 b) { return {wasm_f32x4_add(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {wasm_f32x4_sub(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {wasm_f32x4_mul(a.v, b.v)}; }
inline F4 sqrt(F4 a) { return {wasm_f32x4_sqrt(a.v)}; }
// pmax is the lane-wise b < a ? a : b that SSE's maxps computes.
inline F4 max(F4 a, F4 b) { return {wasm_f32x4_pmax(b.v, a.v)}; }
inline F4 reverse(F4 a) { return {wasm_i32x4_shuffle(a.v, a.v, 3, 2, 1, 0)}; }
inline F4 evens(F4 a, F4 b) { return {wasm_i32x4_shuffle(a.v, b.v, 0, 2, 4, 6)}; }
inline F4 odds(F4 a, F4 b) { return {wasm_i32x4_shuffle(a.v, b.v, 1, 3, 5, 7)}; }
inline void transpose(F4& a, F4& b, F4& c, F4& d) {
  const v128_t t0 = wasm_i32x4_shuffle(a.v, b.v, 0, 4, 1, 5);
  const v128_t t1 = wasm_i32x4_shuffle(c.v, d.v, 0, 4, 1, 5);
  const v128_t t2 = wasm_i32x4_shuffle(a.v, b.v, 2, 6, 3, 7);
  const v128_t t3 = wasm_i32x4_shuffle(c.v, d.v, 2, 6, 3, 7);
  a.v = wasm_i32x4_shuffle(t0, t1, 0, 1, 4, 5);
  b.v = wasm_i32x4_shuffle(t0, t1, 2, 3, 6, 7);
  c.v = wasm_i32x4_shuffle(t2, t3, 0, 1, 4, 5);
  d.v = wasm_i32x4_shuffle(t2, t3, 2, 3, 6, 7);
}

#else

struct F4 {
  float v[4];
};
inline F4 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store(float* p, F4 a) {
  for (int i = 0; i < 4; ++i) p[i] = a.v[i];
}
inline F4 splat(float x) { return {{x, x, x, x}}; }
#define SELVARO_F4_LANEWISE(op)                                         \
  inline F4 operator op(F4 a, F4 b) {                                   \
    return {{a.v[0] op b.v[0], a.v[1] op b.v[1], a.v[2] op b.v[2], a.v[3] op b.v[3]}}; \
  }
SELVARO_F4_LANEWISE(+)
SELVARO_F4_LANEWISE(-)
SELVARO_F4_LANEWISE(*)
#undef SELVARO_F4_LANEWISE
inline F4 sqrt(F4 a) {
  return {{std::sqrt(a.v[0]), std::sqrt(a.v[1]), std::sqrt(a.v[2]), std::sqrt(a.v[3])}};
}
inline F4 max(F4 a, F4 b) {
  F4 r;
  for (int i = 0; i < 4; ++i) r.v[i] = b.v[i] < a.v[i] ? a.v[i] : b.v[i];
  return r;
}
inline F4 reverse(F4 a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
inline F4 evens(F4 a, F4 b) { return {{a.v[0], a.v[2], b.v[0], b.v[2]}}; }
inline F4 odds(F4 a, F4 b) { return {{a.v[1], a.v[3], b.v[1], b.v[3]}}; }
inline void transpose(F4& a, F4& b, F4& c, F4& d) {
  const F4 r0 = a, r1 = b, r2 = c, r3 = d;
  a = {{r0.v[0], r1.v[0], r2.v[0], r3.v[0]}};
  b = {{r0.v[1], r1.v[1], r2.v[1], r3.v[1]}};
  c = {{r0.v[2], r1.v[2], r2.v[2], r3.v[2]}};
  d = {{r0.v[3], r1.v[3], r2.v[3], r3.v[3]}};
}

#endif

}  // namespace selvaro::analysis::simd
