// The shape of a table of files compiled into the executable (see tools/embed_files.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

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

// The interface build output (client/dist) and the bundle icons.
extern const EmbeddedTable kInterfaceFiles;
extern const EmbeddedTable kIconFiles;

}  // namespace selvaro::shell
