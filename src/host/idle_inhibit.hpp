// Keeps the screen awake while the page asks for it (a set played on stage): through the desktop
// portal's Inhibit call, or where no portal answers, the freedesktop screensaver's Inhibit that
// most desktops serve. Calls are asynchronous; a request released before its answer arrives is
// released as soon as that answer comes.
#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/gobject_ptr.hpp"

namespace selvaro::shell {

class IdleInhibit {
 public:
  IdleInhibit();
  ~IdleInhibit();
  IdleInhibit(const IdleInhibit&) = delete;
  IdleInhibit& operator=(const IdleInhibit&) = delete;

  // `reason` is shown by some desktops; text that is not valid UTF-8 or too long is replaced.
  void inhibit(const std::string& reason);
  void release();

 private:
  static void on_portal(GObject* source, GAsyncResult* result, gpointer self);
  static void on_screensaver(GObject* source, GAsyncResult* result, gpointer self);
  void ask_screensaver();
  void drop_held();

  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancel_;
  std::string reason_;
  std::string portal_request_;  // the portal's request object; closing it ends the inhibition
  guint32 cookie_ = 0;          // the screensaver's cookie
  bool wanted_ = false;
  bool pending_ = false;
};

}  // namespace selvaro::shell
