/*
 * Builds the GTK toplevel from the window config, puts the web view in it, and follows two things
 * through signals: the window's state flags and the last primary press on the view. The commands
 * that add_commands registers read these: maximize toggling and the state queries use the cached
 * flags, and start_dragging needs the stored press. Each command answers the page right after
 * acting, and the idle commands pass to the owned IdleInhibit.
 */
#include "host/window.hpp"

#include "platform/json.hpp"

#include <cstdio>

namespace selvaro::shell {

MainWindow::MainWindow(const config::WindowConfig& config, WebKitWebView* view, GdkPixbuf* icon)
    : config_(config), window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))), view_(view) {
  const std::string title(config_.title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_default_size(window_, config_.width, config_.height);
  // Zeroed first; only the minimum size is flagged, so the other fields are ignored.
  GdkGeometry hints{};
  hints.min_width = config_.min_width;
  hints.min_height = config_.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (icon) gtk_window_set_icon(window_, icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The connection ids are kept for the destructor, and this object is the handlers' user data.
  press_handler_ =
      g_signal_connect(view_, "button-press-event", G_CALLBACK(&MainWindow::on_button_press), this);
  state_handler_ = g_signal_connect(window_, "window-state-event",
                                    G_CALLBACK(&MainWindow::on_window_state), this);
  // The state_ flags follow later, through the window-state-event handler.
  if (config_.maximized) gtk_window_maximize(window_);
}

MainWindow::~MainWindow() {
  // Disconnects only when an id was stored and the object still checks as its GTK type, so no
  // handler reaches this object after it is gone.
  if (press_handler_ && GTK_IS_WIDGET(view_)) g_signal_handler_disconnect(view_, press_handler_);
  if (state_handler_ && GTK_IS_WINDOW(window_))
    g_signal_handler_disconnect(window_, state_handler_);
}

void MainWindow::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  // Focus goes to the view so that keys reach the page.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // Only single primary presses are kept; a double-click event or a right press leaves the stored
  // press as it was.
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    // Copied because GTK frees the event after the handler; reset frees the previous copy.
    w->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  }
  return FALSE;  // the page gets every press
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // Cached so the queries and toggle_maximize read it without asking the window system.
  static_cast<MainWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

void MainWindow::toggle_maximize() {
  // Before any state event state_ is zero, so the first toggle maximizes.
  if (state_ & GDK_WINDOW_STATE_MAXIMIZED) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

void MainWindow::start_dragging() {
  // Without a stored press there is nothing to name as the drag's start.
  if (!last_press_) return;
  // Only while the button that began it is still down: a move started after the release would
  // leave the window glued to the pointer.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer) return;
  GdkModifierType mask = GdkModifierType(0);
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return;
  const GdkEventButton& press = last_press_->button;
  // The drag is started from the press's root coordinates and time, not from where the pointer is
  // now.
  gtk_window_begin_move_drag(window_, static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  // Consumed, so a second start_dragging without a new press does nothing.
  last_press_.reset();
}

void MainWindow::add_commands(CommandRegistry& registry) {
  // Registers "window." plus the name, so "minimize" becomes "window.minimize"; the handler
  // captures this and a plain function pointer, which the captureless lambdas below convert to.
  auto command = [&](const char* name, void (*action)(MainWindow&)) {
    registry.add_command(std::string("window.") + name,
                         [this, action](const CommandArgs&, Reply reply) {
                           action(*this);
                           reply.resolve_null();
                         });
  };
  command("minimize", [](MainWindow& w) { gtk_window_iconify(w.window_); });
  command("maximize", [](MainWindow& w) { gtk_window_maximize(w.window_); });
  command("unmaximize", [](MainWindow& w) { gtk_window_unmaximize(w.window_); });
  command("toggle_maximize", [](MainWindow& w) { w.toggle_maximize(); });
  // Both names run the same toggle.
  command("internal_toggle_maximize", [](MainWindow& w) { w.toggle_maximize(); });
  command("close", [](MainWindow& w) { gtk_window_close(w.window_); });
  command("start_dragging", [](MainWindow& w) { w.start_dragging(); });

  auto query = [&](const char* name, bool (*test)(const MainWindow&)) {
    registry.add_command(
        std::string("window.") + name,
        [this, test](const CommandArgs&, Reply reply) { reply.resolve_bool(test(*this)); });
  };
  query("is_maximized",
        [](const MainWindow& w) { return bool(w.state_ & GDK_WINDOW_STATE_MAXIMIZED); });
  query("is_minimized",
        [](const MainWindow& w) { return bool(w.state_ & GDK_WINDOW_STATE_ICONIFIED); });
  query("is_fullscreen",
        [](const MainWindow& w) { return bool(w.state_ & GDK_WINDOW_STATE_FULLSCREEN); });
  query("is_focused", [](const MainWindow& w) { return bool(gtk_window_is_active(w.window_)); });
  query("is_decorated",
        [](const MainWindow& w) { return bool(gtk_window_get_decorated(w.window_)); });
  query("is_resizable",
        [](const MainWindow& w) { return bool(gtk_window_get_resizable(w.window_)); });
  query("is_visible",
        [](const MainWindow& w) { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window_))); });
  // These three answer true whatever the window's state.
  query("is_maximizable", [](const MainWindow&) { return true; });
  query("is_minimizable", [](const MainWindow&) { return true; });
  query("is_closable", [](const MainWindow&) { return true; });

  registry.add_command("window.inhibit_idle", [this](const CommandArgs& args, Reply reply) {
    // A missing reason becomes empty text, which IdleInhibit replaces with its fixed reason.
    idle_.inhibit(args.string("reason").value_or(""));
    reply.resolve_null();
  });
  registry.add_command("window.uninhibit_idle", [this](const CommandArgs&, Reply reply) {
    idle_.release();
    reply.resolve_null();
  });
  registry.add_command("window.title", [this](const CommandArgs&, Reply reply) {
    const char* t = gtk_window_get_title(window_);
    // A window without a title answers with empty text.
    reply.resolve_text(t ? t : "");
  });
  registry.add_command("window.inner_size", [this](const CommandArgs&, Reply reply) {
    // The size is multiplied by the scale factor, so 800 by 600 at scale 2 is reported as 1600 by
    // 1200.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    reply.resolve_json(
        json::Object().integer("width", w * scale).integer("height", h * scale).str());
  });
  registry.add_command("window.scale_factor", [this](const CommandArgs&, Reply reply) {
    reply.resolve_number(static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_))));
  });
}

}  // namespace selvaro::shell
