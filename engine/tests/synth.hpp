// Test recordings made on the spot: harmonic tones for chords over a click track.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis.hpp"

namespace selvaro::analysis::testing {

struct Segment {
  std::vector<int> midi;  // notes of the chord, empty for silence
  double seconds;
};

inline double midiHz(int note) {
  return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Adds a sine of `hz` at `level` to out[from, from + count), starting at phase zero. A rotating
// phasor (one complex multiply per sample) keeps minutes of audio quick to make.
inline void addSine(std::vector<float>& out, std::size_t from, std::size_t count, double hz,
                    double rate, double level) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double c = std::cos(w), s = std::sin(w);
  double re = 1.0, im = 0.0;
  const std::size_t end = std::min(out.size(), from + count);
  for (std::size_t i = from; i < end; ++i) {
    out[i] += static_cast<float>(level * im);
    const double next = re * c - im * s;
    im = re * s + im * c;
    re = next;
  }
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
    for (int note : s.midi)
      for (int h = 1; h <= 4; ++h) addSine(out, start, length, midiHz(note) * h, rate, 0.08 / h);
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

// C G Am F, one chord per bar of four beats, over a click, for `seconds`.
inline std::vector<float> progression(double bpm, double seconds, double rate) {
  static const std::vector<int> chords[] = {
      {48, 60, 64, 67}, {43, 59, 62, 67}, {45, 57, 60, 64}, {41, 57, 60, 65}};
  std::vector<Segment> segments;
  const double bar = 4 * 60.0 / bpm;
  for (int i = 0; i * bar < seconds - 1e-9; ++i)
    segments.push_back({chords[i % 4], std::min(bar, seconds - i * bar)});
  return synthesize(segments, rate, bpm, 0.3);
}

// A ballad: bass and chord struck on every beat, a softer arpeggio note on every off-beat, each
// note decaying like a piano's. Its eighth notes run at twice the tempo of its beats.
inline std::vector<float> ballad(double bpm, double seconds, double rate) {
  static const std::vector<int> chords[] = {
      {48, 60, 64, 67}, {43, 59, 62, 67}, {45, 57, 60, 64}, {41, 57, 60, 65}};
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  const double beat = 60.0 / bpm;
  const auto noteLength = static_cast<std::size_t>(beat * rate);
  for (int n = 0; n * beat / 2 < seconds; ++n) {
    const auto& chord = chords[(n / 8) % 4];
    const bool onBeat = n % 2 == 0;
    const std::vector<int> notes = onBeat ? std::vector<int>{chord[0], chord[1]}
                                          : std::vector<int>{chord[1 + (n / 2) % 3] + 12};
    const auto from = static_cast<std::size_t>(n * beat / 2 * rate);
    std::vector<float> note(noteLength, 0.0f);
    for (int pitch : notes)
      for (int h = 1; h <= 3; ++h) addSine(note, 0, noteLength, midiHz(pitch) * h, rate, 1.0 / h);
    const double level = onBeat ? 0.25 : 0.12, decay = std::exp(-3.0 / rate);
    double env = level;
    for (std::size_t i = 0; i < noteLength && from + i < out.size(); ++i, env *= decay)
      out[from + i] += static_cast<float>(env * note[i]);
  }
  return out;
}

// A struck note: `midi` sounding from `at` seconds, dying away like a piano's (three harmonics,
// about 26 dB a second) and cut after `length` seconds.
struct Note {
  double at;
  double length;
  int midi;
  double level;
};

inline std::vector<float> render(const std::vector<Note>& notes, double seconds, double rate) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  std::vector<float> tone;
  const double decay = std::exp(-3.0 / rate);
  for (const Note& n : notes) {
    const auto from = static_cast<std::size_t>(n.at * rate);
    const auto length = static_cast<std::size_t>(n.length * rate);
    if (from >= out.size()) continue;
    tone.assign(length, 0.0f);
    for (int h = 1; h <= 3; ++h) addSine(tone, 0, length, midiHz(n.midi) * h, rate, 1.0 / h);
    double env = n.level;
    // A 5 ms release at the end keeps the cut from clicking.
    const std::size_t release = static_cast<std::size_t>(0.005 * rate);
    for (std::size_t i = 0; i < length && from + i < out.size(); ++i, env *= decay) {
      const double tail = i + release > length ? static_cast<double>(length - i) / release : 1.0;
      out[from + i] += static_cast<float>(env * tail * tone[i]);
    }
  }
  return out;
}

// Gaussian white noise, or pink noise (a sum of three first-order filters of it, -3 dB/octave
// over the analysed band).
inline std::vector<float> noise(double seconds, double rate, bool pink, std::uint32_t seed = 5) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 0.1);
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  double b0 = 0, b1 = 0, b2 = 0;
  for (auto& x : out) {
    const double w = gauss(rng);
    if (!pink) {
      x = static_cast<float>(w);
      continue;
    }
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    x = static_cast<float>(0.3 * (b0 + b1 + b2 + w * 0.1848));
  }
  return out;
}

// A drum loop: kick (a falling sine) on beats 1 and 3, snare (noise over a 190 Hz body) on 2
// and 4, a hi-hat (differenced noise) on every eighth note.
inline std::vector<float> drumLoop(double bpm, double seconds, double rate,
                                   std::uint32_t seed = 9) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  const double eighth = 30.0 / bpm;
  const auto hitLength = static_cast<std::size_t>(0.25 * rate);
  for (int n = 0; n * eighth < seconds; ++n) {
    const auto from = static_cast<std::size_t>(n * eighth * rate);
    const bool kick = n % 4 == 0, snare = n % 4 == 2;
    double phase = 0, previous = 0;
    for (std::size_t i = 0; i < hitLength && from + i < out.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      double v = 0;
      if (kick) {
        phase += 2.0 * std::numbers::pi * (50.0 + 100.0 * std::exp(-30.0 * t)) / rate;
        v += 0.8 * std::exp(-12.0 * t) * std::sin(phase);
      }
      if (snare)
        v += 0.4 * std::exp(-20.0 * t) * gauss(rng) +
             0.3 * std::exp(-25.0 * t) * std::sin(2.0 * std::numbers::pi * 190.0 * t);
      const double w = gauss(rng);
      v += 0.15 * std::exp(-60.0 * t) * (w - previous);
      previous = w;
      out[from + i] += static_cast<float>(v);
    }
  }
  return out;
}

inline std::vector<float> mix(std::vector<float> a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
  return a;
}

inline std::vector<float> tone(double hz, double seconds, double rate, double level = 0.5) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(level * std::sin(2.0 * std::numbers::pi * hz * i / rate));
  return out;
}

// The share of beats lying well inside a played chord that carry that chord's name. A beat's
// chroma spans the beat that follows it, so the beat must lie a beat clear of the change (the
// analysis places beat times about 0.23 s after their frame starts).
inline double agreement(const Result& r,
                        const std::vector<std::pair<std::string, double>>& played) {
  int checked = 0, matched = 0;
  double start = 0;
  for (const auto& [chord, seconds] : played) {
    for (std::size_t i = 0; i < r.beats.size(); ++i) {
      const double frameStart = r.beats[i] - 0.232;
      if (frameStart > start + 0.3 && frameStart + 0.9 < start + seconds) {
        ++checked;
        if (r.chords[i] == chord) ++matched;
      }
    }
    start += seconds;
  }
  return checked ? static_cast<double>(matched) / checked : 0.0;
}

// The chords of progression(bpm, seconds) with their lengths.
inline std::vector<std::pair<std::string, double>> progressionPlayed(double bpm, double seconds) {
  static const char* const names[] = {"C", "G", "Am", "F"};
  std::vector<std::pair<std::string, double>> played;
  const double bar = 4 * 60.0 / bpm;
  for (int i = 0; i * bar < seconds - 1e-9; ++i)
    played.emplace_back(names[i % 4], std::min(bar, seconds - i * bar));
  return played;
}

}  // namespace selvaro::analysis::testing
