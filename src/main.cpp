// Selvaro's entry point: make sure a song service answers locally, then run the desktop host.
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>

#include "capture/tab_audio.hpp"
#include "config.hpp"
#include "host/host.hpp"
#include "host/renderer.hpp"
#include "local_service.hpp"
#include "notify/notifier.hpp"
#include "updater/handover.hpp"
#include "updater/install.hpp"
#include "updater/updater.hpp"
#ifdef SELVARO_TEST_HOOKS
#include "host/test_steering.hpp"
#endif

using namespace selvaro::shell;

namespace {

bool service_up() {
  const ServiceState state = current_service_status().state;
  return state == ServiceState::Started || state == ServiceState::AlreadyRunning;
}

}  // namespace

int main(int argc, char** argv) {
  // The release tools ask the built shell which version it is.
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::cout << config::kVersion << std::endl;
    return 0;
  }
  // Taken before anything is started, so no child of ours holds the previous version's pipe.
  const std::optional<int> ready_fd = take_ready_descriptor();
  if (config::kPackageManaged && !std::getenv("SELVARO_DATA")) {
    // Installed by the system, the program's own folder is read-only: the song service keeps
    // its data in the player's data folder, private to them.
    const std::filesystem::path data =
        std::filesystem::path(g_get_user_data_dir()) / "selvaro" / "data";
    g_mkdir_with_parents(data.c_str(), 0700);
    setenv("SELVARO_DATA", data.c_str(), 1);
  }

  const ProbeResult found = probe_listener();
  if (found == ProbeResult::Service) {
    SERVICE_STATUS.set({ServiceState::AlreadyRunning, {}});
  } else if (auto root = find_server_root()) {
    LaunchOptions launch;
    launch.before = found;
    launch_local_service(*root, launch);
  } else {
    SERVICE_STATUS.set(
        {found == ProbeResult::OtherProgram ? ServiceState::PortTaken : ServiceState::NoScript,
         {}});
  }

  choose_web_renderer();

  HostOptions options;
  const char* report = std::getenv("SELVARO_TEST_REPORT");
  options.test_report = report && std::string_view(report) == "1";
#ifdef SELVARO_TEST_HOOKS
  options.steer = steer_from_standard_input;
#endif
  if (ready_fd) {
    // The previous version waits for this before it ends: the window showed its page and the
    // song service answers.
    const int fd = *ready_fd;
    options.on_first_load = [fd](bool loaded) { report_ready(fd, loaded && service_up()); };
  }

  HostBuilder builder;
  builder.plugin(std::make_unique<Notifier>()).plugin(std::make_unique<TabAudio>());
  if (config::kPackageManaged) {
    // The system's package manager updates this installation; the page says so.
    options.release_host.clear();
    options.updates = "package-manager";
  } else {
    const config::UpdateSource source = config::update_source(
        config::kReleaseHost, config::kUpdatePublicKey, std::getenv("SELVARO_RELEASE_HOST"),
        std::getenv("SELVARO_UPDATE_PUBKEY"));
    options.release_host = source.release_host;
    UpdaterSettings updates;
    updates.endpoint = config::update_endpoint(source.release_host);
    updates.public_key = source.public_key;
    updates.running_version = std::string(config::kVersion);
    std::error_code ec;
    updates.install_root = install_root_for(std::filesystem::read_symlink("/proc/self/exe", ec));
    // The new version starts its own song service; the one this process started must not keep
    // the port with the old version's code.
    updates.before_restart = [] { on_run_event(RunEvent::Exit); };
    // When the new version did not start, this one stays and needs its service back.
    updates.after_failed_restart = [] {
      if (probe_listener() == ProbeResult::Service) return;
      if (auto root = find_server_root()) launch_local_service(*root);
    };
    builder.plugin(std::make_unique<Updater>(std::move(updates)));
  }

  auto built = builder.build(options);
  if (!built) {
    std::cerr << "error while running Selvaro: " << built.error() << std::endl;
    if (ready_fd) report_ready(*ready_fd, false);
    // The service we may have started must not outlive us.
    on_run_event(RunEvent::Exit);
    return 1;
  }
  (*built)->run(on_run_event);
}
