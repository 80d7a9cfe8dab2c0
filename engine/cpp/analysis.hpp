// Selvaro analysis engine: beats, tempo, one chord per beat and the key of a mono recording.
//
// Standard library only; the same sources build natively (static library, CLI, tests, benches)
// and to WebAssembly (wasm_api.cpp). No exceptions are thrown by anything here.
//
// Numeric conventions: every signal buffer holds 32-bit floats; sums are taken in double and
// stored back as float. "Round" means round half up (floor(x + 0.5)), as the interface does.
//
// Thread safety: the free functions are pure; an Analysis object is used by one thread at a time.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selvaro::analysis {

inline constexpr int kFrameLength = 4096;  // decimated samples per frame
inline constexpr int kHop = 512;
inline constexpr int kBins = kFrameLength / 2;  // bins 1 .. kBins-1 are used
inline constexpr int kHalfFrame = kFrameLength / 2;
inline constexpr double kTargetRate = 11025.0;
inline constexpr int kStates = 37;  // 36 templates and the no-chord state
inline constexpr int kNoChord = 36;
// The extended vocabulary: 13 qualities over 12 roots, and the no-chord state.
inline constexpr int kExtendedTemplates = 156;
inline constexpr int kExtendedStates = 157;
inline constexpr int kMaxStates = kExtendedStates;

// Which chords the decoder names. Standard: major, minor and dominant seventh. Extended: the
// thirteen qualities of the chord vocabulary, and a slash bass where one is held.
enum class Vocabulary { Standard, Extended };
// False for any name but "standard" and "extended".
bool parseVocabulary(std::string_view name, Vocabulary& out);
const char* vocabularyName(Vocabulary v);

// Sample rates accepted by analyze(): finite, above zero and no higher than any audio interface
// delivers. Lower rates are accepted (guards below keep the tracker moving forward).
inline constexpr double kMinSampleRate = 1.0;
inline constexpr double kMaxSampleRate = 768000.0;
bool validSampleRate(double rate);

inline double roundHalfUp(double x) {
  return std::floor(x + 0.5);
}

// ---- Front end -------------------------------------------------------------------------------

// D = max(1, round(rate / 11025)).
int decimationFactor(double rate);

// Streams input into the decimated signal: sample j is the mean of input samples jD .. jD+D-1,
// a trailing remainder shorter than D is dropped. NaN and infinite samples count as silence.
class Decimator {
 public:
  explicit Decimator(int factor) : factor_(factor) {}
  void push(const float* samples, std::size_t count, std::vector<float>& out);
  // The same for `frames` frames of 16-bit little-endian PCM with one or two interleaved
  // channels, each frame mixed to mono by averaging: exactly what push() gives for those frames
  // mixed to floats first, in one pass over the bytes.
  void pushPcm16(const std::uint8_t* bytes, std::size_t frames, int channels,
                 std::vector<float>& out);

 private:
  int factor_;
  int filled_ = 0;
  double sum_ = 0.0;
};

// Forward, unnormalised radix-2 transform in place: X[k] = sum x[n] e^(-2 pi i k n / N).
// n must be a power of two; re and im hold n values each. Twiddles follow the running recurrence
// w <- w * e^(-2 pi i / b) within each block: the same operations, in the same order, as the
// interface's fft().
void fft(float* re, float* im, std::size_t n);

// Frame count for M decimated samples: max(1, floor((M - 4096) / 512) + 1).
int frameCount(std::size_t decimated);

// The per-analysis tables of the front end, built once for an effective rate R.
struct FrontEndTables {
  double rate = 0;                              // effective rate R
  std::array<float, kFrameLength> window{};     // periodic Hann
  std::array<std::int8_t, kBins> pitchClass{};  // -1 where a bin maps to nothing
  int fluxLimit = 0;                            // K: bins 1 .. K-1 contribute to the flux
  // The frame transform (spectrum()): the window's even and odd samples, the twiddles of each
  // radix-4 step (for the step of length n, six runs of n/4 floats: the real and imaginary
  // parts of e^(-2 pi i k p / n) for k = 1, 2, 3), and e^(-2 pi i k / 4096) for the split.
  std::array<float, kHalfFrame> windowEven{}, windowOdd{};
  std::vector<float> stageTwiddles;
  std::array<float, kBins> splitRe{}, splitIm{};
  // The bins mapped to each note in range below: a run [first, end) of neighbouring bins.
  struct NoteBins {
    std::uint16_t first, end;
  };
  std::vector<NoteBins> noteBins;
  // The notes in range, low to high: their pitch class, whether the transform resolves them
  // from their neighbours (they count in the chord chroma), and the indices of the notes a
  // twelfth and a seventeenth below (whose third and fifth partials fall on them), -1 when out
  // of range.
  std::vector<std::int8_t> notePitchClass;
  std::vector<bool> noteResolved;
  std::vector<int> twelfthBelow, seventeenthBelow;
  // The note a seventh partial above (two octaves and a minor seventh, 31 cents flat) lands on:
  // the index of the note 34 semitones below, -1 when out of range.
  std::vector<int> seventhPartialBelow;
  // Bins of the bass range (about 40 to 200 Hz), where the lowest sounding note is looked for.
  int bassFirstBin = 0, bassLastBin = 0;
  std::array<int, 128> noteOfMidi{};  // index into the notes in range of a MIDI note, or -1
  std::array<double, 12> classNotes{};  // the number of notes in range of each pitch class
};
void buildTables(double effectiveRate, FrontEndTables& tables);

// The magnitudes |X[k]|, k = 0 .. kBins-1, of the transform of one windowed frame: samples holds
// the frame's 4096 samples (the window is applied here), scratch 4 * kHalfFrame floats of work
// space, magnitude receives kBins floats. A real-input transform: the even and odd samples form
// one complex sequence of half the length, transformed by radix-4 steps and split into the
// real input's bins. Four lanes at a time with lane-wise operations only, so that every build
// gives the same bits; it agrees with fft() to within float rounding, not bit for bit.
void spectrum(const FrontEndTables& tables, const float* samples, float* scratch,
              float* magnitude);

// e_i = max(0, s_i - mean of s over [max(0, i - h), min(T, i + h))), h = round(frame rate).
std::vector<float> onsetEnvelope(const std::vector<float>& flux, double frameRate);

// ---- Tempo and beats -------------------------------------------------------------------------

struct TempoEstimate {
  int minLag = 0, maxLag = 0;
  int bestLag = 0;    // tau* after the octave check
  double period = 0;  // refined and folded period in frames
};

TempoEstimate estimatePeriod(const std::vector<float>& envelope, double frameRate);

// What tells a beat from the off-beat half a period away, frame by frame: the onsets of the bass
// range (bass notes and kick drums fall on the beat) and how much the harmony changes there
// (chords change on beats even where the accompaniment is pushed onto the off-beats).
struct PhaseEvidence {
  std::vector<float> bass;    // onset envelope of the bass range
  std::vector<float> change;  // harmonic change at each frame, 0 ... 1
};
// Harmonic change at every frame: how far the mean chroma of the `span` frames from it differs
// from that of the `span` frames before it, weighted by how much sounds on both sides.
std::vector<float> harmonicChange(const std::vector<float>& frameChroma, int frames, int span);
// Halves tempi above 180 BPM and doubles those below 55 BPM, adjusting the period to match.
double foldPeriod(double period, double frameRate);
double bestPhase(const std::vector<float>& envelope, double period);
// The phase of the beats: bestPhase() of the envelope, or the phase half a period away when the
// bass and the harmony clearly put the beat there.
double beatPhase(const std::vector<float>& envelope, double period, const PhaseEvidence* evidence);
std::vector<int> trackBeats(const std::vector<float>& envelope, const TempoEstimate& tempo,
                            const PhaseEvidence* evidence = nullptr);
// Beats of a compound metre tracked at the dotted quarter (a 6/8 song at 60, its eighths at
// 180): when every beat is split in three by onsets at its thirds, and not in two, the beats
// become those eighths, two placed evenly between every pair of tracked beats. Otherwise the
// beats are returned as they are.
std::vector<int> compoundEighths(const std::vector<float>& flux, const std::vector<int>& beats,
                                 const TempoEstimate& tempo);
std::vector<double> beatTimes(const std::vector<int>& beatFrames, double effectiveRate);
double tempoOf(const std::vector<double>& times);

// ---- Chords and key --------------------------------------------------------------------------

struct ChordTemplate {
  int root;
  const char* quality;  // "", "m" or "7"; any of the thirteen in the extended list
  std::array<float, 12> v;
  double prior;
  std::uint16_t tones = 0;  // bit p set for every pitch class p of the chord
};
const std::array<ChordTemplate, 36>& templates();
// The extended list: quality q (in the order "", "m", "7", "m7", "maj7", "6", "m6", "sus2",
// "sus4", "dim", "aug", "m7b5", "add9") on root r at index 12 q + r.
const std::array<ChordTemplate, kExtendedTemplates>& extendedTemplates();

extern const char* const kSharpNames[12];
extern const char* const kFlatNames[12];

// Beat-synchronous chroma, 12 floats per beat; frameChroma holds 12 floats per frame. classNotes
// (12 values, or null for classes of equal size) tells how many notes feed each class.
// heardChroma (12 floats per frame, or null for frameChroma itself) is the chroma of every note
// as heard, from which the level and the pitch contrast of each beat are judged; heardBeats
// (optional) receives it beat by beat, normalised as the result and zero on the same beats.
std::vector<float> beatChroma(const std::vector<float>& frameChroma, int frames,
                              const std::vector<int>& beatFrames,
                              const double* classNotes = nullptr,
                              const std::vector<float>* heardChroma = nullptr,
                              std::vector<float>* heardBeats = nullptr);

double emission(const float* chroma, int state);
// The extended vocabulary's score of a state: the template's match, and a small share of the
// beat's bass (12 values summing to 1, or all zero) on the template's root, which tells apart
// chords of the same notes (C6 and Am7, Csus2 and Gsus4) by the note the bass plays.
double extendedEmission(const float* chroma, const float* bassShare, int state);
inline int stateCount(Vocabulary v) {
  return v == Vocabulary::Extended ? kExtendedStates : kStates;
}
inline int noChordState(Vocabulary v) {
  return v == Vocabulary::Extended ? kExtendedTemplates : kNoChord;
}

// Viterbi-style decoder over the states of a vocabulary, one step per beat so callers can pause
// between.
class ChordDecoder {
 public:
  // bassShare (12 floats per beat) is read by the extended vocabulary only.
  void start(const std::vector<float>& beatChroma, int beats,
             Vocabulary vocabulary = Vocabulary::Standard,
             const std::vector<float>* bassShare = nullptr);
  void stepTo(int beat);  // decode beats up to and including `beat`
  int decoded() const { return next_; }
  std::vector<int> finish();  // trace back the best path
  double emissionOf(int beat, int state) const;

 private:
  const float* chroma_ = nullptr;
  const float* bass_ = nullptr;
  Vocabulary vocabulary_ = Vocabulary::Standard;
  int states_ = kStates;
  int beats_ = 0;
  int next_ = 0;
  std::array<float, kMaxStates> score_{};
  std::vector<std::uint8_t> back_;
};

void smoothBlips(std::vector<int>& states, int noChord = kNoChord);

struct Key {
  std::string name;
  int tonic = 0;
  bool minor = false;
  bool preferFlat = false;
};
// Chroma is the song's 12 pitch-class weights; chords (optional) the symbols heard in it.
Key detectKey(const std::array<double, 12>& chroma, const std::vector<std::string>* chords);
// Counters per tonic and mode (index 2 * tonic + minor) of the chord runs in a symbol list.
std::array<int, 24> chordCounts(const std::vector<std::string>& chords);

// Between a major key and its relative minor the pitch classes barely differ; the harmony
// decides: the tonic chord's share of the beats, the first and last chords, and the cadences
// into the tonic (V or V7 to i with its raised leading tone, iv to i; V to I). Returns the key
// given, or its relative when the chords speak clearly for it.
Key harmonicKey(const Key& key, const std::vector<std::string>& chords);

struct Labels {
  std::vector<std::string> chords;
  Key key;                  // the final key, found with the chords
  bool preferFlat = false;  // the spelling of `chords`, which always agrees with the key's
};
// Names the decoded states and finds the key, re-spelling when the chords move the key
// between a sharp and a flat one. basses (extended vocabulary, optional): the slash bass of
// each beat, -1 for none.
Labels labelChords(const std::vector<int>& states, const std::array<double, 12>& songChroma,
                   Vocabulary vocabulary = Vocabulary::Standard,
                   const std::vector<int>* basses = nullptr);

std::string chordLabel(int state, bool preferFlat);
std::string chordLabel(int state, bool preferFlat, Vocabulary vocabulary, int bass = -1);

// The slash bass of every beat (-1 for none) from the decoded states and the beats' bass
// shares: the lowest sounding note when it is not the root and is held (at least two beats, or
// the whole of a shorter chord); a note outside the chord only when held through most of it.
std::vector<int> slashBasses(const std::vector<int>& states, const std::vector<float>& bassShare);

// A triad over a bass outside it that, with the bass, makes a four-note chord on the bass (Adim
// over F, Am over F, G over E) is that chord in root position (F7, Fmaj7, Em7): the chroma lost
// the chord's root to the bass range. Changes the states and clears the basses so named.
void rootInTheBass(std::vector<int>& states, std::vector<int>& basses);

// Beats per bar and the index of the first beat that starts a bar, from where the chords change
// and the accents at the beats (onsets and bass). Bars hold 4 or 3 beats, or 6 when the beat is
// the eighth note of a bar felt in two groups of three (6/8): its harmony moves by whole bars of
// six and the bar's first beat outweighs its fourth. A 6/8 song whose beat is tracked at the
// dotted quarter, its eighths unheard (compoundEighths() finds them where they sound), has bars
// of two beats and is reported in 4, each of its bars then two bars long.
struct Meter {
  int beatsPerBar = 4;
  int downbeat = 0;
};
Meter detectMeter(const std::vector<int>& states, int noChord, const std::vector<float>& accents,
                  double bpm = 0);

struct Alternative {
  std::string label;
  double score = 0;
};

// ---- Whole analysis --------------------------------------------------------------------------

struct Result {
  double bpm = 0;
  std::vector<double> beats;
  std::vector<std::string> chords;
  std::string key;
  double duration = 0;
  int timeSignature = 4;  // beats per bar
  int downbeat = 0;       // index of the first beat that starts a bar
  bool noMusic = false;   // no beat carried a chord: silence, noise, drums alone
  // For every run of equal labels in `chords`, in order: up to three other chords with their
  // mean score over the run, best first.
  std::vector<std::vector<Alternative>> alternatives;
  Vocabulary vocabulary = Vocabulary::Standard;
};

// Progress points: 0.05 + 0.6 t / T after frames t = 0, 64, ...; 0.7; 0.85; 1.
using Progress = std::function<void(double)>;

// One analysis, driven in steps so that the WebAssembly caller can yield between them. Order:
// start, push (any number), endInput, processFrames (until frames()), tempo, chroma, decodeTo
// (until beats()-1), finish. The native analyze() below runs them back to back.
class Analysis {
 public:
  // False when the rate is invalid. expectedSamples (optional) sizes the decimated buffer once.
  bool start(double sampleRate, double expectedSamples = 0,
             Vocabulary vocabulary = Vocabulary::Standard);
  void push(const float* samples, std::size_t count);
  // push() for 16-bit PCM, one or two channels, mixed to mono (see Decimator::pushPcm16).
  void pushPcm16(const std::uint8_t* bytes, std::size_t frames, int channels);
  void endInput();
  int frames() const { return frames_; }
  int processed() const { return processed_; }
  void processFrames(int until);  // frames [processed(), until)
  void tempo();
  void chroma();
  int beats() const { return static_cast<int>(beatFrames_.size()); }
  void decodeTo(int beat);
  void finish();
  // Every step after the input, back to back, reporting progress at the usual points.
  void run(const Progress& progress = {});

  double sampleRate() const { return sampleRate_; }
  double effectiveRate() const { return tables_.rate; }
  double inputSamples() const { return inputSamples_; }
  // Intermediate results, valid once the step that makes them has run.
  const std::vector<float>& flux() const { return flux_; }
  const std::vector<float>& envelope() const { return envelope_; }
  // Per frame, the chroma the chords are read from (resolved notes, third partials taken out)
  // and the chroma as heard (every note in range, every partial), 12 floats each.
  const std::vector<float>& frameChroma() const { return frameChroma_; }
  const std::vector<float>& heardChroma() const { return heardChroma_; }
  const std::vector<float>& beatChromas() const { return beatChroma_; }
  const std::vector<int>& beatFrames() const { return beatFrames_; }
  const std::vector<double>& beatTimes() const { return beatTimes_; }
  const TempoEstimate& tempoEstimate() const { return tempo_; }
  const std::vector<int>& states() const { return states_; }
  Vocabulary vocabulary() const { return vocabulary_; }
  const std::vector<float>& bassShares() const { return bassShare_; }
  double bpm() const { return bpm_; }
  const std::array<double, 12>& songChroma() const { return songChroma_; }
  const Key& key() const { return labels_.key; }
  bool labelsPreferFlat() const { return labels_.preferFlat; }  // spelling of the chord labels
  Result result() const;
  // The result record as JSON, made once after finish().
  const std::string& resultJson();

 private:
  void extendedFrame(int t, const float* magnitude);
  void rankAlternatives();
  std::string json_;
  double sampleRate_ = 0;
  double inputSamples_ = 0;
  int factor_ = 1;
  Decimator decimator_{1};
  FrontEndTables tables_;
  std::vector<float> signal_;
  int frames_ = 0, processed_ = 0;
  std::vector<float> scratch_;  // the frame transform's work space
  // This frame's magnitudes, and the previous frame's for the flux.
  std::vector<float> magnitude_, previous_;
  std::vector<float> flux_, envelope_, frameChroma_, heardChroma_;
  std::vector<float> bassFlux_;      // spectral flux of the bass range, per frame
  std::vector<float> bassEnvelope_;  // its onset envelope
  // Extended vocabulary: the chord chroma with seventh partials taken out as well, and the
  // pitch class of each frame's lowest sounding bass note with its level (12 floats a frame).
  std::vector<float> extendedChroma_, bassChroma_, bassShare_;
  Vocabulary vocabulary_ = Vocabulary::Standard;
  Meter meter_;
  std::vector<std::vector<Alternative>> alternatives_;
  std::vector<double> noteLevel_;  // one frame's magnitude per note in range (its strongest bin)
  std::vector<double> trebleLevel_;  // the same less the bass note's harmonics
  std::vector<double> heardLevel_;   // scratch: trebleLevel_ before the spill is taken out
  TempoEstimate tempo_;
  std::vector<int> beatFrames_;
  std::vector<double> beatTimes_;
  double bpm_ = 0;
  std::vector<float> beatChroma_;
  std::array<double, 12> songChroma_{};
  ChordDecoder decoder_;
  std::vector<int> states_;
  Labels labels_;
};

// Returns false (and leaves `out` untouched) when the sample rate is invalid.
bool analyze(const float* samples, std::size_t count, double sampleRate, Result& out,
             const Progress& progress = {}, Vocabulary vocabulary = Vocabulary::Standard);

std::string toJson(const Result& result);

}  // namespace selvaro::analysis
