#include "host/permissions.hpp"

#include <glib.h>

#include <memory>

namespace selvaro::shell {

namespace {

struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

// Facility by facility. Commands are "<facility>.<name>". Admitting a command does not mean a
// facility handles it: the bridge answers "not available" for those without one.
constexpr std::string_view kApplication[] = {"app.bundle_type",
                                             "app.identifier",
                                             "app.version",
                                             "app.runtime_version",
                                             "app.supports_multiple_windows",
                                             "app.register_listener",
                                             "app.remove_listener"};
// Recording the application's own sound for the chord capture (no other source is reachable).
constexpr std::string_view kCapture[] = {"capture.available", "capture.open", "capture.start",
                                         "capture.stop",      "capture.read", "capture.close"};
constexpr std::string_view kEvents[] = {"event.emit", "event.emit_to", "event.listen",
                                        "event.unlisten"};
constexpr std::string_view kImages[] = {"image.new", "image.from_bytes", "image.from_path",
                                        "image.rgba", "image.size"};
constexpr std::string_view kMenus[] = {"menu.append",
                                       "menu.create_default",
                                       "menu.insert",
                                       "menu.items",
                                       "menu.popup",
                                       "menu.prepend",
                                       "menu.remove",
                                       "menu.remove_at",
                                       "menu.get",
                                       "menu.new",
                                       "menu.set_text",
                                       "menu.text",
                                       "menu.set_icon",
                                       "menu.set_accelerator",
                                       "menu.set_checked",
                                       "menu.is_checked",
                                       "menu.set_enabled",
                                       "menu.is_enabled",
                                       "menu.set_as_app_menu",
                                       "menu.set_as_window_menu",
                                       "menu.set_as_help_menu"};
constexpr std::string_view kNotification[] = {"notification.is_permission_granted",
                                              "notification.request_permission",
                                              "notification.check_permissions",
                                              "notification.permission_state",
                                              "notification.notify",
                                              "notification.show",
                                              "notification.batch",
                                              "notification.cancel",
                                              "notification.get_active",
                                              "notification.get_pending",
                                              "notification.remove_active",
                                              "notification.create_channel",
                                              "notification.delete_channel",
                                              "notification.list_channels",
                                              "notification.register_action_types",
                                              "notification.register_listener"};
constexpr std::string_view kPaths[] = {
    "path.basename", "path.dirname",   "path.extname", "path.is_absolute",
    "path.join",     "path.normalize", "path.resolve", "path.resolve_directory"};
constexpr std::string_view kProcess[] = {"process.exit", "process.restart"};
constexpr std::string_view kResources[] = {"resources.close"};
// The host's own: the reason the local song service is missing.
constexpr std::string_view kService[] = {"service.status"};
constexpr std::string_view kTray[] = {"tray.new",       "tray.get_by_id",  "tray.remove_by_id",
                                      "tray.set_icon",  "tray.set_menu",   "tray.set_tooltip",
                                      "tray.set_title", "tray.set_visible"};
constexpr std::string_view kUpdater[] = {"updater.check", "updater.download", "updater.install",
                                         "updater.download_and_install"};
constexpr std::string_view kWebView[] = {"webview.list", "webview.internal_toggle_devtools",
                                         "webview.position", "webview.size"};
constexpr std::string_view kWindow[] = {
    // read-only queries
    "window.get_all_windows", "window.scale_factor", "window.inner_position",
    "window.outer_position", "window.inner_size", "window.outer_size", "window.is_fullscreen",
    "window.is_minimized", "window.is_maximized", "window.is_focused", "window.is_decorated",
    "window.is_resizable", "window.is_maximizable", "window.is_minimizable", "window.is_closable",
    "window.is_visible", "window.is_enabled", "window.title", "window.current_monitor",
    "window.primary_monitor", "window.monitor_from_point", "window.available_monitors",
    "window.cursor_position", "window.theme", "window.is_always_on_top",
    // changes
    "window.minimize", "window.maximize", "window.unmaximize", "window.toggle_maximize",
    "window.internal_toggle_maximize", "window.close", "window.start_dragging"};

}  // namespace

bool is_trusted_origin(std::string_view page_uri) {
  const std::string text(page_uri);
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (!scheme || !host) return false;
  const std::string_view s(scheme);
  const std::string_view h(host);
  if (s == kEmbeddedScheme) return h == kEmbeddedHost;
  if (s == "http" || s == "https") {
    // GUri lower-cases the scheme but keeps the host as written; hosts are case-insensitive.
    return g_ascii_strcasecmp(host, "127.0.0.1") == 0 ||
           g_ascii_strcasecmp(host, "localhost") == 0 || h == "::1";
  }
  return false;
}

PermissionSet PermissionSet::standard(bool with_test_report) {
  PermissionSet set;
  auto add = [&](const auto& group) {
    for (std::string_view c : group) set.commands_.emplace(c);
  };
  add(kApplication);
  add(kCapture);
  add(kEvents);
  add(kImages);
  add(kMenus);
  add(kNotification);
  add(kPaths);
  add(kProcess);
  add(kResources);
  add(kService);
  add(kTray);
  add(kUpdater);
  add(kWebView);
  add(kWindow);
  if (with_test_report) set.commands_.emplace(kTestReportCommand);
  return set;
}

bool PermissionSet::admits(std::string_view command) const {
  return commands_.count(std::string(command)) != 0;
}

std::optional<std::string> PermissionSet::refusal(std::string_view page_uri,
                                                  std::string_view command) const {
  if (!is_trusted_origin(page_uri)) return std::string("page origin not allowed");
  if (!admits(command)) return "command not allowed: " + std::string(command);
  return std::nullopt;
}

}  // namespace selvaro::shell
