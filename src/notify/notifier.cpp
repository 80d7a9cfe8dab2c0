/*
 * Registers the notification commands the page calls and supplies the page script that calls them.
 * The script defines api.notification and replaces window.Notification with a constructor that
 * forwards title and body to notification.notify. The permission commands resolve true or
 * "granted" without asking anyone. The notify command starts libnotify on its first use. The
 * destructor shuts libnotify down only when the library reports it started.
 */
#include "notify/notifier.hpp"

#include <libnotify/notify.h>

#include <string>

#include "config.hpp"

namespace selvaro::shell {

namespace {

// The page's side: the notification module of the script API, and a browser-style Notification
// constructor so notifications the page creates the web way are shown by the host too.
constexpr const char* kPageScript = R"js(
  api.notification = {
    isPermissionGranted: () => invoke('notification.is_permission_granted', {}),
    requestPermission: () => invoke('notification.request_permission', {}),
    sendNotification: (options) => {
      const o = typeof options === 'string' ? { title: options } : options || {};
      const args = { title: String(o.title == null ? '' : o.title) };
      if (o.body != null && o.body !== '') args.body = String(o.body);
      return invoke('notification.notify', args);
    },
  };
  (() => {
    const send = api.notification.sendNotification;
    function HostNotification(title, options) {
      if (!new.target) throw new TypeError("Failed to construct 'Notification': use 'new'");
      const o = options || {};
      this.title = String(title);
      this.body = o.body == null ? '' : String(o.body);
      this.onclick = this.onclose = this.onerror = this.onshow = null;
      send({ title: this.title, body: this.body }).then(
        () => typeof this.onshow === 'function' && this.onshow(),
        () => typeof this.onerror === 'function' && this.onerror(),
      );
    }
    HostNotification.prototype.close = function () {};
    HostNotification.prototype.addEventListener = function () {};
    HostNotification.prototype.removeEventListener = function () {};
    Object.defineProperty(HostNotification, 'permission', { get: () => 'granted' });
    HostNotification.requestPermission = (callback) => {
      if (typeof callback === 'function') callback('granted');
      return Promise.resolve('granted');
    };
    Object.defineProperty(window, 'Notification', { value: HostNotification, writable: true, configurable: true });
  })();
)js";

// Runs at the first notification, not at construction, so a desktop without a notification service
// fails only the notify command. A failed init returns false and is tried again on the next call.
bool ensure_notify_init() {
  if (notify_is_initted()) return true;
  const std::string name(config::kProductName);
  return notify_init(name.c_str());
}

}  // namespace

Notifier::Notifier() = default;

Notifier::~Notifier() {
  if (notify_is_initted()) notify_uninit();
}

void Notifier::attach(CommandRegistry& registry) {
  // is_permission_granted resolves a boolean, while the three state commands resolve the text
  // "granted".
  auto granted = [](const CommandArgs&, Reply reply) { reply.resolve_bool(true); };
  auto state = [](const CommandArgs&, Reply reply) { reply.resolve_text("granted"); };
  registry.add_command("notification.is_permission_granted", granted);
  registry.add_command("notification.request_permission", state);
  registry.add_command("notification.permission_state", state);
  registry.add_command("notification.check_permissions", state);

  registry.add_command("notification.notify", [](const CommandArgs& args, Reply reply) {
    const std::string title = args.string("title").value_or("");
    const std::string body = args.string("body").value_or("");
    // A missing title reads as empty and is rejected before libnotify is touched. An empty body is
    // passed as null, so no body line is shown.
    if (title.empty()) {
      reply.reject("a notification needs a title");
      return;
    }
    if (!ensure_notify_init()) {
      reply.reject("the desktop notification service is unavailable");
      return;
    }
    NotifyNotification* n =
        notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    // The temporary string lives until the end of this statement, which covers the call.
    notify_notification_set_app_name(n, std::string(config::kProductName).c_str());
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    // The reference from notify_notification_new is dropped whether or not showing worked; only
    // `shown` and `error` are used after this.
    g_object_unref(n);
    if (!shown) {
      // Showing can fail without filling `error`, hence the fallback text. The message is copied
      // into `why` before the error is freed.
      const std::string why = error ? error->message : "not shown";
      if (error) g_error_free(error);
      reply.reject("notification not shown: " + why);
      return;
    }
    reply.resolve_null();
  });
}

std::string Notifier::page_script() const {
  return kPageScript;
}

}  // namespace selvaro::shell
