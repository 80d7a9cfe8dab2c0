// The updater facility: reads the release feed from the release host, offers a newer version,
// downloads it with progress events, verifies its minisign signature against the built-in
// public key while the bytes arrive, installs it beside the running version, switches
// `current` and starts it. Without a release host there is nothing to check and every check
// answers "no update".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/facility.hpp"

namespace selvaro::shell {

struct UpdaterSettings {
  std::string endpoint;    // the release feed's address; empty switches updates off
  std::string public_key;  // the verification key (see minisign::parse_public_key)
  std::string platform;    // this build's key in the feed's "platforms"
  std::string running_version;
  std::filesystem::path install_root;
  // Runs just before the new version starts and this process ends (stops the song service
  // this process started, so the new version starts its own).
  std::function<void()> before_restart;
  unsigned timeout_seconds = 30;  // a release host that stops answering for this long fails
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
};
// Reads the feed; nothing (and an empty error) when it offers no newer version for this
// platform; an error text when it cannot be read.
std::optional<FeedOffer> read_feed(std::string_view json, const std::string& platform,
                                   const std::string& running_version, std::string& error);

// The trusted comment of a release must name the version and platform it was signed for, so
// an older signed release cannot be offered under a newer version number.
std::optional<std::string> check_trusted_comment(const std::string& comment, const FeedOffer& offer,
                                                 const std::string& platform);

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
