// The embedded file table: packing round trip, the scheme's path resolution and content types.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/embedded_files.hpp"

namespace selvaro::shell {
// Defined in another translation unit. The first test checks it entry by entry against the files
// under SELVARO_FIXTURE_DIST.
extern const EmbeddedTable kFixtureFiles;
}

using namespace selvaro::shell;

namespace {

// Binary mode, so the bytes compared with the unpacked body are exactly those on disk.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// For every entry: unpacks it, checks size and checksum, and checks that looking up its own path
// returns this very entry. That lookup only succeeds when entries stay sorted by path with no
// duplicates.
void expect_round_trip(const EmbeddedTable& table) {
  for (std::size_t i = 0; i < table.count; ++i) {
    const EmbeddedEntry& e = table.entries[i];
    SCOPED_TRACE(e.path);
    auto body = unpack_embedded(table, e);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->size(), e.size);
    EXPECT_EQ(embedded_checksum(*body), e.checksum);
    EXPECT_EQ(find_embedded(table, e.path), &e) << "table must stay sorted for lookup";
  }
}

}  // namespace

TEST(EmbeddedFiles, FixtureFilesComeBackByteForByte) {
  namespace fs = std::filesystem;
  std::size_t on_disk = 0;
  // Each regular file must be found under its path relative to the fixture folder, with a leading
  // "/" and forward slashes, and must unpack to identical bytes.
  for (const auto& f : fs::recursive_directory_iterator(SELVARO_FIXTURE_DIST)) {
    if (!f.is_regular_file()) continue;
    ++on_disk;
    const std::string rel = "/" + fs::relative(f.path(), SELVARO_FIXTURE_DIST).generic_string();
    SCOPED_TRACE(rel);
    const EmbeddedEntry* e = find_embedded(kFixtureFiles, rel);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(unpack_embedded(kFixtureFiles, *e), read_file(f.path()));
  }
  // Equal counts also rule out table entries that have no file on disk.
  EXPECT_EQ(kFixtureFiles.count, on_disk);
  expect_round_trip(kFixtureFiles);
}

TEST(EmbeddedFiles, EveryInterfaceFileRoundTripsThroughBrotli) {
  expect_round_trip(kInterfaceFiles);
  expect_round_trip(kIconFiles);
  EXPECT_NE(find_embedded(kIconFiles, "/128x128.png"), nullptr);
}

TEST(EmbeddedFiles, DamagedBlobIsRefusedNotServed) {
  const EmbeddedEntry* e = find_embedded(kFixtureFiles, "/index.html");
  ASSERT_NE(e, nullptr);
  // Copies the packed bytes, flips bits in a middle byte and drops the last byte. The one-entry
  // table at offset 0 still carries the original size and checksum, so unpacking must fail instead
  // of returning altered content.
  std::string broken(reinterpret_cast<const char*>(kFixtureFiles.blob + e->offset), e->packed_size);
  broken[broken.size() / 2] ^= 0x5a;
  broken.resize(broken.size() - 1);
  const EmbeddedEntry entry{e->path, 0, broken.size(), e->size, e->checksum};
  const EmbeddedTable table{&entry, 1, reinterpret_cast<const unsigned char*>(broken.data())};
  EXPECT_FALSE(unpack_embedded(table, entry).has_value());
}

TEST(EmbeddedFiles, ResolverFallsBackToTheStartPage) {
  struct Case {
    const char* request;
    const char* served;  // nullptr: refused
  };
  // A slash plus kMaxEmbeddedPathLength letters is one character over the limit.
  const std::string too_long = "/" + std::string(kMaxEmbeddedPathLength, 'a');
  const Case cases[] = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/app-1a2b.js", "/assets/app-1a2b.js"},
      {"/song/x", "/index.html"},  // in-app path: the router draws it
      {"/song/x/", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/a/x.txt", "/a/x.txt"},
      {"/a-b/x.txt", "/a-b/x.txt"},
      {"/ab%6fut.html", "/about.html"},              // escapes are decoded once
      {"/docs%2Findex.html", "/docs/index.html"},    // an encoded separator is just a separator
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},  // never leaves the table
      {"/../../etc/passwd", "/index.html"},
      {"//index.html", "/index.html"},
      {"/index.html%00.js", nullptr},  // NUL bytes
      {"/index.html%", nullptr},       // broken escapes
      {"/%zz", nullptr},
      {"index.html", nullptr},  // not absolute
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const EmbeddedEntry* e = resolve_embedded(kFixtureFiles, c.request);
    if (c.served == nullptr) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_STREQ(e->path, c.served);
    }
  }
  EXPECT_EQ(resolve_embedded(kFixtureFiles, too_long), nullptr);
  // The length argument keeps the embedded NUL and the trailing "x" in the 13-character string.
  EXPECT_EQ(resolve_embedded(kFixtureFiles, std::string("/index.html\0x", 13)), nullptr);

  // A table without "/index.html" has no start page to fall back to, so an unknown in-app path
  // resolves to nothing.
  const EmbeddedEntry only{"/app.js", 0, 0, 0, 0};
  const EmbeddedTable no_start_page{&only, 1, nullptr};
  EXPECT_EQ(resolve_embedded(no_start_page, "/song/x"), nullptr);
}

TEST(EmbeddedFiles, ContentTypeByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-Ab12.js", "text/javascript"},
      {"/assets/Theme.CSS", "text/css"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/favicon.svg", "image/svg+xml"},
      {"/pwa-192.png", "image/png"},
      {"/media-v8/piano-teacher.webp", "image/webp"},
      {"/engine.wasm", "application/wasm"},
      {"/data.json", "application/json"},
      {"/font.woff2", "font/woff2"},
      {"/media-v8/noise.bin", "application/octet-stream"},
      {"/v1.2/README", "application/octet-stream"},  // the dot is in a folder name
      {"/noext", "application/octet-stream"},
  };
  // Going by the cases, the type comes from the extension of the last path segment, matched
  // regardless of case ("Theme.CSS"). A dot in a folder name or no dot at all gives the
  // octet-stream default.
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}
