// The pitch and tempo processor against signals whose right answers are known: pure tones,
// click tracks, silence, a tone in one channel, and a stream fed block by block as the player's
// worklet feeds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "shift/shifter.hpp"
#include "synth.hpp"

namespace ss = selvaro::shift;

namespace {

constexpr double kRate = 44100.0;

struct Stereo {
  std::vector<float> left, right;
};

std::vector<float> tone(double hz, double seconds, double level = 0.5) {
  std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(level * std::sin(2 * std::numbers::pi * hz * i / kRate));
  return out;
}

// Drum-like clicks: a 2 kHz burst that decays within a few milliseconds, every `period` s.
std::vector<float> clicks(double period, double seconds, std::vector<double>& at) {
  std::vector<float> out(static_cast<std::size_t>(seconds * kRate), 0.0f);
  for (double t = 0.25; t < seconds - 0.3; t += period) {
    at.push_back(t);
    const auto start = static_cast<std::size_t>(t * kRate);
    for (std::size_t i = 0; i < 400; ++i)
      out[start + i] = static_cast<float>(0.8 * std::exp(-static_cast<double>(i) / 60.0) *
                                          std::sin(2 * std::numbers::pi * 2000.0 * i / kRate));
  }
  return out;
}

// The whole signal through the processor offline, as the CLI runs it.
Stereo shift(const Stereo& in, double pitchScale, double speed, int blockSize = 4096) {
  ss::Shifter s;
  const int channels = in.right.empty() ? 1 : 2;
  EXPECT_TRUE(s.configure(kRate, channels, blockSize));
  EXPECT_TRUE(s.setPitchScale(pitchScale));
  EXPECT_TRUE(s.setSpeed(speed));
  Stereo out;
  std::vector<float> l(blockSize), r(blockSize);
  float* o[2] = {l.data(), r.data()};
  auto drain = [&] {
    while (std::size_t got = s.retrieve(o, l.size())) {
      out.left.insert(out.left.end(), l.begin(), l.begin() + got);
      if (channels > 1) out.right.insert(out.right.end(), r.begin(), r.begin() + got);
    }
  };
  std::size_t fed = 0;
  while (fed < in.left.size()) {
    const float* part[2] = {in.left.data() + fed, channels > 1 ? in.right.data() + fed : nullptr};
    fed += s.process(part, std::min<std::size_t>(blockSize, in.left.size() - fed));
    drain();
  }
  s.finish();
  drain();
  return out;
}

// Frequency from the rising zero crossings of x[from, to), interpolated between samples.
double frequency(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double first = -1, last = -1;
  int count = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      ++count;
    }
  }
  return count > 1 ? (count - 1) * kRate / (last - first) : 0;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / std::max<std::size_t>(1, to - from));
}

double cents(double measured, double wanted) {
  return 1200.0 * std::log2(measured / wanted);
}

}  // namespace

TEST(Shifter, PureTonesLandWithinOneCent) {
  const double shifts[][2] = {{-12, 0}, {-5, 0}, {-1, 0}, {1, 0},  {2, 0},
                              {7, 0},   {12, 0}, {0, 25}, {0, -25}};
  for (double hz : {110.0, 220.0, 440.0, 880.0, 1760.0}) {
    const Stereo in{tone(hz, 1.5), {}};
    for (const auto& s : shifts) {
      for (double speed : {1.0, 0.75}) {
        const double scale = ss::pitchScaleOf(s[0], s[1]);
        const Stereo out = shift(in, scale, speed);
        const std::size_t n = out.left.size();
        const double got = frequency(out.left, n / 4, n * 3 / 4);
        EXPECT_NEAR(cents(got, hz * scale), 0.0, 1.0)
            << hz << " Hz shifted " << s[0] << " st " << s[1] << " c at speed " << speed;
        // The level is kept too: a pure tone neither swells nor fades.
        EXPECT_NEAR(rms(out.left, n / 4, n * 3 / 4), 0.5 / std::sqrt(2.0), 0.05)
            << hz << " Hz shifted " << s[0] << " st " << s[1] << " c";
      }
    }
  }
}

TEST(Shifter, ClicksKeepTheirTimeAndPeakWhenStretched) {
  std::vector<double> at;
  const Stereo in{clicks(0.5, 4.0, at), {}};
  for (double speed : {0.5, 0.75, 1.25}) {
    for (double semitones : {0.0, 2.0}) {
      const Stereo out = shift(in, ss::pitchScaleOf(semitones, 0), speed);
      ASSERT_EQ(out.left.size(), static_cast<std::size_t>(std::llround(in.left.size() / speed)));
      for (double t : at) {
        // The strongest sample near the scaled time of each click.
        const double wanted = t / speed * kRate;
        const auto from = static_cast<std::size_t>(wanted - 0.03 * kRate);
        const auto to = static_cast<std::size_t>(wanted + 0.03 * kRate);
        std::size_t best = from;
        for (std::size_t i = from; i < to; ++i)
          if (std::abs(out.left[i]) > std::abs(out.left[best])) best = i;
        // Where the click starts: its envelope first reaches half its peak.
        std::size_t onset = best;
        while (onset > from && std::abs(out.left[onset]) > 0.05f) --onset;
        EXPECT_NEAR((static_cast<double>(onset) - wanted) / kRate * 1000, 0.0, 5.0)
            << "click at " << t << " s, speed " << speed << ", " << semitones << " st";
        EXPECT_GT(20 * std::log10(std::abs(out.left[best]) / 0.8), -3.0)
            << "click at " << t << " s, speed " << speed << ", " << semitones << " st";
      }
    }
  }
}

TEST(Shifter, SilenceStaysSilent) {
  const Stereo in{std::vector<float>(40000, 0.0f), std::vector<float>(40000, 0.0f)};
  for (double speed : {0.5, 1.0, 1.5}) {
    const Stereo out = shift(in, ss::pitchScaleOf(-7, 0), speed);
    EXPECT_EQ(out.left.size(), static_cast<std::size_t>(std::llround(40000 / speed)));
    for (std::size_t i = 0; i < out.left.size(); ++i) {
      ASSERT_EQ(out.left[i], 0.0f) << i;
      ASSERT_EQ(out.right[i], 0.0f) << i;
    }
  }
}

TEST(Shifter, ToneInTheLeftChannelStaysLeft) {
  Stereo in{tone(330.0, 2.0), std::vector<float>(static_cast<std::size_t>(2.0 * kRate), 0.0f)};
  // A second tone in both channels, so the channels share their phases' rotation.
  const std::vector<float> both = tone(523.25, 2.0, 0.3);
  for (std::size_t i = 0; i < both.size(); ++i) {
    in.left[i] += both[i];
    in.right[i] += both[i];
  }
  std::vector<float> leftOnly = tone(330.0, 2.0);
  for (double semitones : {-5.0, 3.0}) {
    for (double speed : {0.75, 1.25}) {
      const Stereo out = shift(in, ss::pitchScaleOf(semitones, 0), speed);
      const std::size_t n = out.left.size();
      // left - right is the left-only tone alone; it must not leak into the right channel, whose
      // content is the shared tone: the difference of the channels keeps the left tone's level.
      std::vector<float> diff(n);
      for (std::size_t i = 0; i < n; ++i) diff[i] = out.left[i] - out.right[i];
      const double scale = ss::pitchScaleOf(semitones, 0);
      EXPECT_NEAR(cents(frequency(diff, n / 4, n * 3 / 4), 330.0 * scale), 0.0, 1.0);
      EXPECT_NEAR(rms(diff, n / 4, n * 3 / 4), 0.5 / std::sqrt(2.0), 0.05);
      // And a left-only recording leaves the right channel silent.
      const Stereo lone =
          shift({leftOnly, std::vector<float>(leftOnly.size(), 0.0f)}, scale, speed);
      EXPECT_LT(rms(lone.right, 0, lone.right.size()), 1e-6);
    }
  }
}

// The player's worklet feeds 128 frames and takes 128 back on every callback: after prime() it
// must never run dry, and what it hears is late by exactly latency() frames.
TEST(Shifter, RealTimeStreamNeverRunsDryAndLagsByItsLatency) {
  for (double scale : {ss::pitchScaleOf(-12, 0) / 1.5, 0.5, ss::pitchScaleOf(-1, 0), 1.0,
                       ss::pitchScaleOf(2, 0), 2.0, 4.0}) {
    ss::Shifter s;
    ASSERT_TRUE(s.configure(48000, 2, 128));
    ASSERT_TRUE(s.setPitchScale(scale));
    s.prime();
    const std::size_t latency = s.latency();
    std::vector<float> inL(128), inR(128), outL(128), outR(128);
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    const std::size_t impulseAt = 20000;
    std::size_t peakAt = 0;
    float peak = 0;
    for (std::size_t block = 0; block < 400; ++block) {
      std::fill(inL.begin(), inL.end(), 0.0f);
      if (impulseAt / 128 == block) inL[impulseAt % 128] = inR[impulseAt % 128] = 1.0f;
      ASSERT_EQ(s.process(in, 128), 128u);
      ASSERT_GE(s.available(), 128u) << "scale " << scale << " block " << block;
      ASSERT_EQ(s.retrieve(out, 128), 128u);
      inR[impulseAt % 128] = 0.0f;
      for (std::size_t i = 0; i < 128; ++i)
        if (std::abs(outL[i]) > peak) peak = std::abs(outL[i]), peakAt = block * 128 + i;
    }
    // An impulse is an attack: it is copied, not smeared, and arrives on time.
    EXPECT_NEAR(static_cast<double>(peakAt), static_cast<double>(impulseAt + latency), 3.0)
        << "scale " << scale;
    EXPECT_LT(latency / 48.0, 100.0) << "scale " << scale;
  }
}

TEST(Shifter, RefusesSettingsOutOfRange) {
  ss::Shifter s;
  EXPECT_FALSE(s.configure(4000, 2));
  EXPECT_FALSE(s.configure(44100, 3));
  EXPECT_FALSE(s.configure(44100, 2, 0));
  ASSERT_TRUE(s.configure(44100, 2));
  for (double bad : {0.0, 0.2, 4.5, std::nan("")}) EXPECT_FALSE(s.setPitchScale(bad)) << bad;
  for (double bad : {0.0, 0.49, 1.51, std::nan("")}) EXPECT_FALSE(s.setSpeed(bad)) << bad;
  EXPECT_EQ(s.pitchScale(), 1.0);
  EXPECT_EQ(s.speed(), 1.0);
  // Non-finite samples count as silence.
  std::vector<float> junk(5000, std::nanf("")), out(8000);
  const float* in[2] = {junk.data(), junk.data()};
  float* o[2] = {out.data(), out.data()};
  s.process(in, junk.size());
  s.finish();
  const std::size_t got = s.retrieve(o, out.size());
  EXPECT_EQ(got, junk.size());
  for (std::size_t i = 0; i < got; ++i) ASSERT_EQ(out[i], 0.0f);
}

// A rendered progression through the processor, then through our own analysis: the key and the
// chords move with the transposition and the tempo stays; slowed down, the tempo follows and the
// key stays.
namespace {

int pitchClass(const std::string& chord, std::string& quality) {
  static const int letters[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (chord.empty() || chord[0] < 'A' || chord[0] > 'G') return -1;
  int pc = letters[chord[0] - 'A'];
  std::size_t at = 1;
  if (at < chord.size() && (chord[at] == '#' || chord[at] == 'b'))
    pc += chord[at++] == '#' ? 1 : -1;
  quality = chord.substr(at);
  return (pc + 12) % 12;
}

// The share of beats (after the first bar) whose chord has the root and quality played then.
double agreement(const selvaro::analysis::Result& r, const std::vector<std::string>& bars,
                 double barSeconds) {
  int match = 0, count = 0;
  for (std::size_t i = 0; i < r.beats.size(); ++i) {
    const double t = r.beats[i] + 0.05;
    const auto bar = static_cast<std::size_t>(t / barSeconds);
    if (bar == 0 || bar >= bars.size()) continue;
    std::string gotQ, wantQ;
    const int got = pitchClass(r.chords[i], gotQ), want = pitchClass(bars[bar], wantQ);
    ++count;
    match += got == want && gotQ == wantQ;
  }
  return count ? static_cast<double>(match) / count : 0;
}

}  // namespace

TEST(Shifter, AnalysisOfTheShiftedRecordingFollowsTheKeyAndTheSpeed) {
  namespace sa = selvaro::analysis;
  using sa::testing::Segment;
  constexpr double rate = 44100, bpm = 120, bar = 2.0;
  const std::vector<int> notes[] = {
      {48, 60, 64, 67}, {43, 59, 62, 67}, {45, 57, 60, 64}, {41, 57, 60, 65}};
  std::vector<Segment> segments;
  for (int i = 0; i < 12; ++i) segments.push_back({notes[i % 4], bar});
  const Stereo in{sa::testing::synthesize(segments, rate, bpm, 0.3), {}};
  struct Case {
    double semitones, speed;
    const char* key;
    std::vector<std::string> chords;  // one bar each, repeated
  };
  const Case cases[] = {
      {2, 1, "D", {"D", "A", "Bm", "G"}},
      {-3, 1, "A", {"A", "E", "F#m", "D"}},
      {0, 0.8, "C", {"C", "G", "Am", "F"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.semitones) + " st at " + std::to_string(c.speed));
    const Stereo out = shift(in, ss::pitchScaleOf(c.semitones, 0), c.speed);
    sa::Result r;
    ASSERT_TRUE(sa::analyze(out.left.data(), out.left.size(), rate, r, {}));
    EXPECT_NEAR(r.bpm, bpm * c.speed, 2.0);
    std::string keyQ, wantQ;
    EXPECT_EQ(pitchClass(r.key, keyQ), pitchClass(c.key, wantQ)) << r.key;
    EXPECT_EQ(keyQ, wantQ) << r.key;
    std::vector<std::string> bars;
    for (int i = 0; i < 12; ++i) bars.push_back(c.chords[i % 4]);
    EXPECT_GE(agreement(r, bars, bar / c.speed), 0.85);
  }
}
