#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <numeric>
#include <random>

#include "analysis.hpp"
#include "synth.hpp"

namespace sa = selvaro::analysis;

TEST(FrontEnd, DecimationFactorAndFrameRate) {
  struct Case {
    double rate;
    int factor;
    double effective;
    double frameRate;
  };
  const Case cases[] = {
      {44100, 4, 11025, 21.53}, {22050, 2, 11025, 21.53},    {48000, 4, 12000, 23.44},
      {24000, 2, 12000, 23.44}, {32000, 3, 10666.67, 20.83}, {96000, 9, 10666.67, 20.83},
      {16000, 1, 16000, 31.25}, {8000, 1, 8000, 15.625},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const int d = sa::decimationFactor(c.rate);
    EXPECT_EQ(d, c.factor);
    EXPECT_NEAR(c.rate / d, c.effective, 0.01);
    EXPECT_NEAR(c.rate / d / 512, c.frameRate, 0.005);
  }
}

TEST(FrontEnd, FrameCount) {
  const std::pair<std::size_t, int> cases[] = {{0, 1},    {1, 1},    {4095, 1},           {4096, 1},
                                               {4607, 1}, {4608, 2}, {4096 + 512 * 9, 10}};
  for (auto [samples, frames] : cases) EXPECT_EQ(sa::frameCount(samples), frames) << samples;
}

TEST(FrontEnd, DecimatorAveragesDropsRemainderAndSilencesNonFinite) {
  const float in[] = {1, 3, 5, 7, NAN, 2, INFINITY, -INFINITY, 9};
  std::vector<float> whole, split;
  sa::Decimator(2).push(in, 9, whole);
  EXPECT_EQ(whole, (std::vector<float>{2, 6, 1, 0}));  // the trailing 9 is dropped
  // Chunk boundaries that cut a group do not change the result.
  sa::Decimator d(2);
  d.push(in, 3, split);
  d.push(in + 3, 6, split);
  EXPECT_EQ(split, whole);

  // Long inputs go four groups at a time: the same bits as the definition, signed zeros and
  // non-finite samples included, wherever the chunks fall.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> x(1001);
  for (auto& v : x) v = u(rng) * (rng() % 7 == 0 ? 1e-30f : 1.0f);
  x[5] = NAN, x[17] = INFINITY, x[40] = -INFINITY, x[41] = -0.0f, x[600] = 1e30f;
  for (int factor : {1, 2, 3, 4}) {
    SCOPED_TRACE(factor);
    std::vector<float> expected, got;
    for (std::size_t g = 0; (g + 1) * factor <= x.size(); ++g) {
      double sum = 0.0;
      for (int k = 0; k < factor; ++k) sum += std::isfinite(x[g * factor + k]) ? x[g * factor + k] : 0.0f;
      expected.push_back(static_cast<float>(sum / factor));
    }
    sa::Decimator dec(factor);
    dec.push(x.data(), 3, got);
    dec.push(x.data() + 3, 998, got);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
  }
}

namespace {
std::vector<std::complex<double>> directDft(const std::vector<float>& re,
                                            const std::vector<float>& im) {
  const std::size_t n = re.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum;
    for (std::size_t j = 0; j < n; ++j)
      sum += std::complex<double>(re[j], im[j]) *
             std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>((k * j) % n) / n);
    out[k] = sum;
  }
  return out;
}
}  // namespace

TEST(FrontEnd, FftMatchesDirectDft) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (std::size_t n : {2u, 8u, 64u, 1024u}) {
    SCOPED_TRACE(n);
    std::vector<float> re(n), im(n);
    for (std::size_t i = 0; i < n; ++i) {
      re[i] = u(rng);
      im[i] = u(rng);
    }
    const auto expected = directDft(re, im);
    sa::fft(re.data(), im.data(), n);
    double peak = 0;
    for (auto& x : expected) peak = std::max(peak, std::abs(x));
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(re[k], expected[k].real(), 1e-5 * peak) << k;
      EXPECT_NEAR(im[k], expected[k].imag(), 1e-5 * peak) << k;
    }
  }
}

TEST(FrontEnd, FftKnownAnswers) {
  // A Dirac gives a flat spectrum; a constant gives everything in bin 0.
  std::vector<float> re(16, 0.0f), im(16, 0.0f);
  re[0] = 1;
  sa::fft(re.data(), im.data(), 16);
  for (int k = 0; k < 16; ++k) {
    EXPECT_FLOAT_EQ(re[k], 1.0f);
    EXPECT_FLOAT_EQ(im[k], 0.0f);
  }
  std::fill(re.begin(), re.end(), 2.0f);
  std::fill(im.begin(), im.end(), 0.0f);
  sa::fft(re.data(), im.data(), 16);
  EXPECT_FLOAT_EQ(re[0], 32.0f);
  for (int k = 1; k < 16; ++k) {
    EXPECT_NEAR(re[k], 0.0f, 1e-5);
    EXPECT_NEAR(im[k], 0.0f, 1e-5);
  }
}

// The frame transform against a direct transform of the windowed frame, on random samples and
// on frames that start or end in zeros; nothing is written outside its buffers.
TEST(FrontEnd, FrameSpectrumMatchesDirectTransform) {
  sa::FrontEndTables tables;
  sa::buildTables(11025, tables);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> noise(4096), front(4096, 0.0f), back(4096, 0.0f);
  for (int k = 0; k < 4096; ++k) noise[k] = u(rng);
  for (int k = 2048; k < 4096; ++k) front[k] = noise[k];
  for (int k = 0; k < 1000; ++k) back[k] = noise[k];
  for (const auto* frame : {&noise, &front, &back}) {
    std::vector<double> re(4096), im(4096, 0.0);
    for (int k = 0; k < 4096; ++k) re[k] = (*frame)[k] * tables.window[k];
    std::vector<float> scratch(4 * 2048 + 2, 42.0f), magnitude(2048 + 2, 42.0f);
    sa::spectrum(tables, frame->data(), scratch.data() + 1, magnitude.data() + 1);
    EXPECT_EQ(scratch.front(), 42.0f);
    EXPECT_EQ(scratch.back(), 42.0f);
    EXPECT_EQ(magnitude.front(), 42.0f);
    EXPECT_EQ(magnitude.back(), 42.0f);
    std::vector<double> expected(2048);
    double peak = 0;
    for (int k = 0; k < 2048; ++k) {
      std::complex<double> sum;
      for (int j = 0; j < 4096; ++j)
        sum += re[j] * std::polar(1.0, -2.0 * std::numbers::pi * ((k * j) % 4096) / 4096);
      expected[k] = std::abs(sum);
      peak = std::max(peak, expected[k]);
    }
    for (int k = 0; k < 2048; ++k) ASSERT_NEAR(magnitude[k + 1], expected[k], 2e-6 * peak) << k;
  }
}

TEST(FrontEnd, PitchClassMapAndFluxLimit) {
  sa::FrontEndTables t;
  sa::buildTables(11025, t);
  EXPECT_EQ(t.fluxLimit, 1857);
  EXPECT_FLOAT_EQ(t.window[0], 0.0f);
  EXPECT_FLOAT_EQ(t.window[2048], 1.0f);
  EXPECT_EQ(t.pitchClass[static_cast<int>(std::lround(440.0 * 4096 / 11025))], 9);
  for (int k = 1; k < sa::kBins; ++k) {
    const double f = k * 11025.0 / 4096;
    if (f < 55 || f > 1760) {
      EXPECT_EQ(t.pitchClass[k], -1) << k;
    }
  }
  sa::buildTables(12000, t);
  EXPECT_EQ(t.fluxLimit, 1706);
}

namespace {
struct FrontEndRun {
  std::vector<float> chroma, flux, envelope;
  int frames;
};
FrontEndRun runFrontEnd(const std::vector<float>& samples, double rate) {
  sa::Analysis a;
  EXPECT_TRUE(a.start(rate));
  a.push(samples.data(), samples.size());
  a.endInput();
  a.processFrames(a.frames());
  return {a.heardChroma(), a.flux(), a.envelope(), a.frames()};
}
}  // namespace

TEST(FrontEnd, SilenceGivesZeros) {
  const auto run = runFrontEnd(std::vector<float>(44100 * 3, 0.0f), 44100);
  for (float x : run.chroma) ASSERT_EQ(x, 0.0f);
  for (float x : run.flux) ASSERT_EQ(x, 0.0f);
  for (float x : run.envelope) ASSERT_EQ(x, 0.0f);
}

// Every note in range counts once, whatever its number of bins: broadband sound fills the
// classes alike, note for note, which is how the chord stage tells it from pitch.
TEST(FrontEnd, WhiteNoiseFillsEveryClassAlikePerNote) {
  const std::pair<double, int> rates[] = {{44100.0, 6}, {48000.0, 8}};
  for (auto [rate, lowestResolved] : rates) {
    SCOPED_TRACE(rate);
    sa::FrontEndTables t;
    sa::buildTables(rate / 4, t);
    EXPECT_EQ(std::accumulate(t.classNotes.begin(), t.classNotes.end(), 0.0),
              static_cast<double>(t.notePitchClass.size()));
    // The chord chroma starts where the transform resolves semitones: F#2, or G#2 at 48 kHz.
    const auto first = std::find(t.noteResolved.begin(), t.noteResolved.end(), true);
    ASSERT_NE(first, t.noteResolved.end());
    EXPECT_EQ(t.notePitchClass[first - t.noteResolved.begin()], lowestResolved);
    sa::Analysis a;
    ASSERT_TRUE(a.start(rate));
    const auto samples = sa::testing::noise(10, rate, false);
    a.push(samples.data(), samples.size());
    a.endInput();
    a.processFrames(a.frames());
    std::array<double, 12> perNote{};
    for (std::size_t i = 0; i < a.heardChroma().size(); ++i)
      perNote[i % 12] += a.heardChroma()[i] / t.classNotes[i % 12];
    const double mean = std::accumulate(perNote.begin(), perNote.end(), 0.0) / 12;
    // A note's strongest bin rises slowly with its number of bins: within a few per cent.
    for (int p = 0; p < 12; ++p) EXPECT_NEAR(perNote[p] / mean, 1.0, 0.05) << p;
  }
}

// The third partial of a note sounds a twelfth above it, on another pitch class: it is heard,
// but the chroma the chords are read from keeps less of it.
TEST(FrontEnd, ThirdPartialsAreTakenOutOfTheChordChroma) {
  constexpr double kRate = 44100;
  std::vector<float> samples(static_cast<std::size_t>(3 * kRate), 0.0f);
  sa::testing::addSine(samples, 0, samples.size(), 220.0, kRate, 0.3);      // A3
  sa::testing::addSine(samples, 0, samples.size(), 3 * 220.0, kRate, 0.1);  // its 3rd: E5
  sa::Analysis a;
  ASSERT_TRUE(a.start(kRate));
  a.push(samples.data(), samples.size());
  a.endInput();
  a.processFrames(a.frames());
  const int f = a.frames() / 2;
  const float* heard = &a.heardChroma()[f * 12];
  const float* chroma = &a.frameChroma()[f * 12];
  EXPECT_GT(heard[4], 0.4 * heard[9]);
  EXPECT_LT(chroma[4], 0.6 * heard[4]);
  EXPECT_NEAR(chroma[9], heard[9], 0.05 * heard[9]);  // nothing sounds a twelfth below A3
}

TEST(FrontEnd, TonesInAndOutOfTheChromaAndFluxBands) {
  // 1 s of silence, then the tone faded in over 20 ms (an abrupt start would splash energy
  // over every band). Steady frames are those whose window lies wholly inside the tone.
  struct Case {
    double hz;
    bool inChroma;
    bool inFlux;
  };
  const Case cases[] = {{440, true, true}, {2000, false, true}, {6000, false, false}};
  constexpr int kSteady = 24;
  struct Measure {
    double chroma = 0, flux = 0;
    std::vector<float> frames;
    int count = 0;
  };
  auto measure = [](double hz) {
    auto samples = std::vector<float>(44100, 0.0f);
    auto t = sa::testing::tone(hz, 3, 44100);
    for (int i = 0; i < 882; ++i) t[i] *= static_cast<float>(i / 882.0);
    samples.insert(samples.end(), t.begin(), t.end());
    const auto run = runFrontEnd(samples, 44100);
    Measure m;
    for (std::size_t i = kSteady * 12; i < run.chroma.size(); ++i)
      m.chroma = std::max<double>(m.chroma, run.chroma[i]);
    for (float x : run.flux) m.flux = std::max<double>(m.flux, x);
    m.frames = run.chroma;
    m.count = run.frames;
    return m;
  };
  const Measure reference = measure(440);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    const Measure m = measure(c.hz);
    if (c.inChroma) {
      for (int f = kSteady; f < m.count; ++f) {
        const float* v = &m.frames[f * 12];
        EXPECT_EQ(std::max_element(v, v + 12) - v, 9) << "frame " << f;
      }
    } else {
      EXPECT_LT(m.chroma, 0.02 * reference.chroma);
    }
    if (c.inFlux) {
      EXPECT_GT(m.flux, 0.1 * reference.flux);
    } else {
      // 6 kHz folds to 5025 Hz in the decimation, a few bins above the flux limit: only the
      // window's leakage reaches below it.
      EXPECT_LT(m.flux, 0.05 * reference.flux);
    }
  }
}
