// selvaro-analyze FILE.wav [--progress] [--vocabulary standard|extended]: prints the analysis
// result record as JSON.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "wav.hpp"

namespace sa = selvaro::analysis;

namespace {

// Prints the help text to standard error and returns 2, the status for a bad command line; --help
// and -h reuse it through the comma operator but exit with 0.
int usage() {
  std::fputs(
      "usage: selvaro-analyze FILE.wav [--progress] [--chroma] [--vocabulary NAME]\n"
      "  --progress         report progress (0 to 1) on standard error\n"
      "  --chroma           add the beat-synchronous chroma (12 values per beat) to the record\n"
      "  --vocabulary NAME  standard (major, minor, dominant seventh; the default) or extended\n"
      "                     (thirteen chord qualities and slash basses)\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  bool progress = false, chroma = false;
  sa::Vocabulary vocabulary = sa::Vocabulary::Standard;
  // Options may come in any order: the first argument that is not an option becomes the path, and
  // any further one is a usage error.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--progress") == 0)
      progress = true;
    else if (std::strcmp(argv[i], "--vocabulary") == 0) {
      // A trailing --vocabulary has no name after it, so it is refused before argv[i + 1] is read.
      if (i + 1 >= argc) return usage();
      if (!sa::parseVocabulary(argv[++i], vocabulary)) {
        std::fprintf(stderr,
                     "selvaro-analyze: unknown vocabulary \"%s\" (expected standard or extended)\n",
                     argv[i]);
        return 2;
      }
    }
    else if (std::strcmp(argv[i], "--chroma") == 0)
      chroma = true;
    else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      return usage(), 0;
    else if (!path)
      path = argv[i];
    else
      return usage();
  }
  // Exit statuses: 2 for a bad command line, 1 for a file, read or sample-rate failure, 0 for
  // success.
  if (!path) return usage();

  std::string error;
  sa::WavReader reader;
  if (!reader.open(path, error)) {
    std::fprintf(stderr, "selvaro-analyze: %s: %s\n", path, error.c_str());
    return 1;
  }
  const sa::WavInfo& info = reader.info();

  sa::Analysis analysis;
  if (!analysis.start(info.sampleRate, static_cast<double>(info.frames), vocabulary)) {
    std::fprintf(stderr, "selvaro-analyze: %s: unsupported sample rate %u Hz (%g to %g Hz)\n", path,
                 info.sampleRate, sa::kMinSampleRate, sa::kMaxSampleRate);
    return 1;
  }
  // Read a block at a time. 16-bit mono and stereo, most recordings, are mixed and decimated in
  // one pass over the bytes; everything else is mixed to mono floats first.
  const bool pcm16 = info.bitsPerSample == 16 && info.channels <= 2;
  // On the 16-bit path readBytes hands back a pointer to the bytes, so block is left with no
  // storage.
  constexpr std::size_t kBlock = 1 << 16;
  std::vector<float> block(pcm16 ? 0 : kBlock);
  while (true) {
    const std::uint8_t* bytes = nullptr;
    const std::ptrdiff_t got = pcm16 ? reader.readBytes(kBlock, bytes, error)
                                     : reader.read(block.data(), kBlock, error);
    // A negative count is a failure whose message is in error, and zero is the end of the data.
    if (got < 0) {
      std::fprintf(stderr, "selvaro-analyze: %s: %s\n", path, error.c_str());
      return 1;
    }
    if (got == 0) break;
    if (pcm16)
      analysis.pushPcm16(bytes, static_cast<std::size_t>(got), info.channels);
    else
      analysis.push(block.data(), static_cast<std::size_t>(got));
  }

  // Progress lines go to standard error, so standard output holds only the JSON record.
  analysis.run([&](double value) {
    if (progress) std::fprintf(stderr, "progress %.4f\n", value);
  });
  const std::string& record = analysis.resultJson();
  if (!chroma) {
    std::fwrite(record.data(), 1, record.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  {
    // The record is copied and its final closing brace dropped, so that "chroma" joins the same
    // object before "]}" closes it again.
    std::string json = record;
    json.pop_back();
    json += ",\"chroma\":[";
    const auto& v = analysis.beatChromas();
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) json += ',';
      char buf[32];
      // to_chars writes the shortest text that reads back as the same float.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v[i]);
      json.append(buf, ec == std::errc() ? end : buf);
    }
    json += "]}";
    std::printf("%s\n", json.c_str());
  }
  return 0;
}
