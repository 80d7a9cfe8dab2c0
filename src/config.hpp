// The application's fixed configuration, compiled in. The host is built from this and nothing
// else: the shell reads no settings at run time.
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
inline constexpr std::string_view kUpdateFeedPath = "/releases/latest/download/latest.json";

// The release feed's address, or empty when no release host was configured.
inline std::string update_endpoint() {
  if (kReleaseHost.empty()) return {};
  std::string host(kReleaseHost);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host + std::string(kUpdateFeedPath);
}

}  // namespace selvaro::shell::config
