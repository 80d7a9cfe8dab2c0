// Selvaro pitch and tempo processor: a recording transposed and slowed or sped up in one
// streaming pass, for the player's audio worklet and the `selvaro-shift` CLI.
//
// How it works. A phase vocoder stretches time by pitchScale / speed: frames of `fftSize()`
// samples, Hann windows, a fixed synthesis hop and an analysis hop that follows the ratio. Phases
// are propagated only at spectral peaks and every other bin keeps its offset to its peak
// (identity phase locking), which keeps sustained chords from sounding hollow. The phase rotation
// is computed once, on the sum of the channels, and applied to both, so the stereo image cannot
// wander. Attacks found in the signal (sudden rises of short-term energy) are passed through
// unstretched: every frame that contains one is copied with its own phases and the analysis hop
// equals the synthesis hop there, placed so that the attack lands at its scaled time. A
// windowed-sinc resampler (Kaiser, anti-aliased when reading faster) then changes the pitch by
// pitchScale; a tone's pitch is set by that ratio alone.
//
// Contract.
// - configure() allocates every buffer; nothing after it allocates, locks or throws, so
//   process(), retrieve() and the setters are safe on an audio thread.
// - Parameters may change between calls; they apply from the next frame (no click: the resampler
//   reads on without a jump, the vocoder's phases carry on).
// - Stream alignment: with the settings held since reset(), input frame i comes out at output
//   frame round(i / speed), exactly; a stream is not delayed except by prime().
// - Real time (speed 1 at the processor, a fixed block of at most `maxBlock` frames): after
//   prime(), which feeds latency() frames of silence, every process() of n frames is followed by
//   at least n available frames, and the output lags the input by exactly latency() frames.
//   latency() depends on the pitch scale (more when reading slower); query it after a change.
// - Offline: process() everything (it takes what fits and says how much), retrieve() what is
//   available between calls, then finish() and retrieve the rest; the output has
//   round(input / speed) frames.
// - Samples are planar 32-bit floats, nominally -1..1; NaN and infinities count as silence.
// - One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace selvaro::shift {

inline constexpr int kMaxChannels = 2;
// The user's transposition and speed, as the CLI and the player offer them.
inline constexpr double kMaxSemitones = 12.0;
inline constexpr double kMaxCents = 50.0;
inline constexpr double kMinSpeed = 0.5;
inline constexpr double kMaxSpeed = 1.5;
// The pitch scale the processor takes: the player lets the media element play at its speed
// without keeping the pitch and corrects it here, so the scale reaches 2^(±12/12) / speed.
inline constexpr double kMinPitchScale = 0.25;
inline constexpr double kMaxPitchScale = 4.0;
inline constexpr double kMinSampleRate = 8000.0;
inline constexpr double kMaxSampleRate = 192000.0;

// 2^((semitones + cents / 100) / 12).
double pitchScaleOf(double semitones, double cents);

class Shifter {
 public:
  // Sizes every buffer. False (and unusable) when the rate, the channel count (1 or 2) or the
  // block size (1 .. 8192) is out of range.
  bool configure(double sampleRate, int channels, int maxBlock = 128);
  bool configured() const { return n_ > 0; }

  // False, and nothing changes, outside kMinPitchScale..kMaxPitchScale or kMinSpeed..kMaxSpeed.
  bool setPitchScale(double scale);
  bool setSpeed(double speed);
  double pitchScale() const { return pitch_; }
  double speed() const { return speed_; }

  // Empties the stream (settings are kept).
  void reset();
  // Feeds latency() frames of silence: the start of a real-time stream.
  void prime();
  // Takes up to `frames` frames from in[channel][0 .. frames) and returns how many it took
  // (fewer only when the output is not being retrieved).
  std::size_t process(const float* const* in, std::size_t frames);
  // No more input: the rest of the stream becomes available.
  void finish();
  std::size_t available() const;
  // Moves up to `frames` frames into out[channel][0 .. frames); returns how many.
  std::size_t retrieve(float* const* out, std::size_t frames);

  // Frames of output delay in real time at the current pitch scale (see the contract).
  std::size_t latency() const;
  int fftSize() const { return n_; }
  int channels() const { return channels_; }
  double sampleRate() const { return rate_; }

 private:
  struct Plan {
    std::int64_t start = 0;
    bool passThrough = false;  // copied with its own phases: an attack is inside
    bool attack = false;
  };
  Plan plan() const;
  void updateHops();
  void pump();
  bool canRunFrame() const;
  void runFrame();
  void analyseFrame(std::int64_t start);
  void lockPhases(double analysisHop);
  void synthesiseFrame();
  void transform(bool inverse);
  void resample();
  void detectOnsets(std::int64_t from, std::int64_t to);
  float sumSquare(std::int64_t index) const;
  void pushInput(const float* const* in, std::size_t frames, bool silence);

  double rate_ = 0;
  int channels_ = 0;
  int maxBlock_ = 0;
  int n_ = 0;  // transform length
  double pitch_ = 1.0, speed_ = 1.0;
  int synthHop_ = 0;
  double analysisHop_ = 0;  // nominal, synthHop / stretch

  // Transform tables and work buffers.
  std::vector<float> window_;
  std::vector<double> twRe_, twIm_;
  std::vector<std::uint32_t> bitrev_;
  std::vector<float> re_, im_;
  std::vector<float> lRe_, lIm_, rRe_, rIm_;  // per-channel spectra, bins 0 .. n/2
  std::vector<float> mag_, phase_, prevPhase_, synthPhase_, rotCos_, rotSin_;
  std::vector<float> freq_;  // last instantaneous frequency per bin, radians per sample
  std::vector<int> peaks_;

  // Input ring (absolute indices; the first n/2 are the silence before the stream).
  std::vector<float> in_[kMaxChannels];
  std::size_t inMask_ = 0;
  std::int64_t inWrite_ = 0;
  std::int64_t lastStart_ = 0;  // analysis start of the frame before
  double idealStart_ = 0;       // where the next frame would start with no attack handling
  bool firstFrame_ = true;
  bool finished_ = false;

  // Attack detection on 64-frame blocks of the channel sum.
  std::vector<float> blockEnergy_;
  std::size_t blockMask_ = 0;
  std::int64_t blockCount_ = 0;
  double blockAcc_ = 0;
  int blockFill_ = 0;
  std::int64_t lastOnset_ = -1;
  std::vector<std::int64_t> onsets_;
  std::size_t onsetHead_ = 0, onsetTail_ = 0;
  std::int64_t lockUntil_ = -1;  // last attack inside the passed-through frames

  // Overlap-add ring of the stretched signal and of the summed squared windows.
  std::vector<float> ola_[kMaxChannels];
  std::vector<float> wsum_;
  std::size_t olaMask_ = 0;
  std::int64_t synthStart_ = 0;  // start of the next synthesis frame
  std::int64_t final_ = 0;       // stretched samples before this index are complete
  std::int64_t cleared_ = 0;     // ring slots before this index have been handed back

  // Resampler.
  std::vector<float> kernel_;
  int zeroCrossings_ = 0;
  double readPos_ = 0;

  // Output ring.
  std::vector<float> out_[kMaxChannels];
  std::size_t outMask_ = 0;
  std::int64_t outWrite_ = 0, outRead_ = 0;
  std::int64_t outLimit_ = -1;  // total output once finished
  double expectedOut_ = 0;      // output owed for the input taken so far
};

}  // namespace selvaro::shift
