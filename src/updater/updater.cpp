#include "updater/updater.hpp"

#include <gio/gio.h>
#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <utility>

#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

namespace selvaro::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPageScript = R"js(
  api.updater = {
    check: () =>
      invoke('updater.check', {}).then((update) =>
        update ? Object.assign({}, update, { downloadAndInstall: (onEvent) => api.updater.downloadAndInstall(onEvent) }) : null,
      ),
    downloadAndInstall: (onEvent) => {
      const channel = listen(typeof onEvent === 'function' ? onEvent : () => {});
      return invoke('updater.download_and_install', { channel }).finally(() => unlisten(channel));
    },
  };
)js";

constexpr std::size_t kFeedLimit = 1 << 20;
constexpr gsize kChunk = 64 * 1024;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

std::string json_text(std::string_view s) {
  GCharPtr quoted(g_strescape(std::string(s).c_str(), nullptr));
  return std::string("\"") + quoted.get() + "\"";
}

std::string member_string(JsonObject* o, const char* name) {
  if (!o || !json_object_has_member(o, name)) return {};
  JsonNode* n = json_object_get_member(o, name);
  if (!JSON_NODE_HOLDS_VALUE(n) || json_node_get_value_type(n) != G_TYPE_STRING) return {};
  return json_node_get_string(n);
}

std::string error_text(GError* error, const char* fallback) {
  std::string s = error ? error->message : fallback;
  if (error) g_error_free(error);
  return s;
}

}  // namespace

std::string current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::optional<FeedOffer> read_feed(std::string_view json, const std::string& platform,
                                   const std::string& running_version, std::string& error) {
  error.clear();
  GObjectPtr<JsonParser> parser = adopt(json_parser_new());
  GError* gerror = nullptr;
  if (!json_parser_load_from_data(parser.get(), json.data(), static_cast<gssize>(json.size()),
                                  &gerror)) {
    error = "the release feed is not JSON (" + error_text(gerror, "unreadable") + ")";
    return std::nullopt;
  }
  JsonNode* root = json_parser_get_root(parser.get());
  JsonObject* feed = root && JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : nullptr;
  if (!feed) {
    error = "the release feed is not a JSON object";
    return std::nullopt;
  }
  FeedOffer offer;
  offer.version = member_string(feed, "version");
  offer.notes = member_string(feed, "notes");
  offer.pub_date = member_string(feed, "pub_date");
  auto offered = parse_version(offer.version);
  auto running = parse_version(running_version);
  if (!offered || !running) {
    error = "the release feed names an unreadable version";
    return std::nullopt;
  }
  // Never a downgrade, never the same version again.
  if (compare_versions(*offered, *running) <= 0) return std::nullopt;
  JsonObject* platforms = nullptr;
  if (json_object_has_member(feed, "platforms")) {
    JsonNode* p = json_object_get_member(feed, "platforms");
    if (JSON_NODE_HOLDS_OBJECT(p)) platforms = json_node_get_object(p);
  }
  JsonObject* mine = nullptr;
  if (platforms && json_object_has_member(platforms, platform.c_str())) {
    JsonNode* p = json_object_get_member(platforms, platform.c_str());
    if (JSON_NODE_HOLDS_OBJECT(p)) mine = json_node_get_object(p);
  }
  if (!mine) {
    error =
        "the release " + offer.version + " has no download for this computer (" + platform + ")";
    return std::nullopt;
  }
  offer.url = member_string(mine, "url");
  offer.signature = member_string(mine, "signature");
  if (offer.url.empty() || offer.signature.empty()) {
    error = "the release feed lacks the download or its signature";
    return std::nullopt;
  }
  GUri* uri = g_uri_parse(offer.url.c_str(), G_URI_FLAGS_NONE, nullptr);
  const bool web = uri && (g_strcmp0(g_uri_get_scheme(uri), "https") == 0 ||
                           g_strcmp0(g_uri_get_scheme(uri), "http") == 0);
  if (uri) g_uri_unref(uri);
  if (!web) {
    error = "the release feed's download address is not a web address";
    return std::nullopt;
  }
  return offer;
}

std::optional<std::string> check_trusted_comment(const std::string& comment, const FeedOffer& offer,
                                                 const std::string& platform) {
  std::string version, plat;
  std::istringstream words(comment);
  std::string word;
  while (words >> word) {
    if (word.rfind("version:", 0) == 0) version = word.substr(8);
    if (word.rfind("platform:", 0) == 0) plat = word.substr(9);
  }
  if (version != offer.version || plat != platform) {
    return "the signature was made for another release (" + comment + ")";
  }
  return std::nullopt;
}

// One download in flight: the file being written, the verifier, the page's event channel.
struct Download {
  struct Updater::Impl* owner = nullptr;
  FeedOffer offer;
  std::optional<minisign::Verifier> verifier;
  minisign::Signature signature;
  std::string channel;
  Reply reply;
  fs::path file;
  int fd = -1;
  GObjectPtr<GInputStream> body;
  goffset expected = -1;
  goffset received = 0;
  gsize unreported = 0;
  std::chrono::steady_clock::time_point last_event{};

  Download(Reply r) : reply(std::move(r)) {}
  ~Download() {
    if (fd >= 0) close(fd);
    if (!file.empty()) unlink(file.c_str());
  }
};

struct Updater::Impl {
  UpdaterSettings settings;
  CommandRegistry* registry = nullptr;
  GObjectPtr<SoupSession> session;
  std::optional<FeedOffer> pending;
  bool busy = false;

  void emit(const std::string& channel, const std::string& json) {
    if (registry && !channel.empty()) registry->emit(channel, json);
  }

  void check(Reply reply);
  void download_and_install(const std::string& channel, Reply reply);
  void fail(std::unique_ptr<Download> d, const std::string& why);
  void read_next(std::unique_ptr<Download> d);
  void finish(std::unique_ptr<Download> d);
  void flush_progress(Download& d, bool force);
};

void Updater::Impl::check(Reply reply) {
  auto* msg = soup_message_new(SOUP_METHOD_GET, settings.endpoint.c_str());
  if (!msg) {
    reply.reject("the release feed's address is not valid");
    return;
  }
  struct Call {
    Impl* self;
    Reply reply;
    SoupMessage* msg;
  };
  auto* call = new Call{this, std::move(reply), msg};
  soup_session_send_and_read_async(
      session.get(), msg, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GObjectPtr<SoupMessage> msg = adopt(call->msg);
        GError* error = nullptr;
        GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
        if (!bytes) {
          call->reply.reject("the release host did not answer: " + error_text(error, "no answer"));
          return;
        }
        const guint status = soup_message_get_status(msg.get());
        gsize size = 0;
        const char* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string body(data_ptr ? data_ptr : "", size);
        g_bytes_unref(bytes);
        if (status != SOUP_STATUS_OK) {
          call->reply.reject("the release feed is not available (HTTP " + std::to_string(status) +
                             ")");
          return;
        }
        if (size > kFeedLimit) {
          call->reply.reject("the release feed is too large");
          return;
        }
        std::string why;
        auto offer = read_feed(body, call->self->settings.platform,
                               call->self->settings.running_version, why);
        if (!offer) {
          call->self->pending.reset();
          if (why.empty()) {
            call->reply.resolve_null();
          } else {
            call->reply.reject(why);
          }
          return;
        }
        call->self->pending = offer;
        call->reply.resolve_json(
            "{\"version\":" + json_text(offer->version) + ",\"body\":" + json_text(offer->notes) +
            ",\"date\":" + json_text(offer->pub_date) + ",\"available\":true}");
      },
      call);
}

void Updater::Impl::fail(std::unique_ptr<Download> d, const std::string& why) {
  std::cerr << "Selvaro: update failed: " << why << std::endl;
  busy = false;
  d->reply.reject(why);
}

void Updater::Impl::flush_progress(Download& d, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (d.unreported == 0 || (!force && now - d.last_event < kProgressEvery)) return;
  emit(d.channel,
       "{\"event\":\"Progress\",\"data\":{\"chunkLength\":" + std::to_string(d.unreported) + "}}");
  d.unreported = 0;
  d.last_event = now;
}

void Updater::Impl::download_and_install(const std::string& channel, Reply reply) {
  if (busy) {
    reply.reject("an update is already being installed");
    return;
  }
  if (!pending) {
    reply.reject("no update to install");
    return;
  }
  auto d = std::make_unique<Download>(std::move(reply));
  d->owner = this;
  d->offer = *pending;
  d->channel = channel;
  busy = true;
  // Everything that can be checked before a byte arrives is checked first.
  auto key = minisign::parse_public_key(settings.public_key);
  if (auto* bad = std::get_if<std::string>(&key)) {
    fail(std::move(d), settings.public_key.empty() ? "this build has no update key" : *bad);
    return;
  }
  auto sig = minisign::parse_signature(d->offer.signature);
  if (auto* bad = std::get_if<std::string>(&sig)) {
    fail(std::move(d), *bad);
    return;
  }
  d->signature = std::get<minisign::Signature>(sig);
  if (auto bad = check_trusted_comment(d->signature.trusted_comment, d->offer, settings.platform)) {
    fail(std::move(d), *bad);
    return;
  }
  d->verifier.emplace(std::get<minisign::PublicKey>(key), d->signature);

  std::error_code ec;
  fs::create_directories(settings.install_root, ec);
  std::string name = (settings.install_root / ".download-XXXXXX").string();
  d->fd = mkstemp(name.data());
  if (d->fd < 0) {
    fail(std::move(d), "cannot write the download into " + settings.install_root.string());
    return;
  }
  d->file = name;

  SoupMessage* msg = soup_message_new(SOUP_METHOD_GET, d->offer.url.c_str());
  if (!msg) {
    fail(std::move(d), "the download address is not valid");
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
          self->fail(std::move(d), "the download failed: " + error_text(error, "no answer"));
          return;
        }
        d->body = adopt(body);
        const guint status = soup_message_get_status(msg);
        if (status != SOUP_STATUS_OK) {
          self->fail(std::move(d), "the download failed (HTTP " + std::to_string(status) + ")");
          return;
        }
        d->expected =
            soup_message_headers_get_content_length(soup_message_get_response_headers(msg));
        if (d->expected <= 0) d->expected = -1;
        self->emit(d->channel, d->expected > 0
                                   ? "{\"event\":\"Started\",\"data\":{\"contentLength\":" +
                                         std::to_string(d->expected) + "}}"
                                   : "{\"event\":\"Started\",\"data\":{}}");
        d->last_event = std::chrono::steady_clock::now();
        self->read_next(std::move(d));
      },
      d.release());
  g_object_unref(msg);
}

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
          self->fail(std::move(d),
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
        d->verifier->update(data_ptr, size);
        gsize done = 0;
        while (done < size) {
          const ssize_t n = write(d->fd, data_ptr + done, size - done);
          if (n <= 0) break;
          done += static_cast<gsize>(n);
        }
        g_bytes_unref(bytes);
        if (done != size) {
          self->fail(std::move(d), "cannot write the download (is the disk full?)");
          return;
        }
        d->received += static_cast<goffset>(size);
        d->unreported += size;
        if (d->expected > 0 && d->received > d->expected) {
          self->fail(std::move(d), "the download is larger than announced");
          return;
        }
        self->flush_progress(*d, false);
        self->read_next(std::move(d));
      },
      d.release());
}

void Updater::Impl::finish(std::unique_ptr<Download> d) {
  flush_progress(*d, true);
  if (d->expected > 0 && d->received != d->expected) {
    fail(std::move(d), "the download was cut short");
    return;
  }
  if (fsync(d->fd) != 0) {
    fail(std::move(d), "cannot write the download");
    return;
  }
  close(d->fd);
  d->fd = -1;
  if (auto bad = d->verifier->finish()) {
    fail(std::move(d), *bad);
    return;
  }
  emit(d->channel, "{\"event\":\"Finished\",\"data\":{}}");
  InstallResult installed = install_release(settings.install_root, d->offer.version, d->file);
  if (!installed.error.empty()) {
    fail(std::move(d), installed.error);
    return;
  }
  unlink(d->file.c_str());
  d->file.clear();

  const fs::path exe = settings.install_root / "current" / "bin" / "selvaro";
  if (settings.before_restart) settings.before_restart();
  gchar* argv[] = {const_cast<gchar*>(exe.c_str()), nullptr};
  GError* error = nullptr;
  // Started through `current`, so the new version finds its own song service and files.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    fail(std::move(d), "the new version is installed but did not start: " +
                           error_text(error, "spawn failed") + ". Start Selvaro again to use it.");
    return;
  }
  d->reply.resolve_null();
  std::fflush(stdout);
  std::_Exit(0);
}

Updater::Updater(UpdaterSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  if (impl_->settings.platform.empty()) impl_->settings.platform = current_platform();
  const std::string agent = "Selvaro/" + impl_->settings.running_version;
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
  registry.add_command(
      "updater.download_and_install", [this](const CommandArgs& args, Reply reply) {
        impl_->download_and_install(args.string("channel").value_or(""), std::move(reply));
      });
  // Downloading without installing (or the reverse) is not offered: a verified download is
  // installed at once, so nothing unverified ever waits on disk.
  auto together = [](const CommandArgs&, Reply reply) { reply.reject("use download_and_install"); };
  registry.add_command("updater.download", together);
  registry.add_command("updater.install", together);
}

std::string Updater::page_script() const {
  return kPageScript;
}

}  // namespace selvaro::shell
