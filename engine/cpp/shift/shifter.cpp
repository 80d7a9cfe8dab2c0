#include "shifter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace selvaro::shift {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr int kZeroCrossings = 16;     // resampler half-width, in zero crossings of its sinc
constexpr int kKernelSteps = 256;      // table points per zero crossing (linear in between)
constexpr double kKaiserBeta = 9.0;    // about 90 dB of stop-band rejection
constexpr double kCutoff = 0.95;       // of the lower Nyquist frequency
constexpr int kBlock = 64;             // frames per energy block of the attack detector
constexpr int kBlockHistory = 16;      // blocks averaged as the level before an attack
constexpr double kAttackRise = 4.0;    // an attack quadruples the short-term energy (+6 dB)
constexpr double kAttackFloor = 1e-6;  // per-sample energy below which nothing is an attack
constexpr std::size_t kOnsetSlots = 256;

std::size_t nextPow2(std::size_t v) {
  std::size_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 64; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

double wrapPhase(double a) {
  return a - kTwoPi * std::floor((a + kPi) / kTwoPi);
}

float clean(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

}  // namespace

double pitchScaleOf(double semitones, double cents) {
  return std::exp2((semitones + cents / 100.0) / 12.0);
}

bool Shifter::configure(double sampleRate, int channels, int maxBlock) {
  n_ = 0;
  if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate)) return false;
  if (channels < 1 || channels > kMaxChannels || maxBlock < 1 || maxBlock > 8192) return false;
  rate_ = sampleRate;
  channels_ = channels;
  maxBlock_ = maxBlock;
  // About 43 ms of signal per frame at any rate: long enough to resolve the bass of a song,
  // short enough for the player's latency.
  const int n = sampleRate <= 50000 ? 2048 : sampleRate <= 100000 ? 4096 : 8192;

  window_.assign(n, 0.0f);
  for (int i = 0; i < n; ++i) window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * i / n));
  twRe_.assign(n / 2, 0.0);
  twIm_.assign(n / 2, 0.0);
  for (int k = 0; k < n / 2; ++k) {
    twRe_[k] = std::cos(kTwoPi * k / n);
    twIm_[k] = -std::sin(kTwoPi * k / n);
  }
  bitrev_.assign(n, 0);
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  for (int i = 0; i < n; ++i) {
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b)
      if (i & (1 << b)) r |= 1u << (bits - 1 - b);
    bitrev_[i] = r;
  }
  re_.assign(n, 0.0f);
  im_.assign(n, 0.0f);
  const int bins = n / 2 + 1;
  for (auto* v : {&lRe_, &lIm_, &rRe_, &rIm_, &mag_, &phase_, &prevPhase_, &synthPhase_, &freq_,
                  &rotCos_, &rotSin_})
    v->assign(bins, 0.0f);
  peaks_.assign(bins, 0);

  const std::size_t ring = nextPow2(static_cast<std::size_t>(8 * n + 4 * maxBlock));
  for (int c = 0; c < kMaxChannels; ++c) {
    in_[c].assign(c < channels ? ring : 0, 0.0f);
    ola_[c].assign(c < channels ? ring : 0, 0.0f);
    out_[c].assign(c < channels ? ring : 0, 0.0f);
  }
  inMask_ = olaMask_ = outMask_ = ring - 1;
  wsum_.assign(ring, 0.0f);
  blockEnergy_.assign(nextPow2(kBlockHistory + 1), 0.0f);
  blockMask_ = blockEnergy_.size() - 1;
  onsets_.assign(kOnsetSlots, 0);

  zeroCrossings_ = kZeroCrossings;
  kernel_.assign(kZeroCrossings * kKernelSteps + 2, 0.0f);
  const double i0beta = besselI0(kKaiserBeta);
  for (int i = 0; i <= kZeroCrossings * kKernelSteps; ++i) {
    const double u = static_cast<double>(i) / kKernelSteps;  // zero crossings from the centre
    const double sinc = i == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
    const double t = u / kZeroCrossings;
    kernel_[i] = static_cast<float>(sinc * besselI0(kKaiserBeta * std::sqrt(1.0 - t * t)) / i0beta);
  }

  n_ = n;
  updateHops();
  reset();
  return true;
}

bool Shifter::setPitchScale(double scale) {
  if (!(scale >= kMinPitchScale && scale <= kMaxPitchScale)) return false;
  pitch_ = scale;
  if (n_) updateHops();
  return true;
}

bool Shifter::setSpeed(double speed) {
  if (!(speed >= kMinSpeed && speed <= kMaxSpeed)) return false;
  speed_ = speed;
  if (n_) updateHops();
  return true;
}

// The synthesis hop is a quarter frame, unless stretching shorter than half would make the
// analysis hop longer than half a frame: then the analysis hop is held at half a frame, where a
// peak's frequency is still found without ambiguity, and the synthesis hop shrinks instead.
void Shifter::updateHops() {
  const double stretch = pitch_ / speed_;
  if (stretch >= 0.5) {
    synthHop_ = n_ / 4;
  } else {
    synthHop_ = std::max(16, static_cast<int>(std::lround(stretch * n_ / 2)));
  }
  analysisHop_ = synthHop_ / stretch;
}

void Shifter::reset() {
  if (!n_) return;
  for (int c = 0; c < channels_; ++c) {
    std::fill(in_[c].begin(), in_[c].end(), 0.0f);
    std::fill(ola_[c].begin(), ola_[c].end(), 0.0f);
  }
  std::fill(wsum_.begin(), wsum_.end(), 0.0f);
  std::fill(blockEnergy_.begin(), blockEnergy_.end(), 0.0f);
  std::fill(prevPhase_.begin(), prevPhase_.end(), 0.0f);
  std::fill(synthPhase_.begin(), synthPhase_.end(), 0.0f);
  // The stream starts half a frame into the input ring, so that the first frame is centred on
  // its first sample and nothing at the start is lost.
  inWrite_ = n_ / 2;
  lastStart_ = 0;
  idealStart_ = 0;
  firstFrame_ = true;
  finished_ = false;
  blockCount_ = 0;
  blockAcc_ = 0;
  blockFill_ = 0;
  lastOnset_ = -1;
  onsetHead_ = onsetTail_ = 0;
  lockUntil_ = -1;
  synthStart_ = 0;
  final_ = 0;
  cleared_ = 0;
  readPos_ = n_ / 2.0;
  outWrite_ = outRead_ = 0;
  outLimit_ = -1;
  expectedOut_ = 0;
}

std::size_t Shifter::latency() const {
  if (!n_) return 0;
  const double p = pitch_;
  const double reach = zeroCrossings_ / (kCutoff * std::min(1.0, 1.0 / p));
  // Half a frame of look-ahead, the stretched half frame and the resampler's reach read at the
  // pitch scale, the room an attack's frames need to be placed on time, and one caller's block.
  // Measured against streams of attacks over tones at every scale in the tests.
  // Copying an attack reads the input at the synthesis hop: with a long stretch that runs ahead
  // of real time by up to three quarters of a frame.
  const double attacks = n_ / 4.0 * std::min(1.0, 2.0 * p) + n_ / 8.0 * std::min(1.0, p) +
                         0.75 * n_ * std::max(0.0, 1.0 - 1.0 / p);
  return static_cast<std::size_t>(
      std::ceil(n_ / 2.0 + (n_ / 2.0 + reach) / p + attacks + maxBlock_));
}

void Shifter::prime() {
  if (!n_) return;
  const auto frames = static_cast<std::int64_t>(latency());
  for (std::int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels_; ++c) out_[c][(outWrite_ + i) & outMask_] = 0.0f;
  outWrite_ += frames;
  expectedOut_ += static_cast<double>(frames);
}

std::size_t Shifter::available() const {
  return static_cast<std::size_t>(outWrite_ - outRead_);
}

std::size_t Shifter::retrieve(float* const* out, std::size_t frames) {
  const std::size_t count = std::min(frames, available());
  for (int c = 0; c < channels_; ++c)
    for (std::size_t i = 0; i < count; ++i) out[c][i] = out_[c][(outRead_ + i) & outMask_];
  outRead_ += static_cast<std::int64_t>(count);
  pump();  // room in the output may let waiting frames run
  return count;
}

std::size_t Shifter::process(const float* const* in, std::size_t frames) {
  if (!n_ || finished_) return 0;
  std::size_t taken = 0;
  while (taken < frames) {
    // The oldest input still needed is the next frame's start (an attack can move it forward,
    // never back before the last frame).
    const std::int64_t oldest = lastStart_;
    const auto room = static_cast<std::int64_t>(in_[0].size()) - (inWrite_ - oldest) - n_;
    if (room <= 0) break;
    const std::size_t chunk =
        std::min<std::size_t>(frames - taken, static_cast<std::size_t>(std::min<std::int64_t>(
                                                  room, static_cast<std::int64_t>(maxBlock_))));
    const float* part[kMaxChannels] = {};
    for (int c = 0; c < channels_; ++c) part[c] = in[c] + taken;
    pushInput(part, chunk, false);
    taken += chunk;
    pump();
  }
  expectedOut_ += static_cast<double>(taken) / speed_;
  return taken;
}

void Shifter::finish() {
  if (!n_ || finished_) return;
  finished_ = true;
  outLimit_ = static_cast<std::int64_t>(std::llround(expectedOut_));
  pump();
}

void Shifter::pushInput(const float* const* in, std::size_t frames, bool silence) {
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t slot = static_cast<std::size_t>(inWrite_) & inMask_;
    double sum = 0;
    for (int c = 0; c < channels_; ++c) {
      const float v = silence ? 0.0f : clean(in[c][i]);
      in_[c][slot] = v;
      sum += v;
    }
    blockAcc_ += sum * sum;
    ++inWrite_;
    if (++blockFill_ == kBlock) {
      detectOnsets(inWrite_ - kBlock, inWrite_);
      blockFill_ = 0;
      blockAcc_ = 0;
    }
  }
}

// An attack is a block whose energy is four times that of every block in the 1024 frames
// before it, above a floor. Attacks closer than a quarter frame to the previous one belong to it.
void Shifter::detectOnsets(std::int64_t from, std::int64_t) {
  const double energy = blockAcc_;
  // Compared with the loudest recent block, not their mean: a low note's waveform alone makes
  // 64-frame blocks swing far around their mean, and a held chord must not count as attacks.
  double before = 0;
  const std::int64_t known = std::min<std::int64_t>(blockCount_, kBlockHistory);
  for (std::int64_t b = 1; b <= known; ++b)
    before = std::max(before, static_cast<double>(blockEnergy_[(blockCount_ - b) & blockMask_]));
  blockEnergy_[blockCount_ & blockMask_] = static_cast<float>(energy);
  ++blockCount_;
  const double floor = kAttackFloor * kBlock * channels_ * channels_;
  if (energy > floor && energy > kAttackRise * before &&
      (lastOnset_ < 0 || from - lastOnset_ >= n_ / 4) && onsetTail_ - onsetHead_ < onsets_.size()) {
    // The attack starts at the first sample of the block that reaches a quarter of its peak
    // power, not at the block's edge: an attack placed a block late would be heard late.
    float peak = 0;
    for (std::int64_t i = from; i < from + kBlock; ++i) peak = std::max(peak, sumSquare(i));
    std::int64_t at = from;
    while (at < from + kBlock - 1 && sumSquare(at) < 0.25f * peak) ++at;
    onsets_[onsetTail_++ % onsets_.size()] = at;
    lastOnset_ = at;
  }
}

float Shifter::sumSquare(std::int64_t index) const {
  const std::size_t slot = static_cast<std::size_t>(index) & inMask_;
  float sum = 0;
  for (int c = 0; c < channels_; ++c) sum += in_[c][slot];
  return sum * sum;
}

// Where the next frame starts and whether it is passed through unstretched.
Shifter::Plan Shifter::plan() const {
  Plan p;
  const double stretch = pitch_ / speed_;
  const auto nominal = static_cast<std::int64_t>(std::llround(idealStart_));
  const std::int64_t earliest = firstFrame_ ? 0 : lastStart_ + 1;
  if (!firstFrame_ && lockUntil_ >= lastStart_ + synthHop_) {
    // Still inside an attack: copy on at the synthesis hop.
    p.start = lastStart_ + synthHop_;
    p.passThrough = true;
    return p;
  }
  std::int64_t start = std::clamp(nominal, earliest, std::max(earliest, lastStart_ + n_ / 2));
  if (lockUntil_ >= 0) start = std::max(start, lockUntil_ + 1);
  if (onsetHead_ != onsetTail_) {
    const std::int64_t at = onsets_[onsetHead_ % onsets_.size()];
    if (at < start + n_ && at >= earliest) {
      // Copied unchanged from `anchor`, the frame puts the attack where the stretch puts it.
      const double u = static_cast<double>(at) - idealStart_ - n_ / 2.0;
      const auto anchor = static_cast<std::int64_t>(std::llround(at - n_ / 2.0 - stretch * u));
      if (anchor <= at - n_) {
        // Its place is further on than this frame reaches: hold the frame before the attack
        // (the same frame again if need be; its partials ring on at their frequencies).
        p.start = std::max(firstFrame_ ? 0 : lastStart_, at - n_);
        p.passThrough = p.start + n_ > at;
      } else {
        p.start = std::clamp(anchor, earliest, at);
        p.passThrough = true;
      }
      p.attack = p.passThrough;
      return p;
    }
  }
  p.start = start;
  return p;
}

bool Shifter::canRunFrame() const {
  const Plan p = plan();
  if (p.start + n_ > inWrite_) return false;
  if (synthStart_ + n_ - cleared_ > static_cast<std::int64_t>(wsum_.size())) return false;
  const double perFrame = synthHop_ / pitch_ + 4;
  const auto free = static_cast<double>(out_[0].size()) - static_cast<double>(outWrite_ - outRead_);
  return free > perFrame + 2 * n_;
}

void Shifter::pump() {
  for (;;) {
    resample();
    if (outLimit_ >= 0 && outWrite_ >= outLimit_) return;
    if (!canRunFrame()) {
      // At the end, silence pushes the last frames through.
      if (finished_ && plan().start + n_ > inWrite_) {
        const float* none[kMaxChannels] = {};
        pushInput(none, static_cast<std::size_t>(synthHop_), true);
        continue;
      }
      return;
    }
    runFrame();
  }
}

void Shifter::runFrame() {
  const Plan p = plan();
  // A frame placed for an attack takes every attack it covers: copied frames run until the
  // last has left. Attacks that come while copying wait for their own placement; taking them
  // on would copy on without end through a busy drum part, and copying reads the input at the
  // synthesis hop, faster than real time when the stretch is long.
  const std::int64_t covered = p.attack ? p.start + n_ : p.start;
  while (onsetHead_ != onsetTail_ && onsets_[onsetHead_ % onsets_.size()] < covered) {
    const std::int64_t at = onsets_[onsetHead_ % onsets_.size()];
    if (at >= p.start) lockUntil_ = std::max(lockUntil_, at);
    ++onsetHead_;
  }
  analyseFrame(p.start);
  const double hop = static_cast<double>(p.start - lastStart_);
  if (firstFrame_ || p.passThrough) {
    for (std::size_t k = 0; k < rotCos_.size(); ++k) {
      freq_[k] = static_cast<float>(kTwoPi * static_cast<double>(k) / n_);
      rotCos_[k] = 1.0f;
      rotSin_[k] = 0.0f;
      synthPhase_[k] = phase_[k];
    }
  } else {
    lockPhases(hop);
  }
  std::copy(phase_.begin(), phase_.end(), prevPhase_.begin());
  synthesiseFrame();
  lastStart_ = p.start;
  firstFrame_ = false;
  idealStart_ += analysisHop_;
  synthStart_ += synthHop_;
  // Everything before the next frame's start is complete: normalise it by the summed windows.
  const float expected = static_cast<float>(0.375 * n_ / synthHop_);
  for (std::int64_t k = final_; k < synthStart_; ++k) {
    const std::size_t slot = static_cast<std::size_t>(k) & olaMask_;
    const float w = std::max(wsum_[slot], 0.05f * expected);
    for (int c = 0; c < channels_; ++c) ola_[c][slot] /= w;
  }
  final_ = synthStart_;
}

void Shifter::analyseFrame(std::int64_t start) {
  const int n = n_;
  const float* left = in_[0].data();
  const float* right = channels_ > 1 ? in_[1].data() : nullptr;
  for (int i = 0; i < n; ++i) {
    const std::size_t slot = static_cast<std::size_t>(start + i) & inMask_;
    const std::uint32_t j = bitrev_[i];
    re_[j] = left[slot] * window_[i];
    im_[j] = right ? right[slot] * window_[i] : 0.0f;
  }
  transform(false);
  // Two real channels share one complex transform: z = l + i r.
  for (int k = 0; k <= n / 2; ++k) {
    const int m = (n - k) & (n - 1);
    const float zr = re_[k], zi = im_[k], wr = re_[m], wi = -im_[m];  // w = conj(z[n-k])
    lRe_[k] = 0.5f * (zr + wr);
    lIm_[k] = 0.5f * (zi + wi);
    rRe_[k] = 0.5f * (zi - wi);
    rIm_[k] = -0.5f * (zr - wr);
    const float sr = lRe_[k] + rRe_[k], si = lIm_[k] + rIm_[k];
    mag_[k] = std::sqrt(sr * sr + si * si);
    phase_[k] = std::atan2(si, sr);
  }
}

// Identity phase locking: each peak of the channel sum advances by its own frequency over the
// synthesis hop; every bin takes the rotation of the peak whose region it lies in, so the
// partials keep their shape and both channels turn alike.
void Shifter::lockPhases(double analysisHop) {
  const int bins = n_ / 2 + 1;
  float top = 0;
  for (int k = 0; k < bins; ++k) top = std::max(top, mag_[k]);
  int count = 0;
  const float floor = top * 1e-6f;
  for (int k = 2; k < bins - 2; ++k) {
    const float m = mag_[k];
    if (m > floor && m > mag_[k - 1] && m >= mag_[k + 1]) peaks_[count++] = k;
  }
  if (count == 0) {
    for (int k = 0; k < bins; ++k) {
      freq_[k] = static_cast<float>(kTwoPi * k / n_);
      rotCos_[k] = 1.0f;
      rotSin_[k] = 0.0f;
      synthPhase_[k] = phase_[k];
    }
    return;
  }
  int from = 0;
  for (int p = 0; p < count; ++p) {
    const int k = peaks_[p];
    // The region ends at the lowest bin between this peak and the next.
    int to = bins;
    if (p + 1 < count) {
      to = k + 1;
      for (int j = k + 1; j < peaks_[p + 1]; ++j)
        if (mag_[j] < mag_[to]) to = j;
    }
    double omega = freq_[k];
    if (analysisHop > 0) {
      const double omegaBin = kTwoPi * k / n_;
      omega =
          omegaBin + wrapPhase(phase_[k] - prevPhase_[k] - omegaBin * analysisHop) / analysisHop;
    }
    const double advanced = synthPhase_[k] + omega * synthHop_;
    const double rot = wrapPhase(advanced - phase_[k]);
    const auto c = static_cast<float>(std::cos(rot)), s = static_cast<float>(std::sin(rot));
    for (int j = from; j < to; ++j) {
      freq_[j] = static_cast<float>(omega);
      rotCos_[j] = c;
      rotSin_[j] = s;
      synthPhase_[j] = static_cast<float>(wrapPhase(phase_[j] + rot));
    }
    from = to;
  }
  // The edges stay real.
  rotCos_[0] = rotCos_[bins - 1] = 1.0f;
  rotSin_[0] = rotSin_[bins - 1] = 0.0f;
}

void Shifter::synthesiseFrame() {
  const int n = n_;
  const bool stereo = channels_ > 1;
  // Rebuild z = yl + i yr over the whole circle from the two half spectra.
  for (int k = 0; k <= n / 2; ++k) {
    const float c = rotCos_[k], s = rotSin_[k];
    const float lr = lRe_[k] * c - lIm_[k] * s, li = lRe_[k] * s + lIm_[k] * c;
    float rr = 0, ri = 0;
    if (stereo) {
      rr = rRe_[k] * c - rIm_[k] * s;
      ri = rRe_[k] * s + rIm_[k] * c;
    }
    if (k == 0 || k == n / 2) {
      re_[bitrev_[k]] = lr;
      im_[bitrev_[k]] = -rr;
      continue;
    }
    // z[k] = yl + i yr; z[n-k] = conj(yl) + i conj(yr). Conjugated for the inverse transform.
    re_[bitrev_[k]] = lr - ri;
    im_[bitrev_[k]] = -(li + rr);
    re_[bitrev_[n - k]] = lr + ri;
    im_[bitrev_[n - k]] = -(-li + rr);
  }
  transform(true);
  const float scale = 1.0f / n;
  for (int i = 0; i < n; ++i) {
    const std::size_t slot = static_cast<std::size_t>(synthStart_ + i) & olaMask_;
    const float w = window_[i];
    ola_[0][slot] += re_[i] * scale * w;
    if (stereo) ola_[1][slot] += -im_[i] * scale * w;
    wsum_[slot] += w * w;
  }
}

// Radix-2 butterflies on re_/im_, already in bit-reversed order, with the twiddle table.
void Shifter::transform(bool) {
  const int n = n_;
  for (int size = 2; size <= n; size <<= 1) {
    const int half = size / 2, step = n / size;
    for (int start = 0; start < n; start += size) {
      for (int j = 0; j < half; ++j) {
        const double wr = twRe_[j * step], wi = twIm_[j * step];
        const int a = start + j, b = a + half;
        const float vr = static_cast<float>(re_[b] * wr - im_[b] * wi);
        const float vi = static_cast<float>(re_[b] * wi + im_[b] * wr);
        re_[b] = re_[a] - vr;
        im_[b] = im_[a] - vi;
        re_[a] += vr;
        im_[a] += vi;
      }
    }
  }
}

void Shifter::resample() {
  const double p = pitch_;
  const double fc = kCutoff * std::min(1.0, 1.0 / p);
  const double reach = zeroCrossings_ / fc;
  const double steps = fc * kKernelSteps;
  const std::int64_t capacity = static_cast<std::int64_t>(out_[0].size());
  while (outWrite_ - outRead_ < capacity) {
    if (outLimit_ >= 0 && outWrite_ >= outLimit_) break;
    const double pos = readPos_;
    const auto lo = static_cast<std::int64_t>(std::ceil(pos - reach));
    const auto hi = static_cast<std::int64_t>(std::floor(pos + reach));
    if (hi >= final_) break;
    double acc[kMaxChannels] = {};
    for (std::int64_t k = std::max<std::int64_t>(lo, 0); k <= hi; ++k) {
      const double x = std::abs(pos - static_cast<double>(k)) * steps;
      const auto i = static_cast<std::size_t>(x);
      if (i + 1 >= kernel_.size()) continue;
      const double f = x - static_cast<double>(i);
      const double w = kernel_[i] + (kernel_[i + 1] - kernel_[i]) * f;
      const std::size_t slot = static_cast<std::size_t>(k) & olaMask_;
      for (int c = 0; c < channels_; ++c) acc[c] += w * ola_[c][slot];
    }
    const std::size_t o = static_cast<std::size_t>(outWrite_) & outMask_;
    for (int c = 0; c < channels_; ++c) out_[c][o] = static_cast<float>(acc[c] * fc);
    ++outWrite_;
    readPos_ += p;
    // Stretched samples no tap will read again go back to the ring.
    const auto done = static_cast<std::int64_t>(std::ceil(readPos_ - reach)) - 1;
    for (; cleared_ < std::min(done, final_); ++cleared_) {
      const std::size_t slot = static_cast<std::size_t>(cleared_) & olaMask_;
      for (int c = 0; c < channels_; ++c) ola_[c][slot] = 0.0f;
      wsum_[slot] = 0.0f;
    }
  }
}

}  // namespace selvaro::shift
