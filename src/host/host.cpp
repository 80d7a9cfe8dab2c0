/*
 * HostBuilder collects facilities, and build hands them to Host::setup. setup opens GTK, draws a
 * per-run bridge token, creates a web context with its own persistent data, serves the embedded
 * files through a custom scheme and registers the "selvaro" message handler. It then builds the
 * view and window, registers the commands and composes the injected script. Each page message then
 * passes through on_message: parse, token, permissions, window label, command lookup, handler. run
 * comes after a successful build: it wires up the exit signals, loads the start page, runs the GTK
 * loop and ends the process.
 */
#include "host/host.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/bridge_message.hpp"
#include "host/bridge_script.hpp"
#include "host/embedded_files.hpp"
#include "host/window.hpp"
#include "platform/json.hpp"

namespace selvaro::shell {

namespace {

// Replaces only the first occurrence; a missing marker leaves the text unchanged.
void replace_once(std::string& text, std::string_view marker, const std::string& with) {
  const std::size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), with);
}

// Shared by the load-changed and load-failed handlers; whichever settles first frees it.
struct FirstLoad {
  std::function<void(bool)> call;
  gulong changed = 0, failed = 0;
};

void settle_first_load(WebKitWebView* view, FirstLoad* f, bool loaded) {
  // Both handlers are disconnected before the delete, so neither can run again with the freed
  // pointer. call is moved out first because it must outlive f.
  g_signal_handler_disconnect(view, f->changed);
  g_signal_handler_disconnect(view, f->failed);
  auto call = std::move(f->call);
  delete f;
  call(loaded);
}

GdkPixbuf* load_icon(const EmbeddedTable& icons) {
  const EmbeddedEntry* entry = find_embedded(icons, "/128x128.png");
  // A missing or damaged icon gives nullptr rather than an error.
  if (!entry) return nullptr;
  std::optional<std::string> png = unpack_embedded(icons, *entry);
  if (!png) return nullptr;
  // The stream borrows png's bytes without copying them. They stay alive because the pixbuf is
  // read before this function returns.
  GObjectPtr<GInputStream> in = adopt(
      g_memory_input_stream_new_from_data(png->data(), static_cast<gssize>(png->size()), nullptr));
  return gdk_pixbuf_new_from_stream(in.get(), nullptr, nullptr);
}

}  // namespace

HostBuilder& HostBuilder::plugin(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

Result<std::unique_ptr<Host>> HostBuilder::build(const HostOptions& options) {
  std::unique_ptr<Host> host(new Host());
  // A failed setup drops the half-built host and passes its reason on.
  if (auto ready = host->setup(options, std::move(facilities_)); !ready) return fail(ready.error());
  return host;
}

Host::~Host() {
  // Both are set only once setup has reached the content manager, so a setup that failed earlier
  // leaves nothing to disconnect.
  if (message_handler_ && content_) g_signal_handler_disconnect(content_.get(), message_handler_);
}

void Host::add_command(std::string name, CommandHandler handler) {
  // Registering a command is what admits it: the page can reach nothing without a handler.
  permissions_.admit(name);
  // A second registration under the same name replaces the earlier handler.
  commands_[std::move(name)] = std::move(handler);
}

void Host::emit(std::string_view channel, std::string_view json) {
  if (!view_) return;
  // The channel is a number the page chose; anything else is never put into script.
  if (channel.empty() || channel.size() > 12 ||
      channel.find_first_not_of("0123456789") != std::string_view::npos) {
    return;
  }
  // json goes into the script unchanged as an expression: channel "7" with {"p":1} runs
  // dispatch(7, {"p":1}). A page without the internals object ignores it.
  const std::string script =
      "window.__SELVARO_INTERNALS__ && window.__SELVARO_INTERNALS__.dispatch(" +
      std::string(channel) + ", " + std::string(json) + ")";
  // No callback is given, so nothing here learns whether the dispatch succeeded.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<> Host::setup(const HostOptions& options,
                     std::vector<std::unique_ptr<Facility>> facilities) {
  options_ = options;
  facilities_ = std::move(facilities);

  GError* gerror = nullptr;
  // Fails without a display; the error text is copied before the GError is freed.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &gerror)) {
    std::string why = gerror ? gerror->message : "cannot open the display";
    if (gerror) g_error_free(gerror);
    return fail(why);
  }
  g_set_prgname(std::string(config::kIdentifier).c_str());
  g_set_application_name(std::string(config::kProductName).c_str());

  // Fresh random token per run: only our injected script knows it, so frames of other origins
  // inside the page cannot use the message channel even though WebKit exposes it to them.
  {
    guint8 bytes[32];
    // A short read counts as failure: the token needs all 32 bytes.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      return fail("no randomness for the bridge token");
    }
    // The token is the SHA-256 digest of the 32 random bytes, written as 64 hex characters.
    GCharPtr hex(g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes, sizeof bytes));
    token_ = hex.get();
  }

  // The one web context: its own data folders, so storage and cookies persist between runs and
  // are not shared with other WebKit programs.
  const std::string app_id(config::kIdentifier);
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), app_id.c_str(), nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), app_id.c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> data = adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  context_ = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  GCharPtr cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
  // Cookies go to an SQLite file inside the data folder, so they survive restarts.
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  const std::string scheme(kEmbeddedScheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &Host::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // The interface served from this scheme counts as a secure origin, and the scheme can take part
  // in CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  content_ = adopt(webkit_user_content_manager_new());
  // Because the signal name carries the detail, only messages for the "selvaro" handler reach
  // on_script_message.
  message_handler_ = g_signal_connect(content_.get(), "script-message-with-reply-received::selvaro",
                                      G_CALLBACK(&Host::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                              "selvaro", nullptr)) {
    return fail("cannot register the script bridge");
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", content_.get(), nullptr));
  // Links that ask for a new window (the installer's download page, say) open in the user's
  // browser: this host has one window only.
  g_signal_connect(
      view_, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer) -> gboolean {
        // Ordinary navigations and responses are left to WebKit's default policy.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Only http and https addresses are handed to the desktop; any other scheme is dropped.
        // The request is ignored in every case, so no second view is made.
        if (uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"))) {
          g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }),
      nullptr);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The shipped window has no inspector and no swipe navigation.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  icon_ = adopt(load_icon(kIconFiles));
  window_ = std::make_unique<MainWindow>(options_.window, view_, icon_.get());
  // Window commands come first, then the host's own, then the facilities'. A facility that
  // registers an existing name therefore replaces it.
  window_->add_commands(*this);
  // Why no song service answers, for the page that says so.
  add_command("service.status", [](const CommandArgs&, Reply reply) {
    reply.resolve_json(service_status_json(current_service_status()));
  });

  if (options.test_report) {
    add_command(std::string(kTestReportCommand), [](const CommandArgs& args, Reply reply) {
      std::string text = args.string("text").value_or("");
      // Line breaks become spaces, so each report stays on one stdout line.
      for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
      // Flushed at once, so a reader of stdout sees each report as it happens.
      std::fflush(stdout);
      reply.resolve_null();
    });
  }
  for (auto& facility : facilities_) facility->attach(*this);

  // Injected only into the top frame, before the page's own scripts run.
  WebKitUserScript* script =
      webkit_user_script_new(injected_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);  // a boxed type, not a GObject
  return {};
}

std::string Host::injected_script() const {
  std::string script(kBridgeScript);
  const std::string config = json::Object()
                                 .text("label", options_.window.label)
                                 .text("remoteServiceBase", config::kRemoteServiceBase)
                                 .text("version", config::kVersion)
                                 .text("releaseHost", options_.release_host)
                                 .text("updates", options_.updates)
                                 .boolean("testReport", options_.test_report)
                                 .str();
  std::string facilities;
  for (const auto& f : facilities_) facilities += f->page_script() + "\n";
  // The token goes in as a quoted string literal, while the config and the facility scripts go in
  // as code.
  replace_once(script, "__SELVARO_TOKEN__", json::quote(token_));
  replace_once(script, "__SELVARO_CONFIG__", config);
  replace_once(script, "/*__SELVARO_FACILITIES__*/", facilities);
  return script;
}

gboolean Host::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Host*>(self)->on_message(value, reply);
  // TRUE tells WebKit that the reply is answered here, now or later.
  return TRUE;
}

void Host::on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  // Reply takes its own reference to the WebKit reply, so a handler may keep it and answer later.
  Reply reply(raw_reply, jsc_value_get_context(value));
  // The main frame's address stands for the page; the token below keeps out frames inside it
  // that belong to someone else.
  const char* uri = webkit_web_view_get_uri(view_);
  // The checks run in order: shape, token, permission for this page address and command, window
  // label, then a registered handler. The first failure rejects with its reason.
  auto parsed = parse_bridge_message(value);
  if (!parsed) {
    reply.reject(parsed.error());
    return;
  }
  BridgeMessage& msg = *parsed;
  if (msg.token != token_) {
    reply.reject("caller not allowed");
    return;
  }
  if (auto refused = permissions_.refusal(uri ? uri : "", msg.command)) {
    reply.reject(*refused);
    return;
  }
  CommandArgs args(msg.args.get());
  // Only a "label" argument that is a string is checked; one other than the window's own label is
  // refused.
  if (auto label = args.string("label"); label && *label != options_.window.label) {
    reply.reject("no window labelled " + *label);
    return;
  }
  auto it = commands_.find(msg.command);
  if (it == commands_.end()) {
    reply.reject("command not available: " + msg.command);
    return;
  }
  // From here the handler owns the Reply and answers it, now or later.
  it->second(args, std::move(reply));
}

void Host::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Host*>(self)->serve(request);
}

void Host::serve(WebKitURISchemeRequest* request) {
  auto fail = [&](GIOErrorEnum code, const char* why) {
    GError* e = g_error_new_literal(G_IO_ERROR, code, why);
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  };
  // Scheme requests skip the web's usual origin rules, so the handler decides itself: only our
  // own view, only our own host name, only files from the embedded table.
  if (webkit_uri_scheme_request_get_web_view(request) != view_) {
    fail(G_IO_ERROR_PERMISSION_DENIED, "not the main window");
    return;
  }
  {
    GUri* parsed =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed || g_strcmp0(g_uri_get_host(parsed), std::string(kEmbeddedHost).c_str()) != 0) {
      if (parsed) g_uri_unref(parsed);
      fail(G_IO_ERROR_NOT_FOUND, "unknown host");
      return;
    }
    const std::string path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    const EmbeddedEntry* entry = resolve_embedded(*options_.files, path);
    std::optional<std::string> body;
    // An unresolvable path and an entry that fails to unpack both become the same not-found error.
    if (entry) body = unpack_embedded(*options_.files, *entry);
    if (!body) {
      fail(G_IO_ERROR_NOT_FOUND, "no such file");
      return;
    }
    const gsize size = body->size();
    // The body is copied into a GBytes that owns it, because body is freed when serve returns,
    // while the stream may be read later.
    GBytes* bytes = g_bytes_new_take(g_memdup2(body->data(), size), size);
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    // The type comes from the served entry, not from the request: "/songs/42" falling back to
    // "/index.html" is sent as text/html.
    const std::string type(content_type_for(entry->path));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }
}

void Host::run(std::function<void(RunEvent)> handler) {
  run_handler_ = std::move(handler);
  g_signal_connect(window_->gtk(), "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     // Returning FALSE lets the window close after the handler has heard
                     // ExitRequested, which leads to destroy and gtk_main_quit.
                     static_cast<Host*>(self)->run_handler_(RunEvent::ExitRequested);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_->gtk(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // An interrupt or a polite kill ends the loop like closing the window does, so a service we
  // started is stopped in those cases too.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        sig,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          // Removed after firing once.
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  if (options_.test_report && options_.steer) options_.steer(view_);
  if (options_.on_first_load) {
    // The start page's first load (or its failure) settles it; later loads do not count.
    auto* first = new FirstLoad{options_.on_first_load};
    first->changed =
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                           // Only the finished event settles; started, redirected and committed
                           // events pass by.
                           if (event == WEBKIT_LOAD_FINISHED)
                             settle_first_load(view, static_cast<FirstLoad*>(data), true);
                         }),
                         first);
    first->failed =
        g_signal_connect(view_, "load-failed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent, gchar*, GError*,
                                        gpointer data) -> gboolean {
                           settle_first_load(view, static_cast<FirstLoad*>(data), false);
                           return FALSE;
                         }),
                         first);
  }

  // A build with a development server address loads from it instead of the embedded scheme.
  const std::string start(config::kDevServerUrl.empty() ? kEmbeddedStartUri
                                                        : config::kDevServerUrl);
  webkit_web_view_load_uri(view_, start.c_str());
  window_->show();
  // Ready is reported after the window is shown and before the loop runs; Exit is reported after
  // gtk_main returns.
  run_handler_(RunEvent::Ready);
  gtk_main();
  run_handler_(RunEvent::Exit);
  std::fflush(stdout);
  // std::exit ends the process here, so run never returns to its caller.
  std::exit(0);
}

}  // namespace selvaro::shell
