// Selvaro's entry point: make sure a song service answers locally, then run the desktop host.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "config.hpp"
#include "host/host.hpp"
#include "local_service.hpp"
#include "notify/notifier.hpp"
#include "updater/updater.hpp"

using namespace selvaro::shell;

int main() {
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

  auto built = HostBuilder()
                   .plugin(std::make_unique<Notifier>())
                   .plugin(std::make_unique<Updater>(config::update_endpoint()))
                   .build(options);
  if (auto* error = std::get_if<std::string>(&built)) {
    std::cerr << "error while running Selvaro: " << *error << std::endl;
    // The service we may have started must not outlive us.
    on_run_event(RunEvent::Exit);
    return 1;
  }
  std::get<std::unique_ptr<Host>>(built)->run(on_run_event);
}
