// The updater's pieces against real files: signatures made by the minisign tool with keys made
// here, archives made by Python's tarfile, a real install folder in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"
#include "updater/version.hpp"

namespace fs = std::filesystem;
using namespace selvaro::shell;

namespace {

// Reads the whole file as bytes.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Output is discarded; 0 means the command succeeded.
int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "selvaro-updater-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Two key pairs and a signed file, made once for the whole suite.
class Signatures : public ::testing::Test {
 protected:
  // Created once per suite and deleted in TearDownTestSuite, so keys and signatures are made only
  // once.
  static inline TempDir* dir = nullptr;
  static void SetUpTestSuite() {
    dir = new TempDir();
    const auto d = dir->path.string();
    ASSERT_EQ(run("minisign -G -W -p " + d + "/a.pub -s " + d + "/a.key"), 0);
    ASSERT_EQ(run("minisign -G -W -p " + d + "/b.pub -s " + d + "/b.key"), 0);
    std::string payload;
    // 5000 short lines make a file that spans many 7-byte pieces.
    for (int i = 0; i < 5000; ++i) payload += "chord " + std::to_string(i) + "\n";
    spit(dir->path / "release.tar.gz", payload);
    const std::string comment = "'version:8.1.0 platform:linux-x86_64'";
    // The plain -S signature and the -l signature below are the two forms the verifier must
    // accept; the comment is quoted for the shell.
    ASSERT_EQ(run("minisign -S -s " + d + "/a.key -m " + d + "/release.tar.gz -t " + comment +
                  " -x " + d + "/pre.sig"),
              0);
    ASSERT_EQ(run("minisign -S -l -s " + d + "/a.key -m " + d + "/release.tar.gz -t " + comment +
                  " -x " + d + "/legacy.sig"),
              0);
  }
  static void TearDownTestSuite() { delete dir; }

  // Returns nullopt on success, or the failure text. Key and signature parse errors get the
  // prefixes "key:" and "signature:", while verifier errors are returned as they are.
  static std::optional<std::string> verify(const std::string& pub, const std::string& sig,
                                           const std::string& file, std::size_t piece = 7) {
    auto key = minisign::parse_public_key(pub);
    if (!key) return "key: " + key.error();
    auto s = minisign::parse_signature(sig);
    if (!s) return "signature: " + s.error();
    minisign::Verifier v(*key, *s);
    // The file is fed in slices of `piece` bytes (7 by default), so hashing must work across odd
    // boundaries; the last slice may be shorter.
    for (std::size_t at = 0; at < file.size(); at += piece)
      v.update(file.data() + at, std::min(piece, file.size() - at));
    if (auto ok = v.finish(); !ok) return ok.error();
    return std::nullopt;
  }
};

// Encodes each 3 bytes as 4 characters and pads a 1- or 2-byte tail with '='. For "ab", n is
// 0x616200, which gives "YWI=".
std::string base64(const std::string& text) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // i + 2 < size holds only while a full triple remains; the branches below handle the tail.
  for (; i + 2 < text.size(); i += 3) {
    const unsigned n =
        (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
    out += {k[n >> 18], k[(n >> 12) & 63], k[(n >> 6) & 63], k[n & 63]};
  }
  if (i + 1 == text.size()) {
    const unsigned n = (unsigned char)text[i] << 16;
    out += {k[n >> 18], k[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    const unsigned n = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
    out += {k[n >> 18], k[(n >> 12) & 63], k[(n >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

TEST_F(Signatures, GoodSignaturesOfBothFormsVerifyInAnyPieces) {
  const std::string pub = slurp(dir->path / "a.pub");
  const std::string file = slurp(dir->path / "release.tar.gz");
  for (const char* sig : {"pre.sig", "legacy.sig"}) {
    const std::string text = slurp(dir->path / sig);
    EXPECT_EQ(verify(pub, text, file), std::nullopt) << sig;
    // The whole file in a single piece.
    EXPECT_EQ(verify(pub, text, file, 1 << 20), std::nullopt) << sig;
    // The feed and the build setting carry both files Base64-encoded.
    EXPECT_EQ(verify(base64(pub), base64(text), file, 4096), std::nullopt) << sig;
  }
}

TEST_F(Signatures, EveryMismatchFailsClosed) {
  const std::string pub = slurp(dir->path / "a.pub");
  const std::string other = slurp(dir->path / "b.pub");
  const std::string file = slurp(dir->path / "release.tar.gz");
  std::string tampered = file;
  // Flipping the lowest bit of one middle byte is enough to break the match.
  tampered[tampered.size() / 2] ^= 1;
  const std::string truncated = file.substr(0, file.size() - 1);
  for (const char* name : {"pre.sig", "legacy.sig"}) {
    const std::string sig = slurp(dir->path / name);
    std::string comment = sig;
    // The version inside the signature's trusted comment is changed, which the global signature
    // must catch.
    comment.replace(comment.find("8.1.0"), 5, "9.9.9");
    const struct {
      const char* what;
      std::string pub, sig, file, reason;
    } cases[] = {
        {"another key", other, sig, file, "signed with another key"},
        {"a tampered archive", pub, sig, tampered, "does not match its signature"},
        {"a truncated archive", pub, sig, truncated, "does not match its signature"},
        {"an altered trusted comment", pub, comment, file, "trusted comment was altered"},
        {"no key at all", "", sig, file, "key:"},
        {"a signature cut short", pub, sig.substr(0, sig.find("trusted")), file, "signature:"},
    };
    for (const auto& c : cases) {
      auto why = verify(c.pub, c.sig, c.file);
      ASSERT_TRUE(why.has_value()) << name << ": " << c.what;
      EXPECT_NE(why->find(c.reason), std::string::npos)
          << name << ": " << c.what << " gave " << *why;
    }
  }
}

TEST_F(Signatures, TheTrustedCommentMustNameTheOfferedReleaseAndPlatform) {
  auto sig = *minisign::parse_signature(slurp(dir->path / "pre.sig"));
  // Only version changes between the checks below, so each check fails on the version or the
  // platform alone.
  FeedOffer offer{"8.1.0", "", "", "http://x/a", "", 0};
  EXPECT_TRUE(check_trusted_comment(sig.trusted_comment, offer, "linux-x86_64"));
  offer.version = "8.2.0";
  EXPECT_FALSE(check_trusted_comment(sig.trusted_comment, offer, "linux-x86_64"));
  offer.version = "8.1.0";
  EXPECT_FALSE(check_trusted_comment(sig.trusted_comment, offer, "linux-aarch64"));
}

TEST(Versions, CompareAsNumbers) {
  const struct {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"8.0.10", "8.0.9", 1},
      {"8.0.0", "8.0.0", 0},
      {"8.0", "8.0.0", 0},
      {"v8.1.0", "8.0.9", 1},
      {"10.0.0", "9.9.9", 1},
      {"8.1.0-beta", "8.1.0", -1},
      {"8.1.0-beta", "8.0.9", 1},
      {"7.9.99", "8.0.0", -1},
      // Pre-releases identifier by identifier, numbers as numbers, numbers below words.
      {"8.1.0-rc.10", "8.1.0-rc.9", 1},
      {"8.1.0-rc.2", "8.1.0-rc.10", -1},
      {"8.1.0-alpha", "8.1.0-alpha.1", -1},
      {"8.1.0-alpha.1", "8.1.0-alpha.beta", -1},
      {"8.1.0-alpha.beta", "8.1.0-beta", -1},
      {"8.1.0-beta.2", "8.1.0-beta.11", -1},
      {"8.1.0-beta.11", "8.1.0-rc.1", -1},
      {"8.1.0-rc.1", "8.1.0", -1},
      {"8.1.0-1", "8.1.0-a", -1},
      {"8.1.0-rc.010", "8.1.0-rc.9", 1},
      {"8.1.0-rc.99999999999999999999", "8.1.0-rc.100", 1},
      // Build details do not count.
      {"8.1.0+20261201", "8.1.0", 0},
      {"8.1.0-rc.1+b7", "8.1.0-rc.1", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int r = compare_versions(*a, *b);
    // compare_versions may return any magnitude, so only its sign is compared.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  // Each string must fail to parse: empty or missing parts, non-digits, an over-long number, an
  // empty pre-release identifier, an underscore or slash, or an empty build part.
  for (const char* bad : {"", "8..1", "8.x", "-beta", "8.1-", "1.2.3.4444444444", "8.1.0-rc..1",
                          "8.1.0-rc_1", "8.1.0+", "8.1.0-rc/../x"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(Feed, OffersOnlyANewerReleaseForThisPlatform) {
  const std::string good = R"({"version":"8.1.0","notes":"Faster","pub_date":"2026-12-01T00:00:00Z",
    "platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/r.tar.gz","signature":"c2ln"}}})";
  auto offer = read_feed(good, "linux-x86_64", "8.0.0");
  ASSERT_TRUE(offer && *offer) << offer.error();
  EXPECT_EQ((*offer)->version, "8.1.0");
  EXPECT_EQ((*offer)->notes, "Faster");
  // A version that did not start here is never offered again; a later one is.
  auto refused = read_feed(good, "linux-x86_64", "8.0.0", {"8.0.5", "8.1.0"});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE(*refused);
  const struct {
    const char* what;
    std::string json;
    std::string running;
    const char* error;  // empty: simply no update
  } cases[] = {
      {"not JSON", "<html>", "8.0.0", "not JSON"},
      {"not an object", "[1]", "8.0.0", "not a JSON object"},
      {"the same version", good, "8.1.0", ""},
      {"a lower version", good, "8.2.0", ""},
      {"no download for this platform",
       R"({"version":"9.0.0","platforms":{"windows-x86_64":{"url":"http://a/b","signature":"x"}}})",
       "8.0.0", "no download for this computer"},
      {"an unreadable version", R"({"version":"nine","platforms":{}})", "8.0.0",
       "unreadable version"},
      {"a download that is no web address",
       R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":"file:///etc/passwd","signature":"x"}}})",
       "8.0.0", "not a web address"},
      {"no signature", R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":"http://a/b"}}})",
       "8.0.0", "signature"},
  };
  for (const auto& c : cases) {
    auto read = read_feed(c.json, "linux-x86_64", c.running);
    // An empty error text means the feed reads successfully with no offer.
    if (!*c.error) {
      ASSERT_TRUE(read) << c.what << " gave " << read.error();
      EXPECT_FALSE(*read) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_NE(read.error().find(c.error), std::string::npos)
          << c.what << " gave " << read.error();
    }
  }
}

TEST(Feed, RefusesDeepNestingBeforeParsing) {
  // Builds an object whose x member holds `depth` opening then closing brackets, inside the outer
  // brace.
  const auto nested = [](std::size_t depth, char open, char close) {
    return R"({"version":"9.0.0","x":)" + std::string(depth, open) + std::string(depth, close) +
           "}";
  };
  const struct {
    const char* what;
    std::string json;
    bool refused;
  } cases[] = {
      // 200 KB, well under the size limit: the parser would recurse 100,000 times.
      {"100,000 nested arrays", std::string(100000, '[') + std::string(100000, ']'), true},
      {"100,000 opening brackets alone", std::string(100000, '['), true},
      {"nested objects", nested(40, '[', ']'), true},
      {"just past the limit", nested(kFeedMaxDepth, '[', ']'), true},
      {"at the limit", nested(kFeedMaxDepth - 1, '[', ']'), false},
      {"brackets inside strings do not count",
       R"({"version":"9.0.0","notes":")" + std::string(5000, '[') + R"("[[["})", false},
  };
  for (const auto& c : cases) {
    auto read = read_feed(c.json, "linux-x86_64", "8.0.0");
    // Every case fails, because none has a download for this platform; only the error text shows
    // whether nesting was the cause.
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().find("nested too deeply") != std::string::npos, c.refused)
        << c.what << " gave " << read.error();
  }
}

TEST(Feed, OnlyABuildWithoutReleaseHostTakesOneFromTheEnvironment) {
  const struct {
    const char* what;
    const char* built_host;
    const char* built_key;
    const char* env_host;
    const char* env_key;
    const char* host;
    const char* key;
  } cases[] = {
      {"a release build ignores the environment", "https://rel.example/", "K", "http://evil", "E",
       "https://rel.example", "K"},
      {"a build without host takes both", "", "", "http://127.0.0.1:9/", "E", "http://127.0.0.1:9",
       "E"},
      {"a host alone keeps the built key", "", "K", "http://127.0.0.1:9", nullptr,
       "http://127.0.0.1:9", "K"},
      {"a key alone turns nothing on", "", "", nullptr, "E", "", ""},
  };
  for (const auto& c : cases) {
    // A built release host wins over the environment. Without one, the environment host is taken
    // with the environment key, or with the built key when no environment key is set.
    const auto source = config::update_source(c.built_host, c.built_key, c.env_host, c.env_key);
    EXPECT_EQ(source.release_host, c.host) << c.what;
    EXPECT_EQ(source.public_key, c.key) << c.what;
  }
  EXPECT_EQ(config::update_endpoint("https://rel.example"),
            "https://rel.example/releases/latest/download/latest.json");
  // No host gives no endpoint.
  EXPECT_EQ(config::update_endpoint(""), "");
}

namespace {

// Writes an archive with Python's tarfile (ustar, gzip). Each entry: "f:path:content" (files
// under bin/ executable), "n:path:content" (never executable),
// "d:path", "l:path:target" (symbolic link), "h:path:target" (hard link).
fs::path make_archive(const fs::path& dir, const std::string& name,
                      const std::vector<std::string>& entries) {
  // split(':', 2) keeps any further colons in the content; for "d:" entries the rest is empty.
  std::string py =
      "import io,sys,tarfile\n"
      "t=tarfile.open(sys.argv[1],'w:gz',format=tarfile.USTAR_FORMAT)\n"
      "for e in sys.argv[2:]:\n"
      "  k,p,*r=e.split(':',2)\n"
      "  i=tarfile.TarInfo(p)\n"
      "  if k=='f':\n"
      "    b=r[0].encode(); i.size=len(b); i.mode=0o755 if p.startswith('bin/') else 0o644; "
      "t.addfile(i,io.BytesIO(b))\n"
      "  elif k=='n':\n"
      "    b=r[0].encode(); i.size=len(b); i.mode=0o644; t.addfile(i,io.BytesIO(b))\n"
      "  elif k=='d': i.type=tarfile.DIRTYPE; i.mode=0o755; t.addfile(i)\n"
      "  elif k=='l': i.type=tarfile.SYMTYPE; i.linkname=r[0]; t.addfile(i)\n"
      "  elif k=='h': i.type=tarfile.LNKTYPE; i.linkname=r[0]; t.addfile(i)\n"
      "t.close()\n";
  spit(dir / "mk.py", py);
  std::string cmd = "python3 " + (dir / "mk.py").string() + " " + (dir / name).string();
  // Each entry is single-quoted for the shell.
  for (const auto& e : entries) cmd += " '" + e + "'";
  EXPECT_EQ(run(cmd), 0) << cmd;
  return dir / name;
}

// A small release: the executable, a file, a link to that file, and lib as a link to a folder.
const std::vector<std::string> kRelease = {"d:bin", "f:bin/selvaro:#!/bin/sh\n",
                                           "f:server/index.js:x", "l:server/link.js:index.js",
                                           "l:lib:server"};

}  // namespace

TEST(Unpack, WritesAReleaseWithItsModesAndInsideLinks) {
  TempDir t;
  auto archive = make_archive(t.path, "ok.tar.gz", kRelease);
  ASSERT_TRUE(unpack_release(archive, t.path / "out"));
  EXPECT_EQ(slurp(t.path / "out/server/index.js"), "x");
  EXPECT_EQ(fs::read_symlink(t.path / "out/server/link.js"), "index.js");
  // The executable mode set for bin/ entries survives unpacking.
  EXPECT_TRUE(fs::status(t.path / "out/bin/selvaro").permissions() == fs::perms(0755));
}

TEST(Unpack, RefusesEntriesThatReachOutside) {
  const struct {
    const char* what;
    std::vector<std::string> entries;
    const char* reason;
  } cases[] = {
      {"a ../ path", {"f:../evil:x"}, "unsafe path"},
      {"a ../ inside the path", {"f:bin/../../evil:x"}, "unsafe path"},
      {"an absolute path", {"f:/tmp/evil:x"}, "unsafe path"},
      {"a link to an absolute path", {"l:bin/sh:/bin/sh"}, "pointing outside"},
      {"a link climbing out", {"d:a", "l:a/up:../../x"}, "pointing outside"},
      {"a file written through a link", {"l:a:.", "f:a/b:x"}, "cannot create the folder"},
      {"a hard link", {"f:a:x", "h:b:a"}, "kind a release never has"},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto archive = make_archive(t.path, "bad.tar.gz", c.entries);
    auto unpacked = unpack_release(archive, t.path / "out");
    ASSERT_FALSE(unpacked) << c.what;
    EXPECT_NE(unpacked.error().find(c.reason), std::string::npos)
        << c.what << " gave " << unpacked.error();
    // Nothing was written outside the output folder.
    EXPECT_FALSE(fs::exists(t.path / "evil")) << c.what;
  }
}

TEST(Unpack, FollowsLinksThroughLinks) {
  const struct {
    const char* what;
    std::vector<std::string> entries;
    bool refused;
  } cases[] = {
      {"a link through a link to the parent", {"d:d", "l:d/l:..", "l:s:d/l/.."}, true},
      {"the same, the outer link first", {"d:d", "l:s:d/l/..", "l:d/l:.."}, true},
      {"a chain of three", {"d:a", "d:a/b", "l:a/b/up:../..", "l:a/x:b/up", "l:y:a/x/.."}, true},
      {"a link to a link that leaves", {"d:a", "l:a/out:../..", "l:b:a/out"}, true},
      {"a loop", {"l:a:b", "l:b:a"}, true},
      {"links that stay inside",
       {"d:node_modules", "d:node_modules/x", "d:node_modules/.bin", "f:node_modules/x/cli.js:x",
        "l:node_modules/.bin/x:../x/cli.js", "l:lib:node_modules", "l:tool:lib/.bin/x"},
       false},
      {"a link through a link that comes back", {"d:d", "l:d/l:..", "l:s:d/l/d"}, false},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto archive = make_archive(t.path, "links.tar.gz", c.entries);
    auto unpacked = unpack_release(archive, t.path / "out");
    EXPECT_EQ(!unpacked, c.refused) << c.what << ": " << unpacked.error();
    if (c.refused) {
      EXPECT_NE(unpacked.error().find("pointing outside"), std::string::npos)
          << c.what << " gave " << unpacked.error();
    }
  }
}

TEST(Unpack, RefusesDamagedArchives) {
  TempDir t;
  auto archive = make_archive(t.path, "ok.tar.gz", kRelease);
  const std::string bytes = slurp(archive);
  // Half an archive and text that is no archive at all must both be refused.
  spit(t.path / "cut.tar.gz", bytes.substr(0, bytes.size() / 2));
  spit(t.path / "junk.tar.gz", "not an archive at all");
  EXPECT_FALSE(unpack_release(t.path / "cut.tar.gz", t.path / "o1"));
  EXPECT_FALSE(unpack_release(t.path / "junk.tar.gz", t.path / "o2"));
}

TEST(Install, SwitchesCurrentOnlyAfterAWholeRelease) {
  TempDir t;
  const fs::path root = t.path / "root";
  auto first = make_archive(t.path, "a.tar.gz", kRelease);
  auto result = install_release(root, "8.0.0", first);
  ASSERT_TRUE(result) << result.error();
  // current is a relative link into versions, and each version links to the data folder shared by
  // all versions.
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/8.0.0");
  EXPECT_EQ(fs::read_symlink(root / "versions/8.0.0/data"), "../../data");

  // A hostile archive and one without the application change nothing.
  auto hostile = make_archive(t.path, "h.tar.gz", {"f:bin/selvaro:x", "f:../../evil:x"});
  EXPECT_FALSE(install_release(root, "8.1.0", hostile));
  auto empty = make_archive(t.path, "e.tar.gz", {"f:server/index.js:x"});
  EXPECT_NE(install_release(root, "8.1.0", empty).error().find("no application"),
            std::string::npos);
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/8.0.0");
  EXPECT_FALSE(fs::exists(root / "versions/8.1.0"));
  // The versions folder still holds only 8.0.0.
  for (const auto& e : fs::directory_iterator(root / "versions")) {
    EXPECT_EQ(e.path().filename(), "8.0.0") << "nothing half-installed is left";
  }

  ASSERT_TRUE(install_release(root, "8.1.0", first));
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/8.1.0");
  EXPECT_TRUE(fs::exists(root / "current/bin/selvaro"));
  EXPECT_TRUE(fs::exists(root / "versions/8.0.0/bin/selvaro")) << "the old version stays beside it";
  // A version name with ../ is refused before anything is written.
  EXPECT_FALSE(install_release(root, "../x", first));
}

TEST(Install, FindsTheRootOfAnInstalledVersion) {
  // For a program inside versions/<version>/bin the root is the folder that holds versions.
  EXPECT_EQ(install_root_for("/home/a/.local/share/selvaro/versions/8.0.0/bin/selvaro"),
            "/home/a/.local/share/selvaro");
  EXPECT_EQ(install_root_for("/work/build/selvaro").filename(), "selvaro");
}
