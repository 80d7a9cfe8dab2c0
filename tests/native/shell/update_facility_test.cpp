// The updater facility driven as the page drives it (check, then download_and_install) against a
// loopback release host of the test's own, with releases signed here and a real install folder.
// The host is a plain socket server on a thread, so it can misbehave as hostile hosts do: feeds
// and downloads that never end, sizes that lie, versions that change between two checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"
#include "updater/install.hpp"
#include "updater/updater.hpp"

namespace fs = std::filesystem;
using namespace selvaro::shell;

namespace {

// Reads the whole file as bytes; a missing file gives an empty string, which stop_started relies
// on.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Output is discarded and the raw status from std::system is returned, so 0 means the command
// succeeded.
int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// The updater settings and the feed carry the public key and the signature in Base64.
std::string base64(const std::string& text) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(b);
  g_free(b);
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "selvaro-facility-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  // The error_code overload keeps cleanup from throwing in a destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// How the host sends a body: with its length, in chunks without one, or in chunks without end.
enum class Send { Length, Chunked, Endless };

struct Route {
  std::string body;
  Send send = Send::Length;
};

// A loopback HTTP/1.1 server on a port the kernel picks. One thread accepts connections, and each
// connection gets its own detached thread. Routes, request counts and sent byte counts are shared
// between those threads under mutex_.
class ReleaseHost {
 public:
  ReleaseHost() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zero port of the value-initialized address lets the kernel choose a free one, which
    // getsockname then reads back into base_.
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 16);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    base_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // The thread starts only after the listener and base_ are ready, because serve and the tests
    // use them.
    thread_ = std::thread([this] { serve(); });
  }
  ~ReleaseHost() {
    // stop_ is set before the shutdown so that accept, once woken with an error, sees it and the
    // loop ends; endless senders also check stop_.
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  const std::string& base() const { return base_; }
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    // operator[] makes a path never requested read as 0.
    return hits_[path];
  }
  std::uint64_t sent(const std::string& path) {
    std::lock_guard lock(mutex_);
    return sent_[path];
  }

 private:
  void serve() {
    // Ignoring SIGPIPE turns a write to a client that went away into an error instead of killing
    // the test process.
    signal(SIGPIPE, SIG_IGN);
    while (!stop_) {
      const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::thread([this, c] { answer(c); }).detach();
    }
  }
  // Loops because send may write only part of the text. Bytes, headers included, are added to
  // sent_ only once the whole text is out, and false tells the caller the client is gone.
  bool put(int c, const std::string& path, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = send(c, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    std::lock_guard lock(mutex_);
    sent_[path] += text.size();
    return true;
  }
  void answer(int c) {
    std::string request;
    char buf[2048];
    // Reads only up to the blank line that ends the headers; a request body is never read.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t sp = request.find(' ');
    // The path is the text between the first two spaces of the request line: "GET /latest.json
    // HTTP/1.1" gives "/latest.json".
    const std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    Route r;
    bool found;
    {
      std::lock_guard lock(mutex_);
      found = routes_.count(path) != 0;
      // A copy is taken under the lock, so a route() call from the test while this answer streams
      // does not change what is sent.
      if (found) r = routes_[path];
      // Every request is counted, including those answered with 404.
      hits_[path] += 1;
    }
    if (!found) {
      put(c, path, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (r.send == Send::Length) {
      put(c, path,
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.body.size()) +
              "\r\nConnection: close\r\n\r\n" + r.body);
    } else {
      if (put(c, path,
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) {
        auto chunk = [](const std::string& piece) {
          std::ostringstream s;
          // One chunk is its size in hex, CRLF, the data and CRLF; a piece of 16384 bytes starts
          // with "4000".
          s << std::hex << piece.size() << "\r\n" << piece << "\r\n";
          return s.str();
        };
        bool open = true;
        // The body goes out in pieces of 16384 bytes and stops at the first failed send.
        for (std::size_t at = 0; open && at < r.body.size(); at += 16384)
          open = put(c, path, chunk(r.body.substr(at, 16384)));
        // Without end: the same piece again until the client goes away.
        while (open && r.send == Send::Endless && !stop_)
          open = put(c, path, chunk(std::string(16384, 'x')));
        // The closing zero-size chunk is sent only if the client is still connected; for an
        // endless body that happens only after stop_.
        if (open) put(c, path, "0\r\n\r\n");
      }
    }
    close(c);
  }

  int listener_ = -1;
  std::string base_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::uint64_t> sent_;
};

// What the page would see: the registered commands, and the events sent on its channels.
struct Page : CommandRegistry {
  std::map<std::string, CommandHandler> commands;
  std::vector<std::string> events;
  void add_command(std::string name, CommandHandler handler) override {
    commands[std::move(name)] = std::move(handler);
  }
  void emit(std::string_view, std::string_view json) override { events.emplace_back(json); }

  // Calls `command` with the arguments written as a script object, and runs the main loop
  // until it is answered.
  Result<std::string> call(const std::string& command, const char* args = "({})") {
    // Each call gets a fresh script context in which its arguments are evaluated.
    JSCContext* js = jsc_context_new();
    GObjectPtr<JSCValue> value = adopt(jsc_context_evaluate(js, args, -1));
    std::optional<Result<std::string>> answer;
    // The reply only stores the result. A handler may answer later from the main loop, which is
    // why the loop below runs.
    commands.at(command)(CommandArgs(value.get()),
                         Reply([&](Result<std::string> r) { answer = std::move(r); }));
    // A 90-second deadline turns a handler that never answers into a failure instead of a hung
    // test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!answer && std::chrono::steady_clock::now() < end)
      g_main_context_iteration(nullptr, TRUE);
    // The argument value is released before the context it belongs to.
    value.reset();
    g_object_unref(js);
    if (!answer) return fail("no answer in time");
    return std::move(*answer);
  }
};

// The text of one member of a JSON object, parsed by a real JSON parser.
std::optional<std::string> json_member(const std::string& json, const char* name) {
  // Returns nullopt when the text is not JSON, its root is not an object, or the member is
  // missing.
  GObjectPtr<JsonParser> parser = adopt(json_parser_new());
  if (!json_parser_load_from_data(parser.get(), json.data(), static_cast<gssize>(json.size()),
                                  nullptr))
    return std::nullopt;
  JsonNode* root = json_parser_get_root(parser.get());
  if (!root || !JSON_NODE_HOLDS_OBJECT(root)) return std::nullopt;
  JsonObject* o = json_node_get_object(root);
  if (!json_object_has_member(o, name)) return std::nullopt;
  return std::string(json_object_get_string_member(o, name));
}

const std::string kPlatform = "linux-x86_64";

// One key pair for the suite, and signed releases made from a start script.
class UpdaterFacility : public ::testing::Test {
 protected:
  // Created once per suite and deleted in TearDownTestSuite, so every test signs with the same key
  // pair.
  static inline TempDir* keys = nullptr;
  static void SetUpTestSuite() {
    keys = new TempDir();
    const auto d = keys->path.string();
    // -W creates the secret key without a password, so signing later needs no prompt.
    ASSERT_EQ(run("minisign -G -W -p " + d + "/k.pub -s " + d + "/k.key"), 0);
  }
  static void TearDownTestSuite() { delete keys; }

  // dir is declared before root, so root's initializer reads an already-created folder.
  TempDir dir;
  fs::path root = dir.path / "root";
  ReleaseHost host;
  int restarts = 0;
  bool exited = false;

  UpdaterSettings settings() {
    UpdaterSettings s;
    s.endpoint = host.base() + "/latest.json";
    // The whole public key file, Base64-encoded, as the updater expects it.
    s.public_key = base64(slurp(keys->path / "k.pub"));
    s.platform = kPlatform;
    s.running_version = "8.0.0";
    s.install_root = root;
    // These hooks record a restart or an exit instead of doing one, so the test can check them.
    s.after_failed_restart = [this] { ++restarts; };
    s.exit_process = [this] { exited = true; };
    // A short limit lets cases where the new version never reports finish quickly.
    s.start_limit = std::chrono::milliseconds(1500);
    return s;
  }

  // An archive whose bin/selvaro is `script` (executable unless `executable` is false), signed
  // for `version`; its bytes and signature.
  std::pair<std::string, std::string> release(const std::string& version, const std::string& script,
                                              bool executable = true) {
    const fs::path stage = dir.path / ("stage-" + version);
    fs::create_directories(stage / "bin");
    spit(stage / "bin/selvaro", script);
    // 0644 leaves the start script unexecutable for the case that needs it.
    fs::permissions(stage / "bin/selvaro", executable ? fs::perms(0755) : fs::perms(0644));
    const fs::path archive = dir.path / ("r-" + version + ".tar.gz");
    // -C stage with "." archives the stage contents, so bin/selvaro sits at the archive root.
    EXPECT_EQ(run("tar --format=ustar -czf " + archive.string() + " -C " + stage.string() + " ."),
              0);
    // The trusted comment names the version and platform; -x writes the signature beside the
    // archive.
    EXPECT_EQ(run("minisign -S -s " + (keys->path / "k.key").string() + " -m " + archive.string() +
                  " -x " + archive.string() + ".minisig -t 'version:" + version +
                  " platform:" + kPlatform + "'"),
              0);
    return {slurp(archive), base64(slurp(archive.string() + ".minisig"))};
  }

  // Serves the feed for `version` and its download (sent as `send`, the feed announcing `size`).
  void offer(const std::string& version, const std::pair<std::string, std::string>& r,
             Send send = Send::Length, const std::string& notes = "Faster", std::int64_t size = 0) {
    // Each offer replaces /latest.json, so the most recent offer is what the next check reads.
    const std::string path = "/r-" + version + ".tar.gz";
    host.route(path, {r.first, send});
    json::Object mine;
    mine.text("url", host.base() + path).text("signature", r.second);
    // A size of 0 leaves the size member out of the feed.
    if (size) mine.integer("size", size);
    host.route("/latest.json",
               {json::Object()
                    .text("version", version)
                    .text("notes", notes)
                    .text("pub_date", "2026-12-01T00:00:00Z")
                    .raw("platforms", json::Object().raw(kPlatform, mine.str()).str())
                    .str()});
  }

  // The running version, installed the way a release installs itself.
  void install_running() {
    // Installing 8.0.0 first makes current point at versions/8.0.0, the version a failed update
    // must fall back to.
    auto r = release("8.0.0", "#!/bin/sh\nexit 0\n");
    spit(dir.path / "base.tar.gz", r.first);
    ASSERT_TRUE(install_release(root, "8.0.0", dir.path / "base.tar.gz"));
  }
};

// Starts, reports that it runs, writes where it runs from, and stays until stopped.
const std::string kGoodStart =
    "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/../pid\"\necho ready >&\"$SELVARO_UPDATE_READY_FD\"\n"
    "exec sleep 60\n";

void stop_started(const fs::path& folder) {
  const std::string pid = slurp(folder / "pid");
  // An empty or missing pid file means nothing was started, so nothing is killed.
  if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
}

}  // namespace

TEST(Json, QuotesAnyTextAsJsonThatParsesBackToIt) {
  // An empty parsed value means the parser must read back exactly the original text.
  const struct {
    const char* what;
    std::string text;
    std::string parsed;  // what a JSON parser reads back
  } cases[] = {
      {"French notes", "Accords plus justes, répétitions à l’écoute", ""},
      {"an em dash and an emoji", "Faster — much faster 🎹", ""},
      {"quotes and backslashes", "say \"hi\" \\ bye", ""},
      {"line breaks and tabs", "one\ntwo\r\n\tthree", ""},
      {"other control characters",
       std::string("a\x01"
                   "b\x1f"
                   "c\x7f",
                   6),
       ""},
      {"markup that must not end a script", "</script><script>alert(1)</script>", ""},
      {"line separators", "a\u2028b\u2029c", ""},
      {"bytes that are not UTF-8", std::string("caf\xe9 \xff\xc3"), "caf\uFFFD \uFFFD\uFFFD"},
      {"an overlong slash", std::string("\xc0\xaf"), "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    const std::string literal = json::quote(c.text);
    const std::string doc = "{\"v\":" + literal + "}";
    auto back = json_member(doc, "v");
    ASSERT_TRUE(back) << c.what << ": " << literal;
    EXPECT_EQ(*back, c.parsed.empty() ? c.text : c.parsed) << c.what;
    // No '<' and no raw line break in the literal, so the quoted text can sit inside a script
    // element.
    EXPECT_EQ(literal.find('<'), std::string::npos) << c.what;
    EXPECT_EQ(literal.find('\n'), std::string::npos) << c.what;
  }
}

TEST_F(UpdaterFacility, OffersNotesInAnyLanguage) {
  Updater updater(settings());
  Page page;
  updater.attach(page);
  const std::string notes = "Accords plus justes — écoute améliorée, « métronome » 🎹";
  offer("8.1.0", release("8.1.0", kGoodStart), Send::Length, notes);
  auto answer = page.call("updater.check");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json_member(*answer, "body"), notes) << *answer;
  EXPECT_EQ(json_member(*answer, "version"), "8.1.0");
}

// Each case builds its own Updater with its own ceiling and points the same host at a fresh feed.
TEST_F(UpdaterFacility, StopsReadingAtTheLimits) {
  const auto r = release("8.1.0", kGoodStart);
  const struct {
    const char* what;
    Route feed;  // empty body: the normal feed
    Send download;
    std::int64_t announced;  // the size the feed announces, or 0
    std::uint64_t ceiling;
    const char* command;
    const char* error;
  } cases[] = {
      {"a feed without end",
       {"{\"version\":\"", Send::Endless},
       Send::Length,
       0,
       kDownloadCeiling,
       "updater.check",
       "the release feed is too large"},
      {"a download without length or end",
       {},
       Send::Endless,
       0,
       1 << 20,
       "updater.download_and_install",
       "larger than the release can be"},
      {"a download past the size the feed announced",
       {},
       Send::Endless,
       4096,
       kDownloadCeiling,
       "updater.download_and_install",
       "larger than announced"},
      {"a download with a length above the ceiling",
       {},
       Send::Length,
       0,
       100,
       "updater.download_and_install",
       "larger than the release can be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = settings();
    s.download_ceiling = c.ceiling;
    Updater updater(s);
    Page page;
    updater.attach(page);
    offer("8.1.0", r, c.download, "Faster", c.announced);
    // The override comes after offer, which would otherwise rewrite /latest.json with a normal
    // feed.
    if (!c.feed.body.empty()) host.route("/latest.json", c.feed);
    if (std::string(c.command) != "updater.check") {
      // A download is only allowed for a version a previous check has offered.
      ASSERT_TRUE(page.call("updater.check"));
    }
    auto answer = page.call(c.command, "({channel: '1', version: '8.1.0'})");
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(c.error), std::string::npos) << answer.error();
    const std::string path =
        std::string(c.command) == "updater.check" ? "/latest.json" : "/r-8.1.0.tar.gz";
    // Stopped while streaming: what was sent is the limit plus what the sockets buffer.
    EXPECT_LT(host.sent(path), std::max<std::uint64_t>(c.ceiling, kFeedLimit) + (16u << 20));
    // No earlier release was installed here, so current must still not exist after a refused
    // download.
    EXPECT_EQ(current_target(root), std::nullopt) << "nothing installed";
  }
}

TEST_F(UpdaterFacility, InstallsTheVersionTheDialogShows) {
  install_running();
  Updater updater(settings());
  Page page;
  updater.attach(page);
  offer("8.1.0", release("8.1.0", kGoodStart));
  ASSERT_TRUE(page.call("updater.check"));  // the dialog shows 8.1.0 …
  offer("8.2.0", release("8.2.0", kGoodStart));
  // The later check sees 8.2.0, yet the page still asks for the 8.1.0 its dialog shows.
  ASSERT_TRUE(page.call("updater.check"));  // … while a later check finds 8.2.0

  // A version never offered is refused before anything is downloaded.
  auto unknown = page.call("updater.download_and_install", "({channel: '1', version: '9.9.9'})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("no longer offered"), std::string::npos) << unknown.error();

  auto installed = page.call("updater.download_and_install", "({channel: '1', version: '8.1.0'})");
  ASSERT_TRUE(installed) << installed.error();
  // The newly started version keeps running, so it is killed through its pid file.
  stop_started(root / "versions/8.1.0");
  EXPECT_TRUE(exited);
  // Exactly one download of the requested archive, and none of the one the later check found.
  EXPECT_EQ(host.requests("/r-8.1.0.tar.gz"), 1);
  EXPECT_EQ(host.requests("/r-8.2.0.tar.gz"), 0);
  EXPECT_EQ(current_target(root), "versions/8.1.0");
  ASSERT_FALSE(page.events.empty());
  // The first event the page receives reports that the new version started.
  EXPECT_EQ(json_member(page.events.front(), "event"), "Started");
}

TEST_F(UpdaterFacility, ANewVersionThatDoesNotStartIsUndone) {
  const struct {
    const char* what;
    std::string script;
    bool executable;
  } cases[] = {
      {"exits at once", "#!/bin/sh\nexit 3\n", true},
      {"is not executable", "#!/bin/sh\nexit 0\n", false},
      {"never reports", "#!/bin/sh\nexec sleep 60\n", true},
      {"gives up on its own (no service)", "#!/bin/sh\nexec 3>&-\nexec sleep 60\n", true},
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n", true},
  };
  // Each case gets a fresh install root, because a failed version is remembered in the root and
  // would hide the next case's offer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    // settings() reads root, so reassigning it here points the new Updater at this case's folder.
    root = fresh.path / "root";
    restarts = 0;
    exited = false;
    install_running();
    Updater updater(settings());
    Page page;
    updater.attach(page);
    offer("8.1.0", release("8.1.0", c.script, c.executable));
    ASSERT_TRUE(page.call("updater.check"));
    auto answer = page.call("updater.download_and_install", "({channel: '1', version: '8.1.0'})");
    ASSERT_FALSE(answer);
    // The error names the version that stays running.
    EXPECT_EQ(answer.error(), "The update could not start; Selvaro stays on 8.0.0");
    EXPECT_FALSE(exited);
    EXPECT_EQ(restarts, 1) << "the song service is started again";
    // current is switched back and the failed version's folder is removed.
    EXPECT_EQ(current_target(root), "versions/8.0.0");
    EXPECT_FALSE(fs::exists(root / "versions/8.1.0"));
    EXPECT_EQ(failed_versions(root), std::vector<std::string>{"8.1.0"});
    // The next check does not offer it again; a later version it does.
    auto again = page.call("updater.check");
    ASSERT_TRUE(again) << again.error();
    // "null" is the check's answer when no update is offered.
    EXPECT_EQ(*again, "null");
    offer("8.1.1", release("8.1.1", kGoodStart));
    auto later = page.call("updater.check");
    ASSERT_TRUE(later);
    EXPECT_EQ(json_member(*later, "version"), "8.1.1");
  }
}
