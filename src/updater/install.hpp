// The per-user install layout and what an update does to it:
//
//   <root>/versions/<version>/   one folder per installed version (bin/selvaro, server/, …)
//   <root>/current               a link to versions/<version>, the version that starts
//   <root>/data                  the song service's data, shared by every version
//   <root>/failed-versions       versions that were installed and did not start (never offered again)
//
// A release archive (ustar, gzip-compressed) is unpacked into a fresh folder beside the others
// and only renamed into place when every entry was written; `current` is then replaced in one
// rename. Whatever fails leaves the running version and `current` as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace selvaro::shell {

// Writes every entry of the archive under `dest` (which must not exist yet). Refuses absolute
// paths, ".." components, links that lead outside `dest` (alone or through other links), hard
// links, devices and other entry kinds, and never writes through a link.
Result<> unpack_release(const std::filesystem::path& archive, const std::filesystem::path& dest,
                        std::uint64_t max_total = 4ull << 30);

// The install root the running executable belongs to: <root> when it runs from
// <root>/versions/<v>/bin/, else the per-user default (XDG data home + "/selvaro").
std::filesystem::path install_root_for(const std::filesystem::path& executable);

// Unpacks `archive` as version `version` under `root` and switches `current` to it. Returns
// the new version's folder.
Result<std::filesystem::path> install_release(const std::filesystem::path& root,
                                              const std::string& version,
                                              const std::filesystem::path& archive);

// Points `root`/current at versions/<version> with one atomic rename.
Result<> switch_current(const std::filesystem::path& root, const std::string& version);

// What `root`/current points at now (nothing when there is no such link), and putting that back
// after a new version failed to start.
std::optional<std::filesystem::path> current_target(const std::filesystem::path& root);
Result<> restore_current(const std::filesystem::path& root,
                         const std::optional<std::filesystem::path>& previous);

// Versions that were installed and did not start: never offered again on this computer.
std::vector<std::string> failed_versions(const std::filesystem::path& root);
Result<> remember_failed_version(const std::filesystem::path& root, const std::string& version);

}  // namespace selvaro::shell
