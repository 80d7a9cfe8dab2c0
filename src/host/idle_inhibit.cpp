/*
 * Asks the session bus to keep the desktop from going idle, first through the portal's Inhibit
 * call and, when that call fails for any reason but cancellation, through the screensaver
 * service's Inhibit. wanted_ holds the page's latest wish, pending_ marks a call in flight, and
 * portal_request_ or cookie_ holds whatever was granted; inhibit sends nothing while any of these
 * three is set. release clears the wish and drops a held inhibition at once, or, while a call is
 * pending, leaves that to the answer's callback, which drops what it just got when wanted_ is
 * false.
 */
#include "host/idle_inhibit.hpp"

#include <cstdio>

namespace selvaro::shell {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr guint32 kInhibitIdle = 8;  // the portal's flag for "do not idle the session"
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr std::size_t kReasonMax = 120;

// D-Bus strings must be valid UTF-8; the reason comes from the page, so it is checked here.
std::string clean_reason(const std::string& reason) {
  // kReasonMax counts characters, and a UTF-8 character takes at most four bytes, so 480 bytes is
  // the byte limit: 120 four-byte characters pass, 481 bytes of anything do not. Empty, oversized
  // or invalid text gets the fixed reason instead.
  if (reason.empty() || reason.size() > kReasonMax * 4 ||
      !g_utf8_validate(reason.data(), static_cast<gssize>(reason.size()), nullptr)) {
    return "Playing a set";
  }
  return reason;
}

bool cancelled(GError* error) {
  // A null error (a successful reply) is not a cancellation, so callers go on to read the reply.
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

IdleInhibit::IdleInhibit() : cancel_(adopt(g_cancellable_new())) {}

IdleInhibit::~IdleInhibit() {
  release();
  // Answers still on their way must not reach this object once it is gone.
  g_cancellable_cancel(cancel_.get());
}

void IdleInhibit::inhibit(const std::string& reason) {
  // Both are stored before the early return, so a repeated inhibit while a call is pending still
  // records the wish, and the screensaver fallback sends the newest reason.
  wanted_ = true;
  reason_ = clean_reason(reason);
  // One inhibition at a time: a repeat while one is asked for or held sends nothing.
  if (pending_ || !portal_request_.empty() || cookie_) return;
  if (!bus_) {
    GError* error = nullptr;
    // Fetched once and kept; on failure nothing is pending, so a later inhibit tries again.
    bus_ = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, cancel_.get(), &error));
    if (!bus_) {
      std::fprintf(stderr, "selvaro: no session bus to keep the screen awake: %s\n",
                   error ? error->message : "unknown error");
      g_clear_error(&error);
      return;
    }
  }
  // Set before the call, so a release in the meantime only clears wanted_ and the callback drops
  // the grant.
  pending_ = true;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason_.c_str()));
  // The reply's object path names the request that holds the inhibition.
  g_dbus_connection_call(bus_.get(), kPortal, kPortalPath, "org.freedesktop.portal.Inhibit",
                         "Inhibit", g_variant_new("(sua{sv})", "", kInhibitIdle, &options),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(),
                         &IdleInhibit::on_portal, this);
}

void IdleInhibit::on_portal(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // A cancellation may mean this object is already destroyed, so self is not touched.
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto* me = static_cast<IdleInhibit*>(self);
  if (!reply) {
    // No portal on this desktop: ask the screensaver service instead.
    g_clear_error(&error);
    // pending_ stays true through the fallback, so a release meanwhile is still settled by
    // on_screensaver.
    me->ask_screensaver();
    return;
  }
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  me->portal_request_ = path ? path : "";
  g_variant_unref(reply);
  me->pending_ = false;
  // A release came while the call was pending: the fresh grant is closed at once.
  if (!me->wanted_) me->drop_held();
}

void IdleInhibit::ask_screensaver() {
  g_dbus_connection_call(bus_.get(), kScreenSaver, kScreenSaverPath, kScreenSaver, "Inhibit",
                         g_variant_new("(ss)", "Selvaro", reason_.c_str()), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(), &IdleInhibit::on_screensaver,
                         this);
}

void IdleInhibit::on_screensaver(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto* me = static_cast<IdleInhibit*>(self);
  // Cleared on success and failure alike; after a failure nothing is held, and the next inhibit
  // starts again from the portal.
  me->pending_ = false;
  if (!reply) {
    std::fprintf(stderr, "selvaro: the desktop did not keep the screen awake: %s\n",
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  g_variant_get(reply, "(u)", &me->cookie_);
  g_variant_unref(reply);
  if (!me->wanted_) me->drop_held();
}

void IdleInhibit::release() {
  wanted_ = false;
  if (!pending_) drop_held();
}

// Fire and forget: the desktop ends an inhibition when its owner leaves the bus anyway.
void IdleInhibit::drop_held() {
  // Without a bus nothing can have been granted.
  if (!bus_) return;
  if (!portal_request_.empty()) {
    g_dbus_connection_call(bus_.get(), kPortal, portal_request_.c_str(),
                           "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // Cleared without waiting for an answer, so a new inhibit may start at once.
    portal_request_.clear();
  }
  if (cookie_) {
    g_dbus_connection_call(bus_.get(), kScreenSaver, kScreenSaverPath, kScreenSaver, "UnInhibit",
                           g_variant_new("(u)", cookie_), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
    // Zero is the value inhibit and drop_held read as no cookie held.
    cookie_ = 0;
  }
}

}  // namespace selvaro::shell
