#include "capture/tab_audio.hpp"

#include <glib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include "config.hpp"

namespace selvaro::shell {

namespace {

constexpr std::uint32_t kRate = 48000;
// Reads of 20 ms: a stop request is answered within that.
constexpr std::size_t kReadFrames = kRate / 50;
// The source every output has: what the default sink plays.
constexpr const char* kMonitor = "@DEFAULT_MONITOR@";
// A recording longer than the capture limit (8 minutes) with room to spare is cut there.
constexpr std::size_t kMaxFrames = static_cast<std::size_t>(kRate) * 60 * 10;
constexpr std::size_t kMaxReadBytes = 1 << 20;

struct SimpleFree {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleFree>;

SimplePtr open_monitor(std::string& error) {
  const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(kReadFrames * sizeof(std::int16_t));
  const std::string app(config::kProductName);
  int code = 0;
  SimplePtr s(pa_simple_new(nullptr, app.c_str(), PA_STREAM_RECORD, kMonitor, "chord capture",
                            &format, nullptr, &attr, &code));
  if (!s) error = std::string("no sound server to record from: ") + pa_strerror(code);
  return s;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::optional<std::size_t> size_arg(const CommandArgs& args, const char* name) {
  const auto text = args.string(name);
  if (!text || text->empty() || text->size() > 12) return std::nullopt;
  std::size_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace

std::vector<std::uint8_t> wav_file(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
  std::vector<std::uint8_t> out;
  out.reserve(44 + data_bytes);
  const std::string riff = "RIFF", wave = "WAVE", fmt = "fmt ", data = "data";
  out.insert(out.end(), riff.begin(), riff.end());
  put_u32(out, 36 + data_bytes);
  out.insert(out.end(), wave.begin(), wave.end());
  out.insert(out.end(), fmt.begin(), fmt.end());
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, rate);
  put_u32(out, rate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, data_bytes);
  for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

TabAudio::TabAudio() = default;

TabAudio::~TabAudio() {
  stop();
}

bool TabAudio::start(std::string& error) {
  stop();
  SimplePtr stream = open_monitor(error);
  if (!stream) return false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    samples_.clear();
    failure_.clear();
  }
  file_.clear();
  running_ = true;
  worker_ = std::thread([this, s = stream.release()] { record_loop(s); });
  return true;
}

void TabAudio::record_loop(void* raw) {
  SimplePtr stream(static_cast<pa_simple*>(raw));
  std::vector<std::int16_t> block(kReadFrames);
  while (running_) {
    int code = 0;
    if (pa_simple_read(stream.get(), block.data(), block.size() * sizeof(std::int16_t), &code) <
        0) {
      std::lock_guard<std::mutex> hold(lock_);
      failure_ = pa_strerror(code);
      break;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (samples_.size() >= kMaxFrames) break;
    samples_.insert(samples_.end(), block.begin(), block.end());
  }
}

void TabAudio::stop() {
  running_ = false;
  if (worker_.joinable()) worker_.join();
}

void TabAudio::attach(CommandRegistry& registry) {
  registry.add_command("capture.available", [](const CommandArgs&, Reply reply) {
    std::string error;
    reply.resolve_bool(open_monitor(error) != nullptr);
  });
  registry.add_command("capture.open", [](const CommandArgs&, Reply reply) {
    std::string error;
    if (!open_monitor(error)) {
      g_printerr("selvaro: %s\n", error.c_str());
      reply.reject(error);
      return;
    }
    reply.resolve_null();
  });
  registry.add_command("capture.start", [this](const CommandArgs&, Reply reply) {
    std::string error;
    if (!start(error)) {
      g_printerr("selvaro: %s\n", error.c_str());
      reply.reject(error);
      return;
    }
    reply.resolve_null();
  });
  registry.add_command("capture.stop", [this](const CommandArgs&, Reply reply) {
    stop();
    std::string failure;
    {
      std::lock_guard<std::mutex> hold(lock_);
      file_ = wav_file(samples_, kRate);
      samples_.clear();
      samples_.shrink_to_fit();
      failure = failure_;
    }
    if (!failure.empty()) g_printerr("selvaro: the recording ended early: %s\n", failure.c_str());
    std::ostringstream json;
    json << "{\"bytes\":" << file_.size() << "}";
    reply.resolve_json(json.str());
  });
  registry.add_command("capture.read", [this](const CommandArgs& args, Reply reply) {
    const auto offset = size_arg(args, "offset");
    const auto length = size_arg(args, "length");
    if (!offset || !length || *offset > file_.size()) {
      reply.reject("capture.read needs an offset within the recording and a length");
      return;
    }
    const std::size_t n = std::min({*length, kMaxReadBytes, file_.size() - *offset});
    gchar* text = g_base64_encode(file_.data() + *offset, n);
    reply.resolve_text(text);
    g_free(text);
  });
  registry.add_command("capture.close", [this](const CommandArgs&, Reply reply) {
    stop();
    file_.clear();
    file_.shrink_to_fit();
    reply.resolve_null();
  });
}

}  // namespace selvaro::shell
