// Beat-synchronous chroma, the chord decoder with its no-chord state, and the key detector.
#include <algorithm>
#include <cmath>

#include "analysis.hpp"

namespace selvaro::analysis {

const char* const kSharpNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                     "F#", "G",  "G#", "A",  "A#", "B"};
const char* const kFlatNames[12] = {"C",  "Db", "D",  "Eb", "E",  "F",
                                    "Gb", "G",  "Ab", "A",  "Bb", "B"};

namespace {

constexpr double kNoChordScore = 0.55;
constexpr double kStayBonus = 0.22;
// The least ratio, note for note, of a beat's strongest pitch class to the mean of its classes
// for the beat to carry a chord. Broadband sound stays below it (white and pink noise within
// 10 %, drum kits within about 20 %); a chord stands well above it, even played softly under drums.
constexpr double kPitchContrast = 1.2;
// The least level of a beat's pitch range, as a share of the song's median beat level, for the
// beat to carry a chord. The chroma is a sum of log magnitudes, so a tenth of the median lies some
// 30 dB or more below the music: the release tail after the last chord, a count-in's clicks, a
// shaker's leakage into the pitch range. Normalised, such a residue would read as a full chord.
constexpr double kQuietBeat = 0.1;

struct Shape {
  const char* quality;
  int intervals[4];
  double weights[4];
  int count;
  double prior;
};
constexpr Shape kShapes[3] = {
    {"", {0, 4, 7, 0}, {1.0, 0.9, 0.85, 0.0}, 3, 1.0},
    {"m", {0, 3, 7, 0}, {1.0, 0.9, 0.85, 0.0}, 3, 1.0},
    {"7", {0, 4, 7, 10}, {1.0, 0.85, 0.8, 0.7}, 4, 0.97},
};

std::array<ChordTemplate, 36> buildTemplates() {
  std::array<ChordTemplate, 36> list{};
  for (int q = 0; q < 3; ++q) {
    const Shape& shape = kShapes[q];
    double norm = 0.0;
    for (int i = 0; i < shape.count; ++i) norm += shape.weights[i] * shape.weights[i];
    norm = std::sqrt(norm);
    for (int root = 0; root < 12; ++root) {
      ChordTemplate& t = list[q * 12 + root];
      t.root = root;
      t.quality = shape.quality;
      t.prior = shape.prior;
      t.v.fill(0.0f);
      for (int i = 0; i < shape.count; ++i)
        t.v[(root + shape.intervals[i]) % 12] = static_cast<float>(shape.weights[i] / norm);
    }
  }
  return list;
}

// Krumhansl-Kessler probe-tone profiles, tonic first.
constexpr double kMajorProfile[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                      2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr double kMinorProfile[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                      2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
constexpr bool kMajorFlat[12] = {false, true,  false, true,  false, true,
                                 true,  false, true,  false, true,  false};  // F Bb Eb Ab Db Gb
constexpr bool kMinorFlat[12] = {true,  false, true,  true,  false, true,
                                 false, true,  false, false, true,  false};  // D G C F Bb Eb

double correlation(const double* x, const double* y) {
  double mx = 0.0, my = 0.0;
  for (int i = 0; i < 12; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= 12.0;
  my /= 12.0;
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (int i = 0; i < 12; ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxy / (std::sqrt(sxx * syy) + 1e-9);
}

// Root names as chord symbols spell them, enharmonic spellings included; -1 when the entry
// does not begin with one. `length` receives the number of characters the root takes.
int rootOf(std::string_view chord, std::size_t& length) {
  static constexpr int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (chord.empty() || chord[0] < 'A' || chord[0] > 'G') return -1;
  int pc = kLetters[chord[0] - 'A'];
  length = 1;
  if (chord.size() > 1 && (chord[1] == '#' || chord[1] == 'b')) {
    pc += chord[1] == '#' ? 1 : -1;
    length = 2;
  }
  return (pc + 12) % 12;
}

}  // namespace

const std::array<ChordTemplate, 36>& templates() {
  static const std::array<ChordTemplate, 36> list = buildTemplates();
  return list;
}

std::vector<float> beatChroma(const std::vector<float>& frameChroma, int frames,
                              const std::vector<int>& beatFrames, const double* classNotes,
                              const std::vector<float>* heardChroma,
                              std::vector<float>* heardBeats) {
  const std::vector<float>& heardFrames = heardChroma ? *heardChroma : frameChroma;
  const std::size_t beats = beatFrames.size();
  std::vector<double> sums(beats * 12, 0.0), heard(beats * 12, 0.0);
  std::vector<double> levels(beats, 0.0);  // mean per frame of the segment's chroma total
  std::vector<double> sounding;            // the levels of the beats that have frames
  sounding.reserve(beats);
  for (std::size_t i = 0; i < beats; ++i) {
    const int from = std::max(0, beatFrames[i]);
    const int to = std::min(frames, i + 1 < beats ? beatFrames[i + 1] : frames);
    double* v = sums.data() + i * 12;
    double* h = heard.data() + i * 12;
    double total = 0.0;
    for (int t = from; t < to; ++t) {
      const std::size_t at = static_cast<std::size_t>(t) * 12;
      for (int p = 0; p < 12; ++p) {
        v[p] += frameChroma[at + p];
        h[p] += heardFrames[at + p];
      }
    }
    for (int p = 0; p < 12; ++p) total += h[p];
    if (to > from) {
      levels[i] = total / (to - from);
      sounding.push_back(levels[i]);
    }
  }
  double median = 0.0;
  if (!sounding.empty()) {
    auto middle = sounding.begin() + static_cast<std::ptrdiff_t>(sounding.size() / 2);
    std::nth_element(sounding.begin(), middle, sounding.end());
    median = *middle;
  }

  // Less the share of the mean every class holds, then to unit length.
  auto normalise = [](double* v, float* out) {
    double mean = 0.0;
    for (int p = 0; p < 12; ++p) mean += v[p];
    mean /= 12.0;
    double norm = 0.0;
    for (int p = 0; p < 12; ++p) {
      v[p] = std::max(0.0, v[p] - 0.6 * mean);
      norm += v[p] * v[p];
    }
    norm = std::sqrt(norm) + 1e-9;
    for (int p = 0; p < 12; ++p) out[p] = static_cast<float>(v[p] / norm);
  };
  std::vector<float> out(beats * 12, 0.0f);
  if (heardBeats) heardBeats->assign(beats * 12, 0.0f);
  for (std::size_t i = 0; i < beats; ++i) {
    double* v = sums.data() + i * 12;
    double* h = heard.data() + i * 12;
    if (!(levels[i] >= kQuietBeat * median)) continue;
    // Noise, drums and applause raise every note alike, so each class by the number of notes
    // it spans (the range ends within an A, which has one more). A beat where no class stands
    // out from that floor, note for note, holds no pitch to name: it reads as no chord, as an
    // empty segment does.
    double perNote[12], perNoteMean = 0.0, perNoteTop = 0.0;
    for (int p = 0; p < 12; ++p) {
      perNote[p] = classNotes ? (classNotes[p] > 0 ? h[p] / classNotes[p] : 0.0) : h[p];
      perNoteMean += perNote[p] / 12.0;
      perNoteTop = std::max(perNoteTop, perNote[p]);
    }
    if (!(perNoteTop > kPitchContrast * perNoteMean)) continue;
    normalise(v, out.data() + i * 12);
    if (heardBeats) normalise(h, heardBeats->data() + i * 12);
  }
  return out;
}

double emission(const float* chroma, int state) {
  if (state == kNoChord) return kNoChordScore;
  const ChordTemplate& t = templates()[state];
  double dot = 0.0;
  for (int p = 0; p < 12; ++p) dot += static_cast<double>(chroma[p]) * t.v[p];
  return dot * t.prior;
}

void ChordDecoder::start(const std::vector<float>& beatChroma, int beats) {
  chroma_ = beatChroma.data();
  beats_ = beats;
  back_.assign(static_cast<std::size_t>(std::max(0, beats - 1)) * kStates, 0);
  next_ = 0;
  if (beats <= 0) return;
  for (int s = 0; s < kStates; ++s) score_[s] = static_cast<float>(emission(chroma_, s));
  next_ = 1;
}

void ChordDecoder::stepTo(int beat) {
  const int last = std::min(beat, beats_ - 1);
  for (int i = next_; i <= last; ++i) {
    int best = 0;
    for (int s = 1; s < kStates; ++s)
      if (score_[s] > score_[best]) best = s;
    const double bestScore = score_[best];
    const float* chroma = chroma_ + static_cast<std::size_t>(i) * 12;
    std::int8_t* back = back_.data() + static_cast<std::size_t>(i - 1) * kStates;
    std::array<float, kStates> next;
    for (int s = 0; s < kStates; ++s) {
      const double stay = static_cast<double>(score_[s]) + kStayBonus;
      if (stay >= bestScore) {
        next[s] = static_cast<float>(stay + emission(chroma, s));
        back[s] = static_cast<std::int8_t>(s);
      } else {
        next[s] = static_cast<float>(bestScore + emission(chroma, s));
        back[s] = static_cast<std::int8_t>(best);
      }
    }
    score_ = next;
    next_ = i + 1;
  }
}

std::vector<int> ChordDecoder::finish() {
  stepTo(beats_ - 1);
  std::vector<int> states(static_cast<std::size_t>(std::max(0, beats_)));
  if (beats_ <= 0) return states;
  int state = 0;
  for (int s = 1; s < kStates; ++s)
    if (score_[s] > score_[state]) state = s;
  for (int i = beats_ - 1; i >= 0; --i) {
    states[i] = state;
    if (i > 0) state = back_[static_cast<std::size_t>(i - 1) * kStates + state];
  }
  return states;
}

void smoothBlips(std::vector<int>& states) {
  for (std::size_t i = 1; i + 1 < states.size(); ++i)
    if (states[i - 1] == states[i + 1] && states[i] != states[i - 1] && states[i] != kNoChord)
      states[i] = states[i - 1];
}

std::array<int, 24> chordCounts(const std::vector<std::string>& chords) {
  std::array<int, 24> counts{};
  for (std::size_t i = 0; i < chords.size(); ++i) {
    const std::string& chord = chords[i];
    if (chord.empty() || chord == "N.C.") continue;
    // A run of one chord counts once; a chord returning after a no-chord counts again.
    if (i > 0 && chords[i - 1] == chord) continue;
    std::size_t length = 0;
    const int root = rootOf(chord, length);
    if (root < 0) continue;
    const std::string_view suffix = std::string_view(chord).substr(length);
    const bool minor = !suffix.empty() && suffix[0] == 'm' && suffix.substr(1, 2) != "aj";
    ++counts[2 * root + (minor ? 1 : 0)];
  }
  return counts;
}

Key detectKey(const std::array<double, 12>& chroma, const std::vector<std::string>* chords) {
  double scores[24];
  for (int t = 0; t < 12; ++t) {
    double x[12];
    for (int j = 0; j < 12; ++j) x[j] = chroma[(j + t) % 12];
    scores[2 * t] = 1.04 * correlation(x, kMajorProfile);
    scores[2 * t + 1] = correlation(x, kMinorProfile);
  }
  if (chords && !chords->empty()) {
    const std::array<int, 24> counts = chordCounts(*chords);
    int total = 0;
    for (int c : counts) total += c;
    const double denominator = total > 0 ? total : 1;
    for (int c = 0; c < 24; ++c) {
      scores[c] += 0.2 * counts[c] / denominator;
      if (counts[c] == 0) scores[c] -= 0.05;
    }
  }
  int winner = 0;  // the first of equal scores, as a stable sort keeps them
  for (int c = 1; c < 24; ++c)
    if (scores[c] > scores[winner]) winner = c;
  Key key;
  key.tonic = winner / 2;
  key.minor = winner % 2 == 1;
  key.preferFlat = key.minor ? kMinorFlat[key.tonic] : kMajorFlat[key.tonic];
  key.name = (key.preferFlat ? kFlatNames : kSharpNames)[key.tonic];
  if (key.minor) key.name += 'm';
  return key;
}

Labels labelChords(const std::vector<int>& states, const std::array<double, 12>& songChroma) {
  const Key first = detectKey(songChroma, nullptr);
  Labels out;
  out.chords.reserve(states.size());
  for (int s : states) out.chords.push_back(chordLabel(s, first.preferFlat));
  out.key = detectKey(songChroma, &out.chords);
  out.preferFlat = first.preferFlat;
  // The chords, the key's name and their spelling must agree.
  if (out.key.preferFlat != first.preferFlat) {
    out.preferFlat = out.key.preferFlat;
    for (std::size_t i = 0; i < states.size(); ++i)
      out.chords[i] = chordLabel(states[i], out.preferFlat);
  }
  return out;
}

std::string chordLabel(int state, bool preferFlat) {
  if (state == kNoChord || state < 0 || state >= kNoChord) return "N.C.";
  const ChordTemplate& t = templates()[state];
  return std::string((preferFlat ? kFlatNames : kSharpNames)[t.root]) + t.quality;
}

}  // namespace selvaro::analysis
