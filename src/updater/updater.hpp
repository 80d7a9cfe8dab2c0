// The updater facility: reads the release feed from the release host, offers a newer version,
// downloads it with progress events, verifies its minisign signature against the built-in
// public key while the bytes arrive, installs it beside the running version, switches
// `current` and starts it; only when the new version reports that it runs does this one end.
// A new version that does not start is stopped, `current` goes back, the song service of this
// version starts again, and that version is never offered again here. Without a release host
// there is nothing to check and every check answers "no update".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/facility.hpp"
#include "platform/result.hpp"

namespace selvaro::shell {

// The feed is small; anything larger is not ours.
inline constexpr std::size_t kFeedLimit = 1 << 20;
// Feeds nest a few levels; a deeper one is refused before it is parsed.
inline constexpr std::size_t kFeedMaxDepth = 32;
// A release is a few tens of megabytes; a download is stopped at the size the feed announces,
// or at this ceiling when it announces none.
inline constexpr std::uint64_t kDownloadCeiling = 512ull << 20;

struct UpdaterSettings {
  std::string endpoint;    // the release feed's address; empty switches updates off
  std::string public_key;  // the verification key (see minisign::parse_public_key)
  std::string platform;    // this build's key in the feed's "platforms"
  std::string running_version;
  std::filesystem::path install_root;
  // Runs just before the new version starts (stops the song service this process started, so
  // the new version starts its own).
  std::function<void()> before_restart;
  // Runs when the new version did not start and this one stays: starts this version's song
  // service again. May block; it runs off the main loop.
  std::function<void()> after_failed_restart;
  // Ends this process once the new version runs.
  std::function<void()> exit_process;
  unsigned timeout_seconds = 30;  // a release host that stops answering for this long fails
  std::chrono::milliseconds start_limit = std::chrono::seconds(30);  // for the new version
  std::uint64_t download_ceiling = kDownloadCeiling;
};

// This build's platform key, e.g. "linux-x86_64".
std::string current_platform();

// What the feed offers this platform, once read and checked.
struct FeedOffer {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
  std::uint64_t size = 0;  // announced by the feed; 0 when it announces none
};

// Whether `json` nests objects and arrays at most `limit` deep (brackets inside strings do not
// count). Cheap and flat, so it can run before a recursive parser sees the text.
bool nesting_within(std::string_view json, std::size_t limit);

// Reads the feed: the offer, or nothing when it offers no newer version for this platform (or
// only one in `refused`), or the reason it cannot be read.
Result<std::optional<FeedOffer>> read_feed(std::string_view json, const std::string& platform,
                                           const std::string& running_version,
                                           const std::vector<std::string>& refused = {});

// The trusted comment of a release must name the version and platform it was signed for, so
// an older signed release cannot be offered under a newer version number.
Result<> check_trusted_comment(const std::string& comment, const FeedOffer& offer,
                               const std::string& platform);

// The message shown when a new version did not start.
std::string stays_on_message(const std::string& running_version);

class Updater final : public Facility {
 public:
  explicit Updater(UpdaterSettings settings);
  ~Updater() override;
  void attach(CommandRegistry& registry) override;
  std::string page_script() const override;

  struct Impl;  // the facility's state, shared with the download in flight

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace selvaro::shell
