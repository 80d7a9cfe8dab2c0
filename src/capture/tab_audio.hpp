// Recording the application's own sound for the interface's chord capture. The web view offers
// no display capture, so the shell asks the sound server for the sound of each stream our web
// process plays (the server's monitor of that one stream, not of the whole output: other
// programs' sound stays out), places it on one time line from the moment recording started,
// and hands the recording to the page as a WAV file, read back in pieces through the bridge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/facility.hpp"

namespace selvaro::shell {

// Mono 16-bit samples; `rate` in Hz. The WAV file a recording is handed over as.
std::vector<std::uint8_t> wav_file(const std::vector<std::int16_t>& samples, std::uint32_t rate);

class OwnStreamRecorder;

class TabAudio final : public Facility {
 public:
  TabAudio();
  ~TabAudio() override;
  TabAudio(const TabAudio&) = delete;
  TabAudio& operator=(const TabAudio&) = delete;

  void attach(CommandRegistry& registry) override;

 private:
  std::unique_ptr<OwnStreamRecorder> recorder_;  // while recording
  std::vector<std::uint8_t> file_;               // the last finished recording
};

}  // namespace selvaro::shell
