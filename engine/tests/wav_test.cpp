#include <gtest/gtest.h>

#include <cstring>

#include "wav.hpp"

namespace sa = selvaro::analysis;

namespace {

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
  put32(b, 0);
  tag(b, "WAVE");
  if (h.junkChunk) {
    tag(b, "LIST");
    put32(b, 3);
    put32(b, 0x00030201);  // three bytes and the pad byte of an odd length
  }
  tag(b, "fmt ");
  put32(b, h.extensible ? 40 : 16);
  put16(b, h.extensible ? 0xFFFE : h.format);
  put16(b, h.channels);
  put32(b, h.rate);
  put32(b, h.rate * h.channels * h.bits / 8);
  put16(b, h.channels * h.bits / 8);
  put16(b, h.bits);
  if (h.extensible) {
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
    EXPECT_NEAR(mono[0], 0.5, 0.005);
    EXPECT_NEAR(mono[1], -0.5, 0.005);
  }

  // Any channel count; a trailing partial frame is ignored.
  std::vector<std::uint8_t> six;
  for (int c = 0; c < 6; ++c) put16(six, c == 0 ? 0x6000 : 0);
  put16(six, 0x1234);
  const auto mono = decode(wav({1, 6, 8000, 16}, six));
  ASSERT_EQ(mono.size(), 1u);
  EXPECT_NEAR(mono[0], 0.75 / 6, 1e-6);
}

TEST(Wav, MalformedAndUnsupportedFilesAreRejectedWithAReason) {
  const std::vector<std::uint8_t> pcm(400, 0);
  auto file = wav({}, pcm);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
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
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // Every rejected encoding names what is supported.
  EXPECT_NE(failure(wav({2, 2, 44100, 4}, pcm)).find("supported: RIFF/WAVE"), std::string::npos);
}

TEST(Wav, UnknownDataSizeReadsToTheEndOfTheFile) {
  const std::vector<std::uint8_t> pcm(400, 0);
  sa::WavInfo info;
  std::string error;
  ASSERT_TRUE(sa::parseWav(wav({}, pcm, 0xFFFFFFFF), info, error)) << error;
  EXPECT_EQ(info.frames, 100u);
}
