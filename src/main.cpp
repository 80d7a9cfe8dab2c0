// Selvaro's entry point: make sure a song service answers locally, then run the desktop host.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>

#include "capture/tab_audio.hpp"
#include "config.hpp"
#include "host/host.hpp"
#include "local_service.hpp"
#include "notify/notifier.hpp"
#include "updater/install.hpp"
#include "updater/updater.hpp"

using namespace selvaro::shell;

int main(int argc, char** argv) {
  // The release tools ask the built shell which version it is.
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::cout << config::kVersion << std::endl;
    return 0;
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

  HostOptions options;
  const char* report = std::getenv("SELVARO_TEST_REPORT");
  options.test_report = report && std::string_view(report) == "1";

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

  auto built = HostBuilder()
                   .plugin(std::make_unique<Notifier>())
                   .plugin(std::make_unique<TabAudio>())
                   .plugin(std::make_unique<Updater>(std::move(updates)))
                   .build(options);
  if (auto* error = std::get_if<std::string>(&built)) {
    std::cerr << "error while running Selvaro: " << *error << std::endl;
    // The service we may have started must not outlive us.
    on_run_event(RunEvent::Exit);
    return 1;
  }
  std::get<std::unique_ptr<Host>>(built)->run(on_run_event);
}
