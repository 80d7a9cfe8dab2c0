// The desktop host: one web context, one web view in the main window, the embedded-file scheme,
// the script bridge, the registered facilities, and the run loop with its run events.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "host/embedded_table.hpp"
#include "host/facility.hpp"
#include "host/permissions.hpp"
#include "local_service.hpp"
#include "platform/result.hpp"

namespace selvaro::shell {

struct HostOptions {
  const EmbeddedTable* files = &kInterfaceFiles;
  config::WindowConfig window = config::kMainWindow;
  // SELVARO_TEST_REPORT=1: registers the report command, with which a page writes lines on
  // standard output for the window tests.
  bool test_report = false;
  // Test builds only: lets the window tests steer the view (from standard input). Release
  // builds hold no such code at all.
  std::function<void(WebKitWebView*)> steer;
  // Runs once, when the start page has finished loading (or failed to).
  std::function<void(bool loaded)> on_first_load;
  // Told to the page for the fallback link of a failed update (the updater's release host).
  std::string release_host{config::kReleaseHost};
  // Who updates this installation, told to the page: "self" (the updater facility, from the
  // release host) or "package-manager" (the system's packages; the shell has no updater then).
  std::string updates{"self"};
};

class Host;

class HostBuilder {
 public:
  HostBuilder& plugin(std::unique_ptr<Facility> facility);
  // Builds the host; fails when the toolkit cannot start (no display, say).
  Result<std::unique_ptr<Host>> build(const HostOptions& options);

 private:
  std::vector<std::unique_ptr<Facility>> facilities_;
};

class Host final : public CommandRegistry {
 public:
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void add_command(std::string name, CommandHandler handler) override;
  void emit(std::string_view channel, std::string_view json) override;

  // Shows the window and runs the loop. Every run event reaches `handler` on this thread; the
  // exit event comes once, when the loop ends normally, and then the process ends.
  [[noreturn]] void run(std::function<void(RunEvent)> handler);

 private:
  friend class HostBuilder;
  Host() = default;

  Result<> setup(const HostOptions& options, std::vector<std::unique_ptr<Facility>> facilities);
  std::string injected_script() const;
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void serve(WebKitURISchemeRequest* request);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);

  HostOptions options_;
  PermissionSet permissions_;
  std::string token_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::map<std::string, CommandHandler, std::less<>> commands_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  std::unique_ptr<class MainWindow> window_;
  GObjectPtr<GdkPixbuf> icon_;
  std::function<void(RunEvent)> run_handler_;
  gulong message_handler_ = 0;
};

}  // namespace selvaro::shell
