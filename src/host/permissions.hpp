// Which pages may call the host, and which commands they may call: exactly the commands that a
// registered facility (or the host itself) handles, admitted as each one is registered. Fails
// closed: anything else is refused before it reaches a facility.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace selvaro::shell {

// The embedded origin the window loads.
inline constexpr std::string_view kEmbeddedScheme = "selvaro";
inline constexpr std::string_view kEmbeddedHost = "selvaro.localhost";
inline constexpr std::string_view kEmbeddedStartUri = "selvaro://selvaro.localhost/";

// Command that prints a line on standard output; registered only when the shell was started with
// SELVARO_TEST_REPORT=1 so window tests can watch the page.
inline constexpr std::string_view kTestReportCommand = "test.report";

// True for the embedded origin and for http(s) on the loopback host (127.0.0.1, localhost or
// [::1]) on any port. Everything else, including look-alikes such as "127.0.0.1.example.com"
// or "localhost@example.com", is foreign.
bool is_trusted_origin(std::string_view page_uri);

class PermissionSet {
 public:
  void admit(std::string_view command);
  bool admits(std::string_view command) const;

  // Nothing when `command` may run for a page at `page_uri`; otherwise the short reason the
  // page is told.
  std::optional<std::string> refusal(std::string_view page_uri, std::string_view command) const;

 private:
  std::unordered_set<std::string> commands_;
};

}  // namespace selvaro::shell
