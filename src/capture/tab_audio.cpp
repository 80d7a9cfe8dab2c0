#include "capture/tab_audio.hpp"

#include <glib.h>
#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "config.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace selvaro::shell {

namespace {

constexpr std::uint32_t kRate = 48000;
// The server hands a stream's sound over every 20 ms.
constexpr std::size_t kFragmentFrames = kRate / 50;
// The source every output has: what the default sink plays. Probed to tell whether there is a
// sound server to record from at all.
constexpr const char* kMonitor = "@DEFAULT_MONITOR@";
// A recording longer than the capture limit (8 minutes) with room to spare is cut there.
constexpr std::size_t kMaxFrames = static_cast<std::size_t>(kRate) * 60 * 10;
constexpr std::size_t kMaxReadBytes = 1 << 20;
constexpr pa_sample_spec kFormat{PA_SAMPLE_S16LE, kRate, 1};

struct SimpleFree {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleFree>;

Result<SimplePtr> open_monitor() {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(kFragmentFrames * sizeof(std::int16_t));
  const std::string app(config::kProductName);
  int code = 0;
  SimplePtr s(pa_simple_new(nullptr, app.c_str(), PA_STREAM_RECORD, kMonitor, "chord capture",
                            &kFormat, nullptr, &attr, &code));
  if (!s) return fail(std::string("no sound server to record from: ") + pa_strerror(code));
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

// The parent of process `pid`, from /proc; 0 when unknown.
long parent_of(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "pid (name) state ppid ...": the name may hold spaces and parentheses.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// Whether a playback stream is ours: played by this process or by one it started (the web
// view's web process). A sandboxed web process reports its pid as seen inside its sandbox;
// WebKit names its streams after the application and its process after itself.
bool our_stream(const pa_sink_input_info& info) {
  const char* pid_text = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
  if (pid_text) {
    const long pid = std::strtol(pid_text, nullptr, 10);
    const long self = static_cast<long>(getpid());
    if (pid > 0 && (pid == self || parent_of(pid) == self)) return true;
  }
  const char* name = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME);
  const char* binary = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
  return name && binary && std::string_view(name) == config::kProductName &&
         std::string_view(binary).rfind("WebKit", 0) == 0;
}

}  // namespace

// Records every playback stream of ours that plays while it runs, each through the server's
// monitor of that one stream, mixed onto one time line that starts when recording starts.
// Streams come and go (a video's sound starts after the recorder does): new ones are picked up
// as the server announces them. Everything but the constructor's caller and finish() runs on
// libpulse's own thread, under its lock.
class OwnStreamRecorder {
 public:
  OwnStreamRecorder() = default;
  OwnStreamRecorder(const OwnStreamRecorder&) = delete;
  OwnStreamRecorder& operator=(const OwnStreamRecorder&) = delete;
  ~OwnStreamRecorder() { shut_down(); }

  Result<> start() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail("could not start the sound server connection");
    const std::string app(config::kProductName);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), app.c_str());
    if (!context_) return fail("could not start the sound server connection");
    pa_context_set_state_callback(context_, &OwnStreamRecorder::on_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(std::string("no sound server to record from: ") +
                  pa_strerror(pa_context_errno(context_)));
    }
    pa_threaded_mainloop_lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_unlock(loop_);
      return fail("could not start the sound server connection");
    }
    for (;;) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        const std::string why = pa_strerror(pa_context_errno(context_));
        pa_threaded_mainloop_unlock(loop_);
        return fail("no sound server to record from: " + why);
      }
      pa_threaded_mainloop_wait(loop_);
    }
    started_us_ = g_get_monotonic_time();
    pa_context_set_subscribe_callback(context_, &OwnStreamRecorder::on_event, this);
    unref(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    unref(pa_context_get_sink_input_info_list(context_, &OwnStreamRecorder::on_input, this));
    pa_threaded_mainloop_unlock(loop_);
    return {};
  }

  // Stops, and answers the recording: as long as the time it ran, silence where nothing of
  // ours played. `failure` tells why the connection ended early, if it did.
  std::vector<std::int16_t> finish(std::string& failure) {
    const gint64 ended_us = g_get_monotonic_time();
    shut_down();
    failure = failure_;
    const auto frames =
        std::min(kMaxFrames, static_cast<std::size_t>(std::max<gint64>(0, ended_us - started_us_) *
                                                      static_cast<gint64>(kRate) / 1000000));
    std::vector<std::int16_t> out(frames);
    for (std::size_t i = 0; i < std::min(frames, mix_.size()); ++i) {
      out[i] = static_cast<std::int16_t>(std::clamp<std::int32_t>(mix_[i], -32768, 32767));
    }
    return out;
  }

 private:
  struct Tap {
    OwnStreamRecorder* owner = nullptr;
    pa_stream* stream = nullptr;
    std::int64_t position = -1;  // frame of the time line its next sound goes to
  };
  struct Pending {
    OwnStreamRecorder* owner;
    std::uint32_t input;
  };

  static void unref(pa_operation* op) {
    if (op) pa_operation_unref(op);
  }

  static void on_state(pa_context* context, void* self) {
    auto* me = static_cast<OwnStreamRecorder*>(self);
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED && me->failure_.empty()) {
      me->failure_ = pa_strerror(pa_context_errno(context));
    }
    pa_threaded_mainloop_signal(me->loop_, 0);
  }

  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                       void* self) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW) return;
    unref(pa_context_get_sink_input_info(context, index, &OwnStreamRecorder::on_input, self));
  }

  static void on_input(pa_context* context, const pa_sink_input_info* info, int eol, void* self) {
    auto* me = static_cast<OwnStreamRecorder*>(self);
    if (eol || !info || me->closing_ || !our_stream(*info)) return;
    if (!me->watched_.insert(info->index).second) return;
    // The stream is heard through the monitor of the output it plays on.
    auto* pending = new Pending{me, info->index};
    pa_operation* op = pa_context_get_sink_info_by_index(context, info->sink,
                                                         &OwnStreamRecorder::on_sink, pending);
    if (op) {
      pa_operation_unref(op);
    } else {
      delete pending;
    }
  }

  static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* data) {
    auto* pending = static_cast<Pending*>(data);
    if (eol) {
      delete pending;
      return;
    }
    OwnStreamRecorder* me = pending->owner;
    if (!info || me->closing_) return;
    pa_stream* stream = pa_stream_new(context, "chord capture", &kFormat, nullptr);
    if (!stream) return;
    if (pa_stream_set_monitor_stream(stream, pending->input) < 0) {
      pa_stream_unref(stream);
      return;
    }
    auto tap = std::make_unique<Tap>();
    tap->owner = me;
    tap->stream = stream;
    pa_stream_set_read_callback(stream, &OwnStreamRecorder::on_read, tap.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kFragmentFrames * sizeof(std::int16_t));
    if (pa_stream_connect_record(
            stream, info->monitor_source_name, &attr,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_unref(stream);
      return;
    }
    me->taps_.push_back(std::move(tap));
  }

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* tap = static_cast<Tap*>(data);
    OwnStreamRecorder* me = tap->owner;
    const void* bytes = nullptr;
    std::size_t length = 0;
    while (pa_stream_peek(stream, &bytes, &length) >= 0 && length > 0) {
      const std::size_t frames = length / sizeof(std::int16_t);
      // Placed by the clock, less what the server still held of it: at its first sound, and
      // again after a pause of the stream (a corked stream sends nothing while time runs on).
      pa_usec_t held = 0;
      int negative = 0;
      if (pa_stream_get_latency(stream, &held, &negative) < 0 || negative) held = 0;
      const gint64 at_us = g_get_monotonic_time() - me->started_us_ - static_cast<gint64>(held);
      const std::int64_t by_clock =
          std::max<std::int64_t>(0, at_us * static_cast<std::int64_t>(kRate) / 1000000 -
                                        static_cast<std::int64_t>(frames));
      if (tap->position < 0 || by_clock - tap->position > static_cast<std::int64_t>(kRate / 10)) {
        tap->position = std::max(tap->position, by_clock);
      }
      if (bytes) me->mix_in(static_cast<const std::int16_t*>(bytes), frames, tap->position);
      tap->position += static_cast<std::int64_t>(frames);  // a hole keeps its time as silence
      pa_stream_drop(stream);
    }
  }

  void mix_in(const std::int16_t* samples, std::size_t frames, std::int64_t at) {
    const auto from = static_cast<std::size_t>(at);
    if (from >= kMaxFrames) return;
    const std::size_t n = std::min(frames, kMaxFrames - from);
    if (mix_.size() < from + n) mix_.resize(from + n, 0);
    for (std::size_t i = 0; i < n; ++i) mix_[from + i] += samples[i];
  }

  void shut_down() {
    if (loop_) {
      pa_threaded_mainloop_lock(loop_);
      closing_ = true;
      for (auto& tap : taps_) {
        pa_stream_set_read_callback(tap->stream, nullptr, nullptr);
        pa_stream_disconnect(tap->stream);
        pa_stream_unref(tap->stream);
      }
      taps_.clear();
      if (context_) {
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
      }
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
    }
    if (context_) pa_context_unref(context_);
    context_ = nullptr;
    if (loop_) pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool closing_ = false;
  gint64 started_us_ = 0;
  std::set<std::uint32_t> watched_;
  std::vector<std::unique_ptr<Tap>> taps_;
  std::vector<std::int32_t> mix_;
  std::string failure_;
};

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

TabAudio::~TabAudio() = default;

void TabAudio::attach(CommandRegistry& registry) {
  registry.add_command("capture.available", [](const CommandArgs&, Reply reply) {
    reply.resolve_bool(open_monitor().ok());
  });
  registry.add_command("capture.open", [](const CommandArgs&, Reply reply) {
    if (auto monitor = open_monitor(); !monitor) {
      g_printerr("selvaro: %s\n", monitor.error().c_str());
      reply.reject(monitor.error());
      return;
    }
    reply.resolve_null();
  });
  registry.add_command("capture.start", [this](const CommandArgs&, Reply reply) {
    recorder_.reset();
    file_.clear();
    auto recorder = std::make_unique<OwnStreamRecorder>();
    if (auto started = recorder->start(); !started) {
      g_printerr("selvaro: %s\n", started.error().c_str());
      reply.reject(started.error());
      return;
    }
    recorder_ = std::move(recorder);
    reply.resolve_null();
  });
  registry.add_command("capture.stop", [this](const CommandArgs&, Reply reply) {
    std::string failure;
    file_ = wav_file(recorder_ ? recorder_->finish(failure) : std::vector<std::int16_t>{}, kRate);
    recorder_.reset();
    if (!failure.empty()) g_printerr("selvaro: the recording ended early: %s\n", failure.c_str());
    reply.resolve_json(
        json::Object().integer("bytes", static_cast<std::int64_t>(file_.size())).str());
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
    recorder_.reset();
    file_.clear();
    file_.shrink_to_fit();
    reply.resolve_null();
  });
}

}  // namespace selvaro::shell
