// Making sure a song service answers on this machine before the window opens: probe it, find
// the service script above the executable, start it with `node`, and stop it again at exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace selvaro::shell {

inline constexpr const char* kServiceHost = "127.0.0.1";
inline constexpr std::uint16_t kServicePort = 3000;
inline constexpr std::chrono::milliseconds kProbeReceiveTimeout{800};
inline constexpr std::size_t kProbeReadSize = 512;
inline constexpr int kServerSearchDepth = 6;  // the executable's folder and five ancestors
inline constexpr int kLaunchWaitRounds = 40;
inline constexpr std::chrono::milliseconds kLaunchWaitPause{100};

// The request the probe sends: "GET / HTTP/1.0", a Host line, an empty line (40 bytes for
// port 3000).
std::string probe_request(std::uint16_t port);

// Whether the first bytes a listener sent back look like our service: an HTTP/1 answer with an
// HTML or JSON body. Plain substring tests, as loose as the service needs them to be.
bool is_service_answer(std::string_view received);

// Who answered the probe: our service, some other program that accepted the connection, or
// nobody.
enum class ProbeResult { Service, OtherProgram, Nothing };

// One short HTTP exchange with host:port. Blocking; reads at most kProbeReadSize bytes.
ProbeResult probe_listener(const char* host = kServiceHost, std::uint16_t port = kServicePort,
                           std::chrono::milliseconds receive_timeout = kProbeReceiveTimeout);
bool probe_local_service(const char* host = kServiceHost, std::uint16_t port = kServicePort,
                         std::chrono::milliseconds receive_timeout = kProbeReceiveTimeout);

// The folder at or above the executable's folder (kServerSearchDepth folders in all) that holds
// server/index.js. The first form takes the executable's path from the system.
std::optional<std::filesystem::path> find_server_root();
std::optional<std::filesystem::path> find_server_root(const std::filesystem::path& executable);

// The one service process this shell started, if any. Written once at start-up, emptied at exit.
class ServerChildSlot {
 public:
  // Holds `pid`; a handle already there is let go (not stopped) first.
  void store(pid_t pid);
  std::optional<pid_t> take();
  std::optional<pid_t> peek() const;

 private:
  mutable std::mutex mutex_;
  std::optional<pid_t> pid_;
};

inline ServerChildSlot SERVER_CHILD;

// The last line the started service wrote on its standard error, collected by a reader thread
// for as long as the service runs. A log line in the service's JSON form yields its message.
class ServiceLog {
 public:
  void feed(std::string_view bytes);
  std::string last_line() const;

 private:
  mutable std::mutex mutex_;
  std::string partial_;
  std::string last_;
};

// Why the window may find no service: what start-up saw, refined when the page asks.
enum class ServiceState {
  Unknown,         // start-up has not decided yet
  AlreadyRunning,  // a service answered before we started one
  Started,         // we started it and it answered
  NoScript,        // no server/index.js beside or above the executable
  NodeMissing,     // `node` could not be started
  PortTaken,       // another program holds the service's port
  Exited,          // the started service ended (detail: its last line)
  NotAnswering,    // started, still running, never answered (detail: its last line)
  Stopped,         // a service answered once and answers no more
};

struct ServiceStatus {
  ServiceState state = ServiceState::Unknown;
  std::string detail;
};

const char* service_state_name(ServiceState state);
// {"state":"…","detail":"…"}: the answer the page gets from the host.
std::string service_status_json(const ServiceStatus& status);

class ServiceStatusSlot {
 public:
  void set(ServiceStatus status, std::shared_ptr<ServiceLog> log = nullptr);
  ServiceStatus get() const;
  std::shared_ptr<ServiceLog> log() const;

 private:
  mutable std::mutex mutex_;
  ServiceStatus status_;
  std::shared_ptr<ServiceLog> log_;
};

inline ServiceStatusSlot SERVICE_STATUS;

struct LaunchOptions {
  const char* program = "node";  // looked up on PATH
  const char* probe_host = kServiceHost;
  std::uint16_t probe_port = kServicePort;
  int wait_rounds = kLaunchWaitRounds;
  std::chrono::milliseconds wait_pause = kLaunchWaitPause;
  std::ostream* errors = nullptr;  // standard error when null
  ServerChildSlot* slot = &SERVER_CHILD;
  ServiceStatusSlot* status = &SERVICE_STATUS;
  // What the probe before the launch found: another program there explains a failed start.
  ProbeResult before = ProbeResult::Nothing;
};

// Starts `node <root>/server/index.js` in `root` with its standard output discarded and its
// standard error read for the status, keeps the handle in the slot, then waits (bounded) for
// the service to answer, or until it ends. Never fails start-up: a launch error is one line on
// standard error. The outcome goes to the status slot.
void launch_local_service(const std::filesystem::path& root, const LaunchOptions& options = {});

// The reason as it stands now: a started service that has ended since is reaped and reported
// with its last line, and the port is probed again.
ServiceStatus current_service_status(const LaunchOptions& options = {});

// Ends a started service: terminate, then wait for it without limit. A process that already
// ended counts as stopped.
void stop_service_process(pid_t pid);

enum class RunEvent { Ready, ExitRequested, Exit };

// Registered with the host: on the exit event, stops the service this shell started.
void on_run_event(RunEvent event);

}  // namespace selvaro::shell
