// The stepped analysis: front end, tempo and beats, beat chroma, decoder, key and labels.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "analysis.hpp"

namespace selvaro::analysis {

bool Analysis::start(double sampleRate, double expectedSamples, Vocabulary vocabulary) {
  if (!validSampleRate(sampleRate)) return false;
  vocabulary_ = vocabulary;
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

void Analysis::pushPcm16(const std::uint8_t* bytes, std::size_t frames, int channels) {
  inputSamples_ += static_cast<double>(frames);
  decimator_.pushPcm16(bytes, frames, channels, signal_);
}

void Analysis::endInput() {
  frames_ = frameCount(signal_.size());
  // A recording shorter than one frame is read as if followed by silence.
  if (signal_.size() < static_cast<std::size_t>(kFrameLength)) signal_.resize(kFrameLength, 0.0f);
  processed_ = 0;
  scratch_.assign(4 * kHalfFrame, 0.0f);
  magnitude_.assign(kBins, 0.0f);
  previous_.assign(kBins, 0.0f);
  flux_.assign(frames_, 0.0f);
  bassFlux_.assign(frames_, 0.0f);
  frameChroma_.assign(static_cast<std::size_t>(frames_) * 12, 0.0f);
  heardChroma_.assign(static_cast<std::size_t>(frames_) * 12, 0.0f);
  if (vocabulary_ == Vocabulary::Extended) {
    extendedChroma_.assign(static_cast<std::size_t>(frames_) * 12, 0.0f);
    bassChroma_.assign(static_cast<std::size_t>(frames_) * 12, 0.0f);
  }
  noteLevel_.assign(tables_.notePitchClass.size(), 0.0);
}

void Analysis::processFrames(int until) {
  until = std::min(until, frames_);
  const int fluxLimit = tables_.fluxLimit;
  for (int t = processed_; t < until; ++t) {
    const float* x = signal_.data() + static_cast<std::size_t>(t) * kHop;
    float* magnitude = magnitude_.data();
    const float* previous = previous_.data();
    spectrum(tables_, x, scratch_.data(), magnitude);
    // The flux in four running sums of every fourth bin, added up in a fixed order at the end:
    // the same sum in every build, and four times shorter chains of additions.
    double rises[4] = {};
    int k = 1;
    for (; k + 4 <= fluxLimit; k += 4)
      for (int j = 0; j < 4; ++j)
        rises[j] += std::max(0.0, static_cast<double>(magnitude[k + j]) - previous[k + j]);
    for (int j = 0; k < fluxLimit; ++k, ++j)
      rises[j] += std::max(0.0, static_cast<double>(magnitude[k]) - previous[k]);
    const double flux = (rises[0] + rises[1]) + (rises[2] + rises[3]);
    for (std::size_t n = 0; n < tables_.noteBins.size(); ++n) {
      const auto [first, end] = tables_.noteBins[n];
      float level = magnitude[first];
      for (int b = first + 1; b < end; ++b) level = std::max(level, magnitude[b]);
      noteLevel_[n] = level;
    }
    // The bass range's own flux: bass notes and kick drums, which mark the beat where the
    // louder accompaniment is pushed off it.
    double bassFlux = 0.0;
    for (int b = tables_.bassFirstBin; b <= tables_.bassLastBin; ++b)
      bassFlux += std::max(0.0, static_cast<double>(magnitude[b]) - previous[b]);
    bassFlux_[t] = static_cast<float>(bassFlux);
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
    if (vocabulary_ == Vocabulary::Extended) extendedFrame(t, magnitude);
    float* out = frameChroma_.data() + static_cast<std::size_t>(t) * 12;
    float* outHeard = heardChroma_.data() + static_cast<std::size_t>(t) * 12;
    for (int p = 0; p < 12; ++p) {
      out[p] = static_cast<float>(chroma[p]);
      outHeard[p] = static_cast<float>(heard[p]);
    }
    // This frame's magnitudes are the next frame's previous ones.
    std::swap(magnitude_, previous_);
  }
  processed_ = std::max(processed_, until);
  if (processed_ == frames_ && envelope_.size() != flux_.size()) {
    envelope_ = onsetEnvelope(flux_, tables_.rate / kHop);
    // The decimated signal is no longer needed; give its memory back before the later stages.
    std::vector<float>().swap(signal_);
  }
}

namespace {
constexpr double kLowestBassHz = 55.0;
}  // namespace

void Analysis::extendedFrame(int t, const float* magnitude) {
  // The bass: the lowest clear peak of the low range, taken from the magnitudes as they are. A
  // peak's frequency is read between bins from its neighbours, since down here a semitone is
  // about one bin wide.
  const int first = tables_.bassFirstBin, last = tables_.bassLastBin;
  double top = 0.0, bassHz = 0.0, bassLevel = 0.0;
  for (int k = first; k <= last; ++k) top = std::max<double>(top, magnitude[k]);
  if (top > 1e-6) {
    for (int k = std::max(first, 1); k <= last; ++k) {
      const double a = magnitude[k - 1], b = magnitude[k], c = magnitude[k + 1];
      if (!(b > a && b >= c && b >= 0.3 * top)) continue;
      // Below A1 a kick drum's long low tail lies under every chord and would read as D/E; a
      // bass note down there is read from its octave, which has the same name.
      if (k * tables_.rate / kFrameLength < kLowestBassHz) continue;
      const double d = a - 2.0 * b + c;
      const double offset = std::abs(d) > 1e-12 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
      bassHz = (k + offset) * tables_.rate / kFrameLength;
      bassLevel = b;
      const int note = static_cast<int>(roundHalfUp(69.0 + 12.0 * std::log2(bassHz / 440.0)));
      bassChroma_[static_cast<std::size_t>(t) * 12 + ((note % 12) + 12) % 12] =
          static_cast<float>(std::log(1.0 + 8.0 * b));
      break;
    }
  }

  // The treble: the bass note's own harmonics (the octaves, and the fifth, third and seventh
  // above them) sound in the chord's range and would name C7 over a C bass, or Cm over Cm7.
  // Taken out at the level a string gives them (1/h), with the third, fifth and seventh partials
  // of every note as below.
  trebleLevel_ = noteLevel_;
  if (bassLevel > 0.0)
    for (int h = 2; h <= 8; ++h) {
      const int midi = static_cast<int>(roundHalfUp(69.0 + 12.0 * std::log2(bassHz * h / 440.0)));
      if (midi < 0 || midi >= 128) continue;
      const int n = tables_.noteOfMidi[midi];
      if (n >= 0) trebleLevel_[n] = std::max(0.0, trebleLevel_[n] - bassLevel / h);
    }
  // A loud note spills into the semitones either side of it (the window's skirts, which the
  // logarithm lifts): G3 in a G chord reads as F# and G# beside it, and G as Gmaj7. A note far
  // below a neighbour a semitone away is taken for that spill.
  heardLevel_ = trebleLevel_;
  for (int m = 1; m < 127; ++m) {
    const int n = tables_.noteOfMidi[m];
    if (n < 0) continue;
    const int below = tables_.noteOfMidi[m - 1], above = tables_.noteOfMidi[m + 1];
    double neighbour = 0.0;
    if (below >= 0) neighbour = std::max(neighbour, heardLevel_[below]);
    if (above >= 0) neighbour = std::max(neighbour, heardLevel_[above]);
    if (trebleLevel_[n] < 0.4 * neighbour) trebleLevel_[n] = 0.0;
  }
  // The seventh partial of a note lands on the minor seventh two octaves up, 31 cents flat,
  // within the note's reach: a plain B triad on strings or piano reads as B7 unless a seventh of
  // its level is taken out too, alongside the third and fifth partials.
  float* out = extendedChroma_.data() + static_cast<std::size_t>(t) * 12;
  double chroma[12] = {};
  for (std::size_t n = 0; n < trebleLevel_.size(); ++n) {
    if (!tables_.noteResolved[n]) continue;
    const int third = tables_.twelfthBelow[n], fifth = tables_.seventeenthBelow[n];
    const int seventh = tables_.seventhPartialBelow[n];
    double partials = 0.0;
    if (third >= 0) partials += trebleLevel_[third] / 3.0;
    if (fifth >= 0) partials += trebleLevel_[fifth] / 5.0;
    if (seventh >= 0) partials += trebleLevel_[seventh] / 7.0;
    chroma[tables_.notePitchClass[n]] +=
        std::log(1.0 + 8.0 * std::max(0.0, trebleLevel_[n] - partials));
  }
  for (int p = 0; p < 12; ++p) out[p] = static_cast<float>(chroma[p]);
}

void Analysis::tempo() {
  processFrames(frames_);
  const double frameRate = tables_.rate / kHop;
  tempo_ = estimatePeriod(envelope_, frameRate);
  PhaseEvidence evidence;
  bassEnvelope_ = onsetEnvelope(bassFlux_, frameRate);
  evidence.bass = bassEnvelope_;
  // Only the peaks of the harmonic change mark where chords change.
  evidence.change = onsetEnvelope(
      harmonicChange(heardChroma_, frames_,
                     std::max(2, static_cast<int>(roundHalfUp(tempo_.period)))),
      frameRate);
  beatFrames_ = compoundEighths(flux_, trackBeats(envelope_, tempo_, &evidence), tempo_);
  beatTimes_ = analysis::beatTimes(beatFrames_, tables_.rate);
  bpm_ = tempoOf(beatTimes_);
}

void Analysis::chroma() {
  std::vector<float> heardBeats;
  const bool extended = vocabulary_ == Vocabulary::Extended;
  beatChroma_ = beatChroma(extended ? extendedChroma_ : frameChroma_, frames_, beatFrames_,
                           tables_.classNotes.data(), &heardChroma_, &heardBeats);
  if (extended) {
    // Each beat's bass as shares of its frames' lowest notes; none on beats without a chord.
    const std::size_t beats = beatFrames_.size();
    bassShare_.assign(beats * 12, 0.0f);
    for (std::size_t i = 0; i < beats; ++i) {
      bool sounding = false;
      for (int p = 0; p < 12; ++p) sounding = sounding || beatChroma_[i * 12 + p] > 0.0f;
      if (!sounding) continue;
      const int from = std::max(0, beatFrames_[i]);
      const int to = std::min(frames_, i + 1 < beats ? beatFrames_[i + 1] : frames_);
      double sum[12] = {}, total = 0.0;
      for (int t = from; t < to; ++t)
        for (int p = 0; p < 12; ++p) sum[p] += bassChroma_[static_cast<std::size_t>(t) * 12 + p];
      for (double v : sum) total += v;
      if (!(total > 0.0)) continue;
      for (int p = 0; p < 12; ++p) bassShare_[i * 12 + p] = static_cast<float>(sum[p] / total);
    }
    std::vector<float>().swap(extendedChroma_);
    std::vector<float>().swap(bassChroma_);
  }
  // The key is judged from every note as heard: the bass below the chord chroma's range, and
  // the fifth a twelfth above the bass that the chord chroma thins, both weigh in a key.
  songChroma_.fill(0.0);
  for (std::size_t i = 0; i < beatFrames_.size(); ++i)
    for (int p = 0; p < 12; ++p) songChroma_[p] += heardBeats[i * 12 + p];
  decoder_.start(beatChroma_, beats(), vocabulary_, &bassShare_);
}

void Analysis::decodeTo(int beat) {
  decoder_.stepTo(beat);
}

void Analysis::finish() {
  states_ = decoder_.finish();
  const int noChord = noChordState(vocabulary_);
  smoothBlips(states_, noChord);
  if (vocabulary_ == Vocabulary::Extended) {
    std::vector<int> basses = slashBasses(states_, bassShare_);
    rootInTheBass(states_, basses);
    labels_ = labelChords(states_, songChroma_, vocabulary_, &basses);
  } else {
    labels_ = labelChords(states_, songChroma_);
  }
  // A beat's accent: its onset and its bass note, each against its own mean level.
  const auto meanOf = [](const std::vector<float>& v) {
    double sum = 0.0;
    for (float f : v) sum += f;
    return v.empty() ? 0.0 : sum / v.size();
  };
  const double onsetMean = meanOf(envelope_), bassMean = meanOf(bassEnvelope_);
  std::vector<float> accents(beatFrames_.size(), 0.0f);
  const int frames = static_cast<int>(envelope_.size());
  for (std::size_t i = 0; i < beatFrames_.size(); ++i) {
    double accent = 0.0;
    for (int j = std::max(0, beatFrames_[i] - 1); j <= std::min(frames - 1, beatFrames_[i] + 1); ++j)
      accent = std::max(accent, (onsetMean > 0 ? envelope_[j] / onsetMean : 0.0) +
                                    (bassMean > 0 && j < static_cast<int>(bassEnvelope_.size())
                                         ? bassEnvelope_[j] / bassMean
                                         : 0.0));
    accents[i] = static_cast<float>(accent);
  }
  meter_ = detectMeter(states_, noChord, accents, bpm_);
  rankAlternatives();
  json_.clear();
}

void Analysis::rankAlternatives() {
  alternatives_.clear();
  const std::vector<std::string>& chords = labels_.chords;
  const int templateCount = noChordState(vocabulary_);
  std::vector<double> mean(static_cast<std::size_t>(templateCount));
  for (std::size_t from = 0; from < chords.size();) {
    std::size_t to = from + 1;
    while (to < chords.size() && chords[to] == chords[from]) ++to;
    std::fill(mean.begin(), mean.end(), 0.0);
    for (std::size_t i = from; i < to; ++i)
      for (int s = 0; s < templateCount; ++s) mean[s] += decoder_.emissionOf(static_cast<int>(i), s);
    const int chosen = states_[from];
    std::vector<int> order;
    for (int s = 0; s < templateCount; ++s)
      if (s != chosen) order.push_back(s);
    // Three best, the lower state first among equal scores.
    const std::size_t keep = std::min<std::size_t>(3, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                      [&](int a, int b) { return mean[a] > mean[b] || (mean[a] == mean[b] && a < b); });
    std::vector<Alternative> list;
    const double beats = static_cast<double>(to - from);
    for (std::size_t k = 0; k < keep; ++k) {
      const int s = order[k];
      if (!(mean[s] > 0.0)) break;  // nothing sounds like it: no alternative to offer
      list.push_back({chordLabel(s, labels_.preferFlat, vocabulary_),
                      roundHalfUp(mean[s] / beats * 1000.0) / 1000.0});
    }
    alternatives_.push_back(std::move(list));
    from = to;
  }
}

const std::string& Analysis::resultJson() {
  if (json_.empty()) json_ = toJson(result());
  return json_;
}

Result Analysis::result() const {
  Result r;
  r.bpm = bpm_;
  r.beats = beatTimes_;
  r.chords = labels_.chords;
  r.key = labels_.key.name;
  r.duration = inputSamples_ / sampleRate_;
  r.timeSignature = meter_.beatsPerBar;
  r.downbeat = meter_.downbeat;
  r.noMusic = std::all_of(r.chords.begin(), r.chords.end(),
                          [](const std::string& c) { return c == "N.C."; });
  r.alternatives = alternatives_;
  r.vocabulary = vocabulary_;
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
             const Progress& progress, Vocabulary vocabulary) {
  Analysis a;
  if (!a.start(sampleRate, static_cast<double>(count), vocabulary)) return false;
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
  s += ",\"timeSignature\":";
  appendNumber(s, r.timeSignature);
  s += ",\"downbeat\":";
  appendNumber(s, r.downbeat);
  s += ",\"noMusic\":";
  s += r.noMusic ? "true" : "false";
  s += ",\"vocabulary\":";
  appendString(s, vocabularyName(r.vocabulary));
  s += ",\"alternatives\":[";
  for (std::size_t i = 0; i < r.alternatives.size(); ++i) {
    if (i) s += ',';
    s += '[';
    for (std::size_t k = 0; k < r.alternatives[i].size(); ++k) {
      if (k) s += ',';
      s += "{\"label\":";
      appendString(s, r.alternatives[i][k].label);
      s += ",\"score\":";
      appendNumber(s, r.alternatives[i][k].score);
      s += '}';
    }
    s += ']';
  }
  s += "]}";
  return s;
}

}  // namespace selvaro::analysis
