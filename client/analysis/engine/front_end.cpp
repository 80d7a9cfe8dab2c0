// Decimation, the transform, the per-frame chroma and flux, and the onset envelope.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis.hpp"

namespace selvaro::analysis {

bool validSampleRate(double rate) {
  return std::isfinite(rate) && rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

int decimationFactor(double rate) {
  return std::max(1, static_cast<int>(roundHalfUp(rate / kTargetRate)));
}

// filled_ and sum_ carry over between calls. A group of factor_ samples split across two pushes
// therefore gives the same mean as one push, and a partial group stays pending rather than being
// emitted.
void Decimator::push(const float* samples, std::size_t count, std::vector<float>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    float x = samples[i];
    // A decoder glitch must not poison every later frame: non-finite samples are silence.
    if (!std::isfinite(x)) x = 0.0f;
    sum_ += x;
    if (++filled_ == factor_) {
      out.push_back(static_cast<float>(sum_ / factor_));
      sum_ = 0.0;
      filled_ = 0;
    }
  }
}

// A single point, or none, is already its own transform.
void fft(float* re, float* im, std::size_t n) {
  if (n < 2) return;
  std::size_t j = 0;
  // j follows the bit-reversal of i: the set bits are cleared from the top down and the first
  // clear one is set. Swapping only when i < j exchanges each pair once.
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
  // Block sizes are 2, 4, ... n. The twiddle restarts at 1 + 0i for every block p and is advanced
  // by one multiplication by e^(-2 pi i / b) per butterfly.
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

// Examples: 4096 samples give 1 frame, 4607 give 1, and 4608 give 2. Input shorter than one frame
// still counts as one frame.
int frameCount(std::size_t decimated) {
  if (decimated < static_cast<std::size_t>(kFrameLength)) return 1;
  return static_cast<int>((decimated - kFrameLength) / kHop + 1);
}

void buildTables(double effectiveRate, FrontEndTables& t) {
  t.rate = effectiveRate;
  // The divisor is kFrameLength rather than kFrameLength - 1, which makes this the periodic Hann
  // window.
  for (int k = 0; k < kFrameLength; ++k)
    t.window[k] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / static_cast<double>(kFrameLength)));

  t.pitchClass.fill(-1);
  // Bin k lies at k R / 4096 Hz. Only bins from 55 to 1760 Hz within 0.4 semitone of a note get a
  // pitch class. Example: at R = 11025, bin 164 is 441.4 Hz, m is about 69.06, and it maps to
  // pitch class 9.
  for (int k = 1; k < kBins; ++k) {
    const double f = k * effectiveRate / kFrameLength;
    if (f < 55.0 || f > 1760.0) continue;
    const double m = 69.0 + 12.0 * std::log2(f / 440.0);
    const double p = roundHalfUp(m);
    if (std::abs(m - p) < 0.4) {
      const int pc = ((static_cast<int>(p) % 12) + 12) % 12;
      t.pitchClass[k] = static_cast<std::int8_t>(pc);
    }
  }
  // The flux covers bins below 5000 Hz, capped at kBins. At R = 11025 that is floor(1857.6) =
  // 1857.
  t.fluxLimit =
      std::min(kBins, static_cast<int>(std::floor(5000.0 * kFrameLength / effectiveRate)));

  // Each block of a stage restarts the recurrence at 1 + 0i, so one run per stage gives the
  // twiddle every butterfly of that stage uses, bit for bit.
  t.twiddleRe.assign(kFrameLength, 0.0);
  t.twiddleIm.assign(kFrameLength, 0.0);
  // Stage b's b/2 twiddles are stored at [b/2, b), so the stages tile the array without overlap
  // and slot 0 is unused. fftFrame() finds a stage's run by offsetting by half.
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
  // This is the same reversed counter as in fft(), recorded once per pair. Every index is below
  // 4096, so each fits in 16 bits.
  t.swaps.clear();
  std::size_t j = 0;
  for (std::size_t i = 1; i < static_cast<std::size_t>(kFrameLength); ++i) {
    std::size_t bit = kFrameLength >> 1;
    while (j & bit) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
    if (i < j) t.swaps.emplace_back(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(j));
  }
}

// This matches fft() for n = kFrameLength but reads its swaps and twiddles from tables that
// buildTables() must already have filled.
void fftFrame(const FrontEndTables& t, float* re, float* im) {
  for (auto [i, j] : t.swaps) {
    std::swap(re[i], re[j]);
    std::swap(im[i], im[j]);
  }
  const double* twr = t.twiddleRe.data();
  const double* twi = t.twiddleIm.data();
  for (int b = 2; b <= kFrameLength; b <<= 1) {
    const int half = b / 2;
    const double* wr = twr + half;
    const double* wi = twi + half;
    for (int p = 0; p < kFrameLength; p += b) {
      float* ar = re + p;
      float* ai = im + p;
      float* cr = ar + half;
      float* ci = ai + half;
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

// Example: frame rate 11025 / 512 = 21.5 gives h = 22, so the mean covers 44 frames, fewer near
// either end. A frame rate below 0.5 gives h = 0, an empty window and a mean of 0, so the flux
// passes through unchanged apart from being clipped at zero.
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
