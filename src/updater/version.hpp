// Release version numbers: dot-separated numbers compared as numbers ("8.0.10" is above
// "8.0.9"), missing parts counting as 0, an optional leading "v", an optional pre-release after
// "-" that ranks below the release itself, and optional build details after "+" that do not
// count. Pre-releases follow semantic versioning: identifier by identifier, numbers as numbers
// ("rc.10" above "rc.9"), numbers below words, and a longer list above its own beginning.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selvaro::shell {

struct Version {
  std::vector<unsigned long> numbers;
  std::vector<std::string> prerelease;  // empty for a release
};

std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as a is below, equal to or above b.
int compare_versions(const Version& a, const Version& b);

}  // namespace selvaro::shell
