// A WAV reader for the analysis CLI: RIFF/WAVE with PCM of 8, 16, 24 or 32 bits or 32-bit
// float, any channel count (plain and WAVE_FORMAT_EXTENSIBLE headers). Every field is checked
// against the bytes actually present, so a truncated or hostile file yields an error, never a
// read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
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

// A WAV file's samples, mixed to mono a block at a time through one buffer of the block's size:
// a file is never held whole (a pipe, which has no length to check the header against, is).
class WavReader {
 public:
  // Opens the file and reads its header; false with a message in `error`.
  bool open(const std::string& path, std::string& error);
  const WavInfo& info() const { return info_; }
  // Mixes up to `count` of the next frames to mono into out; returns how many were read, 0 at
  // the end of the samples, -1 with a message in `error` when the file cannot be read.
  std::ptrdiff_t read(float* out, std::size_t count, std::string& error);
  // The next frames as stored, up to `count` of them, for callers that decode them themselves:
  // returns how many (0 at the end, -1 with a message), `data` pointing at their bytes until
  // the next call.
  std::ptrdiff_t readBytes(std::size_t count, const std::uint8_t*& data, std::string& error);

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
  std::vector<std::uint8_t> whole_;   // the input read whole, where it is not a regular file
  std::vector<std::uint8_t> buffer_;  // one block of sample bytes
  WavInfo info_;
  std::size_t next_ = 0;  // frames read so far
};

}  // namespace selvaro::analysis
