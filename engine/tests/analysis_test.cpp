/*
 * GoogleTest checks of sa::analyze on synthetic audio: silence, non-finite and tiny inputs,
 * invalid and extreme sample rates, synthesised chord progressions and broadband sound, plus
 * progress reporting and toJson. The run helper calls analyze, records a test failure if it
 * returns false and returns the Result regardless. Many expectations are exact numbers, such as
 * the beat grid, bpm and progress values, so any change to hop sizes, offsets or rounding in the
 * analysis shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analysis.hpp"
#include "synth.hpp"

namespace sa = selvaro::analysis;
using sa::testing::Segment;

namespace {
sa::Result run(const std::vector<float>& samples, double rate,
               std::vector<double>* progress = nullptr) {
  sa::Result r;
  // A callback is always passed; it records values only when the caller supplied a vector.
  EXPECT_TRUE(sa::analyze(samples.data(), samples.size(), rate, r, [&](double p) {
    if (progress) progress->push_back(p);
  }));
  return r;
}
}  // namespace

TEST(Analysis, SilenceRecord) {
  struct Case {
    double rate;
    double bpm;
    int period;
  };
  // Each case gives a rate, its exact bpm for silence and its beat period in frames.
  for (const Case c : {Case{44100, 107.7, 12}, Case{48000, 100.4, 14}}) {
    SCOPED_TRACE(c.rate);
    const auto r = run(std::vector<float>(static_cast<std::size_t>(c.rate * 20), 0.0f), c.rate);
    EXPECT_EQ(r.bpm, c.bpm);
    EXPECT_EQ(r.key, "C");
    EXPECT_DOUBLE_EQ(r.duration, 20.0);
    ASSERT_GT(r.beats.size(), 10u);
    ASSERT_EQ(r.chords.size(), r.beats.size());
    for (const auto& chord : r.chords) ASSERT_EQ(chord, "N.C.");
    // Beat i is expected at (i * period * 512 + 2560) / (rate / 4) seconds, rounded to
    // milliseconds. At 44100 Hz that gives 2560 / 11025 = 0.232 and 8704 / 11025 = 0.789, and 60 /
    // (12 * 512 / 11025) = 107.67, which rounds to 107.7 bpm.
    const double rate = c.rate / 4;
    for (std::size_t i = 0; i < r.beats.size(); ++i)
      ASSERT_DOUBLE_EQ(r.beats[i],
                       std::floor((i * c.period * 512 / rate + 2560 / rate) * 1000 + 0.5) / 1000);
  }
}

TEST(Analysis, ProgressPointsInOrder) {
  std::vector<double> progress;
  // 10 s at 44.1 kHz: 208 frames, so reports after frames 0, 64, 128 and 192.
  run(std::vector<float>(441000, 0.0f), 44100, &progress);
  const double frames = 208;
  // The frame phase spans 0.05 to 0.65 in proportion to frames done. For example, frame 64 gives
  // 0.05 + 0.6 * 64 / 208 ≈ 0.2346. Fixed points at 0.7, 0.85 and 1.0 follow.
  const std::vector<double> expected = {0.05,
                                        0.05 + 0.6 * 64 / frames,
                                        0.05 + 0.6 * 128 / frames,
                                        0.05 + 0.6 * 192 / frames,
                                        0.7,
                                        0.85,
                                        1.0};
  // Comparing the count first makes any extra or missing report fail.
  ASSERT_EQ(progress.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(progress[i], expected[i]);
}

TEST(Analysis, DegenerateInputsAndRates) {
  const std::vector<float> silence(44100 * 5, 0.0f);
  const auto reference = run(silence, 44100);

  // Non-finite samples are silence, wherever they fall.
  std::vector<float> broken = silence;
  broken[0] = NAN;
  broken[1000] = INFINITY;
  broken[50000] = -INFINITY;
  const auto mended = run(broken, 44100);
  EXPECT_EQ(mended.beats, reference.beats);
  EXPECT_EQ(mended.chords, reference.chords);

  // A constant input of up to 100 samples, including an empty one, still yields a single beat at
  // 0.232 s, the first grid point above, along with one chord and bpm 0.
  for (std::size_t n : {0u, 1u, 100u}) {
    SCOPED_TRACE(n);
    const auto r = run(std::vector<float>(n, 0.25f), 44100);
    EXPECT_EQ(r.beats, std::vector<double>{0.232});
    EXPECT_EQ(r.chords.size(), 1u);
    EXPECT_EQ(r.bpm, 0.0);
  }

  // A rejected rate must leave the Result untouched; the key sentinel shows whether anything was
  // written.
  sa::Result untouched;
  untouched.key = "unchanged";
  // Both 0.5 and 1e7 are rejected, while 1.0 is accepted further down, so the valid range has both
  // a lower and an upper bound.
  for (double rate :
       std::initializer_list<double>{0.0, -44100.0, NAN, INFINITY, -INFINITY, 1e7, 0.5}) {
    EXPECT_FALSE(sa::analyze(silence.data(), silence.size(), rate, untouched)) << rate;
    EXPECT_EQ(untouched.key, "unchanged");
  }

  // Rates far below any audio interface still end, with strictly increasing beats.
  const auto noisy = sa::testing::synthesize({{{60, 64, 67}, 30}}, 1000, 120);
  // The same samples are analysed at each claimed rate; only the sample rate changes.
  for (double rate : {1.0, 100.0, 1000.0, 5000.0}) {
    SCOPED_TRACE(rate);
    const auto r = run(noisy, rate);
    ASSERT_FALSE(r.beats.empty());
    for (std::size_t i = 1; i < r.beats.size(); ++i) ASSERT_LT(r.beats[i - 1], r.beats[i]);
  }
}

using sa::testing::agreement;

TEST(Analysis, SynthesisedProgressionsDecodeAsPlayed) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<int>>> chords;
    const char* key;
    double rate;
    double bpm;
  };
  const Case cases[] = {
      {"C G Am F at 44.1 kHz",
       {{"C", {48, 60, 64, 67}},
        {"G", {43, 59, 62, 67}},
        {"Am", {45, 57, 60, 64}},
        {"F", {41, 57, 60, 65}}},
       "C",
       44100,
       120},
      {"Bb Eb F7 Gm at 48 kHz",
       {{"Bb", {46, 58, 62, 65}},
        {"Eb", {51, 58, 63, 67}},
        {"F7", {41, 57, 60, 63}},
        {"Gm", {43, 58, 62, 67}}},
       "Bb",
       48000,
       96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Segment> segments;
    std::vector<std::pair<std::string, double>> played;
    // Three rounds of the four chords, one bar each. played records each label with its duration
    // for agreement.
    for (int round = 0; round < 3; ++round)
      for (const auto& [name, notes] : c.chords) {
        const double seconds = 4 * 60.0 / c.bpm;  // one bar of four beats
        segments.push_back({notes, seconds});
        played.emplace_back(name, seconds);
      }
    const auto r = run(sa::testing::synthesize(segments, c.rate, c.bpm, 0.3), c.rate);
    // The tempo may differ by 2 bpm, and at least 0.9 agreement with the played sequence is
    // required.
    EXPECT_NEAR(r.bpm, c.bpm, 2.0);
    EXPECT_EQ(r.key, c.key);
    EXPECT_GE(agreement(r, played), 0.9);
  }
}

// The expected text fixes the field order, the number formatting and an empty alternatives list
// printed as [].
TEST(Analysis, JsonRecord) {
  sa::Result r;
  r.bpm = 107.7;
  r.beats = {0.232, 0.789};
  r.chords = {"C#", "N.C."};
  r.key = "C#m";
  r.duration = 1.5;
  r.timeSignature = 3;
  r.downbeat = 1;
  r.alternatives = {{{"C#7", 0.912}, {"Fm", 0.5}}, {}};
  r.vocabulary = sa::Vocabulary::Extended;
  EXPECT_EQ(sa::toJson(r),
            R"({"bpm":107.7,"beats":[0.232,0.789],"chords":["C#","N.C."],"key":"C#m",)"
            R"("duration":1.5,"timeSignature":3,"downbeat":1,"noMusic":false,)"
            R"("vocabulary":"extended","alternatives":[[{"label":"C#7","score":0.912},)"
            R"({"label":"Fm","score":0.5}],[]]})");
}

// Broadband sound holds no chord: noise, drums alone, applause and count-ins read as "N.C." on
// every beat, while a chord held under the same drums is named on every beat.
TEST(Analysis, BroadbandSoundIsNoChordAndAChordUnderDrumsIsNamed) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    const char* chord;
  };
  constexpr double kRate = 44100;
  const Case cases[] = {
      {"white noise", sa::testing::noise(20, kRate, false), "N.C."},
      {"pink noise", sa::testing::noise(20, kRate, true), "N.C."},
      {"drum loop at 90", sa::testing::drumLoop(90, 20, kRate), "N.C."},
      {"drum loop at 120", sa::testing::drumLoop(120, 20, kRate), "N.C."},
      {"C held under drums",
       sa::testing::mix(sa::testing::drumLoop(120, 20, kRate),
                        sa::testing::synthesize({{{48, 60, 64, 67}, 20}}, kRate, 0)),
       "C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.samples, kRate);
    // Twenty seconds must produce more than 20 beats, so a result with almost no beats cannot pass
    // the per-beat check.
    ASSERT_GT(r.chords.size(), 20u);
    for (std::size_t i = 0; i < r.chords.size(); ++i)
      ASSERT_EQ(r.chords[i], c.chord) << "beat " << i;
  }
}
