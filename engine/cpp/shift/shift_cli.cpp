// selvaro-shift IN.wav OUT.wav --semitones N [--cents C] [--speed X]: the recording transposed
// and slowed or sped up by the player's own processor, written as 32-bit float WAV.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shifter.hpp"
#include "wav.hpp"

namespace sa = selvaro::analysis;
namespace ss = selvaro::shift;

namespace {

// Prints the option summary to stderr and returns exit status 2, so every command-line error can
// end with `return usage();`; --help reuses it but exits with 0.
int usage() {
  std::fputs(
      "usage: selvaro-shift IN.wav OUT.wav --semitones N [--cents C] [--speed X]\n"
      "  --semitones N  transposition, -12 to 12 (fractions allowed)\n"
      "  --cents C      fine tuning, -50 to 50\n"
      "  --speed X      playback speed, 0.5 to 1.5 (the pitch is kept)\n",
      stderr);
  return 2;
}

// Accepts only text that is entirely one finite number: it fails on null or empty text, trailing
// characters such as "1.5x", range errors reported through errno, and inf or nan.
bool number(const char* text, double& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtod only sets errno when it fails, so errno is cleared first to keep an older value from
  // failing the check.
  errno = 0;
  out = std::strtod(text, &end);
  return errno == 0 && end && *end == '\0' && std::isfinite(out);
}

// One channel of frames [first, first + count) as floats.
void readChannel(const std::vector<std::uint8_t>& file, const sa::WavInfo& info, int channel,
                 std::size_t first, std::size_t count, float* out) {
  // mixToMono over a one-channel view of the same bytes would need a stride; decode directly.
  const std::size_t width = info.bitsPerSample / 8;
  // Samples are interleaved, so frame f of channel c starts at dataOffset + (f * channels + c) *
  // width; for 16-bit stereo with first 10 and channel 1, that is dataOffset + 42.
  const std::uint8_t* p = file.data() + info.dataOffset + (first * info.channels + channel) * width;
  // Moving one whole frame per sample skips the other channels' samples.
  const std::size_t stride = info.channels * width;
  for (std::size_t i = 0; i < count; ++i, p += stride) {
    double v = 0;
    switch (info.bitsPerSample) {
      case 8:
        // 8-bit samples are unsigned with 128 as silence, so 0 maps to -1.0 and 255 to about
        // 0.992.
        v = (static_cast<int>(p[0]) - 128) / 128.0;
        break;
      case 16:
        v = static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0;
        break;
      case 24:
        // The three bytes fill the top of a 32-bit word, and an arithmetic shift right by 8
        // sign-extends them; bytes 00 00 80 give -8388608, which maps to -1.0.
        v = (static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                       static_cast<std::uint32_t>(p[1]) << 16 |
                                       static_cast<std::uint32_t>(p[2]) << 24) >>
             8) /
            8388608.0;
        break;
      // Any other width is read as 4 bytes: float bits copied through memcpy, or a signed integer
      // where -2^31 maps to -1.0.
      default: {
        const std::uint32_t bits =
            static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        if (info.isFloat) {
          float f;
          std::memcpy(&f, &bits, sizeof f);
          v = f;
        } else {
          v = static_cast<std::int32_t>(bits) / 2147483648.0;
        }
      }
    }
    out[i] = static_cast<float>(v);
  }
}

// RIFF fields are little-endian, so bytes are written low first whatever the host order.
void put16(std::FILE* f, std::uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void put32(std::FILE* f, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

// Writes a 44-byte float WAV header sized from the expected frame count. For 1000 stereo frames
// there are 8000 data bytes and a RIFF size of 8036. Both 32-bit fields are clamped to 0xFFFFFFFF.
void writeHeader(std::FILE* f, int channels, std::uint32_t rate, std::uint64_t frames) {
  const std::uint64_t data = frames * channels * 4;
  std::fwrite("RIFF", 1, 4, f);
  put32(f, static_cast<std::uint32_t>(std::min<std::uint64_t>(0xFFFFFFFFu, 36 + data)));
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 3);  // IEEE float
  put16(f, static_cast<std::uint16_t>(channels));
  put32(f, rate);
  // The byte rate and block align follow from 4 bytes per sample.
  put32(f, rate * channels * 4);
  put16(f, static_cast<std::uint16_t>(channels * 4));
  put16(f, 32);
  std::fwrite("data", 1, 4, f);
  put32(f, static_cast<std::uint32_t>(std::min<std::uint64_t>(0xFFFFFFFFu, data)));
}

}  // namespace

int main(int argc, char** argv) {
  const char* in = nullptr;
  const char* out = nullptr;
  double semitones = 0, cents = 0, speed = 1;
  bool haveSemitones = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Each numeric option selects the variable its next argument is parsed into, and a repeated
    // option keeps the last value.
    double* target = a == "--semitones" ? &semitones
                     : a == "--cents"   ? &cents
                     : a == "--speed"   ? &speed
                                        : nullptr;
    if (target) {
      if (i + 1 >= argc || !number(argv[i + 1], *target)) {
        std::fprintf(stderr, "selvaro-shift: %s needs a number\n", a.c_str());
        return 2;
      }
      // Only --semitones is required; cents and speed default to 0 and 1.
      haveSemitones |= target == &semitones;
      ++i;
    } else if (a == "--help" || a == "-h") {
      // The comma operator prints the usage text but returns 0.
      return usage(), 0;
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "selvaro-shift: unknown option %s\n", a.c_str());
      return usage();
    } else if (!in) {
      in = argv[i];
    } else if (!out) {
      out = argv[i];
    } else {
      return usage();
    }
  }
  if (!in || !out || !haveSemitones) return usage();
  // Ranges are checked against the shifter's limits before any file is read or created, so a bad
  // value exits with status 2.
  if (std::abs(semitones) > ss::kMaxSemitones) {
    std::fprintf(stderr, "selvaro-shift: --semitones %g is out of range (-12 to 12)\n", semitones);
    return 2;
  }
  if (std::abs(cents) > ss::kMaxCents) {
    std::fprintf(stderr, "selvaro-shift: --cents %g is out of range (-50 to 50)\n", cents);
    return 2;
  }
  if (speed < ss::kMinSpeed || speed > ss::kMaxSpeed) {
    std::fprintf(stderr, "selvaro-shift: --speed %g is out of range (0.5 to 1.5)\n", speed);
    return 2;
  }

  std::vector<std::uint8_t> file;
  std::string error;
  sa::WavInfo info;
  if (!sa::readFile(in, file, error) || !sa::parseWav(file, info, error)) {
    std::fprintf(stderr, "selvaro-shift: %s: %s\n", in, error.c_str());
    return 1;
  }
  if (info.channels > ss::kMaxChannels) {
    std::fprintf(stderr, "selvaro-shift: %s: %u channels; mono and stereo are supported\n", in,
                 static_cast<unsigned>(info.channels));
    return 1;
  }
  ss::Shifter shifter;
  // The channel count was already checked, so in the configure code shown a failure here comes
  // only from the sample rate. maxBlock matches kChunk below.
  if (!shifter.configure(info.sampleRate, info.channels, 4096)) {
    std::fprintf(stderr, "selvaro-shift: %s: unsupported sample rate %u Hz (%g to %g Hz)\n", in,
                 info.sampleRate, ss::kMinSampleRate, ss::kMaxSampleRate);
    return 1;
  }
  // pitchScaleOf returns 2^((semitones + cents/100)/12), so 7 semitones gives about 1.498.
  shifter.setPitchScale(ss::pitchScaleOf(semitones, cents));
  shifter.setSpeed(speed);

  // The deleter closes the file on every return path.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(out, "wb"), &std::fclose);
  if (!f) {
    std::fprintf(stderr, "selvaro-shift: %s: cannot create file: %s\n", out, std::strerror(errno));
    return 1;
  }
  const int channels = info.channels;
  // The output length is the input length divided by speed, so 44100 frames at speed 0.5 give
  // 88200. The header is written with this count before any samples, and the final check requires
  // exactly this many frames.
  const std::uint64_t total = static_cast<std::uint64_t>(std::llround(info.frames / speed));
  writeHeader(f.get(), channels, info.sampleRate, total);

  constexpr std::size_t kChunk = 4096;
  // The buffers are planar, with channel 1 starting kChunk floats in. For mono, both pointers
  // refer to channel 0's buffer.
  std::vector<float> inBuf(kChunk * channels), outBuf(kChunk * channels), interleaved(kChunk * 2);
  float* inPtr[ss::kMaxChannels] = {inBuf.data(), inBuf.data() + (channels > 1 ? kChunk : 0)};
  float* outPtr[ss::kMaxChannels] = {outBuf.data(), outBuf.data() + (channels > 1 ? kChunk : 0)};
  std::uint64_t written = 0;
  // process can take fewer frames than offered once its rings fill up. Retrieving everything after
  // each call frees room, and retrieve also pumps the shifter, so the next call can make progress.
  auto drain = [&] {
    for (;;) {
      const std::size_t got = shifter.retrieve(outPtr, kChunk);
      if (!got) return;
      for (std::size_t i = 0; i < got; ++i)
        for (int c = 0; c < channels; ++c) interleaved[i * channels + c] = outPtr[c][i];
      // Individual fwrite results are not checked here; the stream's error flag is tested after
      // the loop.
      std::fwrite(interleaved.data(), sizeof(float), got * channels, f.get());
      written += got;
    }
  };
  for (std::size_t first = 0; first < info.frames;) {
    const std::size_t count = std::min(kChunk, info.frames - first);
    for (int c = 0; c < channels; ++c) readChannel(file, info, c, first, count, inPtr[c]);
    std::size_t fed = 0;
    while (fed < count) {
      // These offsets skip the frames the shifter has already taken from this chunk.
      const float* part[ss::kMaxChannels] = {inPtr[0] + fed, inPtr[1] + fed};
      fed += shifter.process(part, count - fed);
      drain();
    }
    first += count;
  }
  // finish caps the output at the accumulated taken/speed and pushes silence through to flush the
  // last frames, which the final drain collects.
  shifter.finish();
  drain();
  // A frame count that differs from the header's, a stream error or a failed flush all give status
  // 1. The partly written file is left in place.
  if (written != total || std::ferror(f.get()) || std::fflush(f.get()) != 0) {
    std::fprintf(stderr, "selvaro-shift: %s: cannot write the whole file\n", out);
    return 1;
  }
  return 0;
}
