// Looking up and unpacking the embedded interface files. No GTK here: the scheme handler and
// the tests share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/embedded_table.hpp"

namespace selvaro::shell {

// Longest request path we look at; anything longer names no file of ours.
inline constexpr std::size_t kMaxEmbeddedPathLength = 1024;

// Exact lookup by table path ("/index.html"). nullptr when absent.
const EmbeddedEntry* find_embedded(const EmbeddedTable& table, std::string_view path);

// What the scheme serves for a request path: the file itself, else path + ".html", else
// path + "/index.html", else "/index.html", so any in-app path the page reloads shows the start
// page. The path is percent-decoded once first. Paths that are too long, not absolute, or that
// decode to a NUL byte or an invalid escape are refused outright (nullptr), as is everything
// when the table has no start page.
const EmbeddedEntry* resolve_embedded(const EmbeddedTable& table, std::string_view request_path);

// Content type by file extension (case-insensitive); "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// Decompresses one entry; nothing when the stored bytes are damaged or the size disagrees.
std::optional<std::string> unpack_embedded(const EmbeddedTable& table, const EmbeddedEntry& entry);

// Percent-decodes once; nothing on a malformed escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace selvaro::shell
