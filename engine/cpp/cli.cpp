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
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--progress") == 0)
      progress = true;
    else if (std::strcmp(argv[i], "--vocabulary") == 0) {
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
  if (!path) return usage();

  std::vector<std::uint8_t> file;
  std::string error;
  sa::WavInfo info;
  if (!sa::readFile(path, file, error) || !sa::parseWav(file, info, error)) {
    std::fprintf(stderr, "selvaro-analyze: %s: %s\n", path, error.c_str());
    return 1;
  }

  sa::Analysis analysis;
  if (!analysis.start(info.sampleRate, static_cast<double>(info.frames), vocabulary)) {
    std::fprintf(stderr, "selvaro-analyze: %s: unsupported sample rate %u Hz (%g to %g Hz)\n", path,
                 info.sampleRate, sa::kMinSampleRate, sa::kMaxSampleRate);
    return 1;
  }
  // Mixed to mono a block at a time, so the whole recording is never held twice.
  std::vector<float> block(1 << 16);
  for (std::size_t first = 0; first < info.frames; first += block.size()) {
    const std::size_t count = std::min(block.size(), info.frames - first);
    sa::mixToMono(file, info, first, count, block.data());
    analysis.push(block.data(), count);
  }
  std::vector<std::uint8_t>().swap(file);

  analysis.run([&](double value) {
    if (progress) std::fprintf(stderr, "progress %.4f\n", value);
  });
  std::string json = analysis.resultJson();
  if (chroma) {
    json.pop_back();
    json += ",\"chroma\":[";
    const auto& v = analysis.beatChromas();
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) json += ',';
      char buf[32];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v[i]);
      json.append(buf, ec == std::errc() ? end : buf);
    }
    json += "]}";
  }
  std::printf("%s\n", json.c_str());
  return 0;
}
