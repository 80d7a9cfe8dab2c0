// Decimation, the transform, the per-frame chroma and flux, and the onset envelope.
#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "analysis.hpp"

namespace selvaro::analysis {

bool validSampleRate(double rate) {
  return std::isfinite(rate) && rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

int decimationFactor(double rate) {
  return std::max(1, static_cast<int>(roundHalfUp(rate / kTargetRate)));
}

void Decimator::push(const float* samples, std::size_t count, std::vector<float>& out) {
  // A decoder glitch must not poison every later frame: non-finite samples are silence.
  auto clean = [](float x) { return std::isfinite(x) ? x : 0.0f; };
  std::size_t i = 0;
  // Finish the group a previous call left open.
  while (filled_ > 0 && i < count) {
    sum_ += clean(samples[i++]);
    if (++filled_ == factor_) {
      out.push_back(static_cast<float>(sum_ / factor_));
      sum_ = 0.0;
      filled_ = 0;
    }
  }
  const std::size_t groups = (count - i) / factor_;
  const std::size_t base = out.size();
  out.resize(base + groups);
  float* o = out.data() + base;
  const double divisor = factor_;
  for (std::size_t g = 0; g < groups; ++g) {
    double sum = 0.0;
    for (int k = 0; k < factor_; ++k) sum += clean(samples[i++]);
    o[g] = static_cast<float>(sum / divisor);
  }
  for (; i < count; ++i) {
    sum_ += clean(samples[i]);
    ++filled_;
  }
}

void fft(float* re, float* im, std::size_t n) {
  if (n < 2) return;
  std::size_t j = 0;
  for (std::size_t i = 1; i < n; ++i) {
    std::size_t bit = n >> 1;
    while (j & bit) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (std::size_t b = 2; b <= n; b <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(b);
    const double stepRe = std::cos(angle), stepIm = std::sin(angle);
    const std::size_t half = b / 2;
    for (std::size_t p = 0; p < n; p += b) {
      double tr = 1.0, ti = 0.0;
      for (std::size_t f = 0; f < half; ++f) {
        const std::size_t a = p + f, c = a + half;
        const double vr = re[c] * tr - im[c] * ti;
        const double vi = re[c] * ti + im[c] * tr;
        const double ur = re[a], ui = im[a];
        re[a] = static_cast<float>(ur + vr);
        im[a] = static_cast<float>(ui + vi);
        re[c] = static_cast<float>(ur - vr);
        im[c] = static_cast<float>(ui - vi);
        const double nr = tr * stepRe - ti * stepIm;
        ti = tr * stepIm + ti * stepRe;
        tr = nr;
      }
    }
  }
}

int frameCount(std::size_t decimated) {
  if (decimated < static_cast<std::size_t>(kFrameLength)) return 1;
  return static_cast<int>((decimated - kFrameLength) / kHop + 1);
}

void buildTables(double effectiveRate, FrontEndTables& t) {
  t.rate = effectiveRate;
  for (int k = 0; k < kFrameLength; ++k)
    t.window[k] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / static_cast<double>(kFrameLength)));

  t.pitchClass.fill(-1);
  t.mappedBins.clear();
  t.notePitchClass.clear();
  std::vector<int> midi;  // the MIDI number of each note in range
  for (int k = 1; k < kBins; ++k) {
    const double f = k * effectiveRate / kFrameLength;
    if (f < 55.0 || f > 1760.0) continue;
    const double m = 69.0 + 12.0 * std::log2(f / 440.0);
    const double p = roundHalfUp(m);
    if (std::abs(m - p) < 0.4) {
      const int pc = ((static_cast<int>(p) % 12) + 12) % 12;
      t.pitchClass[k] = static_cast<std::int8_t>(pc);
      if (midi.empty() || midi.back() != static_cast<int>(p)) {
        midi.push_back(static_cast<int>(p));
        t.notePitchClass.push_back(static_cast<std::int8_t>(pc));
      }
      t.mappedBins.push_back(
          {static_cast<std::uint16_t>(k), static_cast<std::uint8_t>(midi.size() - 1)});
    }
  }
  // Bins are spaced evenly in frequency and notes geometrically: a note at the top of the range
  // spans some thirty bins, one at the bottom one or two. Summed bin by bin, the chroma would be
  // ruled by the top octave, where a chord's upper partials and the broadband floor lie, and
  // would name the chord a third or a fifth away. Each note instead gives the level of its
  // strongest bin, and so counts once, as loud as it sounds whatever its register.
  // Below about 90 Hz (at 11025 Hz) the window's main lobe, two bins either side of a peak, is
  // wider than a semitone: a bass note there fills its neighbours as much as itself (a C bass
  // reads as B and Bb too, and C minor as C7). Those notes stay in the chroma as heard, and
  // their partials higher up are taken into account, but they add nothing to the chord chroma.
  const double mainLobe = 2.0 * effectiveRate / kFrameLength;
  t.noteResolved.assign(midi.size(), false);
  t.classNotes.fill(0.0);
  for (std::size_t n = 0; n < midi.size(); ++n) {
    const double hz = 440.0 * std::pow(2.0, (midi[n] - 69) / 12.0);
    t.noteResolved[n] = hz * (std::pow(2.0, 1.0 / 12.0) - 1.0) >= mainLobe;
    t.classNotes[t.notePitchClass[n]] += 1.0;
  }
  t.twelfthBelow.assign(midi.size(), -1);
  t.seventeenthBelow.assign(midi.size(), -1);
  t.seventhPartialBelow.assign(midi.size(), -1);
  for (std::size_t n = 0; n < midi.size(); ++n)
    for (std::size_t q = 0; q < n; ++q) {
      if (midi[q] == midi[n] - 19) t.twelfthBelow[n] = static_cast<int>(q);
      if (midi[q] == midi[n] - 28) t.seventeenthBelow[n] = static_cast<int>(q);
      if (midi[q] == midi[n] - 34) t.seventhPartialBelow[n] = static_cast<int>(q);
    }
  t.noteOfMidi.fill(-1);
  for (std::size_t n = 0; n < midi.size(); ++n)
    if (midi[n] >= 0 && midi[n] < 128) t.noteOfMidi[midi[n]] = static_cast<int>(n);
  t.bassFirstBin = std::max(1, static_cast<int>(std::ceil(40.0 * kFrameLength / effectiveRate)));
  t.bassLastBin =
      std::min(kBins - 2, static_cast<int>(std::floor(200.0 * kFrameLength / effectiveRate)));
  t.fluxLimit =
      std::min(kBins, static_cast<int>(std::floor(5000.0 * kFrameLength / effectiveRate)));

  // Each block of a stage restarts the recurrence at 1 + 0i, so one run per stage gives the
  // twiddle every butterfly of that stage uses, bit for bit.
  t.twiddleRe.assign(kFrameLength, 0.0);
  t.twiddleIm.assign(kFrameLength, 0.0);
  for (int b = 2; b <= kFrameLength; b <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(b);
    const double stepRe = std::cos(angle), stepIm = std::sin(angle);
    double tr = 1.0, ti = 0.0;
    for (int f = 0; f < b / 2; ++f) {
      t.twiddleRe[b / 2 + f] = tr;
      t.twiddleIm[b / 2 + f] = ti;
      const double nr = tr * stepRe - ti * stepIm;
      ti = tr * stepIm + ti * stepRe;
      tr = nr;
    }
  }
  t.swaps.clear();
  t.reversed.assign(kFrameLength, 0);
  std::size_t j = 0;
  for (std::size_t i = 1; i < static_cast<std::size_t>(kFrameLength); ++i) {
    std::size_t bit = kFrameLength >> 1;
    while (j & bit) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
    t.reversed[i] = static_cast<std::uint16_t>(j);
    if (i < j) t.swaps.emplace_back(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j));
  }
}

// Hot loops get an AVX2 and an AVX-512 clone where the compiler can make them (wider double
// lanes, same operations in the same order: no FMA contraction, so the results do not change).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#define SELVARO_HOT __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SELVARO_HOT
#endif

namespace {

#if defined(__wasm_simd128__)
// The WebAssembly build spells the same butterflies out in 128-bit lanes: four floats are
// loaded, widened to two pairs of doubles, combined exactly as below and narrowed back
// (widening is exact and narrowing rounds as the scalar conversion does, so the bits agree).
void butterflies(const double* __restrict twr, const double* __restrict twi, float* __restrict re,
                 float* __restrict im, int from) {
  for (int b = from; b <= kFrameLength; b <<= 1) {
    const int half = b / 2;  // a multiple of four from block size 8 on
    const double* wr = twr + half;
    const double* wi = twi + half;
    for (int p = 0; p < kFrameLength; p += b) {
      float* ar = re + p;
      float* ai = im + p;
      float* cr = ar + half;
      float* ci = ai + half;
      for (int f = 0; f < half; f += 4) {
        const v128_t cr4 = wasm_v128_load(cr + f), ci4 = wasm_v128_load(ci + f);
        const v128_t ar4 = wasm_v128_load(ar + f), ai4 = wasm_v128_load(ai + f);
        v128_t outAr[2], outAi[2], outCr[2], outCi[2];
        for (int h = 0; h < 2; ++h) {
          const auto lanes = [h](v128_t v) {
            return wasm_f64x2_promote_low_f32x4(h == 0 ? v : wasm_i32x4_shuffle(v, v, 2, 3, 0, 1));
          };
          const v128_t xr = lanes(cr4), xi = lanes(ci4), ur = lanes(ar4), ui = lanes(ai4);
          const v128_t tr = wasm_v128_load(wr + f + 2 * h), ti = wasm_v128_load(wi + f + 2 * h);
          const v128_t vr = wasm_f64x2_sub(wasm_f64x2_mul(xr, tr), wasm_f64x2_mul(xi, ti));
          const v128_t vi = wasm_f64x2_add(wasm_f64x2_mul(xr, ti), wasm_f64x2_mul(xi, tr));
          outAr[h] = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_add(ur, vr));
          outAi[h] = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_add(ui, vi));
          outCr[h] = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_sub(ur, vr));
          outCi[h] = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_sub(ui, vi));
        }
        const auto join = [](const v128_t* v) {
          return wasm_i32x4_shuffle(v[0], v[1], 0, 1, 4, 5);
        };
        wasm_v128_store(ar + f, join(outAr));
        wasm_v128_store(ai + f, join(outAi));
        wasm_v128_store(cr + f, join(outCr));
        wasm_v128_store(ci + f, join(outCi));
      }
    }
  }
}
#else
// Stages of block size 8 and up, as in fft(): u +/- v with v = x * twiddle, taken in double and
// stored as float.
SELVARO_HOT void butterflies(const double* __restrict twr, const double* __restrict twi,
                             float* __restrict re, float* __restrict im, int from) {
  for (int b = from; b <= kFrameLength; b <<= 1) {
    const int half = b / 2;
    const double* __restrict wr = twr + half;
    const double* __restrict wi = twi + half;
    for (int p = 0; p < kFrameLength; p += b) {
      float* __restrict ar = re + p;
      float* __restrict ai = im + p;
      float* __restrict cr = ar + half;
      float* __restrict ci = ai + half;
      for (int f = 0; f < half; ++f) {
        const double vr = cr[f] * wr[f] - ci[f] * wi[f];
        const double vi = cr[f] * wi[f] + ci[f] * wr[f];
        const double ur = ar[f], ui = ai[f];
        ar[f] = static_cast<float>(ur + vr);
        ai[f] = static_cast<float>(ui + vi);
        cr[f] = static_cast<float>(ur - vr);
        ci[f] = static_cast<float>(ui - vi);
      }
    }
  }
}

#endif

}  // namespace

void fftFrame(const FrontEndTables& t, float* re, float* im) {
  for (auto [i, j] : t.swaps) {
    std::swap(re[i], re[j]);
    std::swap(im[i], im[j]);
  }
  butterflies(t.twiddleRe.data(), t.twiddleIm.data(), re, im, 2);
}

void fftRealFrame(const FrontEndTables& t, const float* in, float* re, float* im) {
  // Bit-reversed order straight from the input.
  for (int i = 0; i < kFrameLength; ++i) re[t.reversed[i]] = in[i];
  // With the imaginary parts all zero, the first two stages reduce exactly to these: the
  // twiddles are 1 + 0i, then 1 + 0i and (c, -1) with c = cos(-pi/2) as the recurrence gives
  // it; a float sum rounded through double equals the float sum.
  for (int p = 0; p < kFrameLength; p += 2) {
    const float a = re[p], c = re[p + 1];
    re[p] = a + c;
    re[p + 1] = a - c;
  }
  const double c1 = t.twiddleRe[3];
  for (int p = 0; p < kFrameLength; p += 4) {
    const float a0 = re[p], a1 = re[p + 1], c0 = re[p + 2], c1f = re[p + 3];
    re[p] = a0 + c0;
    im[p] = 0.0f;
    re[p + 2] = a0 - c0;
    im[p + 2] = 0.0f;
    const double v = c1f * c1;
    re[p + 1] = static_cast<float>(a1 + v);
    im[p + 1] = -c1f;
    re[p + 3] = static_cast<float>(a1 - v);
    im[p + 3] = c1f;
  }
  butterflies(t.twiddleRe.data(), t.twiddleIm.data(), re, im, 8);
}

SELVARO_HOT void magnitudes(const float* __restrict re, const float* __restrict im,
                            double* __restrict out) {
  for (int k = 0; k < kBins; ++k) {
    const double r = re[k], i = im[k];
    out[k] = std::sqrt(r * r + i * i);
  }
}

std::vector<float> onsetEnvelope(const std::vector<float>& flux, double frameRate) {
  const int frames = static_cast<int>(flux.size());
  const int h = static_cast<int>(roundHalfUp(frameRate));
  std::vector<float> envelope(flux.size());
  for (int i = 0; i < frames; ++i) {
    const int from = std::max(0, i - h), to = std::min(frames, i + h);
    double sum = 0.0;
    for (int j = from; j < to; ++j) sum += flux[j];
    const double mean = to > from ? sum / (to - from) : 0.0;
    envelope[i] = static_cast<float>(std::max(0.0, flux[i] - mean));
  }
  return envelope;
}

}  // namespace selvaro::analysis
