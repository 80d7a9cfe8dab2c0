/*
 * Parses the page URI with GLib and trusts only the embedded scheme with its exact host, or
 * http(s) on a loopback host; PermissionSet holds the admitted command names in a set, and refusal
 * combines both checks into the reason the page is told.
 */
#include "host/permissions.hpp"

#include <glib.h>

#include <memory>

namespace selvaro::shell {

namespace {

struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

}  // namespace

bool is_trusted_origin(std::string_view page_uri) {
  const std::string text(page_uri);
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  // Unparseable text and relative references are refused.
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (!scheme || !host) return false;
  const std::string_view s(scheme);
  const std::string_view h(host);
  // Compared exactly, so a differently cased embedded host is refused.
  if (s == kEmbeddedScheme) return h == kEmbeddedHost;
  if (s == "http" || s == "https") {
    // GUri lower-cases the scheme but keeps the host as written; hosts are case-insensitive.
    return g_ascii_strcasecmp(host, "127.0.0.1") == 0 ||
           g_ascii_strcasecmp(host, "localhost") == 0 || h == "::1";
  }
  return false;
}

void PermissionSet::admit(std::string_view command) {
  // Admitting a name twice keeps one entry.
  commands_.emplace(command);
}

bool PermissionSet::admits(std::string_view command) const {
  return commands_.count(std::string(command)) != 0;
}

std::optional<std::string> PermissionSet::refusal(std::string_view page_uri,
                                                  std::string_view command) const {
  // The origin is checked first, so a foreign page gets the same answer whatever command it names.
  if (!is_trusted_origin(page_uri)) return std::string("page origin not allowed");
  if (!admits(command)) return "command not allowed: " + std::string(command);
  return std::nullopt;
}

}  // namespace selvaro::shell
