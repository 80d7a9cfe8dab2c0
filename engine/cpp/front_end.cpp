// Decimation, the transform, the per-frame chroma and flux, and the onset envelope.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis.hpp"
#include "simd.hpp"

namespace selvaro::analysis {

bool validSampleRate(double rate) {
  return std::isfinite(rate) && rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

int decimationFactor(double rate) {
  return std::max(1, static_cast<int>(roundHalfUp(rate / kTargetRate)));
}

namespace {

// A decoder glitch must not poison every later frame: non-finite samples are silence.
inline float clean(float x) {
  return std::isfinite(x) ? x : 0.0f;
}

template <int D>
void decimateGroups(const float* in, std::size_t groups, float* out) {
  using simd::D2;
  using simd::F4;
  // Four groups at a time, group by group in double lanes: the same sums in the same order
  // (0 + x0 + x1 ...), and a power-of-two divisor is the multiplication by its inverse exactly.
  const D2 inverse = simd::splat2(1.0 / D);
  std::size_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    const float* x = in + g * D;
    D2 low = simd::zero2(), high = simd::zero2();
    if constexpr (D == 4) {
      // Rows a b c d, one group each: the columns a0 b0 a1 b1 ... are summed in lanes.
      const F4 a = simd::finiteOrZero(simd::load(x)), b = simd::finiteOrZero(simd::load(x + 4));
      const F4 c = simd::finiteOrZero(simd::load(x + 8)), d = simd::finiteOrZero(simd::load(x + 12));
      const F4 ab01 = simd::interleaveLow(a, b), ab23 = simd::interleaveHigh(a, b);
      const F4 cd01 = simd::interleaveLow(c, d), cd23 = simd::interleaveHigh(c, d);
      low = low + simd::widenLow(ab01) + simd::widenHigh(ab01) + simd::widenLow(ab23) +
            simd::widenHigh(ab23);
      high = high + simd::widenLow(cd01) + simd::widenHigh(cd01) + simd::widenLow(cd23) +
             simd::widenHigh(cd23);
    } else if constexpr (D == 2) {
      const F4 a = simd::finiteOrZero(simd::load(x)), b = simd::finiteOrZero(simd::load(x + 4));
      const F4 first = simd::evens(a, b), second = simd::odds(a, b);
      low = low + simd::widenLow(first) + simd::widenLow(second);
      high = high + simd::widenHigh(first) + simd::widenHigh(second);
    } else {
      break;
    }
    simd::store(out + g, simd::narrow(low * inverse, high * inverse));
  }
  for (; g < groups; ++g) {
    double sum = 0.0;
    for (int k = 0; k < D; ++k) sum += clean(in[g * D + k]);
    out[g] = static_cast<float>(sum / D);
  }
}

}  // namespace

void Decimator::push(const float* samples, std::size_t count, std::vector<float>& out) {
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
  // The usual factors (44.1 and 48 kHz, 22.05 and 24 kHz) with the group size known to the
  // compiler, which unrolls and vectorises them; the same sums in the same order as the rest.
  switch (factor_) {
    case 4:
      decimateGroups<4>(samples + i, groups, o);
      break;
    case 2:
      decimateGroups<2>(samples + i, groups, o);
      break;
    default: {
      const double divisor = factor_;
      for (std::size_t g = 0; g < groups; ++g) {
        double sum = 0.0;
        for (int k = 0; k < factor_; ++k) sum += clean(samples[i + g * factor_ + k]);
        o[g] = static_cast<float>(sum / divisor);
      }
    }
  }
  i += groups * factor_;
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

namespace {

// cos and sin of 2 pi j / 4096 from their series, in plain arithmetic: the C libraries of the
// native and WebAssembly builds may round the library's cos and sin differently, and the
// transform's twiddles must be the same bits in both.
void unitRoot(int j, double& c, double& s) {
  j &= kFrameLength - 1;
  const int quadrant = j / (kFrameLength / 4);
  int r = j % (kFrameLength / 4);
  const bool mirrored = r > kFrameLength / 8;  // past pi/4: cos and sin of the complement swap
  if (mirrored) r = kFrameLength / 4 - r;
  const double x = r * (2.0 * std::numbers::pi / kFrameLength), x2 = x * x;
  double sn = 1.0, cs = 1.0;
  for (int k = 16; k >= 2; k -= 2) {
    sn = 1.0 - x2 / ((k + 1) * k) * sn;
    cs = 1.0 - x2 / (k * (k - 1)) * cs;
  }
  sn *= x;
  if (mirrored) std::swap(sn, cs);
  switch (quadrant) {
    case 0: c = cs, s = sn; break;
    case 1: c = -sn, s = cs; break;
    case 2: c = -cs, s = -sn; break;
    default: c = sn, s = -cs; break;
  }
}

}  // namespace

namespace {

template <int C>
inline int pcm16Frame(const std::uint8_t* p) {
  int sum = static_cast<std::int16_t>(p[0] | p[1] << 8);
  if constexpr (C == 2) sum += static_cast<std::int16_t>(p[2] | p[3] << 8);
  return sum;
}

// Groups of D frames of C channels whose integer sums, scaled once by a power of two, are the
// decimated samples: exact, since a sum of at most 2^18 in magnitude fits a float.
template <int D, int C>
void decimatePcm16(const std::uint8_t* p, std::size_t groups, float* out) {
  constexpr float scale = 1.0f / (32768.0f * C * D);
  for (std::size_t g = 0; g < groups; ++g) {
    int sum = 0;
    for (int k = 0; k < D; ++k) sum += pcm16Frame<C>(p + (g * D + k) * 2 * C);
    out[g] = static_cast<float>(sum) * scale;
  }
}

}  // namespace

void Decimator::pushPcm16(const std::uint8_t* bytes, std::size_t frames, int channels,
                          std::vector<float>& out) {
  // A frame's mono value, its sum over (32768 * channels), is exact in a float, and so are sums
  // of such values in a double: integer sums scaled once give push()'s results bit for bit.
  const double scale = 1.0 / (32768.0 * channels);
  const std::size_t width = 2 * static_cast<std::size_t>(channels);
  auto frame = [&](std::size_t i) {
    return channels == 2 ? pcm16Frame<2>(bytes + i * width) : pcm16Frame<1>(bytes + i * width);
  };
  std::size_t i = 0;
  while (filled_ > 0 && i < frames) {
    sum_ += frame(i++) * scale;
    if (++filled_ == factor_) {
      out.push_back(static_cast<float>(sum_ / factor_));
      sum_ = 0.0;
      filled_ = 0;
    }
  }
  const std::size_t groups = (frames - i) / factor_;
  const std::size_t base = out.size();
  out.resize(base + groups);
  float* o = out.data() + base;
  const std::uint8_t* p = bytes + i * width;
  const int kind = factor_ * 10 + channels;
  switch (kind) {
    case 42: decimatePcm16<4, 2>(p, groups, o); break;
    case 41: decimatePcm16<4, 1>(p, groups, o); break;
    case 22: decimatePcm16<2, 2>(p, groups, o); break;
    case 21: decimatePcm16<2, 1>(p, groups, o); break;
    case 12: decimatePcm16<1, 2>(p, groups, o); break;
    case 11: decimatePcm16<1, 1>(p, groups, o); break;
    default:
      // Factors that are not powers of two round in the division: as push() does, in double.
      for (std::size_t g = 0; g < groups; ++g) {
        int sum = 0;
        for (int k = 0; k < factor_; ++k) sum += frame(i + g * factor_ + k);
        o[g] = static_cast<float>(sum * scale / factor_);
      }
  }
  i += groups * factor_;
  for (; i < frames; ++i) {
    sum_ += frame(i) * scale;
    ++filled_;
  }
}

int frameCount(std::size_t decimated) {
  if (decimated < static_cast<std::size_t>(kFrameLength)) return 1;
  return static_cast<int>((decimated - kFrameLength) / kHop + 1);
}

void buildTables(double effectiveRate, FrontEndTables& t) {
  t.rate = effectiveRate;
  for (int k = 0; k < kFrameLength; ++k) {
    double c, s;
    unitRoot(k, c, s);
    t.window[k] = static_cast<float>(0.5 - 0.5 * c);
  }

  t.pitchClass.fill(-1);
  t.noteBins.clear();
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
        t.noteBins.push_back({static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(k)});
      }
      // A note's bins are neighbours: the pitch rises with the bin.
      t.noteBins.back().end = static_cast<std::uint16_t>(k + 1);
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

  // The frame transform's tables: the window split into the even and odd samples that become
  // the real and imaginary parts of the half-length transform, the twiddles of each radix-4
  // stage and those of the split into the real input's spectrum.
  for (int n = 0; n < kHalfFrame; ++n) {
    t.windowEven[n] = t.window[2 * n];
    t.windowOdd[n] = t.window[2 * n + 1];
  }
  t.stageTwiddles.clear();
  for (int n = kHalfFrame; n >= 8; n /= 4) {
    const int quarter = n / 4, step = kFrameLength / n;
    const std::size_t base = t.stageTwiddles.size();
    t.stageTwiddles.resize(base + 6 * static_cast<std::size_t>(quarter));
    float* w = t.stageTwiddles.data() + base;
    for (int p = 0; p < quarter; ++p)
      for (int k = 1; k <= 3; ++k) {
        double c, s;
        unitRoot(k * p * step, c, s);
        w[(2 * k - 2) * quarter + p] = static_cast<float>(c);
        w[(2 * k - 1) * quarter + p] = static_cast<float>(-s);
      }
  }
  for (int k = 0; k < kBins; ++k) {
    double c, s;
    unitRoot(k, c, s);
    t.splitRe[k] = static_cast<float>(c);
    t.splitIm[k] = static_cast<float>(-s);
  }
}

namespace {

using simd::F4;

// (wr + i wi)(xr + i xi), in this order of operations wherever a product is taken.
inline void cmul(F4 wr, F4 wi, F4& xr, F4& xi) {
  const F4 r = wr * xr - wi * xi;
  xi = wr * xi + wi * xr;
  xr = r;
}

// One radix-4 step of the self-sorting (Stockham) transform of length kHalfFrame: the
// sub-transforms of length n, each spread over a stride of s (a multiple of four), from x to y.
void radix4Stage(int n, int s, const float* w, const float* xr, const float* xi, float* yr,
                 float* yi) {
  const int m = n / 4;
  const int ms = m * s;
  for (int p = 0; p < m; ++p) {
    const F4 w1r = simd::splat(w[p]), w1i = simd::splat(w[m + p]);
    const F4 w2r = simd::splat(w[2 * m + p]), w2i = simd::splat(w[3 * m + p]);
    const F4 w3r = simd::splat(w[4 * m + p]), w3i = simd::splat(w[5 * m + p]);
    const int in = s * p, out = 4 * s * p;
    for (int q = 0; q < s; q += 4) {
      const int a = in + q;
      const F4 ar = simd::load(xr + a), ai = simd::load(xi + a);
      const F4 br = simd::load(xr + a + ms), bi = simd::load(xi + a + ms);
      const F4 cr = simd::load(xr + a + 2 * ms), ci = simd::load(xi + a + 2 * ms);
      const F4 dr = simd::load(xr + a + 3 * ms), di = simd::load(xi + a + 3 * ms);
      const F4 sr = ar + cr, si = ai + ci, dfr = ar - cr, dfi = ai - ci;
      const F4 tr = br + dr, ti = bi + di, ur = br - dr, ui = bi - di;
      // (a - c) -/+ i (b - d)
      F4 o1r = dfr + ui, o1i = dfi - ur;
      F4 o2r = sr - tr, o2i = si - ti;
      F4 o3r = dfr - ui, o3i = dfi + ur;
      if (p != 0) {  // the first twiddles are all 1
        cmul(w1r, w1i, o1r, o1i);
        cmul(w2r, w2i, o2r, o2i);
        cmul(w3r, w3i, o3r, o3i);
      }
      const int o = out + q;
      simd::store(yr + o, sr + tr);
      simd::store(yi + o, si + ti);
      simd::store(yr + o + s, o1r);
      simd::store(yi + o + s, o1i);
      simd::store(yr + o + 2 * s, o2r);
      simd::store(yi + o + 2 * s, o2i);
      simd::store(yr + o + 3 * s, o3r);
      simd::store(yi + o + 3 * s, o3i);
    }
  }
}

// The first step, where the stride is 1: four neighbouring butterflies side by side, their
// outputs turned from columns into the rows they are stored as.
void firstRadix4Stage(const float* w, const float* xr, const float* xi, float* yr, float* yi) {
  constexpr int m = kHalfFrame / 4;
  for (int p = 0; p < m; p += 4) {
    const F4 ar = simd::load(xr + p), ai = simd::load(xi + p);
    const F4 br = simd::load(xr + p + m), bi = simd::load(xi + p + m);
    const F4 cr = simd::load(xr + p + 2 * m), ci = simd::load(xi + p + 2 * m);
    const F4 dr = simd::load(xr + p + 3 * m), di = simd::load(xi + p + 3 * m);
    const F4 sr = ar + cr, si = ai + ci, dfr = ar - cr, dfi = ai - ci;
    const F4 tr = br + dr, ti = bi + di, ur = br - dr, ui = bi - di;
    F4 o0r = sr + tr, o0i = si + ti;
    F4 o1r = dfr + ui, o1i = dfi - ur;
    F4 o2r = sr - tr, o2i = si - ti;
    F4 o3r = dfr - ui, o3i = dfi + ur;
    cmul(simd::load(w + p), simd::load(w + m + p), o1r, o1i);
    cmul(simd::load(w + 2 * m + p), simd::load(w + 3 * m + p), o2r, o2i);
    cmul(simd::load(w + 4 * m + p), simd::load(w + 5 * m + p), o3r, o3i);
    simd::transpose(o0r, o1r, o2r, o3r);
    simd::transpose(o0i, o1i, o2i, o3i);
    float* r = yr + 4 * p;
    float* i = yi + 4 * p;
    simd::store(r, o0r);
    simd::store(r + 4, o1r);
    simd::store(r + 8, o2r);
    simd::store(r + 12, o3r);
    simd::store(i, o0i);
    simd::store(i + 4, o1i);
    simd::store(i + 8, o2i);
    simd::store(i + 12, o3i);
  }
}

// Twice the bin k of the real input from bins k and N/2 - k of the half-length transform Z of its
// even (real part) and odd (imaginary part) samples; zr/zi at k, br/bi at N/2 - k:
//   2 X[k] = (Z[k] + conj Z[N/2-k]) - i e^(-2 pi i k / N) (Z[k] - conj Z[N/2-k]).
// The lane form below and the single-bin form after it do the same operations in the same order.
inline F4 splitMagnitude(F4 zr, F4 zi, F4 br, F4 bi, F4 c, F4 s) {
  const F4 er = zr + br, ei = zi - bi;
  const F4 dr = zi + bi, di = br - zr;
  const F4 xr = er + (c * dr - s * di);
  const F4 xi = ei + (c * di + s * dr);
  return simd::sqrt(xr * xr + xi * xi) * simd::splat(0.5f);
}
inline float splitMagnitude(float zr, float zi, float br, float bi, float c, float s) {
  const float er = zr + br, ei = zi - bi;
  const float dr = zi + bi, di = br - zr;
  const float xr = er + (c * dr - s * di);
  const float xi = ei + (c * di + s * dr);
  return std::sqrt(xr * xr + xi * xi) * 0.5f;
}

}  // namespace

void spectrum(const FrontEndTables& t, const float* samples, float* scratch, float* magnitude) {
  constexpr int h = kHalfFrame;
  float* xr = scratch;
  float* xi = scratch + h;
  float* yr = scratch + 2 * h;
  float* yi = scratch + 3 * h;
  // Windowed, the even samples become the real parts and the odd ones the imaginary parts.
  for (int n = 0; n < h; n += 4) {
    const F4 a = simd::load(samples + 2 * n), b = simd::load(samples + 2 * n + 4);
    simd::store(xr + n, simd::evens(a, b) * simd::load(t.windowEven.data() + n));
    simd::store(xi + n, simd::odds(a, b) * simd::load(t.windowOdd.data() + n));
  }
  // 2048 = 4^5 * 2: five radix-4 steps, then one radix-2 step; the result lands back in x.
  const float* w = t.stageTwiddles.data();
  firstRadix4Stage(w, xr, xi, yr, yi);
  w += 6 * (h / 4);
  int s = 4;
  for (int n = h / 4; n >= 8; n /= 4, s *= 4) {
    radix4Stage(n, s, w, yr, yi, xr, xi);
    std::swap(xr, yr);
    std::swap(xi, yi);
    w += 6 * (n / 4);
  }
  // y holds the last radix-4 step's output; the radix-2 step (stride h / 2) writes x.
  for (int q = 0; q < h / 2; q += 4) {
    const F4 ar = simd::load(yr + q), ai = simd::load(yi + q);
    const F4 br = simd::load(yr + q + h / 2), bi = simd::load(yi + q + h / 2);
    simd::store(xr + q, ar + br);
    simd::store(xi + q, ai + bi);
    simd::store(xr + q + h / 2, ar - br);
    simd::store(xi + q + h / 2, ai - bi);
  }
  xr = scratch;
  xi = scratch + h;
  // The real input's bins 1 .. h-4 four at a time, then bins 0 and h-3 .. h-1 one by one.
  const float* sr = t.splitRe.data();
  const float* si = t.splitIm.data();
  for (int k = 1; k + 4 <= h - 3; k += 4) {
    const F4 br = simd::reverse(simd::load(xr + h - k - 3));
    const F4 bi = simd::reverse(simd::load(xi + h - k - 3));
    simd::store(magnitude + k, splitMagnitude(simd::load(xr + k), simd::load(xi + k), br, bi,
                                              simd::load(sr + k), simd::load(si + k)));
  }
  for (int k : {0, h - 3, h - 2, h - 1}) {
    const int b = (h - k) % h;
    magnitude[k] = splitMagnitude(xr[k], xi[k], xr[b], xi[b], sr[k], si[k]);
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
