// A WAV reader for the analysis CLI: RIFF/WAVE with PCM of 8, 16, 24 or 32 bits or 32-bit
// float, any channel count (plain and WAVE_FORMAT_EXTENSIBLE headers). Every field is checked
// against the bytes actually present, so a truncated or hostile file yields an error, never a
// read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace selvaro::analysis {

struct WavInfo {
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;
  bool isFloat = false;
  std::size_t dataOffset = 0;  // first byte of the sample data within the file
  std::size_t frames = 0;      // complete sample frames (one sample per channel) present
};

// Parses the header; on failure returns false with a message in `error`.
bool parseWav(std::span<const std::uint8_t> file, WavInfo& info, std::string& error);

// Mixes frames [first, first + count) to mono by plain averaging into out[0 .. count).
// The range must lie within info.frames.
void mixToMono(std::span<const std::uint8_t> file, const WavInfo& info, std::size_t first,
               std::size_t count, float* out);

bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace selvaro::analysis
