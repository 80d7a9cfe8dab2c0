// Native engine speed: the transform, one front-end frame, and whole analyses of a synthesised
// four-minute song, with the real-time factor as a counter.
#include <benchmark/benchmark.h>

#include <random>

#include "analysis.hpp"
#include "synth.hpp"

namespace sa = selvaro::analysis;

namespace {

// The song is synthesised once, on the first call, into a function-local static, so its cost never
// falls inside a timed loop. It holds 120 segments of 2.0 each, cycling through the four chords
// (bar % 4), at 44100 Hz.
const std::vector<float>& song() {
  static const std::vector<float> samples = [] {
    const std::vector<std::vector<int>> chords = {
        {48, 60, 64, 67}, {43, 59, 62, 67}, {45, 57, 60, 64}, {41, 57, 60, 65}};
    std::vector<sa::testing::Segment> segments;
    for (int bar = 0; bar < 120; ++bar) segments.push_back({chords[bar % 4], 2.0});
    return sa::testing::synthesize(segments, 44100, 120, 0.3);
  }();
  return samples;
}

void BM_Fft4096(benchmark::State& state) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> re(4096), im(4096);
  for (auto _ : state) {
    // The transform works in place, so each pass needs new random input and a zeroed imaginary
    // part; pausing the timer keeps that refill out of the measured time.
    state.PauseTiming();
    for (auto& x : re) x = u(rng);
    std::fill(im.begin(), im.end(), 0.0f);
    state.ResumeTiming();
    sa::fft(re.data(), im.data(), 4096);
    benchmark::DoNotOptimize(re.data());
  }
}
BENCHMARK(BM_Fft4096);

void BM_FrameSpectrum(benchmark::State& state) {
  sa::FrontEndTables tables;
  sa::buildTables(11025, tables);
  // The buffers are sized to spectrum()'s contract: 4 * kHalfFrame floats of scratch and kBins
  // magnitudes. Tables for 11025 Hz match the target rate, so the frame is the one a decimation
  // factor of 1 would give.
  std::vector<float> in(4096), scratch(4 * 2048), mag(2048);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1, 1);
  for (auto& x : in) x = u(rng);
  for (auto _ : state) {
    sa::spectrum(tables, in.data(), scratch.data(), mag.data());
    benchmark::DoNotOptimize(mag.data());
  }
}
BENCHMARK(BM_FrameSpectrum);

void BM_AnalyzeFourMinutes(benchmark::State& state) {
  const auto& samples = song();
  for (auto _ : state) {
    sa::Result r;
    sa::analyze(samples.data(), samples.size(), 44100, r);
    benchmark::DoNotOptimize(r.beats.data());
  }
  // This is seconds of audio analysed per second of wall time. Each iteration covers
  // samples.size() / 44100 seconds, and kIsRate divides the total by the elapsed real time: 240 s
  // analysed in 2 s reports 120.
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(samples.size()) / 44100 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
// Real time is the basis of the rate above, and MinTime keeps the run going for at least two
// seconds of iterations.
BENCHMARK(BM_AnalyzeFourMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
