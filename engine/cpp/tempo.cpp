// Beat period by tempo-weighted autocorrelation, phase by comb search, and the beat tracker.
#include <algorithm>
#include <cmath>

#include "analysis.hpp"

namespace selvaro::analysis {
namespace {

constexpr double kPreferredBpm = 115.0;
constexpr double kPreferenceOctaves = 0.8;
// The slower of two tempi an octave apart must show this much more periodicity than the faster
// (a steady pulse shows about as much at either; beats that stand out over off-beat motion of
// half their strength show 25 % more, and strong beats over soft eighths several times more).
constexpr double kOctaveRatio = 1.3;
// How far the products of frames a bar apart must exceed those of unrelated frames for the bar
// to tell a beat from its eighth notes (music with bar accents shows 4 to 8 times, noise below 2).
constexpr double kBarAccent = 3.0;
constexpr double kFoldHigh = 180.0, kFoldLow = 55.0;
constexpr int kIntervalMemory = 4;
constexpr int kMinTrackedBeats = 4;

double lagWeight(double lag, double frameRate) {
  const double bpm = 60.0 * frameRate / lag;
  const double octaves = std::log2(bpm / kPreferredBpm) / kPreferenceOctaves;
  return 0.4 + 0.6 * std::exp(-0.5 * octaves * octaves);
}

// Mean product of the envelope with itself `lag` frames later, the best within a frame of x.
double periodicityNear(const std::vector<float>& e, double x) {
  const int frames = static_cast<int>(e.size());
  double value = 0.0;
  for (int lag = std::max(1, static_cast<int>(std::ceil(x - 1.0)));
       lag <= static_cast<int>(std::floor(x + 1.0)) && lag < frames; ++lag) {
    double sum = 0.0;
    for (int i = 0; i + lag < frames; ++i) sum += static_cast<double>(e[i]) * e[i + lag];
    value = std::max(value, sum / (frames - lag));
  }
  return value;
}

// Whether a quick pulse of `lag` frames is the eighth notes under beats twice as long, told by
// where the bar's accents fall. The bars of the music we analyse hold three or four beats;
// when the strongest accents (chord changes, bass, a pad's attack) come every eight pulses and
// clearly not every four, a reading at the pulse would make bars of eight beats: the pulse is
// a subdivision, as when a sustained pad carries the song over an even shaker. The accents
// must be real: frames a bar apart must multiply to several times what frames paired at random
// do (the squared mean), which noise and steady textures do not reach by chance. Checked only
// where the recording holds at least two such bars.
bool eighthsInBar(const std::vector<float>& e, double lag) {
  const double bar = 8.0 * lag;
  if (!(2.0 * (bar + 1.0) < static_cast<double>(e.size()))) return false;
  double sum = 0.0;
  for (float v : e) sum += v;
  const double unrelated = (sum / e.size()) * (sum / e.size());
  const double atBar = periodicityNear(e, bar);
  return atBar > kBarAccent * unrelated && atBar > kOctaveRatio * periodicityNear(e, bar / 2.0);
}

}  // namespace

double foldPeriod(double period, double frameRate) {
  double bpm = 60.0 * frameRate / period;
  while (bpm > kFoldHigh) {
    bpm /= 2.0;
    period *= 2.0;
  }
  while (bpm < kFoldLow) {
    bpm *= 2.0;
    period /= 2.0;
  }
  return period;
}

TempoEstimate estimatePeriod(const std::vector<float>& e, double frameRate) {
  const int frames = static_cast<int>(e.size());
  TempoEstimate est;
  est.minLag = std::max(2, static_cast<int>(std::floor(0.3 * frameRate)));
  est.maxLag = std::min(frames - 1, static_cast<int>(std::ceil((60.0 / 55.0) * frameRate)));

  std::vector<float> raw(std::max(est.maxLag + 1, 0) + 1, 0.0f);
  std::vector<float> weighted(raw.size(), 0.0f);
  int best = est.minLag;
  double bestScore = -1.0;
  for (int lag = est.minLag; lag <= est.maxLag; ++lag) {
    double sum = 0.0;
    for (int i = 0; i + lag < frames; ++i) sum += static_cast<double>(e[i]) * e[i + lag];
    raw[lag] = static_cast<float>(sum);
    weighted[lag] = static_cast<float>(raw[lag] * lagWeight(lag, frameRate));
    if (weighted[lag] > bestScore) {
      bestScore = weighted[lag];
      best = lag;
    }
  }
  // Octave check. Every multiple of a beat period correlates about as well as the period itself
  // once the recording is long, so a tempo and its half are told apart by whether the slower
  // one holds more periodicity than the faster: whether every other beat is clearly stronger.
  // The comparison uses the mean product per overlapping frame pair (so the length of the
  // recording does not tilt it) at the best integer lag within a frame of each candidate (so
  // the rounding of a fractional period does not). It is made whichever of the pair the
  // weighted scores chose: a steady pulse keeps its own tempo even when the preference weight
  // favours its half, and music whose beats stand out over faster motion keeps the slow one.
  // Where the beats do not stand out over the pulse between them, the bar decides (see
  // eighthsInBar).
  const auto mean = [&](int lag) { return raw[lag] / static_cast<double>(frames - lag); };
  const auto peakNear = [&](double x, int& at) {
    double value = -1.0;
    for (int lag = std::max(est.minLag, static_cast<int>(std::ceil(x - 1.0)));
         lag <= std::min(est.maxLag, static_cast<int>(std::floor(x + 1.0))); ++lag)
      if (mean(lag) > value) {
        value = mean(lag);
        at = lag;
      }
    return value;
  };
  // The quick pulse of the pair, to a fraction of a frame: half the vertex of the mean products
  // around the slow lag (twice the lag, so half the rounding error of the quick one).
  const auto pulseOf = [&](int slowAt) {
    double lag = slowAt;
    if (est.minLag < slowAt && slowAt < est.maxLag) {
      const double a = mean(slowAt - 1), b = mean(slowAt), c = mean(slowAt + 1);
      const double d = a - 2.0 * b + c;
      if (d < 0.0) lag += std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
    }
    return lag / 2.0;
  };
  if (best >= est.minLag && best <= est.maxLag) {
    int fastAt = best, slowAt = best;
    if (2 * best <= est.maxLag) {
      const double fast = peakNear(best, fastAt), slow = peakNear(2.0 * best, slowAt);
      if (slow > kOctaveRatio * fast || eighthsInBar(e, pulseOf(slowAt))) best = slowAt;
    } else if (best >= 2 * est.minLag) {
      const double fast = peakNear(best / 2.0, fastAt), slow = peakNear(best, slowAt);
      if (!(slow > kOctaveRatio * fast) && !eighthsInBar(e, pulseOf(slowAt))) best = fastAt;
    }
  }
  est.bestLag = best;

  double period = best;
  if (est.minLag < best && best < est.maxLag) {
    const double a = weighted[best - 1], b = weighted[best], c = weighted[best + 1];
    const double d = a - 2.0 * b + c;
    if (std::abs(d) > 1e-9) {
      const double offset = 0.5 * (a - c) / d;
      // After a doubling the lag need not be a peak of the scores, and the parabola can then
      // throw the period anywhere (even to zero or below): keep the integer lag instead.
      if (std::isfinite(offset) && std::abs(offset) <= 0.5) period = best + offset;
    }
  }
  period = foldPeriod(period, frameRate);
  // Only at effective rates far below any audio interface can the folded period fall under the
  // shortest lag; keep at least that many frames so beats stay strictly increasing.
  est.period = std::max(period, static_cast<double>(est.minLag));
  return est;
}

double bestPhase(const std::vector<float>& e, double period) {
  const double frames = static_cast<double>(e.size());
  double best = 0.0, bestScore = -1.0;
  for (int step = 0;; ++step) {
    const double phase = step * 0.25;
    if (!(phase < period)) break;
    double sum = 0.0;
    for (int k = 0;; ++k) {
      const double x = phase + k * period;
      if (!(x < frames)) break;
      const auto frame = static_cast<std::size_t>(roundHalfUp(x));
      if (frame < e.size()) sum += e[frame];
    }
    if (sum > bestScore) {
      bestScore = sum;
      best = phase;
    }
  }
  return best;
}

std::vector<int> trackBeats(const std::vector<float>& e, const TempoEstimate& tempo) {
  const int frames = static_cast<int>(e.size());
  const double period = tempo.period;
  std::vector<int> beats;
  int intervals[kIntervalMemory + 1];
  int held = 0;
  double x = bestPhase(e, period);
  double d = period;
  int previous = -1;
  while (x < frames) {
    const int c = static_cast<int>(roundHalfUp(x));
    const int radius = std::max(2, static_cast<int>(roundHalfUp(0.3 * d)));
    // previous + 1 only binds at effective rates below about 5 kHz, where the period can be as
    // short as two frames; it keeps the search from landing on the beat just placed.
    const int from = std::max({0, c - radius, previous + 1});
    const int to = std::min(frames - 1, c + radius);
    int found = -1;
    double foundValue = -1.0;
    for (int j = from; j <= to; ++j) {
      if (e[j] > foundValue) {
        foundValue = e[j];
        found = j;
      }
    }
    const bool onset = found >= 0 && foundValue > 0.0;
    const int beat = onset ? found : std::max(c, previous + 1);
    beats.push_back(beat);
    if (previous >= 0 && onset) {
      const int delta = beat - previous;
      if (0.55 * d < delta && delta < 1.7 * d) {
        if (held == kIntervalMemory) {
          std::copy(intervals + 1, intervals + held, intervals);
          --held;
        }
        intervals[held++] = delta;
        // At most four entries: an insertion sort (std::sort trips a false bounds warning).
        int sorted[kIntervalMemory];
        for (int n = 0; n < held; ++n) {
          int k = n;
          for (; k > 0 && sorted[k - 1] > intervals[n]; --k) sorted[k] = sorted[k - 1];
          sorted[k] = intervals[n];
        }
        const double median = sorted[held / 2];
        d = std::max<double>(tempo.minLag,
                             std::min<double>(tempo.maxLag, 0.75 * d + 0.25 * median));
      }
    }
    previous = beat;
    x = beat + d;
  }
  if (static_cast<int>(beats.size()) < kMinTrackedBeats) {
    beats.clear();
    for (int k = 0; k * period < frames; ++k)
      beats.push_back(static_cast<int>(roundHalfUp(k * period)));
  }
  return beats;
}

std::vector<double> beatTimes(const std::vector<int>& beatFrames, double rate) {
  std::vector<double> times;
  times.reserve(beatFrames.size());
  const double offset = (kFrameLength / 2 + kHop) / rate;
  for (int f : beatFrames)
    times.push_back(roundHalfUp((f * static_cast<double>(kHop) / rate + offset) * 1000.0) / 1000.0);
  return times;
}

double tempoOf(const std::vector<double>& times) {
  if (times.empty()) return 0.0;
  const double span = std::max(0.001, times.back() - times.front());
  return roundHalfUp(static_cast<double>(times.size() - 1) / span * 60.0 * 10.0) / 10.0;
}

}  // namespace selvaro::analysis
