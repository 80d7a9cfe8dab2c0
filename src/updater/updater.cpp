#include "updater/updater.hpp"

#include <utility>

namespace selvaro::shell {

namespace {

constexpr const char* kPageScript = R"js(
  api.updater = {
    check: () =>
      invoke('updater.check', {}).then((update) =>
        update ? Object.assign({}, update, { downloadAndInstall: (onEvent) => api.updater.downloadAndInstall(onEvent) }) : null,
      ),
    downloadAndInstall: (onEvent) => invoke('updater.download_and_install', {}),
  };
)js";

}  // namespace

Updater::Updater(std::string endpoint) : endpoint_(std::move(endpoint)) {}

void Updater::attach(CommandRegistry& registry) {
  registry.add_command("updater.check", [this](const CommandArgs&, Reply reply) {
    if (endpoint_.empty()) {
      reply.resolve_null();  // no release host configured: never an update
      return;
    }
    // Fetching and verifying the feed is not part of this build yet; say so rather than
    // pretending the application is current.
    reply.reject("update checks are not available in this build");
  });
  auto nothing_to_install = [](const CommandArgs&, Reply reply) {
    reply.reject("no update to install");
  };
  registry.add_command("updater.download", nothing_to_install);
  registry.add_command("updater.install", nothing_to_install);
  registry.add_command("updater.download_and_install", nothing_to_install);
}

std::string Updater::page_script() const {
  return kPageScript;
}

}  // namespace selvaro::shell
