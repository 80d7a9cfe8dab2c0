// Four float lanes for the front end's hot loops: SSE2 on x86-64, SIMD128 in WebAssembly, a
// plain array anywhere else.
//
// Only lane-wise IEEE operations (add, subtract, multiply, square root, maximum of ordered
// values, widening to and narrowing from double) and moves of whole lanes are offered. Each is exactly rounded in every one of the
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
// a0 b0 a1 b1 and a2 b2 a3 b3.
inline F4 interleaveLow(F4 a, F4 b) { return {_mm_unpacklo_ps(a.v, b.v)}; }
inline F4 interleaveHigh(F4 a, F4 b) { return {_mm_unpackhi_ps(a.v, b.v)}; }
// Each lane, or +0 where it is infinite or not a number.
inline F4 finiteOrZero(F4 a) {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), a.v);
  return {_mm_and_ps(a.v, _mm_cmplt_ps(magnitude, _mm_set1_ps(__builtin_inff())))};
}

// Two double lanes, for sums of floats that must not round.
struct D2 {
  __m128d v;
};
inline D2 zero2() { return {_mm_setzero_pd()}; }
inline D2 splat2(double x) { return {_mm_set1_pd(x)}; }
inline D2 operator+(D2 a, D2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline D2 operator*(D2 a, D2 b) { return {_mm_mul_pd(a.v, b.v)}; }
// Lanes 0 and 1, or 2 and 3, widened (exactly).
inline D2 widenLow(F4 a) { return {_mm_cvtps_pd(a.v)}; }
inline D2 widenHigh(F4 a) { return {_mm_cvtps_pd(_mm_movehl_ps(a.v, a.v))}; }
// a0 a1 b0 b1, each rounded to the nearest float.
inline F4 narrow(D2 a, D2 b) { return {_mm_movelh_ps(_mm_cvtpd_ps(a.v), _mm_cvtpd_ps(b.v))}; }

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
inline F4 interleaveLow(F4 a, F4 b) { return {wasm_i32x4_shuffle(a.v, b.v, 0, 4, 1, 5)}; }
inline F4 interleaveHigh(F4 a, F4 b) { return {wasm_i32x4_shuffle(a.v, b.v, 2, 6, 3, 7)}; }
inline F4 finiteOrZero(F4 a) {
  return {wasm_v128_and(a.v, wasm_f32x4_lt(wasm_f32x4_abs(a.v), wasm_f32x4_splat(__builtin_inff())))};
}

struct D2 {
  v128_t v;
};
inline D2 zero2() { return {wasm_f64x2_splat(0.0)}; }
inline D2 splat2(double x) { return {wasm_f64x2_splat(x)}; }
inline D2 operator+(D2 a, D2 b) { return {wasm_f64x2_add(a.v, b.v)}; }
inline D2 operator*(D2 a, D2 b) { return {wasm_f64x2_mul(a.v, b.v)}; }
inline D2 widenLow(F4 a) { return {wasm_f64x2_promote_low_f32x4(a.v)}; }
inline D2 widenHigh(F4 a) {
  return {wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(a.v, a.v, 2, 3, 0, 1))};
}
inline F4 narrow(D2 a, D2 b) {
  return {wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(a.v), wasm_f32x4_demote_f64x2_zero(b.v),
                             0, 1, 4, 5)};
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
inline F4 interleaveLow(F4 a, F4 b) { return {{a.v[0], b.v[0], a.v[1], b.v[1]}}; }
inline F4 interleaveHigh(F4 a, F4 b) { return {{a.v[2], b.v[2], a.v[3], b.v[3]}}; }
inline F4 finiteOrZero(F4 a) {
  F4 r;
  for (int i = 0; i < 4; ++i) r.v[i] = std::isfinite(a.v[i]) ? a.v[i] : 0.0f;
  return r;
}

struct D2 {
  double v[2];
};
inline D2 zero2() { return {{0.0, 0.0}}; }
inline D2 splat2(double x) { return {{x, x}}; }
inline D2 operator+(D2 a, D2 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline D2 operator*(D2 a, D2 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
inline D2 widenLow(F4 a) { return {{a.v[0], a.v[1]}}; }
inline D2 widenHigh(F4 a) { return {{a.v[2], a.v[3]}}; }
inline F4 narrow(D2 a, D2 b) {
  return {{static_cast<float>(a.v[0]), static_cast<float>(a.v[1]), static_cast<float>(b.v[0]),
           static_cast<float>(b.v[1])}};
}

#endif

}  // namespace selvaro::analysis::simd
