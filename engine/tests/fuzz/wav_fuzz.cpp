// Fuzz target for the WAV reader and, for files it accepts, the analysis of their samples:
// hostile headers must give an error, never an out-of-bounds read, and any samples (NaN,
// huge values, odd rates) must analyse without a crash or a hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "wav.hpp"

namespace sa = selvaro::analysis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  sa::WavInfo info;
  std::string error;
  if (!sa::parseWav(file, info, error)) return 0;
  if (info.dataOffset > size ||
      info.frames * info.channels * (info.bitsPerSample / 8) > size - info.dataOffset)
    __builtin_trap();  // the header promised more than the file holds
  // A few seconds at most keeps each run quick; the reader itself sees the whole file.
  const std::size_t frames = std::min<std::size_t>(info.frames, 48000);
  std::vector<float> mono(info.frames);
  sa::mixToMono(file, info, 0, info.frames, mono.data());
  sa::Result result;
  if (sa::analyze(mono.data(), frames, info.sampleRate, result)) {
    if (result.beats.empty() || result.chords.size() != result.beats.size()) __builtin_trap();
  }
  return 0;
}
