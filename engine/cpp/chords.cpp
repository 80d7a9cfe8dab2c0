// Beat-synchronous chroma, the chord decoder with its no-chord state, and the key detector.
#include <algorithm>
#include <cmath>
#include <cstring>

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

// The extended vocabulary. The first three are the standard shapes, so a triad scores as it
// does there. A four-note template spreads its weight over four classes: against three equal
// classes it loses to the triad on them (0.906 against 0.998 for the dominant seventh, 0.859 for
// the others), so no seventh, sixth or ninth is named unless it sounds, at about half the level
// of the triad's notes (three fifths for the sixths and the other sevenths, measured on our
// corpus to add fewest that are not played) or more. Chords that are less often played, or
// share every note with a commoner one (C6 and Am7, Cm6 and Am7b5), stand a little lower: the
// bass tells them apart when it plays their root. The augmented triad, rare in the music the
// app is played with, stands lower still: a slash chord's bass partials read Bb/D as D augmented
// otherwise.
constexpr Shape kExtendedShapes[13] = {
    {"", {0, 4, 7, 0}, {1.0, 0.9, 0.85, 0.0}, 3, 1.0},
    {"m", {0, 3, 7, 0}, {1.0, 0.9, 0.85, 0.0}, 3, 1.0},
    {"7", {0, 4, 7, 10}, {1.0, 0.85, 0.8, 0.7}, 4, 0.97},
    {"m7", {0, 3, 7, 10}, {1.0, 0.85, 0.8, 0.7}, 4, 0.97},
    {"maj7", {0, 4, 7, 11}, {1.0, 0.85, 0.8, 0.9}, 4, 0.97},
    {"6", {0, 4, 7, 9}, {1.0, 0.85, 0.8, 0.9}, 4, 0.95},
    {"m6", {0, 3, 7, 9}, {1.0, 0.85, 0.8, 0.9}, 4, 0.95},
    {"sus2", {0, 2, 7, 0}, {1.0, 0.9, 0.85, 0.0}, 3, 0.96},
    {"sus4", {0, 5, 7, 0}, {1.0, 0.9, 0.85, 0.0}, 3, 0.96},
    {"dim", {0, 3, 6, 0}, {1.0, 0.9, 0.85, 0.0}, 3, 0.95},
    {"aug", {0, 4, 8, 0}, {1.0, 0.9, 0.85, 0.0}, 3, 0.9},
    {"m7b5", {0, 3, 6, 10}, {1.0, 0.85, 0.8, 0.9}, 4, 0.96},
    {"add9", {0, 2, 4, 7}, {1.0, 0.7, 0.85, 0.8}, 4, 0.96},
};
// The share of a beat's bass on a template's root that adds to its score: enough to settle a
// tie between chords of the same notes, far too little to turn G/B into Bm.
constexpr double kBassRootWeight = 0.06;

template <std::size_t N>
std::array<ChordTemplate, N> buildTemplatesFrom(const Shape* shapes, int count) {
  std::array<ChordTemplate, N> list{};
  for (int q = 0; q < count; ++q) {
    const Shape& shape = shapes[q];
    double norm = 0.0;
    for (int i = 0; i < shape.count; ++i) norm += shape.weights[i] * shape.weights[i];
    norm = std::sqrt(norm);
    for (int root = 0; root < 12; ++root) {
      ChordTemplate& t = list[q * 12 + root];
      t.root = root;
      t.quality = shape.quality;
      t.prior = shape.prior;
      t.v.fill(0.0f);
      t.tones = 0;
      for (int i = 0; i < shape.count; ++i) {
        const int pc = (root + shape.intervals[i]) % 12;
        t.v[pc] = static_cast<float>(shape.weights[i] / norm);
        t.tones = static_cast<std::uint16_t>(t.tones | (1u << pc));
      }
    }
  }
  return list;
}

std::array<ChordTemplate, 36> buildTemplates() {
  return buildTemplatesFrom<36>(kShapes, 3);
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

const std::array<ChordTemplate, kExtendedTemplates>& extendedTemplates() {
  static const std::array<ChordTemplate, kExtendedTemplates> list =
      buildTemplatesFrom<kExtendedTemplates>(kExtendedShapes, 13);
  return list;
}

bool parseVocabulary(std::string_view name, Vocabulary& out) {
  if (name == "standard") {
    out = Vocabulary::Standard;
    return true;
  }
  if (name == "extended") {
    out = Vocabulary::Extended;
    return true;
  }
  return false;
}

const char* vocabularyName(Vocabulary v) {
  return v == Vocabulary::Extended ? "extended" : "standard";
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

double extendedEmission(const float* chroma, const float* bassShare, int state) {
  if (state >= kExtendedTemplates) return kNoChordScore;
  const ChordTemplate& t = extendedTemplates()[state];
  double dot = 0.0;
  for (int p = 0; p < 12; ++p) dot += static_cast<double>(chroma[p]) * t.v[p];
  double score = dot * t.prior;
  if (bassShare) score += kBassRootWeight * bassShare[t.root];
  return score;
}

double ChordDecoder::emissionOf(int beat, int state) const {
  const float* chroma = chroma_ + static_cast<std::size_t>(beat) * 12;
  if (vocabulary_ == Vocabulary::Standard) return emission(chroma, state);
  return extendedEmission(chroma, bass_ ? bass_ + static_cast<std::size_t>(beat) * 12 : nullptr,
                          state);
}

void ChordDecoder::start(const std::vector<float>& beatChroma, int beats, Vocabulary vocabulary,
                         const std::vector<float>* bassShare) {
  chroma_ = beatChroma.data();
  vocabulary_ = vocabulary;
  states_ = stateCount(vocabulary);
  bass_ = vocabulary == Vocabulary::Extended && bassShare &&
                  bassShare->size() >= static_cast<std::size_t>(std::max(0, beats)) * 12
              ? bassShare->data()
              : nullptr;
  beats_ = beats;
  back_.assign(static_cast<std::size_t>(std::max(0, beats - 1)) * states_, 0);
  next_ = 0;
  if (beats <= 0) return;
  for (int s = 0; s < states_; ++s) score_[s] = static_cast<float>(emissionOf(0, s));
  next_ = 1;
}

void ChordDecoder::stepTo(int beat) {
  const int last = std::min(beat, beats_ - 1);
  for (int i = next_; i <= last; ++i) {
    int best = 0;
    for (int s = 1; s < states_; ++s)
      if (score_[s] > score_[best]) best = s;
    const double bestScore = score_[best];
    std::uint8_t* back = back_.data() + static_cast<std::size_t>(i - 1) * states_;
    std::array<float, kMaxStates> next{};
    for (int s = 0; s < states_; ++s) {
      const double stay = static_cast<double>(score_[s]) + kStayBonus;
      if (stay >= bestScore) {
        next[s] = static_cast<float>(stay + emissionOf(i, s));
        back[s] = static_cast<std::uint8_t>(s);
      } else {
        next[s] = static_cast<float>(bestScore + emissionOf(i, s));
        back[s] = static_cast<std::uint8_t>(best);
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
  for (int s = 1; s < states_; ++s)
    if (score_[s] > score_[state]) state = s;
  for (int i = beats_ - 1; i >= 0; --i) {
    states[i] = state;
    if (i > 0) state = back_[static_cast<std::size_t>(i - 1) * states_ + state];
  }
  return states;
}

void smoothBlips(std::vector<int>& states, int noChord) {
  for (std::size_t i = 1; i + 1 < states.size(); ++i)
    if (states[i - 1] == states[i + 1] && states[i] != states[i - 1] && states[i] != noChord)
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

namespace {

// For every key (major and minor of each tonic, as in detectKey's scores), the share of the
// chord beats whose chord belongs to it: I ii iii IV V vi in a major key; i III iv v V VI VII in
// a minor one. The key's scale by its chords, where the pitch classes alone weigh a long chord
// on the fifth (D G Asus4 A read as A) or the last choruses a step up as much as the song.
std::array<double, 24> diatonicFit(const std::vector<std::string>& chords) {
  static constexpr int kMajorChords[][2] = {{0, 0}, {2, 1}, {4, 1}, {5, 0}, {7, 0}, {9, 1}};
  static constexpr int kMinorChords[][2] = {{0, 1},  {3, 0}, {5, 1}, {7, 1},
                                            {7, 0},  {8, 0}, {10, 0}};
  std::array<double, 24> fit{};
  int total = 0;
  for (const std::string& chord : chords) {
    if (chord.empty() || chord == "N.C.") continue;
    std::size_t length = 0;
    const int root = rootOf(chord, length);
    if (root < 0) continue;
    std::string_view suffix = std::string_view(chord).substr(length);
    suffix = suffix.substr(0, suffix.find('/'));
    const int minor = !suffix.empty() && suffix[0] == 'm' && suffix.substr(1, 2) != "aj" ? 1 : 0;
    ++total;
    for (int tonic = 0; tonic < 12; ++tonic) {
      const int degree = (root - tonic + 12) % 12;
      for (const auto& c : kMajorChords)
        if (c[0] == degree && c[1] == minor) fit[2 * tonic] += 1;
      for (const auto& c : kMinorChords)
        if (c[0] == degree && c[1] == minor) fit[2 * tonic + 1] += 1;
    }
  }
  if (total > 0)
    for (double& f : fit) f /= total;
  return fit;
}

}  // namespace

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
    // Measured on our corpus: any weight from 0.2 to 0.8 gives the same keys.
    const std::array<double, 24> fit = diatonicFit(*chords);
    for (int c = 0; c < 24; ++c) scores[c] += 0.4 * fit[c];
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

namespace {

Key keyOf(int tonic, bool minor) {
  Key key;
  key.tonic = ((tonic % 12) + 12) % 12;
  key.minor = minor;
  key.preferFlat = minor ? kMinorFlat[key.tonic] : kMajorFlat[key.tonic];
  key.name = (key.preferFlat ? kFlatNames : kSharpNames)[key.tonic];
  if (minor) key.name += 'm';
  return key;
}

struct Run {
  int root;
  bool minor;
  int beats;
};

// The evidence for a tonic chord (root and mode) in a list of chord runs.
double tonicEvidence(const std::vector<Run>& runs, int totalBeats, int tonic, bool minor) {
  auto isTonic = [&](const Run& r) { return r.root == tonic && r.minor == minor; };
  double tonicBeats = 0;
  for (const Run& r : runs)
    if (isTonic(r)) tonicBeats += r.beats;
  double score = 2.0 * tonicBeats / std::max(1, totalBeats);
  if (isTonic(runs.front())) score += 1.0;
  if (isTonic(runs.back())) score += 1.0;
  // Cadences: a major chord on the fifth degree into the tonic (in minor its third is the raised
  // leading tone, which the relative major never has), and the plagal step from the fourth
  // degree (minor in a minor key, major in a major one).
  double cadences = 0;
  for (std::size_t k = 0; k + 1 < runs.size(); ++k) {
    if (!isTonic(runs[k + 1])) continue;
    const Run& from = runs[k];
    if (from.root == (tonic + 7) % 12 && !from.minor) cadences += 1.0;
    if (from.root == (tonic + 5) % 12 && from.minor == minor) cadences += 0.5;
  }
  score += 2.0 * cadences / std::max<std::size_t>(1, runs.size() - 1);
  return score;
}

}  // namespace

Key harmonicKey(const Key& key, const std::vector<std::string>& chords) {
  // Runs of one chord, no-chord beats left out; the bass after a slash does not change the chord.
  std::vector<Run> runs;
  int totalBeats = 0;
  std::string previous;
  for (const std::string& chord : chords) {
    if (chord.empty() || chord == "N.C.") {
      previous.clear();
      continue;
    }
    std::size_t length = 0;
    const int root = rootOf(chord, length);
    if (root < 0) continue;
    std::string_view suffix = std::string_view(chord).substr(length);
    suffix = suffix.substr(0, suffix.find('/'));
    // Read as the key's chord counts read it: a suffix starting "m" but not "maj" is minor.
    const bool minor = !suffix.empty() && suffix[0] == 'm' && suffix.substr(1, 2) != "aj";
    ++totalBeats;
    if (chord == previous && !runs.empty()) {
      ++runs.back().beats;
      continue;
    }
    runs.push_back({root, minor, 1});
    previous = chord;
  }
  if (runs.size() < 2) return key;
  const int major = key.minor ? (key.tonic + 3) % 12 : key.tonic;
  const int minor = (major + 9) % 12;
  const double forMajor = tonicEvidence(runs, totalBeats, major, false);
  const double forMinor = tonicEvidence(runs, totalBeats, minor, true);
  // The pitch classes chose a side; the harmony turns it over only when it speaks clearly.
  constexpr double kMargin = 0.5;
  if (key.minor && forMajor > forMinor + kMargin) return keyOf(major, false);
  if (!key.minor && forMinor > forMajor + kMargin) return keyOf(minor, true);
  return key;
}

Labels labelChords(const std::vector<int>& states, const std::array<double, 12>& songChroma,
                   Vocabulary vocabulary, const std::vector<int>* basses) {
  auto label = [&](std::size_t i, bool flat) {
    const int bass = basses && i < basses->size() ? (*basses)[i] : -1;
    return chordLabel(states[i], flat, vocabulary, bass);
  };
  const Key first = detectKey(songChroma, nullptr);
  Labels out;
  out.chords.reserve(states.size());
  for (std::size_t i = 0; i < states.size(); ++i) out.chords.push_back(label(i, first.preferFlat));
  out.key = harmonicKey(detectKey(songChroma, &out.chords), out.chords);
  out.preferFlat = first.preferFlat;
  // The chords, the key's name and their spelling must agree.
  if (out.key.preferFlat != first.preferFlat) {
    out.preferFlat = out.key.preferFlat;
    for (std::size_t i = 0; i < states.size(); ++i) out.chords[i] = label(i, out.preferFlat);
  }
  return out;
}

std::string chordLabel(int state, bool preferFlat) {
  if (state == kNoChord || state < 0 || state >= kNoChord) return "N.C.";
  const ChordTemplate& t = templates()[state];
  return std::string((preferFlat ? kFlatNames : kSharpNames)[t.root]) + t.quality;
}

std::string chordLabel(int state, bool preferFlat, Vocabulary vocabulary, int bass) {
  if (vocabulary == Vocabulary::Standard) return chordLabel(state, preferFlat);
  if (state < 0 || state >= kExtendedTemplates) return "N.C.";
  const ChordTemplate& t = extendedTemplates()[state];
  const char* const* names = preferFlat ? kFlatNames : kSharpNames;
  std::string out = std::string(names[t.root]) + t.quality;
  if (bass >= 0 && bass < 12 && bass != t.root) {
    out += '/';
    out += names[bass];
  }
  return out;
}

std::vector<int> slashBasses(const std::vector<int>& states, const std::vector<float>& bassShare) {
  const std::size_t beats = states.size();
  std::vector<int> low(beats, -1), out(beats, -1);
  if (bassShare.size() < beats * 12) return out;
  // The note that holds most of each beat's bass, when one does.
  constexpr float kClearBass = 0.4f;
  for (std::size_t i = 0; i < beats; ++i) {
    const float* share = bassShare.data() + i * 12;
    int top = 0;
    for (int p = 1; p < 12; ++p)
      if (share[p] > share[top]) top = p;
    if (share[top] >= kClearBass) low[i] = top;
  }
  const auto& list = extendedTemplates();
  // A passing note between two beats of the same bass is not a new bass; a tone of the chord
  // there is the bass walking (root, third, fifth), not a slash held for the beats around it.
  for (std::size_t i = 1; i + 1 < beats; ++i) {
    if (!(low[i - 1] == low[i + 1] && low[i - 1] >= 0 && low[i] != low[i - 1])) continue;
    const int state = states[i];
    if (low[i] >= 0 && state >= 0 && state < kExtendedTemplates &&
        ((list[state].tones >> low[i]) & 1u))
      continue;
    low[i] = low[i - 1];
  }
  for (std::size_t from = 0; from < beats;) {
    std::size_t to = from + 1;
    while (to < beats && states[to] == states[from]) ++to;
    const int state = states[from];
    if (state >= 0 && state < kExtendedTemplates) {
      const ChordTemplate& t = list[state];
      const std::size_t runLength = to - from;
      for (std::size_t a = from; a < to;) {
        std::size_t b = a + 1;
        while (b < to && low[b] == low[a]) ++b;
        const int bass = low[a];
        const std::size_t held = b - a;
        if (bass >= 0 && bass != t.root) {
          const bool chordTone = (t.tones >> bass) & 1u;
          const bool write = chordTone ? held >= std::min<std::size_t>(2, runLength)
                                       : held >= 2 && 4 * held >= 3 * runLength;
          if (write)
            for (std::size_t i = a; i < b; ++i) out[i] = bass;
        }
        a = b;
      }
    }
    from = to;
  }
  return out;
}

void rootInTheBass(std::vector<int>& states, std::vector<int>& basses) {
  const auto& list = extendedTemplates();
  for (std::size_t i = 0; i < states.size() && i < basses.size(); ++i) {
    const int state = states[i], bass = basses[i];
    if (state < 0 || state >= kExtendedTemplates || bass < 0 || bass > 11) continue;
    const ChordTemplate& t = list[state];
    if ((t.tones >> bass) & 1u) continue;
    const auto tones = static_cast<std::uint16_t>(t.tones | (1u << bass));
    for (int s = 0; s < kExtendedTemplates; ++s)
      if (list[s].root == bass && list[s].tones == tones) {
        states[i] = s;
        basses[i] = -1;
        break;
      }
  }
}

}  // namespace selvaro::analysis
