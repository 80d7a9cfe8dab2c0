#include <gtest/gtest.h>

#include <random>

#include "analysis.hpp"
#include "synth.hpp"

namespace sa = selvaro::analysis;

namespace {
constexpr double kF11025 = 11025.0 / 512;
constexpr double kF12000 = 12000.0 / 512;
}  // namespace

TEST(Tempo, SilenceGivesTheRegularFallbackGrid) {
  struct Case {
    double rate;
    int lag;
    double period;
    double bpm;
  };
  for (const Case c : {Case{11025, 6, 12, 107.7}, Case{12000, 7, 14, 100.4}}) {
    SCOPED_TRACE(c.rate);
    const std::vector<float> e(1000, 0.0f);
    const auto tempo = sa::estimatePeriod(e, c.rate / 512);
    EXPECT_EQ(tempo.bestLag, c.lag);
    EXPECT_DOUBLE_EQ(tempo.period, c.period);
    const auto beats = sa::trackBeats(e, tempo);
    ASSERT_FALSE(beats.empty());
    for (std::size_t i = 0; i < beats.size(); ++i)
      ASSERT_EQ(beats[i], static_cast<int>(i * c.period));
    EXPECT_DOUBLE_EQ(sa::tempoOf(sa::beatTimes(beats, c.rate)), c.bpm);
  }
}

TEST(Tempo, FoldingKeepsTheTempoBetween55And180) {
  const std::pair<double, double> cases[] = {
      {7, 14},         // 184.6 BPM is halved to 92.3
      {10.77, 10.77},  // 120 BPM stays
      {50, 12.5},      // 25.8 BPM is doubled twice
      {3, 12},         // 430.7 BPM is halved twice
  };
  for (auto [period, folded] : cases) EXPECT_DOUBLE_EQ(sa::foldPeriod(period, kF11025), folded);
}

TEST(Tempo, ClickTrackAt120IsNotReadAsAnOctave) {
  const auto clicks = sa::testing::synthesize({{{}, 20}}, 44100, 120, 0.5, 0.002);
  sa::Result r;
  sa::Analysis a;
  ASSERT_TRUE(a.start(44100));
  a.push(clicks.data(), clicks.size());
  a.endInput();
  a.tempo();
  const auto& t = a.tempoEstimate();
  EXPECT_GT(t.period, 10.5);  // 10.77 frames: between 10 and 11, nearer 11
  EXPECT_LT(t.period, 11.0);
  EXPECT_NEAR(a.bpm(), 120.0, 1.0);
}

TEST(Tempo, TrackerSnapsToTheEarliestOfEqualOnsets) {
  std::vector<float> e(100, 0.0f);
  for (int f = 0; f < 100; f += 10) e[f] = 1.0f;
  e[29] = 1.0f;  // ties with frame 30 inside the search window
  sa::TempoEstimate tempo{6, 24, 10, 10.0};
  const auto beats = sa::trackBeats(e, tempo);
  ASSERT_GE(beats.size(), 4u);
  EXPECT_EQ(beats[0], 0);
  EXPECT_EQ(beats[1], 10);
  EXPECT_EQ(beats[2], 20);
  EXPECT_EQ(beats[3], 29);
}

TEST(Tempo, BeatTimesAndTempoRounding) {
  const auto times = sa::beatTimes({0, 1, 22}, 11025);
  EXPECT_EQ(times, (std::vector<double>{0.232, 0.279, 1.254}));
  EXPECT_EQ(sa::tempoOf({0.232}), 0.0);  // a single beat has no tempo
  EXPECT_EQ(sa::tempoOf({1.0, 1.5, 2.0}), 120.0);
}

TEST(Tempo, PeriodStaysPositiveFiniteAndInRangeOnRandomEnvelopes) {
  // Sparse random onsets exercise the octave doubling followed by refinement, where the parabola
  // can land far from the doubled lag.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    const int frames = 20 + static_cast<int>(rng() % 600);
    std::vector<float> e(frames, 0.0f);
    const int onsets = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < onsets; ++k) e[rng() % frames] = static_cast<float>(rng() % 1000) / 100;
    for (double rate : {11025.0, 12000.0}) {
      const auto t = sa::estimatePeriod(e, rate / 512);
      ASSERT_TRUE(std::isfinite(t.period));
      const double bpm = 60 * rate / 512 / t.period;
      ASSERT_GE(bpm, 55 - 1e-9) << trial;
      ASSERT_LE(bpm, 180 + 1e-9) << trial;
      const auto beats = sa::trackBeats(e, t);
      ASSERT_FALSE(beats.empty());
      for (std::size_t i = 1; i < beats.size(); ++i) ASSERT_LT(beats[i - 1], beats[i]);
      ASSERT_LE(beats.back(), frames);
    }
  }
}

namespace {
enum class Kind { Clicks, Progression, Ballad };
struct Played {
  Kind kind;
  double bpm;
  double seconds;
};

std::vector<Played> playedTable() {
  std::vector<Played> table;
  for (double seconds : {20.0, 60.0, 240.0}) {
    for (double bpm : {60.0, 72.0, 90.0, 110.0, 120.0, 128.0, 140.0, 150.0, 170.0}) {
      table.push_back({Kind::Clicks, bpm, seconds});
      table.push_back({Kind::Progression, bpm, seconds});
    }
    for (double bpm : {62.0, 70.0, 80.0}) table.push_back({Kind::Ballad, bpm, seconds});
  }
  return table;
}

std::string playedName(const ::testing::TestParamInfo<Played>& info) {
  static const char* const kinds[] = {"Clicks", "Progression", "Ballad"};
  const Played& p = info.param;
  return std::string(kinds[static_cast<int>(p.kind)]) + "_" +
         std::to_string(static_cast<int>(p.bpm)) + "bpm_" +
         std::to_string(static_cast<int>(p.seconds)) + "s";
}

class PlayedTempo : public ::testing::TestWithParam<Played> {};
}  // namespace

// Long recordings are where every multiple of the beat period correlates as well as the period
// itself: the tempo must stay the played one (not its half or double) at every length, and a
// slow ballad whose eighth notes run at twice its tempo must keep its own.
TEST_P(PlayedTempo, IsReportedWithinTwoPercent) {
  const Played& p = GetParam();
  constexpr double kRate = 22050;
  const auto samples =
      p.kind == Kind::Clicks ? sa::testing::synthesize({{{}, p.seconds}}, kRate, p.bpm, 0.5, 0.002)
      : p.kind == Kind::Progression ? sa::testing::progression(p.bpm, p.seconds, kRate)
                                    : sa::testing::ballad(p.bpm, p.seconds, kRate);
  sa::Result r;
  ASSERT_TRUE(sa::analyze(samples.data(), samples.size(), kRate, r));
  EXPECT_NEAR(r.bpm, p.bpm, 0.02 * p.bpm);
  // At half the tempo every other beat would straddle a chord change. (Above 150 BPM a beat is
  // shorter than the analysis frame, which blurs chord qualities: only the tempo is checked.)
  if (p.kind == Kind::Progression && p.bpm <= 150) {
    EXPECT_GE(sa::testing::agreement(r, sa::testing::progressionPlayed(p.bpm, p.seconds)), 0.9);
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, PlayedTempo, ::testing::ValuesIn(playedTable()), playedName);

namespace {
// A worship pad: a chord swelling in over a quarter of a second at every bar and held through
// it, a bass note struck under it, and a shaker playing even eighth notes (every one at the
// same level). The shaker is the most regular pulse in the recording, at twice the tempo.
std::vector<float> padOverShaker(double bpm, double seconds, double rate) {
  using sa::testing::addSine, sa::testing::midiHz;
  static const std::vector<int> chords[] = {
      {53, 57, 60, 65}, {50, 57, 60, 65}, {46, 58, 62, 65}, {48, 55, 60, 65}};
  std::mt19937 rng(3);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  const double beat = 60.0 / bpm, bar = 4 * beat;
  const auto barLength = static_cast<std::size_t>(bar * rate);
  for (int b = 0; b * bar < seconds; ++b) {
    const auto from = static_cast<std::size_t>(b * bar * rate);
    std::vector<float> pad(barLength, 0.0f), bass(barLength, 0.0f);
    for (int pitch : chords[b % 4])
      for (int h = 1; h <= 3; ++h) addSine(pad, 0, barLength, midiHz(pitch) * h, rate, 0.05 / h);
    for (int h = 1; h <= 3; ++h)
      addSine(bass, 0, barLength, midiHz(chords[b % 4][0] - 12) * h, rate, 0.3 / h);
    for (std::size_t i = 0; i < barLength && from + i < out.size(); ++i)
      out[from + i] += static_cast<float>(std::min(1.0, i / (0.25 * rate)) * pad[i] +
                                          std::exp(-2.0 * i / rate) * bass[i]);
  }
  const auto hitLength = static_cast<std::size_t>(0.06 * rate);
  for (int n = 0; n * beat / 2 < seconds; ++n) {
    const auto from = static_cast<std::size_t>(n * beat / 2 * rate);
    double previous = 0;
    for (std::size_t i = 0; i < hitLength && from + i < out.size(); ++i) {
      const double w = gauss(rng);
      out[from + i] += static_cast<float>(0.05 * std::exp(-60.0 * i / rate) * (w - previous));
      previous = w;
    }
  }
  return out;
}
}  // namespace

// The bar's accents come every fourth beat, so the shaker's eighths are not taken for beats.
TEST(Tempo, SustainedPadOverAnEvenShakerKeepsItsSlowTempo) {
  constexpr double kRate = 22050;
  for (double bpm : {70.0, 80.0}) {
    SCOPED_TRACE(bpm);
    const auto samples = padOverShaker(bpm, 60, kRate);
    sa::Result r;
    ASSERT_TRUE(sa::analyze(samples.data(), samples.size(), kRate, r));
    EXPECT_NEAR(r.bpm, bpm, 0.02 * bpm);
  }
}

// ---- Beat phase, meter and downbeats on played music -------------------------------------------

namespace {
using sa::testing::Note;

// A recording with the truth it was played to: every beat's time, the beats per bar and the
// index of the first beat that starts a bar.
struct Played44 {
  std::vector<float> samples;
  std::vector<double> beats;
  int perBar;
  int downbeat;
};

constexpr double kPlayedRate = 22050;

// Beat times from `bpm`, the tempo moving linearly by `drift` (a fraction: 0.1 ends 10 % faster)
// over `count` beats.
std::vector<double> beatGrid(double bpm, int count, double drift = 0.0) {
  std::vector<double> times;
  double t = 0;
  for (int i = 0; i < count; ++i) {
    times.push_back(t);
    t += 60.0 / (bpm * (1.0 + drift * i / std::max(1, count - 1)));
  }
  return times;
}

// One chord a bar: the right hand's notes and the bass note.
struct BarChord {
  std::vector<int> hand;
  int bass;
};

// A slow gospel ballad in Eb: the right hand's chords pushed onto the off-beats (the "and" of
// every beat, the loudest sound in the recording), the bass on beats one and three (or, sparse,
// on one alone), nothing else on the beats. A tracker led by the loudest onsets sits half a
// beat late.
Played44 syncopatedBallad(double bpm, double seconds, bool sparseBass) {
  static const BarChord bars[] = {
      {{63, 67, 70}, 39}, {{63, 67, 72}, 36}, {{63, 68, 72}, 44}, {{62, 65, 70}, 46}};
  const int count = static_cast<int>(seconds * bpm / 60.0);
  Played44 p{{}, beatGrid(bpm, count), 4, 0};
  const double beat = 60.0 / bpm;
  std::vector<Note> notes;
  for (int i = 0; i < count; ++i) {
    const BarChord& chord = bars[(i / 4) % 4];
    const double at = p.beats[i];
    if (i % 4 == 0 || (i % 4 == 2 && !sparseBass))
      notes.push_back({at, 2 * beat, chord.bass, i % 4 == 0 ? 0.3 : 0.2});
    for (int n : chord.hand) notes.push_back({at + beat / 2, beat / 2, n, 0.12});
  }
  p.samples = sa::testing::render(notes, seconds, kPlayedRate);
  return p;
}

// Block chords struck on every beat, the bass on the first beat of every bar (and, in common
// time, the third), one chord a bar (`bars` cycles), the first bar a pick-up of `pickup` beats
// that plays the last chord. The bar's first beat is struck a little harder, as players do.
Played44 blockChords(double bpm, int perBar, int pickup, const std::vector<BarChord>& bars,
                     double seconds, double drift = 0.0) {
  const int count = static_cast<int>(seconds * bpm / 60.0);
  Played44 p{{}, beatGrid(bpm, count, drift), perBar, pickup};
  std::vector<Note> notes;
  for (int i = 0; i < count; ++i) {
    const int bar = (i - pickup + perBar * 1000) / perBar - 1000, inBar = (i - pickup + perBar * 1000) % perBar;
    const BarChord& chord = bars[(bar % static_cast<int>(bars.size()) + bars.size()) % bars.size()];
    const double at = p.beats[i];
    const double next = i + 1 < count ? p.beats[i + 1] : at + 60.0 / bpm;
    const bool one = inBar == 0;
    for (int n : chord.hand) notes.push_back({at, 0.9 * (next - at), n, one ? 0.12 : 0.08});
    if (one || (perBar == 4 && inBar == 2))
      notes.push_back({at, (perBar == 4 ? 2 : perBar) * (next - at), chord.bass, one ? 0.3 : 0.2});
  }
  p.samples = sa::testing::render(notes, seconds, kPlayedRate);
  return p;
}

// Six eighth notes a bar felt in two: the bass on the first, the chord's tones rolled over the
// other five, the fourth a little harder; one chord a bar.
Played44 sixEight(double eighthBpm, const std::vector<BarChord>& bars, double seconds) {
  const int count = static_cast<int>(seconds * eighthBpm / 60.0);
  Played44 p{{}, beatGrid(eighthBpm, count), 6, 0};
  const double eighth = 60.0 / eighthBpm;
  std::vector<Note> notes;
  for (int i = 0; i < count; ++i) {
    const BarChord& chord = bars[(i / 6) % bars.size()];
    const int inBar = i % 6;
    const double at = p.beats[i];
    if (inBar == 0) {
      notes.push_back({at, 6 * eighth, chord.bass, 0.3});
      notes.push_back({at, 3 * eighth, chord.hand[0] - 12, 0.12});
    } else {
      const int tone = chord.hand[(inBar - 1) % chord.hand.size()] + (inBar >= 3 ? 0 : 0);
      notes.push_back({at, 2 * eighth, tone, inBar == 3 ? 0.13 : 0.08});
    }
  }
  p.samples = sa::testing::render(notes, seconds, kPlayedRate);
  return p;
}

// Matched beats within 70 ms of a played one (each played beat matched once), as an F-measure
// over the stretch where both are present.
double beatF(const std::vector<double>& found, const std::vector<double>& played) {
  const double from = played.front() + 1.0, to = played.back();
  std::vector<double> f, p;
  for (double t : found)
    if (t >= from - 0.07 && t <= to + 0.07) f.push_back(t);
  for (double t : played)
    if (t >= from && t <= to) p.push_back(t);
  if (f.empty() || p.empty()) return 0.0;
  std::vector<bool> used(p.size(), false);
  int hits = 0;
  for (double t : f)
    for (std::size_t k = 0; k < p.size(); ++k)
      if (!used[k] && std::abs(p[k] - t) <= 0.07) {
        used[k] = true;
        ++hits;
        break;
      }
  const double precision = static_cast<double>(hits) / f.size(), recall = static_cast<double>(hits) / p.size();
  return hits ? 2 * precision * recall / (precision + recall) : 0.0;
}

sa::Result analysePlayed(const Played44& p) {
  sa::Result r;
  EXPECT_TRUE(sa::analyze(p.samples.data(), p.samples.size(), kPlayedRate, r));
  return r;
}
}  // namespace

// Pushed chords are the loudest onsets but not the beat: the bass and the chord changes are.
TEST(BeatPhase, SyncopatedBalladKeepsTheBassBeat) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "bass on one" : "bass on one and three");
    const Played44 p = syncopatedBallad(68, 60, sparse);
    const auto r = analysePlayed(p);
    EXPECT_NEAR(r.bpm, 68, 1.5);
    EXPECT_GE(beatF(r.beats, p.beats), 0.9);
  }
}

namespace {
const BarChord kBb{{58, 62, 65}, 46}, kEb{{58, 63, 67}, 39}, kF{{57, 60, 65}, 41},
    kGm{{58, 62, 67}, 43}, kC{{60, 64, 67}, 36}, kAm{{60, 64, 69}, 45}, kFc{{60, 65, 69}, 41},
    kG{{59, 62, 67}, 43}, kD{{57, 62, 66}, 38}, kEm{{59, 64, 67}, 40};

// The share of the analysis's bar starts that fall within 70 ms of a played bar start.
double barStartsOn(const sa::Result& r, const Played44& p) {
  int starts = 0, on = 0;
  for (std::size_t i = r.downbeat; i < r.beats.size(); i += r.timeSignature) {
    if (r.beats[i] > p.beats.back()) break;
    ++starts;
    for (std::size_t k = p.downbeat; k < p.beats.size(); k += p.perBar)
      if (std::abs(p.beats[k] - r.beats[i]) <= 0.07) {
        ++on;
        break;
      }
  }
  return starts ? static_cast<double>(on) / starts : 0.0;
}
}  // namespace

// Hymns in three, songs in six felt in two, and songs that open with a pick-up: the bar's length
// and its first beat come from where the harmony changes and where the accents fall.
TEST(Meter, BeatsPerBarAndTheFirstDownbeat) {
  struct Case {
    const char* name;
    Played44 song;
  };
  const Case cases[] = {
      {"3/4 hymn in Bb at 120", blockChords(120, 3, 0, {kBb, kEb, kF, kBb, kGm, kEb, kF, kBb}, 60)},
      {"3/4 hymn in Bb with a pick-up", blockChords(120, 3, 1, {kBb, kEb, kF, kBb, kGm, kEb, kF, kBb}, 60)},
      {"4/4 in C with a pick-up", blockChords(100, 4, 1, {kC, kAm, kFc, kG}, 60)},
      {"4/4 in G with a pick-up of three", blockChords(84, 4, 3, {kG, kEm, kC, kD}, 60)},
      {"6/8 in G", sixEight(138, {kG, kC, kD, kG, kEm, kC, kD, kG}, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = analysePlayed(c.song);
    EXPECT_GE(beatF(r.beats, c.song.beats), 0.9);
    EXPECT_EQ(r.timeSignature, c.song.perBar);
    EXPECT_GE(barStartsOn(r, c.song), 0.9);
  }
}

// A band speeding up by a tenth over the song: the tracker follows it and the tempo reported is
// the song's mean.
TEST(BeatPhase, TempoDriftingByATenth) {
  const Played44 p = blockChords(92, 4, 0, {kC, kAm, kFc, kG}, 90, 0.1);
  const auto r = analysePlayed(p);
  EXPECT_GE(beatF(r.beats, p.beats), 0.9);
  const double mean = (p.beats.size() - 1) / (p.beats.back() - p.beats.front()) * 60;
  EXPECT_NEAR(r.bpm, mean, 0.02 * mean);
}

// A compound metre tracked at its dotted quarter gets its eighths back; a shuffle (only the
// swung third sounds) and straight eighths (the half beat) keep their beats.
TEST(BeatPhase, BeatsSplitInThreeBecomeEighths) {
  const sa::TempoEstimate tempo{6, 24, 21, 21.0};
  struct Case {
    const char* name;
    std::vector<int> between;  // frames after each beat where softer onsets sound
    bool split;
  };
  const Case cases[] = {
      {"6/8 at the dotted quarter", {7, 14}, true},
      {"a shuffle", {14}, false},
      {"straight eighths", {10}, false},
      {"beats alone", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> flux(21 * 20 + 1, 0.1f);
    std::vector<int> beats;
    for (int b = 0; b <= 20; ++b) {
      beats.push_back(21 * b);
      flux[21 * b] = 4.0f;
      if (b < 20)
        for (int offset : c.between) flux[21 * b + offset] = 1.5f;
    }
    const auto out = sa::compoundEighths(flux, beats, tempo);
    if (!c.split) {
      EXPECT_EQ(out, beats);
      continue;
    }
    ASSERT_EQ(out.size(), beats.size() * 3 - 2);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<int>(7 * i));
  }
}
