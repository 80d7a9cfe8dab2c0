/*
 * Checks a release feed over HTTP and, when asked, downloads, verifies, installs and starts a
 * newer version of the program. `attach` registers the page commands; a check streams the feed
 * through `check`, `read_feed_next` and `feed_read`, and records the offer in `offers`, which
 * holds at most four versions with the latest last. An install picks one of those offers and
 * parses the key and signature in `download_and_install`, streams the file through `read_next`
 * into a temporary file and the verifier, then checks and installs it in `finish` and starts it in
 * `hand_over`, which rolls back on failure. Each `FeedRead` or `Download` is released into a
 * callback's user data and re-adopted by a `unique_ptr` there, so dropping it ends the chain; for
 * a download this closes and deletes the temporary file. `busy` is set while an install runs, so
 * only one runs at a time.
 */
#include "updater/updater.hpp"

#include <gio/gio.h>
#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/json.hpp"
#include "updater/handover.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

namespace selvaro::shell {

namespace fs = std::filesystem;

namespace {

// The update object carries the version it was made for, so "Install" installs exactly the
// version its dialog shows even when a later check found another one.
constexpr const char* kPageScript = R"js(
  api.updater = {
    check: () =>
      invoke('updater.check', {}).then((update) =>
        update
          ? Object.assign({}, update, {
              downloadAndInstall: (onEvent) => api.updater.downloadAndInstall(onEvent, update.version),
            })
          : null,
      ),
    downloadAndInstall: (onEvent, version) => {
      const channel = listen(typeof onEvent === 'function' ? onEvent : () => {});
      const args = version === undefined ? { channel } : { channel, version: String(version) };
      return invoke('updater.download_and_install', args).finally(() => unlisten(channel));
    },
  };
)js";

// Each asynchronous read, of the feed or of the download, asks for at most 65536 bytes, so one
// step appends at most that much.
constexpr gsize kChunk = 64 * 1024;
// Progress events are sent at most once per 100 ms, apart from the forced flush when the body
// ends.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// When a fifth distinct version is recorded, the oldest entry of `offers` is dropped.
constexpr std::size_t kOffersKept = 4;

// Returns empty when the object is null, the member is missing, or its value is not a JSON string,
// such as a number or null; callers treat empty as absent.
std::string member_string(JsonObject* o, const char* name) {
  if (!o || !json_object_has_member(o, name)) return {};
  JsonNode* n = json_object_get_member(o, name);
  if (!JSON_NODE_HOLDS_VALUE(n) || json_node_get_value_type(n) != G_TYPE_STRING) return {};
  return json_node_get_string(n);
}

// A whole, positive number of bytes; 0 when absent or anything else.
std::uint64_t member_size(JsonObject* o, const char* name) {
  if (!o || !json_object_has_member(o, name)) return 0;
  JsonNode* n = json_object_get_member(o, name);
  if (!JSON_NODE_HOLDS_VALUE(n) || json_node_get_value_type(n) != G_TYPE_INT64) return 0;
  const gint64 v = json_node_get_int(n);
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

// Takes ownership of the error: its message is copied and the error freed, so a caller must not
// touch it afterwards; with null it returns the fallback.
std::string error_text(GError* error, const char* fallback) {
  std::string s = error ? error->message : fallback;
  if (error) g_error_free(error);
  return s;
}

// `data` is inserted raw, so it must already be JSON text; the default gives an empty object.
std::string event_json(const char* event, const std::string& data = "{}") {
  return json::Object().text("event", event).raw("data", data).str();
}

}  // namespace

// Chosen at compile time; the value is the key looked up under the feed's "platforms" object, and
// the constructor uses it when the settings name no platform.
std::string current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::string stays_on_message(const std::string& running_version) {
  return "The update could not start; Selvaro stays on " + running_version;
}

// Counts brackets outside strings without parsing anything, so it runs before the recursive
// parser. For example, with limit 2, "[[[1]]]" reaches depth 3 and returns false. Closers at depth
// 0 are ignored; whether the text is valid JSON is left to the parser.
bool nesting_within(std::string_view json, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so in "a\"[" the quote does not end the string and the
        // bracket is not counted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Returns at the first level past the limit, so the rest of a large input is not scanned.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Three outcomes: an error, an empty optional when nothing is to be offered, or the offer. The
// cheap size and depth checks come before parsing, and the version checks before the platform
// lookup.
Result<std::optional<FeedOffer>> read_feed(std::string_view json, const std::string& platform,
                                           const std::string& running_version,
                                           const std::vector<std::string>& refused) {
  if (json.size() > kFeedLimit) return fail("the release feed is too large");
  // The parser recurses once per level: a deep enough feed would end this process at every
  // start, since the silent check runs at every start.
  if (!nesting_within(json, kFeedMaxDepth)) return fail("the release feed is nested too deeply");
  GObjectPtr<JsonParser> parser = adopt(json_parser_new());
  GError* gerror = nullptr;
  if (!json_parser_load_from_data(parser.get(), json.data(), static_cast<gssize>(json.size()),
                                  &gerror)) {
    return fail("the release feed is not JSON (" + error_text(gerror, "unreadable") + ")");
  }
  JsonNode* root = json_parser_get_root(parser.get());
  JsonObject* feed = root && JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : nullptr;
  if (!feed) return fail("the release feed is not a JSON object");
  FeedOffer offer;
  offer.version = member_string(feed, "version");
  offer.notes = member_string(feed, "notes");
  offer.pub_date = member_string(feed, "pub_date");
  auto offered = parse_version(offer.version);
  auto running = parse_version(running_version);
  // An unreadable running version is an error as well, not merely "no offer".
  if (!offered || !running) return fail("the release feed names an unreadable version");
  // Never a downgrade, never the same version again, never one that did not start here.
  if (compare_versions(*offered, *running) <= 0) return std::optional<FeedOffer>();
  // A version in `refused` is silently not offered, not reported as an error.
  if (std::find(refused.begin(), refused.end(), offer.version) != refused.end())
    return std::optional<FeedOffer>();
  JsonObject* platforms = nullptr;
  if (json_object_has_member(feed, "platforms")) {
    JsonNode* p = json_object_get_member(feed, "platforms");
    if (JSON_NODE_HOLDS_OBJECT(p)) platforms = json_node_get_object(p);
  }
  JsonObject* mine = nullptr;
  // A missing "platforms" member, a missing key, or a value that is not an object all end in the
  // error naming this platform.
  if (platforms && json_object_has_member(platforms, platform.c_str())) {
    JsonNode* p = json_object_get_member(platforms, platform.c_str());
    if (JSON_NODE_HOLDS_OBJECT(p)) mine = json_node_get_object(p);
  }
  if (!mine) {
    return fail("the release " + offer.version + " has no download for this computer (" + platform +
                ")");
  }
  offer.url = member_string(mine, "url");
  offer.signature = member_string(mine, "signature");
  // A size of 0 means unknown: the download's cap then rests on the build's ceiling alone.
  offer.size = member_size(mine, "size");
  if (offer.url.empty() || offer.signature.empty())
    return fail("the release feed lacks the download or its signature");
  // Only absolute http and https addresses pass; an address that does not parse gives a null URI
  // and fails the same way.
  GUri* uri = g_uri_parse(offer.url.c_str(), G_URI_FLAGS_NONE, nullptr);
  const bool web = uri && (g_strcmp0(g_uri_get_scheme(uri), "https") == 0 ||
                           g_strcmp0(g_uri_get_scheme(uri), "http") == 0);
  if (uri) g_uri_unref(uri);
  if (!web) return fail("the release feed's download address is not a web address");
  return std::optional<FeedOffer>(std::move(offer));
}

Result<> check_trusted_comment(const std::string& comment, const FeedOffer& offer,
                               const std::string& platform) {
  std::string version, plat;
  std::istringstream words(comment);
  std::string word;
  while (words >> word) {
    if (word.rfind("version:", 0) == 0) version = word.substr(8);
    if (word.rfind("platform:", 0) == 0) plat = word.substr(9);
  }
  if (version != offer.version || plat != platform) {
    return fail("the signature was made for another release (" + comment + ")");
  }
  return {};
}

// The feed being read: kept whole in memory, so it is read no further than its limit.
struct FeedRead {
  // The `Impl` whose method runs after each read; it must outlive every pending read.
  struct Updater::Impl* owner = nullptr;
  Reply reply;
  GObjectPtr<GInputStream> body;
  // Grows by one chunk per read until a zero-length read ends the body or the limit is passed.
  std::string data;
  explicit FeedRead(Reply r) : reply(std::move(r)) {}
};

// One download in flight: the file being written, the verifier, the page's event channel.
struct Download {
  struct Updater::Impl* owner = nullptr;
  FeedOffer offer;
  // Optional because it can only be built once the key and signature have parsed.
  std::optional<minisign::Verifier> verifier;
  minisign::Signature signature;
  std::string channel;
  Reply reply;
  fs::path file;
  int fd = -1;
  GObjectPtr<GInputStream> body;
  // -1 whenever the response gave no usable Content-Length.
  goffset expected = -1;
  // The most bytes accepted: the build's ceiling, lowered to the feed's size when the feed gives
  // one.
  std::uint64_t cap = 0;
  std::uint64_t received = 0;
  // Bytes received since the last Progress event.
  gsize unreported = 0;
  std::chrono::steady_clock::time_point last_event{};

  explicit Download(Reply r) : reply(std::move(r)) {}
  // Any path that drops a `Download` whose `file` is still set deletes the partial download;
  // `finish` clears `file` once it has unlinked the file itself.
  ~Download() {
    if (fd >= 0) close(fd);
    if (!file.empty()) unlink(file.c_str());
  }
};

struct Updater::Impl {
  UpdaterSettings settings;
  CommandRegistry* registry = nullptr;
  GObjectPtr<SoupSession> session;
  std::vector<FeedOffer> offers;  // what this run's checks offered, the latest last
  // Cleared by `fail_download` and by the failed-restart answer; the success path leaves it set,
  // since the process is then expected to exit.
  bool busy = false;

  // Events are dropped when no registry is attached or the page gave no channel.
  void emit(const std::string& channel, const std::string& json) {
    if (registry && !channel.empty()) registry->emit(channel, json);
  }

  void check(Reply reply);
  void read_feed_next(std::unique_ptr<FeedRead> f);
  void feed_read(std::unique_ptr<FeedRead> f);
  void download_and_install(const std::string& channel, const std::optional<std::string>& version,
                            Reply reply);
  void fail_download(std::unique_ptr<Download> d, const std::string& why);
  void read_next(std::unique_ptr<Download> d);
  void finish(std::unique_ptr<Download> d);
  void hand_over(std::shared_ptr<Download> d, const fs::path& folder,
                 const std::optional<fs::path>& previous);
  void flush_progress(Download& d, bool force);
};

// The `FeedRead` is released into the callback's user data and re-adopted on entry, so it has
// exactly one owner at each step; returning without passing it on frees it.
void Updater::Impl::check(Reply reply) {
  // Null for an address that does not parse, which is rejected before any request is made.
  auto* msg = soup_message_new(SOUP_METHOD_GET, settings.endpoint.c_str());
  if (!msg) {
    reply.reject("the release feed's address is not valid");
    return;
  }
  auto f = std::make_unique<FeedRead>(std::move(reply));
  f->owner = this;
  soup_session_send_async(
      session.get(), msg, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<FeedRead> f(static_cast<FeedRead*>(data));
        GError* error = nullptr;
        GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        SoupMessage* msg = soup_session_get_async_result_message(SOUP_SESSION(source), result);
        if (!body) {
          f->reply.reject("the release host did not answer: " + error_text(error, "no answer"));
          return;
        }
        // Adopted before the status check, so the stream is released on every return below.
        f->body = adopt(body);
        const guint status = soup_message_get_status(msg);
        if (status != SOUP_STATUS_OK) {
          f->reply.reject("the release feed is not available (HTTP " + std::to_string(status) +
                          ")");
          return;
        }
        // libsoup gives 0 when no length is announced, so only a declared oversize is refused
        // here; the read loop still enforces the limit.
        const goffset announced =
            soup_message_headers_get_content_length(soup_message_get_response_headers(msg));
        if (announced > static_cast<goffset>(kFeedLimit)) {
          f->reply.reject("the release feed is too large");
          return;
        }
        f->owner->read_feed_next(std::move(f));
      },
      f.release());
  g_object_unref(msg);
}

// Reads one chunk per call; each callback schedules the next read, so the loop runs through the
// main loop rather than the stack.
void Updater::Impl::read_feed_next(std::unique_ptr<FeedRead> f) {
  GInputStream* body = f->body.get();
  g_input_stream_read_bytes_async(
      body, kChunk, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<FeedRead> f(static_cast<FeedRead*>(data));
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        if (!bytes) {
          f->reply.reject("the release host did not answer: " + error_text(error, "read error"));
          return;
        }
        gsize size = 0;
        const auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // Appended before the limit test, so `data` can briefly exceed the limit by up to one
        // chunk.
        if (size > 0) f->data.append(data_ptr, size);
        g_bytes_unref(bytes);
        if (f->data.size() > kFeedLimit) {
          // Stop here: whatever else the host would send is not read.
          g_input_stream_close(f->body.get(), nullptr, nullptr);
          f->reply.reject("the release feed is too large");
          return;
        }
        // A zero-length read is the end of the body; it comes after the limit test, so a feed of
        // exactly `kFeedLimit` bytes is still parsed.
        if (size == 0) {
          f->owner->feed_read(std::move(f));
          return;
        }
        f->owner->read_feed_next(std::move(f));
      },
      f.release());
}

void Updater::Impl::feed_read(std::unique_ptr<FeedRead> f) {
  // The failed versions are read from disk at each check, so a version that failed to start here
  // is never offered again.
  auto read = read_feed(f->data, settings.platform, settings.running_version,
                        failed_versions(settings.install_root));
  if (!read) {
    f->reply.reject(read.error());
    return;
  }
  if (!*read) {
    // The feed offers nothing now: an older dialog's offer is withdrawn with it.
    offers.clear();
    f->reply.resolve_null();
    return;
  }
  const FeedOffer& offer = **read;
  // Removing and re-adding moves a repeated version to the end without duplicating it: with [1.1,
  // 1.2], a new offer of 1.1 gives [1.2, 1.1].
  offers.erase(std::remove_if(offers.begin(), offers.end(),
                              [&](const FeedOffer& o) { return o.version == offer.version; }),
               offers.end());
  offers.push_back(offer);
  // A push adds at most one entry, so one erase keeps the list at four.
  if (offers.size() > kOffersKept) offers.erase(offers.begin());
  // The page script copies these fields and adds `downloadAndInstall`, bound to this version.
  f->reply.resolve_json(json::Object()
                            .text("version", offer.version)
                            .text("body", offer.notes)
                            .text("date", offer.pub_date)
                            .boolean("available", true)
                            .str());
}

// Logs, clears `busy` and rejects; `d` is destroyed on return, which closes and deletes the
// temporary file.
void Updater::Impl::fail_download(std::unique_ptr<Download> d, const std::string& why) {
  std::cerr << "Selvaro: update failed: " << why << std::endl;
  busy = false;
  d->reply.reject(why);
}

// Sends the bytes received since the last event as chunkLength, so the page can add them up.
// Nothing is sent when none are pending, even when forced.
void Updater::Impl::flush_progress(Download& d, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (d.unreported == 0 || (!force && now - d.last_event < kProgressEvery)) return;
  emit(d.channel,
       event_json(
           "Progress",
           json::Object().integer("chunkLength", static_cast<std::int64_t>(d.unreported)).str()));
  d.unreported = 0;
  d.last_event = now;
}

void Updater::Impl::download_and_install(const std::string& channel,
                                         const std::optional<std::string>& version, Reply reply) {
  if (busy) {
    reply.reject("an update is already being installed");
    return;
  }
  const FeedOffer* chosen = nullptr;
  // An explicit version must still be in `offers`, for example after a later check withdrew it.
  if (version) {
    for (const auto& o : offers)
      if (o.version == *version) chosen = &o;
    if (!chosen) {
      reply.reject("the version " + *version + " is no longer offered; check for updates again");
      return;
    }
  } else if (!offers.empty()) {
    chosen = &offers.back();
  }
  if (!chosen) {
    reply.reject("no update to install");
    return;
  }
  auto d = std::make_unique<Download>(std::move(reply));
  d->owner = this;
  // Copied, because a later check may erase or reorder `offers` while the download runs.
  d->offer = *chosen;
  d->channel = channel;
  d->cap = settings.download_ceiling;
  // For example, a 200 MB ceiling and an offer of 50 MB give a cap of 50 MB.
  if (d->offer.size > 0) d->cap = std::min<std::uint64_t>(d->cap, d->offer.size);
  // Set before the checks below, each of which fails through `fail_download` and so clears it
  // again.
  busy = true;
  // Everything that can be checked before a byte arrives is checked first.
  auto key = minisign::parse_public_key(settings.public_key);
  if (!key) {
    fail_download(std::move(d),
                  settings.public_key.empty() ? "this build has no update key" : key.error());
    return;
  }
  auto sig = minisign::parse_signature(d->offer.signature);
  if (!sig) {
    fail_download(std::move(d), sig.error());
    return;
  }
  d->signature = *sig;
  // A signature made for another version or platform is refused before any download traffic.
  if (auto ok = check_trusted_comment(d->signature.trusted_comment, d->offer, settings.platform);
      !ok) {
    fail_download(std::move(d), ok.error());
    return;
  }
  d->verifier.emplace(*key, d->signature);

  std::error_code ec;
  // Errors are ignored here; if the folder is missing, `mkstemp` fails and that failure is
  // reported.
  fs::create_directories(settings.install_root, ec);
  std::string name = (settings.install_root / ".download-XXXXXX").string();
  // `mkstemp` replaces the XXXXXX in `name` in place, so afterwards `name` holds the created path.
  d->fd = mkstemp(name.data());
  if (d->fd < 0) {
    fail_download(std::move(d), "cannot write the download into " + settings.install_root.string());
    return;
  }
  // Set only once the file exists, so the destructor never unlinks a path that was not created.
  d->file = name;

  SoupMessage* msg = soup_message_new(SOUP_METHOD_GET, d->offer.url.c_str());
  if (!msg) {
    fail_download(std::move(d), "the download address is not valid");
    return;
  }
  soup_session_send_async(
      session.get(), msg, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Download> d(static_cast<Download*>(data));
        Impl* self = d->owner;
        GError* error = nullptr;
        GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, &error);
        SoupMessage* msg = soup_session_get_async_result_message(SOUP_SESSION(source), result);
        if (!body) {
          self->fail_download(std::move(d),
                              "the download failed: " + error_text(error, "no answer"));
          return;
        }
        d->body = adopt(body);
        const guint status = soup_message_get_status(msg);
        if (status != SOUP_STATUS_OK) {
          self->fail_download(std::move(d),
                              "the download failed (HTTP " + std::to_string(status) + ")");
          return;
        }
        d->expected =
            soup_message_headers_get_content_length(soup_message_get_response_headers(msg));
        // A zero or negative length counts as unknown.
        if (d->expected <= 0) d->expected = -1;
        // A declared length above the cap is refused before a byte of the body is read.
        if (d->expected > 0 && static_cast<std::uint64_t>(d->expected) > d->cap) {
          self->fail_download(std::move(d), "the download is larger than the release can be");
          return;
        }
        // Started carries contentLength only when the length is known.
        self->emit(
            d->channel,
            d->expected > 0
                ? event_json("Started", json::Object().integer("contentLength", d->expected).str())
                : event_json("Started"));
        // Lets the first Progress event wait its 100 ms from the start.
        d->last_event = std::chrono::steady_clock::now();
        self->read_next(std::move(d));
      },
      d.release());
  g_object_unref(msg);
}

// One chunk per call, like the feed loop: verify, write, count, report, then schedule the next
// read.
void Updater::Impl::read_next(std::unique_ptr<Download> d) {
  GInputStream* body = d->body.get();
  g_input_stream_read_bytes_async(
      body, kChunk, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Download> d(static_cast<Download*>(data));
        Impl* self = d->owner;
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
        if (!bytes) {
          self->fail_download(std::move(d),
                              "the download was interrupted: " + error_text(error, "read error"));
          return;
        }
        gsize size = 0;
        const auto* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (size == 0) {
          g_bytes_unref(bytes);
          self->finish(std::move(d));
          return;
        }
        // Checked before a byte is written: a host that sends without end (no length, or
        // chunks) fills no disk.
        if (d->received + size > d->cap) {
          g_bytes_unref(bytes);
          g_input_stream_close(d->body.get(), nullptr, nullptr);
          // The message depends on whether a length or size had been announced.
          self->fail_download(std::move(d), d->expected > 0 || d->offer.size > 0
                                                ? "the download is larger than announced"
                                                : "the download is larger than the release can be");
          return;
        }
        // Fed from the same buffer that is written, so the hashed bytes and the file's bytes are
        // the same sequence.
        d->verifier->update(data_ptr, size);
        gsize done = 0;
        // A partial write continues from where it stopped; a zero or negative result ends the
        // loop, and the check below fails the download.
        while (done < size) {
          const ssize_t n = write(d->fd, data_ptr + done, size - done);
          if (n <= 0) break;
          done += static_cast<gsize>(n);
        }
        g_bytes_unref(bytes);
        if (done != size) {
          self->fail_download(std::move(d), "cannot write the download (is the disk full?)");
          return;
        }
        d->received += size;
        d->unreported += size;
        // Catches a body longer than its Content-Length when the cap is higher: with 1000
        // announced, a cap of 5000 and 1024 received, the download fails.
        if (d->expected > 0 && d->received > static_cast<std::uint64_t>(d->expected)) {
          self->fail_download(std::move(d), "the download is larger than announced");
          return;
        }
        self->flush_progress(*d, false);
        self->read_next(std::move(d));
      },
      d.release());
}

// Order: length, flush to disk, close, signature, install; the signature is checked only once the
// body has ended and the file is complete.
void Updater::Impl::finish(std::unique_ptr<Download> d) {
  flush_progress(*d, true);
  // For example, with an announced or feed size of 1000 and 900 bytes received, the download was
  // cut short.
  if ((d->expected > 0 && d->received != static_cast<std::uint64_t>(d->expected)) ||
      (d->offer.size > 0 && d->received != d->offer.size)) {
    fail_download(std::move(d), "the download was cut short");
    return;
  }
  if (fsync(d->fd) != 0) {
    fail_download(std::move(d), "cannot write the download");
    return;
  }
  close(d->fd);
  d->fd = -1;
  if (auto verified = d->verifier->finish(); !verified) {
    fail_download(std::move(d), verified.error());
    return;
  }
  // Finished is sent only after verification succeeds.
  emit(d->channel, event_json("Finished"));
  // Read before installing, so a failed start can restore it.
  const auto previous = current_target(settings.install_root);
  auto installed = install_release(settings.install_root, d->offer.version, d->file);
  if (!installed) {
    fail_download(std::move(d), installed.error());
    return;
  }
  unlink(d->file.c_str());
  // Cleared so the destructor does not unlink the path a second time.
  d->file.clear();
  // Shared because both the start callback and the failure answer keep the download, and with it
  // the page's reply.
  hand_over(std::shared_ptr<Download>(std::move(d)), *installed, previous);
}

void Updater::Impl::hand_over(std::shared_ptr<Download> d, const fs::path& folder,
                              const std::optional<fs::path>& previous) {
  if (settings.before_restart) settings.before_restart();
  // Started through `current`, so the new version finds its own song service and files.
  const fs::path exe = settings.install_root / "current" / "bin" / "selvaro";
  // On success the reply resolves and `exit_process` runs, which by default ends this process at
  // once.
  start_and_await_ready(exe, settings.start_limit, [this, d, folder, previous](Result<> started) {
    if (started) {
      d->reply.resolve_null();
      if (settings.exit_process) settings.exit_process();
      return;
    }
    const std::string& version = d->offer.version;
    std::cerr << "Selvaro: the new version " << version << " did not start: " << started.error()
              << "; staying on " << settings.running_version << std::endl;
    // Points `current` back to the previous version; an error here is only logged.
    if (auto back = restore_current(settings.install_root, previous); !back) {
      std::cerr << "Selvaro: " << back.error() << std::endl;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    // Recorded so that the failed versions read at each check exclude this version from then on.
    if (auto kept = remember_failed_version(settings.install_root, version); !kept) {
      std::cerr << "Selvaro: " << kept.error() << std::endl;
    }
    // Dropped from `offers`, so the page cannot ask for it again in this run.
    offers.erase(std::remove_if(offers.begin(), offers.end(),
                                [&](const FeedOffer& o) { return o.version == version; }),
                 offers.end());
    // The song service comes back before the page hears of it, so the page can go on at once.
    auto restart = settings.after_failed_restart;
    // `busy` is cleared only in this answer, so no new install starts before the restart has
    // finished.
    auto answer = [this, d] {
      busy = false;
      d->reply.reject(stays_on_message(settings.running_version));
    };
    if (!restart) {
      answer();
      return;
    }
    // Boxes the answer so it can pass through a `gpointer`; the main-loop callback re-adopts and
    // frees it.
    struct Back {
      std::function<void()> answer;
    };
    auto* back = new Back{std::move(answer)};
    // The restart runs on its own thread; `g_main_context_invoke` with null targets the default
    // main context, so the answer, and the `Impl` state it touches, runs on the main loop.
    std::thread([restart, back] {
      restart();
      g_main_context_invoke(
          nullptr,
          +[](gpointer data) -> gboolean {
            std::unique_ptr<Back> b(static_cast<Back*>(data));
            b->answer();
            return G_SOURCE_REMOVE;
          },
          back);
    }).detach();
  });
}

Updater::Updater(UpdaterSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  if (impl_->settings.platform.empty()) impl_->settings.platform = current_platform();
  if (!impl_->settings.exit_process) {
    // The default flushes stdout, then `_Exit(0)` ends the process without running destructors or
    // atexit handlers.
    impl_->settings.exit_process = [] {
      std::fflush(stdout);
      std::_Exit(0);
    };
  }
  const std::string agent = "Selvaro/" + impl_->settings.running_version;
  // One value serves as both the request timeout and the idle-connection timeout.
  impl_->session = adopt(soup_session_new_with_options(
      "timeout", impl_->settings.timeout_seconds, "idle-timeout", impl_->settings.timeout_seconds,
      "user-agent", agent.c_str(), nullptr));
}

Updater::~Updater() = default;

void Updater::attach(CommandRegistry& registry) {
  impl_->registry = &registry;
  registry.add_command("updater.check", [this](const CommandArgs&, Reply reply) {
    if (impl_->settings.endpoint.empty()) {
      reply.resolve_null();  // no release host configured: never an update
      return;
    }
    impl_->check(std::move(reply));
  });
  registry.add_command("updater.download_and_install",
                       [this](const CommandArgs& args, Reply reply) {
                         // A missing channel becomes empty, so no events are sent; a missing
                         // version means the latest offer.
                         impl_->download_and_install(args.string("channel").value_or(""),
                                                     args.string("version"), std::move(reply));
                       });
  // Downloading without installing (or the reverse) is not offered: a verified download is
  // installed at once, so nothing unverified ever waits on disk.
  auto together = [](const CommandArgs&, Reply reply) { reply.reject("use download_and_install"); };
  // Both commands always reject and point to the combined command.
  registry.add_command("updater.download", together);
  registry.add_command("updater.install", together);
}

std::string Updater::page_script() const {
  return kPageScript;
}

}  // namespace selvaro::shell
