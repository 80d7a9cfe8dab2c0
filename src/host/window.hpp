// The main window: a frameless GTK window around the web view, and its window commands.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "config.hpp"
#include "host/facility.hpp"
#include "host/idle_inhibit.hpp"

namespace selvaro::shell {

class MainWindow {
 public:
  MainWindow(const config::WindowConfig& config, WebKitWebView* view, GdkPixbuf* icon);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* gtk() const { return window_; }
  void show();

  // minimize, maximize, unmaximize, toggle_maximize, internal_toggle_maximize, close,
  // start_dragging, inhibit_idle and uninhibit_idle (the screen kept awake while a set plays on
  // stage), and the read-only queries the interface may ask.
  void add_commands(CommandRegistry& registry);

  void toggle_maximize();
  void start_dragging();

 private:
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);

  config::WindowConfig config_;
  GtkWindow* window_;  // owned by GTK's toplevel list; destroyed on close
  WebKitWebView* view_;
  GdkWindowState state_ = GdkWindowState(0);
  // The last primary press on the page: a drag started from the page must name the press
  // that began it, and the page's message arrives after GTK has handled the event.
  struct EventFree {
    void operator()(GdkEvent* e) const { gdk_event_free(e); }
  };
  std::unique_ptr<GdkEvent, EventFree> last_press_;
  IdleInhibit idle_;
  gulong press_handler_ = 0;
  gulong state_handler_ = 0;
};

}  // namespace selvaro::shell
