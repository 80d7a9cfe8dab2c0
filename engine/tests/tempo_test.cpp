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
