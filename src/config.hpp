// The application's fixed configuration, compiled in. The host is built from this and nothing
// else: the shell reads no settings at run time, except that a build made without a release
// host may be pointed at one (see update_source).
#pragma once

#include <string>
#include <string_view>

#include "build_settings.hpp"

namespace selvaro::shell::config {

inline constexpr std::string_view kProductName = "Selvaro";
inline constexpr std::string_view kVersion = "8.0.0";
inline constexpr std::string_view kIdentifier = "com.selvaro.app";

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "Selvaro";
  std::string_view page = "/";
  int width = 1440;  // inner size when not maximised, logical pixels
  int height = 900;
  int min_width = 360;
  int min_height = 600;
  bool maximized = true;
  bool decorations = false;  // the interface draws its own title bar
  bool resizable = true;
};

inline constexpr WindowConfig kMainWindow{};

inline constexpr std::string_view kRemoteServiceBase = build_settings::kRemoteServiceBase;
inline constexpr std::string_view kReleaseHost = build_settings::kReleaseHost;
inline constexpr std::string_view kUpdatePublicKey = build_settings::kUpdatePublicKey;
inline constexpr std::string_view kDevServerUrl = build_settings::kDevServerUrl;
// Installed from the system's package: the package manager updates it, so the shell has no
// updater, and the song service keeps its data in the player's data folder.
inline constexpr bool kPackageManaged = build_settings::kPackageManaged;
inline constexpr std::string_view kUpdateFeedPath = "/releases/latest/download/latest.json";

// Where updates come from and the key they must be signed with.
struct UpdateSource {
  std::string release_host;  // scheme://host[:port], no trailing slash; empty: updates are off
  std::string public_key;
};

// A release build carries its release host and key and reads nothing else. A build made
// without a release host (development, the window tests) takes both from the environment
// (SELVARO_RELEASE_HOST, SELVARO_UPDATE_PUBKEY), so that updates can be tried against a
// staging or loopback host without a special build.
inline UpdateSource update_source(std::string_view built_host, std::string_view built_key,
                                  const char* env_host, const char* env_key) {
  UpdateSource source{std::string(built_host), std::string(built_key)};
  if (source.release_host.empty() && env_host) {
    source.release_host = env_host;
    if (env_key && *env_key) source.public_key = env_key;
  }
  while (!source.release_host.empty() && source.release_host.back() == '/')
    source.release_host.pop_back();
  return source;
}

// The release feed's address, or empty when there is no release host.
inline std::string update_endpoint(const std::string& release_host) {
  if (release_host.empty()) return {};
  return release_host + std::string(kUpdateFeedPath);
}

}  // namespace selvaro::shell::config
