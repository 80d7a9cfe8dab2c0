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
// The share of the bass and harmony evidence the off-beat phase must hold to take the beat from
// the loudest onsets.
constexpr double kPhaseShare = 0.58;
constexpr double kPhaseAgainst = 0.45;
// Guided tracking snaps only to evidence of at least half its mean level.
constexpr double kGuideFloor = 0.5;
// Bars of six eighth notes: the slowest beat read as such an eighth, and how much more accent
// the bar's first beat carries than its fourth.
constexpr double kSixEightBpm = 110.0;
// A beat split in three: the onsets at its thirds against those half way, and against its own.
constexpr double kCompoundThirds = 1.5;
constexpr double kCompoundShare = 0.15;
constexpr double kSixEightAccent = 1.25;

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

std::vector<float> harmonicChange(const std::vector<float>& chroma, int frames, int span) {
  std::vector<float> change(static_cast<std::size_t>(std::max(frames, 0)), 0.0f);
  if (frames <= 0 || chroma.size() < static_cast<std::size_t>(frames) * 12) return change;
  // Running sums of every class, so each frame's two windows cost 24 subtractions.
  std::vector<double> sums((static_cast<std::size_t>(frames) + 1) * 12, 0.0);
  for (int t = 0; t < frames; ++t)
    for (int p = 0; p < 12; ++p)
      sums[(t + 1) * 12 + p] = sums[t * 12 + p] + chroma[static_cast<std::size_t>(t) * 12 + p];
  double loudest = 0.0;
  std::vector<double> level(frames, 0.0);
  for (int t = 0; t < frames; ++t) {
    const int from = std::max(0, t - span), to = std::min(frames, t + span);
    double before[12], after[12], nb = 0.0, na = 0.0, dot = 0.0, lb = 0.0, la = 0.0;
    for (int p = 0; p < 12; ++p) {
      before[p] = sums[t * 12 + p] - sums[from * 12 + p];
      after[p] = sums[to * 12 + p] - sums[t * 12 + p];
      nb += before[p] * before[p];
      na += after[p] * after[p];
      dot += before[p] * after[p];
      lb += before[p];
      la += after[p];
    }
    if (t == from || to == t || !(nb > 0.0) || !(na > 0.0)) continue;
    const double distance = 1.0 - dot / std::sqrt(nb * na);
    // A change into or out of silence is the music starting or stopping, not a chord change:
    // weigh it by the quieter side.
    const double quieter = std::min(lb / (t - from), la / (to - t));
    level[t] = std::max(0.0, distance) * quieter;
    loudest = std::max(loudest, quieter);
  }
  if (loudest > 0.0)
    for (int t = 0; t < frames; ++t) change[t] = static_cast<float>(level[t] / loudest);
  return change;
}

namespace {

// The comb sum of `v` over beats of `period` from `phase`, each beat taking the largest value
// within a frame of its place (the evidence is coarser than the onsets').
double combSum(const std::vector<float>& v, double phase, double period) {
  const int frames = static_cast<int>(v.size());
  double sum = 0.0;
  for (double x = phase; x < frames; x += period) {
    const int c = static_cast<int>(roundHalfUp(x));
    float best = 0.0f;
    for (int j = std::max(0, c - 1); j <= std::min(frames - 1, c + 1); ++j) best = std::max(best, v[j]);
    sum += best;
  }
  return sum;
}

// How clearly the evidence puts the beat at `b` rather than at `a`: the share of the pair's
// comb sums at b, averaged over the kinds of evidence that hold something; 0 when any kind
// speaks for `a` (a piano's attack reaches into the bass range, so the bass alone may not
// tell, but it must not speak against the harmony).
double shareAt(const PhaseEvidence& evidence, double a, double b, double period) {
  double share = 0.0;
  int kinds = 0;
  for (const std::vector<float>* v : {&evidence.bass, &evidence.change}) {
    const double at = combSum(*v, a, period), alt = combSum(*v, b, period);
    if (!(at + alt > 1e-9)) continue;
    if (alt / (at + alt) < kPhaseAgainst) return 0.0;
    share += alt / (at + alt);
    ++kinds;
  }
  return kinds ? share / kinds : 0.0;
}

}  // namespace

double beatPhase(const std::vector<float>& e, double period, const PhaseEvidence* evidence) {
  const double phase = bestPhase(e, period);
  if (!evidence || evidence->bass.size() != e.size() || evidence->change.size() != e.size())
    return phase;
  // The loudest onsets lead the comb; where pushed chords or off-beat strums outdo the beat,
  // they sit half a period from it, and there the bass and the harmony tell which is which.
  const double alternative = phase + period / 2 < period ? phase + period / 2 : phase - period / 2;
  const double share = shareAt(*evidence, phase, alternative, period);
  return share > kPhaseShare ? alternative : phase;
}

std::vector<int> trackBeats(const std::vector<float>& e, const TempoEstimate& tempo,
                            const PhaseEvidence* evidence) {
  const int frames = static_cast<int>(e.size());
  const double period = tempo.period;
  std::vector<int> beats;
  int intervals[kIntervalMemory + 1];
  int held = 0;
  const double loudest = bestPhase(e, period);
  double x = beatPhase(e, period, evidence);
  // When the evidence moved the beat off the loudest onsets, those onsets lie half a beat from
  // every beat, at the edge of each search, and would pull the tracker back onto them. The
  // tracker then follows the bass and the harmony as much as the onsets, and prefers places
  // near the one it expects.
  std::vector<float> guide;
  const bool guided = x != loudest;
  if (guided) {
    const auto meanOf = [](const std::vector<float>& v) {
      double sum = 0.0;
      for (float f : v) sum += f;
      return v.empty() ? 0.0 : sum / v.size();
    };
    const double me = meanOf(e), mb = meanOf(evidence->bass), mc = meanOf(evidence->change);
    guide.assign(e.size(), 0.0f);
    for (int j = 0; j < frames; ++j)
      guide[j] = static_cast<float>((me > 0 ? e[j] / me : 0.0) +
                                    (mb > 0 ? evidence->bass[j] / mb : 0.0) +
                                    (mc > 0 ? evidence->change[j] / mc : 0.0));
  }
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
    if (guided) {
      const double width = 0.1 * d;
      for (int j = from; j <= to; ++j) {
        const double z = (j - x) / width;
        const double value = guide[j] * std::exp(-0.5 * z * z);
        if (value > foundValue) {
          foundValue = value;
          found = j;
        }
      }
    } else {
      for (int j = from; j <= to; ++j) {
        if (e[j] > foundValue) {
          foundValue = e[j];
          found = j;
        }
      }
    }
    // A guided search needs real evidence: the scraps at the edge of a window are no beat.
    const bool onset = found >= 0 && foundValue > (guided ? kGuideFloor : 0.0);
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

std::vector<int> compoundEighths(const std::vector<float>& flux, const std::vector<int>& beats,
                                 const TempoEstimate& tempo) {
  const int frames = static_cast<int>(flux.size());
  if (beats.size() < 8) return beats;
  // The flux near a place between two beats, the largest within a frame of it. The flux, not the
  // onset envelope: soft eighths under strong beats fall below the envelope's running mean.
  const auto near = [&](double x) {
    const int c = static_cast<int>(roundHalfUp(x));
    float v = 0.0f;
    for (int j = std::max(0, c - 1); j <= std::min(frames - 1, c + 1); ++j) v = std::max(v, flux[j]);
    return static_cast<double>(v);
  };
  // Three eighths must fit the shortest lag: no subdivision quicker than the tracker's range.
  const double mean = static_cast<double>(beats.back() - beats.front()) / (beats.size() - 1);
  if (mean < 3.0 * tempo.minLag) return beats;
  double onBeat = 0, third = 0, twoThirds = 0, half = 0;
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
    const double from = beats[i], length = beats[i + 1] - beats[i];
    onBeat += near(from);
    third += near(from + length / 3);
    twoThirds += near(from + 2 * length / 3);
    half += near(from + length / 2);
  }
  // Both thirds must sound (a shuffle plays only the second, swung), well above the half beat
  // (straight eighths) and with a real share of the beat's own onsets.
  const double thirds = std::min(third, twoThirds);
  if (!(thirds > kCompoundThirds * half && thirds > kCompoundShare * onBeat)) return beats;
  std::vector<int> eighths;
  eighths.reserve(beats.size() * 3);
  for (std::size_t i = 0; i < beats.size(); ++i) {
    eighths.push_back(beats[i]);
    if (i + 1 == beats.size()) break;
    const double length = beats[i + 1] - beats[i];
    for (int k = 1; k <= 2; ++k)
      eighths.push_back(beats[i] + static_cast<int>(roundHalfUp(k * length / 3)));
  }
  return eighths;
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

Meter detectMeter(const std::vector<int>& states, int noChord, const std::vector<float>& accents,
                  double bpm) {
  Meter meter;
  const std::size_t beats = states.size();
  std::vector<std::size_t> changes;  // beats where a chord begins after another or after silence
  for (std::size_t i = 1; i < beats; ++i)
    if (states[i] != states[i - 1] && states[i] != noChord) changes.push_back(i);
  const std::size_t accented = std::min(beats, accents.size());
  double accentTotal = 0;
  for (std::size_t i = 0; i < accented; ++i) accentTotal += accents[i];
  // The mean accent of the beats at `phase` of bars of `perBar`, against the mean of all beats.
  const auto accentAt = [&](int perBar, int phase) {
    double sum = 0;
    int count = 0;
    for (std::size_t i = phase; i < accented; i += perBar, ++count) sum += accents[i];
    return accentTotal > 0 && count ? sum / count / (accentTotal / accented) : 0.0;
  };
  struct Fit {
    double changes = 0, score = -1;
    int phase = 0;
  };
  const auto fit = [&](int perBar) {
    Fit best;
    for (int d = 0; d < perBar; ++d) {
      double onPhase = 0;
      for (std::size_t i : changes)
        if (static_cast<int>(i % perBar) == d) onPhase += 1;
      const double share = changes.empty() ? 0 : onPhase / changes.size();
      // Accents only settle what the chord changes leave open.
      const double score = share + 0.1 * accentAt(perBar, d);
      if (score > best.score) best = {share, score, d};
    }
    return best;
  };
  const Fit four = fit(4), three = fit(3);
  // Too few changes to tell a bar from another: common time, its bar where the accents put it.
  if (changes.size() < 4) {
    meter.downbeat = four.phase;
    return meter;
  }
  if (!(three.changes >= 0.6 && three.changes > four.changes + 0.15)) {
    meter.downbeat = four.phase;
    return meter;
  }
  meter.beatsPerBar = 3;
  meter.downbeat = three.phase;
  // Groups of three eighth notes, two to the bar: the harmony moves by whole bars of six (no
  // more than a few changes in mid-bar), and the bar's first beat outweighs the group in its
  // middle. Two bars of a waltz look alike, but a waltz's beat is slower than such eighths and
  // its every bar line is accented alike.
  const Fit six = fit(6);
  if (bpm >= kSixEightBpm && six.changes >= 0.75 &&
      accentAt(6, six.phase) > kSixEightAccent * accentAt(6, (six.phase + 3) % 6)) {
    meter.beatsPerBar = 6;
    meter.downbeat = six.phase;
  }
  return meter;
}

}  // namespace selvaro::analysis
