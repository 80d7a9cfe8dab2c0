// Test recordings made on the spot: harmonic tones for chords over a click track.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace selvaro::analysis::testing {

struct Segment {
  std::vector<int> midi;  // notes of the chord, empty for silence
  double seconds;
};

inline double midiHz(int note) {
  return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Chords played as tones with four decaying harmonics, plus a short 1 kHz click on every beat
// (a single-sample impulse when clickSeconds is below one sample).
inline std::vector<float> synthesize(const std::vector<Segment>& segments, double rate, double bpm,
                                     double clickLevel = 0.5, double clickSeconds = 0.015) {
  double total = 0;
  for (const auto& s : segments) total += s.seconds;
  const auto n = static_cast<std::size_t>(total * rate);
  std::vector<float> out(n, 0.0f);
  std::size_t start = 0;
  for (const auto& s : segments) {
    const auto length = static_cast<std::size_t>(s.seconds * rate);
    for (int note : s.midi) {
      const double f = midiHz(note);
      for (int h = 1; h <= 4; ++h) {
        const double w = 2.0 * std::numbers::pi * f * h / rate;
        for (std::size_t i = 0; i < length && start + i < n; ++i)
          out[start + i] += static_cast<float>(0.08 / h * std::sin(w * static_cast<double>(i)));
      }
    }
    start += length;
  }
  if (bpm > 0) {
    const double period = 60.0 / bpm * rate;
    const auto clickLength =
        std::max<std::size_t>(1, static_cast<std::size_t>(clickSeconds * rate));
    for (double at = 0; at < static_cast<double>(n); at += period) {
      const auto first = static_cast<std::size_t>(at);
      for (std::size_t i = 0; i < clickLength && first + i < n; ++i) {
        const double env = 1.0 - static_cast<double>(i) / clickLength;
        out[first + i] += static_cast<float>(clickLevel * env *
                                             std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
      }
    }
  }
  return out;
}

inline std::vector<float> tone(double hz, double seconds, double rate, double level = 0.5) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(level * std::sin(2.0 * std::numbers::pi * hz * i / rate));
  return out;
}

}  // namespace selvaro::analysis::testing
