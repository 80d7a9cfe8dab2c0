/*
 * Parses release version strings into numeric parts and pre-release identifiers, and orders two
 * parsed versions. parse_version strips one leading "v", checks and drops build details after "+",
 * then takes the pre-release after the first "-" through identifiers, and finally reads the dotted
 * numbers. compare_versions compares the numbers with missing parts as zero, then the pre-release
 * lists identifier by identifier through compare_identifiers. Any malformed piece makes the whole
 * parse return nothing rather than a partial version.
 */
#include "updater/version.hpp"

#include <algorithm>

namespace selvaro::shell {

namespace {

// Empty text is not a number, so an empty identifier never takes the numeric branch.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Splits on '.', refusing empty identifiers and characters outside [0-9A-Za-z-].
std::optional<std::vector<std::string>> identifiers(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // Each identifier is capped at 64 characters. A doubled or trailing dot gives an empty part
    // and fails the whole list, e.g. "rc..1" or "rc.".
    if (part.empty() || part.size() > 64 || !std::all_of(part.begin(), part.end(), identifier_char))
      return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    // Steps past the dot. The loop ends after the last part, when no dot remains.
    text.remove_prefix(dot + 1);
  }
  return out;
}

// Both numeric: compared by value. One numeric: it ranks lower. Neither: byte-wise comparison, so
// "alpha" < "beta" and "Z" < "a".
int compare_identifiers(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Leading zeros aside, the longer number is the larger one: no overflow on long numbers.
    const std::string_view x =
        std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view y =
        std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int c = x.compare(y);
    // Reduces compare's arbitrary sign to exactly -1, 0 or 1.
    return (c > 0) - (c < 0);
  }
  // "1" against "alpha" gives -1.
  if (an != bn) return an ? -1 : 1;
  const int c = a.compare(b);
  return (c > 0) - (c < 0);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // Only one prefix letter is stripped, so "vv1" fails below.
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    // Build details must still be well-formed identifiers, but they are thrown away: "1.0+abc" and
    // "1.0" parse alike.
    if (!identifiers(text.substr(plus + 1))) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  // Searched only after the build part is cut, so a "-" inside build details is not read as a
  // pre-release. "1.0-rc-1" gives the single identifier "rc-1", since identifiers accept "-".
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1));
    if (!pre) return std::nullopt;
    v.prerelease = std::move(*pre);
    text = text.substr(0, dash);
  }
  // Rejects inputs with no numbers at all, such as "v" or "-rc.1".
  if (text.empty()) return std::nullopt;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // At most nine digits keeps n at or below 999999999, which fits an unsigned long of any size,
    // so the loop below cannot overflow.
    if (part.empty() || part.size() > 9 || !all_digits(part)) return std::nullopt;
    unsigned long n = 0;
    for (char c : part) n = n * 10 + static_cast<unsigned long>(c - '0');
    v.numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  // "1.2" against "1.2.0" runs three rounds, with the missing third part read as 0, so the two are
  // equal.
  const std::size_t n = std::max(a.numbers.size(), b.numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned long x = i < a.numbers.size() ? a.numbers[i] : 0;
    const unsigned long y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // A release ranks above its own pre-release: "1.0" > "1.0-rc.1".
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  const std::size_t m = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < m; ++i) {
    if (const int c = compare_identifiers(a.prerelease[i], b.prerelease[i])) return c;
  }
  // When one list begins the other, the longer ranks higher: "rc" < "rc.1".
  if (a.prerelease.size() != b.prerelease.size())
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
  return 0;
}

}  // namespace selvaro::shell
