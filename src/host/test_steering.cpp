/*
 * Adds a GLib watch on standard input to the main loop; each line read reloads, navigates, runs a
 * script, or asks the page to report itself, and unknown lines are ignored. The watch stays until
 * input closes or fails.
 */
#include "host/test_steering.hpp"

#include <glib.h>

#include <string>

namespace selvaro::shell {

void steer_from_standard_input(WebKitWebView* view) {
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(
      in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](GIOChannel* ch, GIOCondition cond, gpointer data) -> gboolean {
        auto* view = static_cast<WebKitWebView*>(data);
        // Hang-up or error without data to read removes the watch, so steering ends when standard
        // input closes.
        if (!(cond & G_IO_IN)) return G_SOURCE_REMOVE;
        gchar* line = nullptr;
        gsize length = 0;
        // End of file and read errors also remove the watch.
        if (g_io_channel_read_line(ch, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
          g_free(line);
          return G_SOURCE_REMOVE;
        }
        std::string text(line ? line : "");
        g_free(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text == "reload") {
          webkit_web_view_reload(view);
        } else if (text == "report-page") {
          // What the page shows now, for tests that wait for a page drawn after load.
          constexpr const char* kReportPage =
              "window.__SELVARO_TEST_REPORT__ && window.__SELVARO_TEST_REPORT__({event: 'page', "
              "href: location.href, text: document.body ? document.body.innerText.slice(0, 2000) "
              ": ''})";
          // The script calls the report function only if the page defines it; its result is
          // discarded.
          webkit_web_view_evaluate_javascript(view, kReportPage, -1, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
        } else if (text.rfind("navigate ", 0) == 0) {
          webkit_web_view_load_uri(view, text.substr(9).c_str());
        } else if (text.rfind("eval ", 0) == 0) {
          // "eval " is 5 characters; the rest of the line runs as script.
          const std::string script = text.substr(5);
          webkit_web_view_evaluate_javascript(view, script.c_str(),
                                              static_cast<gssize>(script.size()), nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
        }
        return G_SOURCE_CONTINUE;
      },
      view);
  // The watch keeps its own reference, so dropping this one leaves the channel open.
  g_io_channel_unref(in);
}

}  // namespace selvaro::shell
