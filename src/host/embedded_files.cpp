/*
 * Serves the embedded interface from a sorted in-memory table. resolve_embedded percent-decodes a
 * request path and tries its fallbacks through find_embedded's binary search. content_type_for
 * picks the type from the extension, and unpack_embedded Brotli-decodes the chosen entry's bytes
 * out of the table's blob.
 */
#include "host/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>

namespace selvaro::shell {

const EmbeddedEntry* find_embedded(const EmbeddedTable& table, std::string_view path) {
  const EmbeddedEntry* begin = table.entries;
  const EmbeddedEntry* end = table.entries + table.count;
  // Binary search, so it is only correct when the entries are ordered the way std::string_view
  // compares them, byte by byte.
  const EmbeddedEntry* it = std::lower_bound(
      begin, end, path,
      [](const EmbeddedEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it != end && it->path == path) return it;
  return nullptr;
}

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two characters after the percent sign: in "a%4" the sign is at i=1 and 1+2
      // >= 3, so the text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2*16+15 = 47, a slash, which then counts like any other character.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Checked after decoding, so both a raw NUL and "%00" refuse the whole path.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

const EmbeddedEntry* resolve_embedded(const EmbeddedTable& table, std::string_view request_path) {
  if (request_path.size() > kMaxEmbeddedPathLength) return nullptr;
  auto decoded = percent_decode(request_path);
  if (!decoded || decoded->empty() || decoded->front() != '/') return nullptr;
  const std::string& path = *decoded;

  // Only ever a lookup in the in-memory table: "..", doubled or encoded separators simply name
  // no file and fall through to the start page. Nothing here touches the file system.
  if (const EmbeddedEntry* e = find_embedded(table, path)) return e;
  // For "/songs/42" the tries are "/songs/42", "/songs/42.html", "/songs/42/index.html", then
  // "/index.html". For "/songs/" only "/songs/index.html" is tried before the start page.
  if (path.back() != '/') {
    if (const EmbeddedEntry* e = find_embedded(table, path + ".html")) return e;
    if (const EmbeddedEntry* e = find_embedded(table, path + "/index.html")) return e;
  } else if (const EmbeddedEntry* e = find_embedded(table, path + "index.html")) {
    return e;
  }
  return find_embedded(table, "/index.html");
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"webp", "image/webp"},       {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"ico", "image/x-icon"},      {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
      {"xml", "application/xml"},   {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},         {"ogg", "audio/ogg"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/a.b/file" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Lowercased before the table lookup, so "/app.JS" gives "text/javascript".
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> unpack_embedded(const EmbeddedTable& table, const EmbeddedEntry& entry) {
  std::string out(entry.size, '\0');
  // out_size goes in as the buffer's capacity and comes back as the number of bytes written. Any
  // count other than entry.size means the entry does not match its table.
  std::size_t out_size = entry.size;
  // An empty file needs no decoding, so its offset into the blob is never read.
  if (entry.size == 0) return out;
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(entry.packed_size, table.blob + entry.offset, &out_size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size) return std::nullopt;
  return out;
}

}  // namespace selvaro::shell
