// The shape of a table of files compiled into the executable (see tools/embed_files.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace selvaro::shell {

struct EmbeddedEntry {
  const char* path;         // absolute within the table, e.g. "/index.html"; nullptr ends the list
  std::size_t offset;       // into the blob
  std::size_t packed_size;  // Brotli-compressed bytes
  std::size_t size;         // original bytes
  std::uint64_t checksum;   // FNV-1a of the original bytes
};

struct EmbeddedTable {
  const EmbeddedEntry* entries;  // sorted by path
  std::size_t count;
  const unsigned char* blob;
};

// FNV-1a 64 of a file's original bytes: the generator stores it, the tests check unpacking
// against it.
inline std::uint64_t embedded_checksum(std::string_view data) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The interface build output (client/dist) and the bundle icons.
extern const EmbeddedTable kInterfaceFiles;
extern const EmbeddedTable kIconFiles;

}  // namespace selvaro::shell
