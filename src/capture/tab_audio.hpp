// Recording the application's own sound for the interface's chord capture. The web view offers
// no display capture, so the shell records what the sound server plays (the monitor of the
// default output, where the web view's playback goes) and hands the recording to the page as a
// WAV file, read back in pieces through the bridge.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/facility.hpp"

namespace selvaro::shell {

// Mono 16-bit samples; `rate` in Hz. The WAV file a recording is handed over as.
std::vector<std::uint8_t> wav_file(const std::vector<std::int16_t>& samples, std::uint32_t rate);

class TabAudio final : public Facility {
 public:
  TabAudio();
  ~TabAudio() override;
  TabAudio(const TabAudio&) = delete;
  TabAudio& operator=(const TabAudio&) = delete;

  void attach(CommandRegistry& registry) override;

 private:
  // Starts recording into samples_; false with `error` set when the sound server refuses.
  bool start(std::string& error);
  void stop();
  void record_loop(void* stream);

  std::thread worker_;
  std::atomic<bool> running_{false};
  std::mutex lock_;
  std::vector<std::int16_t> samples_;  // guarded by lock_ while recording
  std::string failure_;                // guarded by lock_: why the recording ended early
  std::vector<std::uint8_t> file_;     // the last finished recording
};

}  // namespace selvaro::shell
