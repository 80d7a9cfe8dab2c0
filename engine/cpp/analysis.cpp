// The stepped analysis: front end, tempo and beats, beat chroma, decoder, key and labels.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "analysis.hpp"

namespace selvaro::analysis {

bool Analysis::start(double sampleRate, double expectedSamples) {
  if (!validSampleRate(sampleRate)) return false;
  sampleRate_ = sampleRate;
  factor_ = decimationFactor(sampleRate);
  decimator_ = Decimator(factor_);
  buildTables(sampleRate / factor_, tables_);
  signal_.clear();
  if (expectedSamples > 0 && std::isfinite(expectedSamples))
    signal_.reserve(static_cast<std::size_t>(expectedSamples / factor_) + 1);
  inputSamples_ = 0;
  return true;
}

void Analysis::push(const float* samples, std::size_t count) {
  inputSamples_ += static_cast<double>(count);
  decimator_.push(samples, count, signal_);
}

void Analysis::endInput() {
  frames_ = frameCount(signal_.size());
  // A recording shorter than one frame is read as if followed by silence.
  if (signal_.size() < static_cast<std::size_t>(kFrameLength)) signal_.resize(kFrameLength, 0.0f);
  processed_ = 0;
  windowed_.assign(kFrameLength, 0.0f);
  magnitude_.assign(kBins, 0.0);
  re_.assign(kFrameLength, 0.0f);
  im_.assign(kFrameLength, 0.0f);
  previous_.assign(kBins, 0.0f);
  flux_.assign(frames_, 0.0f);
  frameChroma_.assign(static_cast<std::size_t>(frames_) * 12, 0.0f);
  heardChroma_.assign(static_cast<std::size_t>(frames_) * 12, 0.0f);
  noteLevel_.assign(tables_.notePitchClass.size(), 0.0);
}

void Analysis::processFrames(int until) {
  until = std::min(until, frames_);
  const int fluxLimit = tables_.fluxLimit;
  double* magnitude = magnitude_.data();
  float* previous = previous_.data();
  for (int t = processed_; t < until; ++t) {
    const float* x = signal_.data() + static_cast<std::size_t>(t) * kHop;
    for (int k = 0; k < kFrameLength; ++k) windowed_[k] = x[k] * tables_.window[k];
    fftRealFrame(tables_, windowed_.data(), re_.data(), im_.data());
    magnitudes(re_.data(), im_.data(), magnitude);
    // The flux is summed bin by bin in order (a reordered sum would round differently).
    double flux = 0.0;
    for (int k = 1; k < fluxLimit; ++k) {
      const double rise = magnitude[k] - previous[k];
      if (rise > 0.0) flux += rise;
    }
    for (int k = 1; k < kBins; ++k) previous[k] = static_cast<float>(magnitude[k]);
    std::fill(noteLevel_.begin(), noteLevel_.end(), 0.0);
    for (const auto& b : tables_.mappedBins)
      noteLevel_[b.note] = std::max(noteLevel_[b.note], magnitude[b.bin]);
    // The third partial of a note lands a twelfth above it and the fifth two octaves and a
    // major third above, on other pitch classes: the fifth of the chord's third and fifth (G#
    // and B over an A major chord, Bb over C minor) and the major third of its root (F# over
    // D minor, D over Bb minor 7), which read A as C# minor, D minor as D and Bbm7 as Bb7.
    // Where a string's partials fall off as 1/h, a third of the magnitude of the note a twelfth
    // below and a fifth of the one a seventeenth below are theirs: that is taken out, before the
    // logarithm, so that a partial alone mostly goes and a chord tone played there stays.
    // The chroma as heard keeps every note in range and every partial.
    double chroma[12] = {}, heard[12] = {};
    for (std::size_t n = 0; n < noteLevel_.size(); ++n) {
      const int pc = tables_.notePitchClass[n];
      heard[pc] += std::log(1.0 + 8.0 * noteLevel_[n]);
      if (!tables_.noteResolved[n]) continue;
      const int third = tables_.twelfthBelow[n], fifth = tables_.seventeenthBelow[n];
      double partials = 0.0;
      if (third >= 0) partials += noteLevel_[third] / 3.0;
      if (fifth >= 0) partials += noteLevel_[fifth] / 5.0;
      chroma[pc] += std::log(1.0 + 8.0 * std::max(0.0, noteLevel_[n] - partials));
    }
    flux_[t] = static_cast<float>(flux);
    float* out = frameChroma_.data() + static_cast<std::size_t>(t) * 12;
    float* outHeard = heardChroma_.data() + static_cast<std::size_t>(t) * 12;
    for (int p = 0; p < 12; ++p) {
      out[p] = static_cast<float>(chroma[p]);
      outHeard[p] = static_cast<float>(heard[p]);
    }
  }
  processed_ = std::max(processed_, until);
  if (processed_ == frames_ && envelope_.size() != flux_.size()) {
    envelope_ = onsetEnvelope(flux_, tables_.rate / kHop);
    // The decimated signal is no longer needed; give its memory back before the later stages.
    std::vector<float>().swap(signal_);
  }
}

void Analysis::tempo() {
  processFrames(frames_);
  const double frameRate = tables_.rate / kHop;
  tempo_ = estimatePeriod(envelope_, frameRate);
  beatFrames_ = trackBeats(envelope_, tempo_);
  beatTimes_ = analysis::beatTimes(beatFrames_, tables_.rate);
  bpm_ = tempoOf(beatTimes_);
}

void Analysis::chroma() {
  std::vector<float> heardBeats;
  beatChroma_ = beatChroma(frameChroma_, frames_, beatFrames_, tables_.classNotes.data(),
                           &heardChroma_, &heardBeats);
  // The key is judged from every note as heard: the bass below the chord chroma's range, and
  // the fifth a twelfth above the bass that the chord chroma thins, both weigh in a key.
  songChroma_.fill(0.0);
  for (std::size_t i = 0; i < beatFrames_.size(); ++i)
    for (int p = 0; p < 12; ++p) songChroma_[p] += heardBeats[i * 12 + p];
  decoder_.start(beatChroma_, beats());
}

void Analysis::decodeTo(int beat) {
  decoder_.stepTo(beat);
}

void Analysis::finish() {
  states_ = decoder_.finish();
  smoothBlips(states_);
  labels_ = labelChords(states_, songChroma_);
}

Result Analysis::result() const {
  Result r;
  r.bpm = bpm_;
  r.beats = beatTimes_;
  r.chords = labels_.chords;
  r.key = labels_.key.name;
  r.duration = inputSamples_ / sampleRate_;
  return r;
}

void Analysis::run(const Progress& progress) {
  auto report = [&](double value) {
    if (progress) progress(value);
  };
  endInput();
  for (int t = 0; t < frames_; t += 64) {
    processFrames(t + 1);
    report(0.05 + 0.6 * t / frames_);
  }
  tempo();
  report(0.7);
  chroma();
  report(0.85);
  finish();
  report(1.0);
}

bool analyze(const float* samples, std::size_t count, double sampleRate, Result& out,
             const Progress& progress) {
  Analysis a;
  if (!a.start(sampleRate, static_cast<double>(count))) return false;
  a.push(samples, count);
  a.run(progress);
  out = a.result();
  return true;
}

namespace {

void appendNumber(std::string& s, double x) {
  if (!std::isfinite(x)) {
    s += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  if (ec == std::errc()) s.append(buf, end);
}

void appendString(std::string& s, std::string_view text) {
  s += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      s += buf;
    } else {
      s += c;
    }
  }
  s += '"';
}

}  // namespace

std::string toJson(const Result& r) {
  std::string s;
  s.reserve(64 + r.beats.size() * 16);
  s += "{\"bpm\":";
  appendNumber(s, r.bpm);
  s += ",\"beats\":[";
  for (std::size_t i = 0; i < r.beats.size(); ++i) {
    if (i) s += ',';
    appendNumber(s, r.beats[i]);
  }
  s += "],\"chords\":[";
  for (std::size_t i = 0; i < r.chords.size(); ++i) {
    if (i) s += ',';
    appendString(s, r.chords[i]);
  }
  s += "],\"key\":";
  appendString(s, r.key);
  s += ",\"duration\":";
  appendNumber(s, r.duration);
  s += '}';
  return s;
}

}  // namespace selvaro::analysis
