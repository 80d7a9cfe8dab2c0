/*
 * Parses RIFF/WAVE headers and turns their sample frames into mono floats. parseHeader walks the
 * chunk list through a fetch callback, so the same checks run over bytes already in memory
 * (parseWav) and over seeks in an open file (WavReader::open). After open, WavReader hands out
 * blocks of frames in one of two ways: regular files are read with fread into one reused buffer,
 * while pipes and devices are read whole into whole_ and the stream is closed. read() passes those
 * blocks through mixFrames, and next_ counts the frames delivered so that no request passes
 * info_.frames. mixToMono addresses frames directly in an in-memory file through dataOffset.
 */
#include "wav.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace selvaro::analysis {
namespace {

constexpr const char* kSupported =
    "supported: RIFF/WAVE with 8, 16, 24 or 32-bit integer PCM or 32-bit float samples";

// Builds the value from explicit byte positions, so the result is little-endian whatever the
// host's byte order.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint16_t kFormatPcm = 1, kFormatFloat = 3, kFormatExtensible = 0xFFFE;
// Streaming writers leave this in the data size when they cannot seek back to fill it in.
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;

// The header parser, over any source of `size` bytes: fetch(pos, n, out) copies bytes
// [pos, pos + n) (always within the size) and returns false when they cannot be read.
template <class Fetch>
bool parseHeader(std::size_t size, Fetch&& fetch, WavInfo& info, std::string& error) {
  std::uint8_t p[40];
  auto read = [&](std::size_t pos, std::size_t n) {
    if (fetch(pos, n, p)) return true;
    error = "cannot read file";
    return false;
  };
  // Fetches at most `size` bytes, so a file shorter than 12 bytes is never read past its end; the
  // size test on the next line then rejects it.
  if (!read(0, std::min<std::size_t>(size, 12))) return false;
  // Only the two tags are checked; the RIFF size field in bytes 4 to 7 is ignored, and the chunk
  // walk relies on the real size instead.
  if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
    error = size >= 4 && std::memcmp(p, "RIFX", 4) == 0
                ? std::string("big-endian WAV (RIFX) is not supported; ") + kSupported
                : std::string("not a WAV file; ") + kSupported;
    return false;
  }
  bool haveFormat = false;
  std::uint16_t format = 0, blockAlign = 0;
  std::size_t pos = 12;
  std::uint32_t declared = 0;
  while (true) {
    // pos never exceeds size, because each advance is checked against what is available, so this
    // subtraction cannot wrap.
    if (size - pos < 8) {
      error = haveFormat ? "truncated WAV file: no data chunk" : "truncated WAV file: no fmt chunk";
      return false;
    }
    if (!read(pos, 8)) return false;
    const std::uint32_t length = le32(p + 4);
    const std::size_t body = pos + 8;
    const std::size_t available = size - body;
    if (std::memcmp(p, "fmt ", 4) == 0) {
      // Only the first 40 bytes of the fmt body are read into p, so the body must hold that much
      // of what it declares and never less than 16. For example, length 18 needs 18 bytes present,
      // and length 60 needs 40.
      if (available < std::min<std::size_t>(length, 40) || available < 16) {
        error = "truncated WAV file: the fmt chunk is cut short";
        return false;
      }
      // Sixteen bytes are the least that hold the format, channels, rate, byte rate, block
      // alignment and bits fields read below.
      if (length < 16) {
        error = "malformed WAV file: fmt chunk too short";
        return false;
      }
      // This overwrites the chunk header in p; length was taken from it beforehand.
      if (!read(body, std::min<std::size_t>(length, 40))) return false;
      const std::uint8_t* f = p;
      format = le16(f);
      info.channels = le16(f + 2);
      info.sampleRate = le32(f + 4);
      blockAlign = le16(f + 12);
      info.bitsPerSample = le16(f + 14);
      if (format == kFormatExtensible) {
        // Forty bytes are required even though only the two bytes at offset 24 are read from the
        // extension.
        if (length < 40) {
          error = "malformed WAV file: extensible fmt chunk too short";
          return false;
        }
        format = le16(f + 24);  // the sub-format GUID starts with the plain format code
      }
      // A second fmt chunk is not an error; its fields overwrite the first one's.
      haveFormat = true;
    } else if (std::memcmp(p, "data", 4) == 0) {
      if (!haveFormat) {
        error = "malformed WAV file: data chunk before fmt chunk";
        return false;
      }
      // The walk stops at the data chunk without advancing, so pos still points at its header; its
      // length is checked against the file further down.
      declared = length;
      break;
    }
    // Chunks are padded to an even length.
    const std::size_t advance = static_cast<std::size_t>(length) + (length & 1u);
    // The pad byte counts, so a chunk whose pad byte is missing at the end of the file is also
    // rejected. For example, length 5 advances 6.
    if (advance > available) {
      error = "truncated WAV file: a chunk runs past the end of the file";
      return false;
    }
    pos = body + advance;
  }
  const bool pcm = format == kFormatPcm && (info.bitsPerSample == 8 || info.bitsPerSample == 16 ||
                                            info.bitsPerSample == 24 || info.bitsPerSample == 32);
  const bool flt = format == kFormatFloat && info.bitsPerSample == 32;
  if (!pcm && !flt) {
    error = "unsupported WAV encoding (format " + std::to_string(format) + ", " +
            std::to_string(info.bitsPerSample) + " bits); " + kSupported;
    return false;
  }
  info.isFloat = flt;
  if (info.channels == 0) {
    error = "malformed WAV file: zero channels";
    return false;
  }
  if (info.sampleRate == 0) {
    error = "malformed WAV file: sample rate 0";
    return false;
  }
  // Since bitsPerSample is one of 8, 16, 24 or 32 and channels is non-zero, frameBytes is positive
  // and the division at the end is safe. For example, stereo 24-bit gives 6.
  const std::size_t frameBytes = static_cast<std::size_t>(info.channels) * (info.bitsPerSample / 8);
  if (blockAlign != frameBytes) {
    error = "malformed WAV file: block alignment " + std::to_string(blockAlign) +
            " does not match " + std::to_string(info.channels) + " channels of " +
            std::to_string(info.bitsPerSample) + " bits";
    return false;
  }
  info.dataOffset = pos + 8;
  const std::size_t available = size - info.dataOffset;
  std::size_t bytes = declared;
  // With the unknown marker, everything to the end of the file is taken as samples. A declared
  // size smaller than what remains leaves any trailing chunks unread.
  if (declared == kUnknownSize) {
    bytes = available;
  } else if (bytes > available) {
    error = "truncated WAV file: the data chunk declares " + std::to_string(declared) +
            " bytes but only " + std::to_string(available) + " are present";
    return false;
  }
  // A partial trailing frame is dropped. For example, 1001 bytes of 16-bit stereo (4-byte frames)
  // gives 250 frames.
  info.frames = bytes / frameBytes;
  return true;
}

}  // namespace

bool parseWav(std::span<const std::uint8_t> file, WavInfo& info, std::string& error) {
  return parseHeader(
      file.size(),
      [&](std::size_t pos, std::size_t n, std::uint8_t* out) {
        // This never fails, because parseHeader only asks for ranges within file.size().
        std::memcpy(out, file.data() + pos, n);
        return true;
      },
      info, error);
}

namespace {

// Mixes `count` frames starting at `data` (the bytes of whole frames) to mono.
void mixFrames(const std::uint8_t* p, const WavInfo& info, std::size_t count, float* out) {
  const std::size_t width = info.bitsPerSample / 8;
  const std::size_t channels = info.channels;
  // The common case, in a loop the compiler can vectorise: 16-bit mono or stereo. The mean of
  // two 16-bit values, (l + r) / 65536, is exact in a float, so this is the general form's
  // result bit for bit.
  if (info.bitsPerSample == 16 && channels <= 2) {
    if (channels == 1) {
      for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(static_cast<std::int16_t>(le16(p + 2 * i))) * (1.0f / 32768);
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        const int l = static_cast<std::int16_t>(le16(p + 4 * i));
        const int r = static_cast<std::int16_t>(le16(p + 4 * i + 2));
        out[i] = static_cast<float>(l + r) * (1.0f / 65536);
      }
    }
    return;
  }
  // Each channel is scaled to about [-1, 1), summed in double and divided by the channel count. p
  // moves on by one sample width per channel, so it walks the interleaved frames contiguously.
  for (std::size_t i = 0; i < count; ++i) {
    double sum = 0.0;
    for (std::size_t c = 0; c < channels; ++c, p += width) {
      switch (info.bitsPerSample) {
        case 8:
          // 8-bit PCM is unsigned, with 128 as zero.
          sum += (static_cast<int>(p[0]) - 128) / 128.0;
          break;
        case 16:
          sum += static_cast<std::int16_t>(le16(p)) / 32768.0;
          break;
        case 24: {
          // The three bytes go into the top of a 32-bit word, so the arithmetic shift right by 8
          // sign-extends them. For example, bytes 00 00 80 give 0x80000000 >> 8 = -8388608, which
          // scales to -1.0.
          const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                           static_cast<std::uint32_t>(p[1]) << 16 |
                                                           static_cast<std::uint32_t>(p[2]) << 24);
          sum += (v >> 8) / 8388608.0;
          break;
        }
        // Only 32-bit samples reach this branch, because parseHeader admits no other width.
        default:
          if (info.isFloat) {
            const std::uint32_t bits = le32(p);
            float f;
            // Copying the bits reinterprets them as a float without breaking aliasing rules.
            std::memcpy(&f, &bits, sizeof f);
            sum += f;
          } else {
            sum += static_cast<std::int32_t>(le32(p)) / 2147483648.0;
          }
      }
    }
    out[i] = static_cast<float>(sum / static_cast<double>(channels));
  }
}

std::size_t frameBytes(const WavInfo& info) {
  return static_cast<std::size_t>(info.channels) * (info.bitsPerSample / 8);
}

// Reads the rest of an open stream into `bytes`: sized once from the file's length where it has
// one, one byte over so that the end shows without growing; pipes and the like grow as they go.
bool readAll(std::FILE* f, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long length = std::ftell(f);
    // If ftell fails (-1) or the length is 0, the vector stays empty and growth starts at 64 KiB
    // below.
    if (length > 0) bytes.resize(static_cast<std::size_t>(length) + 1);
    std::rewind(f);
  }
  std::size_t used = 0;
  while (true) {
    // The vector doubles when full. For example, a 100000-byte pipe grows from 65536 to 131072
    // bytes.
    if (used == bytes.size()) bytes.resize(bytes.empty() ? (1u << 16) : bytes.size() * 2);
    const std::size_t got = std::fread(bytes.data() + used, 1, bytes.size() - used, f);
    used += got;
    // Short reads keep looping; only a read of zero bytes, at the end or on an error, stops the
    // loop.
    if (got == 0) break;
  }
  bytes.resize(used);
  // The error is checked only after the loop, so a failed read still leaves whatever bytes arrived
  // in `bytes`.
  if (std::ferror(f)) {
    error = "cannot read file";
    return false;
  }
  return true;
}

}  // namespace

void mixToMono(std::span<const std::uint8_t> file, const WavInfo& info, std::size_t first,
               std::size_t count, float* out) {
  // Nothing here checks bounds: the caller must keep first + count within info.frames.
  mixFrames(file.data() + info.dataOffset + first * frameBytes(info), info, count, out);
}

bool WavReader::open(const std::string& path, std::string& error) {
  // Reopening closes any earlier stream, drops an earlier whole input and restarts the frame
  // count, so one reader can be reused.
  file_.reset(std::fopen(path.c_str(), "rb"));
  whole_.clear();
  next_ = 0;
  if (!file_) {
    error = std::string("cannot open file: ") + std::strerror(errno);
    return false;
  }
  std::FILE* f = file_.get();
  struct stat st {};
  // A failed fstat also takes the read-whole path.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    // A pipe or a device has no length to check the header against: read it whole.
    if (!readAll(f, whole_, error) || !parseWav(whole_, info_, error)) return false;
    // Closing the stream is what later sends readBytes to whole_ instead of fread.
    file_.reset();
    return true;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const bool parsed = parseHeader(
      size,
      [&](std::size_t pos, std::size_t n, std::uint8_t* out) {
        // Each fetch seeks first, because parseHeader asks for ranges out of order. fseeko with
        // off_t reaches offsets past the range of long.
        return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
      },
      info_, error);
  if (!parsed) return false;
  // Leaves the stream at frame 0, because readBytes reads sequentially without seeking.
  if (fseeko(f, static_cast<off_t>(info_.dataOffset), SEEK_SET) != 0) {
    error = "cannot read file";
    return false;
  }
  // Read once, front to back: the kernel may read ahead as far as it likes.
  posix_fadvise(fileno(f), static_cast<off_t>(info_.dataOffset), 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

std::ptrdiff_t WavReader::readBytes(std::size_t count, const std::uint8_t*& data,
                                   std::string& error) {
  // Requests are clamped to the remaining frames. For example, with 1000 frames, next_ 900 and
  // count 256, it reads 100.
  count = std::min(count, info_.frames - next_);
  if (count == 0) return 0;
  const std::size_t bytes = count * frameBytes(info_);
  if (file_) {
    // The buffer only grows, so a later larger block may reallocate it. This is why data is valid
    // only until the next call.
    if (buffer_.size() < bytes) buffer_.resize(bytes);
    if (std::fread(buffer_.data(), 1, bytes, file_.get()) != bytes) {
      // A regular file can still come up short if it shrank after its header was checked against
      // its size.
      error = std::ferror(file_.get()) ? "cannot read file" : "the file ended before its samples";
      return -1;
    }
    data = buffer_.data();
  } else {
    // A whole input is not copied: data points straight into whole_.
    data = whole_.data() + info_.dataOffset + next_ * frameBytes(info_);
  }
  next_ += count;
  return static_cast<std::ptrdiff_t>(count);
}

std::ptrdiff_t WavReader::read(float* out, std::size_t count, std::string& error) {
  const std::uint8_t* data = nullptr;
  const std::ptrdiff_t got = readBytes(count, data, error);
  // Only a positive count is mixed; 0 and -1 pass straight through.
  if (got > 0) mixFrames(data, info_, static_cast<std::size_t>(got), out);
  return got;
}

bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  // The deleter closes the file on both return paths.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    error = std::string("cannot open file: ") + std::strerror(errno);
    return false;
  }
  return readAll(f.get(), bytes, error);
}

}  // namespace selvaro::analysis
