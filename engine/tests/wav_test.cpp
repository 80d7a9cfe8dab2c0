/*
 * Builds WAV files byte by byte in memory and checks how the analysis reader parses, mixes,
 * streams and decimates them. A small little-endian writer emits the RIFF/WAVE header, an optional
 * chunk before fmt, an optional extensible fmt, and the sample bytes. The `decode` and `failure`
 * helpers run a file through parseWav, and `decode` then mixes it with mixToMono. The stereo cases
 * expect each frame's channels to be averaged, and the malformed and unsupported files must be
 * refused with a message naming the reason. The same bytes written to a temporary file must come
 * back bit for bit through WavReader, and 16-bit PCM decimated straight from the bytes must match
 * the decimated mono floats.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include <unistd.h>

#include "analysis.hpp"
#include "wav.hpp"

namespace sa = selvaro::analysis;

namespace {

// Stores the low 16 bits low byte first, and put32 builds on it, so 0x00030201 is written as 01 02
// 03 00.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void tag(std::vector<std::uint8_t>& b, const char* t) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
}
void zeros(std::vector<std::uint8_t>& b, int n) {
  for (int i = 0; i < n; ++i) b.push_back(0);
}

// The defaults give 16-bit stereo integer PCM (format 1) at 44100; the tests use format 3 for
// float. `extensible` writes tag 0xFFFE and moves `format` into the extension, and `junkChunk`
// puts a chunk ahead of fmt.
struct Header {
  std::uint16_t format = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
  bool extensible = false;
  bool junkChunk = false;
};

// A WAV file around `data`; `declared` overrides the data chunk's size.
std::vector<std::uint8_t> wav(const Header& h, const std::vector<std::uint8_t>& data,
                              std::int64_t declared = -1) {
  std::vector<std::uint8_t> b;
  tag(b, "RIFF");
  // The RIFF size stays 0 in every file built here, and those files are still expected to parse,
  // so the reader must not depend on it.
  put32(b, 0);
  tag(b, "WAVE");
  if (h.junkChunk) {
    tag(b, "LIST");
    // An odd size of 3 means the four bytes written hold the body plus one pad byte; skipping only
    // 3 would land one byte short of the fmt tag.
    put32(b, 3);
    put32(b, 0x00030201);  // three bytes and the pad byte of an odd length
  }
  tag(b, "fmt ");
  put32(b, h.extensible ? 40 : 16);
  put16(b, h.extensible ? 0xFFFE : h.format);
  put16(b, h.channels);
  put32(b, h.rate);
  // Byte rate and block align follow from the header, e.g. stereo 16-bit at 44100 gives 176400 and
  // 4.
  put32(b, h.rate * h.channels * h.bits / 8);
  put16(b, h.channels * h.bits / 8);
  put16(b, h.bits);
  if (h.extensible) {
    // Extension: cbSize 22, valid bits, channel mask 3, then a subformat whose first two bytes
    // carry the real format code and whose other 14 bytes are zero.
    put16(b, 22);
    put16(b, h.bits);
    put32(b, 3);
    put16(b, h.format);
    zeros(b, 14);
  }
  tag(b, "data");
  put32(b, declared >= 0 ? static_cast<std::uint32_t>(declared)
                         : static_cast<std::uint32_t>(data.size()));
  for (auto x : data) b.push_back(x);
  return b;
}

std::vector<float> decode(const std::vector<std::uint8_t>& file) {
  sa::WavInfo info;
  std::string error;
  EXPECT_TRUE(sa::parseWav(file, info, error)) << error;
  // One float per frame, filled by mixing frames 0 to info.frames.
  std::vector<float> out(info.frames);
  sa::mixToMono(file, info, 0, info.frames, out.data());
  return out;
}

std::string failure(const std::vector<std::uint8_t>& file) {
  sa::WavInfo info;
  std::string error;
  EXPECT_FALSE(sa::parseWav(file, info, error));
  return error;
}

}  // namespace

TEST(Wav, EncodingsMixToMonoByAveraging) {
  // Two stereo frames per case: (full positive, silence) and (half negative, half negative).
  std::vector<std::uint8_t> d8 = {255, 128, 64, 64};
  std::vector<std::uint8_t> d16, d24, d32, df;
  auto p24 = [&](std::int32_t v) {
    d24.push_back(v & 0xFF), d24.push_back((v >> 8) & 0xFF), d24.push_back((v >> 16) & 0xFF);
  };
  // 0x7FFF is full scale and 0xC000 is -16384, half the negative range; the 24- and 32-bit values
  // follow the same pattern at their widths, and 8-bit samples sit around 128.
  put16(d16, 0x7FFF), put16(d16, 0), put16(d16, 0xC000), put16(d16, 0xC000);
  p24(0x7FFFFF), p24(0), p24(-0x400000), p24(-0x400000);
  put32(d32, 0x7FFFFFFF), put32(d32, 0), put32(d32, 0xC0000000), put32(d32, 0xC0000000);
  for (float f : {1.0f, 0.0f, -0.5f, -0.5f}) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(df, bits);
  }
  struct Case {
    const char* name;
    Header header;
    std::vector<std::uint8_t> data;
  };
  const Case cases[] = {
      {"8-bit", {1, 2, 44100, 8}, d8},
      {"16-bit", {1, 2, 44100, 16}, d16},
      {"24-bit", {1, 2, 44100, 24}, d24},
      {"32-bit", {1, 2, 44100, 32}, d32},
      {"float", {3, 2, 44100, 32}, df},
      {"extensible float with a chunk before fmt", {3, 2, 44100, 32, true, true}, df},
      {"extensible 24-bit", {1, 2, 44100, 24, true}, d24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mono = decode(wav(c.header, c.data));
    ASSERT_EQ(mono.size(), 2u);
    // The tolerance absorbs full positive scale lying one step short of 1, e.g. 8-bit 255 is 127
    // steps above the midpoint 128.
    EXPECT_NEAR(mono[0], 0.5, 0.005);
    EXPECT_NEAR(mono[1], -0.5, 0.005);
  }

  // Any channel count; a trailing partial frame is ignored.
  std::vector<std::uint8_t> six;
  // Channel 0 of the frame is 0x6000, 24576 of 32768 or 0.75, and the other five are silent, so
  // the mean is 0.125; the extra 2 bytes are less than a 12-byte frame.
  for (int c = 0; c < 6; ++c) put16(six, c == 0 ? 0x6000 : 0);
  put16(six, 0x1234);
  const auto mono = decode(wav({1, 6, 8000, 16}, six));
  ASSERT_EQ(mono.size(), 1u);
  EXPECT_NEAR(mono[0], 0.75 / 6, 1e-6);
}

TEST(Wav, MalformedAndUnsupportedFilesAreRejectedWithAReason) {
  // 400 zero bytes, which is 100 frames of the default 16-bit stereo.
  const std::vector<std::uint8_t> pcm(400, 0);
  auto file = wav({}, pcm);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  // Cutting at 20 ends just after fmt's size field, at 36 just after the fmt body, and at 100
  // inside the data that begins at byte 44.
  auto cut = [&](std::size_t n) {
    return std::vector<std::uint8_t>(file.begin(), file.begin() + n);
  };
  const Case cases[] = {
      {"empty", {}, "not a WAV file"},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "not a WAV file"},
      {"big-endian",
       [&] {
         auto b = file;
         std::memcpy(b.data(), "RIFX", 4);
         return b;
       }(),
       "RIFX"},
      {"cut in the header", cut(20), "truncated"},
      {"cut before data", cut(36), "truncated"},
      {"cut in the data", cut(100), "truncated"},
      {"data size beyond the file", wav({}, pcm, 100000), "truncated"},
      {"ADPCM", wav({2, 2, 44100, 4}, pcm), "unsupported WAV encoding"},
      {"12-bit", wav({1, 1, 44100, 12}, pcm), "unsupported WAV encoding"},
      {"64-bit float", wav({3, 1, 44100, 64}, pcm), "unsupported WAV encoding"},
      {"no channels", wav({1, 0, 44100, 16}, pcm), "zero channels"},
      {"rate 0", wav({1, 2, 0, 16}, pcm), "sample rate 0"},
      {"huge chunk length",
       [&] {
         // A JUNK chunk after fmt whose length reaches far past the end of the file must be
         // reported as truncated.
         auto b = cut(36);
         tag(b, "JUNK");
         put32(b, 0xFFFFFFF0u);
         return b;
       }(),
       "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = failure(c.bytes);
    // Only checks that the reason appears somewhere in the message.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // Every rejected encoding names what is supported.
  EXPECT_NE(failure(wav({2, 2, 44100, 4}, pcm)).find("supported: RIFF/WAVE"), std::string::npos);
}

TEST(Wav, UnknownDataSizeReadsToTheEndOfTheFile) {
  const std::vector<std::uint8_t> pcm(400, 0);
  sa::WavInfo info;
  std::string error;
  // A size of 0xFFFFFFFF takes the data to the end: 400 bytes at 4 per frame give 100 frames.
  ASSERT_TRUE(sa::parseWav(wav({}, pcm, 0xFFFFFFFF), info, error)) << error;
  EXPECT_EQ(info.frames, 100u);
}

namespace {

// A fixed seed makes each case's bytes the same on every run.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// The file's samples through the streaming reader, in blocks of `block` frames.
std::vector<float> streamed(const std::string& path, std::size_t block, std::string& error) {
  sa::WavReader reader;
  std::vector<float> out;
  if (!reader.open(path, error)) return out;
  std::vector<float> buffer(block);
  // Stops when read answers 0 or less; `error` then holds any failure.
  for (std::ptrdiff_t got; (got = reader.read(buffer.data(), block, error)) > 0;)
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
  return out;
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::vector<std::uint8_t>& bytes) {
    // mkstemp replaces the X's in place, so `path` is the unique name it created; the destructor
    // removes the file.
    char name[] = "/tmp/selvaro-wav-XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

}  // namespace

// Read a block at a time from the file, the samples are those of the file read whole, bit for
// bit, whatever the encoding, the chunks before the samples and where the blocks fall.
TEST(Wav, StreamedFromTheFileAsReadWhole) {
  const Header headers[] = {
      {1, 1, 44100, 16}, {1, 2, 48000, 16}, {1, 6, 44100, 16},
      {1, 2, 44100, 24, true}, {3, 2, 44100, 32, false, true}, {1, 1, 8000, 8},
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(std::to_string(h.channels) + " channels of " + std::to_string(h.bits) + " bits");
    const std::size_t frameBytes = h.channels * h.bits / 8;
    // 5003 frames, so blocks of 777 leave a last block of 341, and 65536 exceeds the whole file.
    auto data = randomBytes(frameBytes * 5003, h.channels * 31 + h.bits);
    if (h.format == 3)  // finite floats only: NaN bit patterns do not compare equal
      for (std::size_t i = 3; i < data.size(); i += 4) data[i] &= 0x3F;
    const auto bytes = wav(h, data);
    const TempFile file(bytes);
    const auto whole = decode(bytes);
    for (std::size_t block : {1u, 777u, 65536u}) {
      std::string error;
      const auto got = streamed(file.path, block, error);
      EXPECT_EQ(error, "");
      ASSERT_EQ(got.size(), whole.size()) << block;
      // memcmp compares bits, so even a difference between 0 and -0 fails.
      EXPECT_EQ(std::memcmp(got.data(), whole.data(), got.size() * sizeof(float)), 0) << block;
    }
  }
  // Refusals read the same as from memory; a missing file says so.
  const TempFile truncated(wav({}, std::vector<std::uint8_t>(400, 0), 100000));
  std::string error;
  sa::WavReader reader;
  EXPECT_FALSE(reader.open(truncated.path, error));
  // The file path gives the same refusal text as parsing the bytes from memory.
  EXPECT_NE(error.find("truncated WAV file: the data chunk declares 100000 bytes"), std::string::npos)
      << error;
  EXPECT_FALSE(reader.open("/nonexistent/selvaro.wav", error));
  EXPECT_NE(error.find("cannot open file"), std::string::npos) << error;
}

// 16-bit mono and stereo decimated straight from the bytes equal the same frames mixed to floats
// and decimated, bit for bit, at every factor and wherever the blocks cut a group.
TEST(Wav, Pcm16DecimatedInOnePassAsMixedFirst) {
  for (int channels : {1, 2}) {
    for (int factor : {1, 2, 3, 4, 9}) {
      SCOPED_TRACE(std::to_string(channels) + " channels, factor " + std::to_string(factor));
      auto data = randomBytes(2 * channels * 4000, channels * 10 + factor);
      // The extremes, where a sum could overflow or round.
      for (int i = 0; i < 2 * channels * 40; i += 2) data[i] = 0, data[i + 1] = 0x80;
      for (int i = 2 * channels * 40; i < 2 * channels * 80; i += 2) data[i] = 0xFF, data[i + 1] = 0x7F;
      const auto file = wav({1, static_cast<std::uint16_t>(channels), 44100, 16}, data);
      const auto mono = decode(file);
      std::vector<float> expected, got;
      sa::Decimator(factor).push(mono.data(), mono.size(), expected);
      sa::Decimator d(factor);
      // 44 bytes precede the samples: a 12-byte RIFF header, a 24-byte fmt chunk and the 8-byte
      // data header.
      const std::uint8_t* p = file.data() + 44;
      std::size_t done = 0;
      // 1+7+1000+2992 = 4000 frames; with factor 3 the first pushes end at frames 1 and 8, inside
      // a group, so the partial group must carry over between calls.
      for (std::size_t n : {1u, 7u, 1000u, 2992u}) {
        d.pushPcm16(p + done * 2 * channels, n, channels, got);
        done += n;
      }
      ASSERT_EQ(done, mono.size());
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
    }
  }
}
