#include "local_service.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/json.hpp"

extern char** environ;

namespace selvaro::shell {

namespace fs = std::filesystem;

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

}  // namespace

std::string probe_request(std::uint16_t port) {
  return "GET / HTTP/1.0\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n";
}

bool is_service_answer(std::string_view received) {
  // The received bytes are tested as they are: decoding them leniently as UTF-8 first would
  // leave every ASCII byte, and so the answer, unchanged.
  return received.find("HTTP/1") != std::string_view::npos &&
         (received.find("text/html") != std::string_view::npos ||
          received.find("application/json") != std::string_view::npos);
}

bool probe_local_service(const char* host, std::uint16_t port,
                         std::chrono::milliseconds receive_timeout) {
  return probe_listener(host, port, receive_timeout) == ProbeResult::Service;
}

ProbeResult probe_listener(const char* host, std::uint16_t port,
                           std::chrono::milliseconds receive_timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &found) != 0) return ProbeResult::Nothing;
  std::unique_ptr<addrinfo, AddrInfoDeleter> addrs(found);

  FdCloser sock{-1};
  for (addrinfo* a = addrs.get(); a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      sock.fd = fd;
      break;
    }
    ::close(fd);
  }
  if (sock.fd < 0) return ProbeResult::Nothing;

  timeval tv{};
  tv.tv_sec = static_cast<time_t>(receive_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((receive_timeout.count() % 1000) * 1000);
  (void)::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  const std::string request = probe_request(port);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(sock.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ProbeResult::OtherProgram;
    }
    sent += static_cast<std::size_t>(n);
  }

  char buf[kProbeReadSize];
  ssize_t got;
  do {
    got = ::recv(sock.fd, buf, sizeof buf, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno != ESHUTDOWN) return ProbeResult::OtherProgram;
    got = 0;
  }
  // Something accepted the connection: ours only when the answer looks like ours.
  return is_service_answer(std::string_view(buf, static_cast<std::size_t>(got)))
             ? ProbeResult::Service
             : ProbeResult::OtherProgram;
}

std::optional<fs::path> find_server_root(const fs::path& executable) {
  if (executable.empty() || !executable.has_parent_path()) return std::nullopt;
  fs::path dir = executable.parent_path();
  for (int i = 0; i < kServerSearchDepth; ++i) {
    std::error_code ec;
    // Any kind of file system object counts, as a plain existence test.
    if (fs::exists(fs::symlink_status(dir / "server" / "index.js", ec))) return dir;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

std::optional<fs::path> find_server_root() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return find_server_root(exe);
}

void ServerChildSlot::store(pid_t pid) {
  std::lock_guard lock(mutex_);
  pid_ = pid;
}

std::optional<pid_t> ServerChildSlot::take() {
  std::lock_guard lock(mutex_);
  std::optional<pid_t> pid = pid_;
  pid_.reset();
  return pid;
}

std::optional<pid_t> ServerChildSlot::peek() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

void ServiceLog::feed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  for (char c : bytes) {
    if (c != '\n') {
      // One line is plenty for a reason; a runaway line is cut, not kept whole.
      if (partial_.size() < 4096) partial_.push_back(c);
      continue;
    }
    while (!partial_.empty() && (partial_.back() == '\r' || partial_.back() == ' ')) {
      partial_.pop_back();
    }
    if (!partial_.empty()) last_ = std::move(partial_);
    partial_.clear();
  }
}

namespace {

// The "msg" of a JSON log line, or the line itself. Only the escapes a message needs are read.
std::string readable(const std::string& line) {
  constexpr std::string_view key = "\"msg\":\"";
  const std::size_t at = line.empty() || line[0] != '{' ? std::string::npos : line.find(key);
  if (at == std::string::npos) return line;
  std::string out;
  for (std::size_t i = at + key.size(); i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    out.push_back(line[i]);
  }
  return out;
}

constexpr std::size_t kReasonChars = 300;

// Whether the process has ended; reaps it when it has.
bool has_ended(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

std::string ServiceLog::last_line() const {
  std::lock_guard lock(mutex_);
  std::string line = readable(partial_.empty() ? last_ : partial_);
  if (line.size() > kReasonChars) line = line.substr(0, kReasonChars) + "…";
  return line;
}

const char* service_state_name(ServiceState state) {
  switch (state) {
    case ServiceState::Unknown:
      return "unknown";
    case ServiceState::AlreadyRunning:
      return "running";
    case ServiceState::Started:
      return "started";
    case ServiceState::NoScript:
      return "no-service";
    case ServiceState::NodeMissing:
      return "node-missing";
    case ServiceState::PortTaken:
      return "port-taken";
    case ServiceState::Exited:
      return "exited";
    case ServiceState::NotAnswering:
      return "not-answering";
    case ServiceState::Stopped:
      return "stopped";
  }
  return "unknown";
}

std::string service_status_json(const ServiceStatus& status) {
  return json::Object()
      .text("state", service_state_name(status.state))
      .text("detail", status.detail)
      .str();
}

void ServiceStatusSlot::set(ServiceStatus status, std::shared_ptr<ServiceLog> log) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
  if (log) log_ = std::move(log);
}

ServiceStatus ServiceStatusSlot::get() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::shared_ptr<ServiceLog> ServiceStatusSlot::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void launch_local_service(const fs::path& root, const LaunchOptions& options) {
  std::ostream& errors = options.errors ? *options.errors : std::cerr;
  const fs::path script = root / "server" / "index.js";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(script, ec))) {
    options.status->set({ServiceState::NoScript, {}});
    return;
  }

  // Standard error comes back through a pipe, so a failed start can be explained in the
  // window; standard output (the listening line) is not needed.
  int pipe_fds[2] = {-1, -1};
  const bool piped = ::pipe2(pipe_fds, O_CLOEXEC) == 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (piped) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The service's standard input is a pipe whose other end this process holds until it ends,
  // however it ends (a lost display ends it without running any clean-up): the service stops
  // when it reads the end of its input, so it never outlives the window that started it.
  int life_fds[2] = {-1, -1};
  const bool tied = ::pipe2(life_fds, O_CLOEXEC) == 0;
  if (tied) {
    posix_spawn_file_actions_adddup2(&actions, life_fds[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());

  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "SELVARO_STOP_WITH_PARENT=", 25) != 0) envp.push_back(*e);
  }
  std::string stop_with_parent = "SELVARO_STOP_WITH_PARENT=1";
  if (tied) envp.push_back(stop_with_parent.data());
  envp.push_back(nullptr);

  const std::string script_arg = script.string();
  char* argv[] = {const_cast<char*>(options.program), const_cast<char*>(script_arg.c_str()),
                  nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, options.program, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (piped) ::close(pipe_fds[1]);
  if (tied) {
    ::close(life_fds[0]);
    // Kept open on purpose for the rest of this process (close-on-exec, so a version started
    // by an update does not hold it).
    if (rc != 0) ::close(life_fds[1]);
  }
  if (rc != 0) {
    if (piped) ::close(pipe_fds[0]);
    errors << "Selvaro: failed to launch the local server via `node` (" << std::strerror(rc)
           << "). Is Node.js installed and on PATH?" << std::endl;
    options.status->set({ServiceState::NodeMissing, std::strerror(rc)});
    return;
  }
  options.slot->store(pid);

  // The reader lives as long as the service's standard error stays open; the log it fills is
  // shared, so it outlives whoever stops caring first.
  auto log = std::make_shared<ServiceLog>();
  if (piped) {
    std::thread([fd = pipe_fds[0], log] {
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        log->feed(std::string_view(buf, static_cast<std::size_t>(n)));
      }
      ::close(fd);
    }).detach();
  }
  options.status->set({ServiceState::NotAnswering, {}}, log);

  for (int round = 0; round < options.wait_rounds; ++round) {
    if (probe_local_service(options.probe_host, options.probe_port)) {
      options.status->set({ServiceState::Started, {}});
      return;
    }
    if (has_ended(pid)) {
      // Nothing left to wait for, and nothing to stop at exit.
      (void)options.slot->take();
      // Give the reader the last bytes the service wrote before it ended.
      for (int i = 0; i < 20 && log->last_line().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const bool taken =
          options.before == ProbeResult::OtherProgram ||
          probe_listener(options.probe_host, options.probe_port) == ProbeResult::OtherProgram;
      options.status->set(
          {taken ? ServiceState::PortTaken : ServiceState::Exited, log->last_line()});
      return;
    }
    std::this_thread::sleep_for(options.wait_pause);
  }
  options.status->set({ServiceState::NotAnswering, log->last_line()});
}

ServiceStatus current_service_status(const LaunchOptions& options) {
  ServiceStatus status = options.status->get();
  const std::shared_ptr<ServiceLog> log = options.status->log();
  if (std::optional<pid_t> pid = options.slot->peek(); pid && has_ended(*pid)) {
    (void)options.slot->take();
    status = {ServiceState::Exited, log ? log->last_line() : std::string()};
  }
  switch (probe_listener(options.probe_host, options.probe_port)) {
    case ProbeResult::Service:
      if (status.state != ServiceState::Started) status = {ServiceState::AlreadyRunning, {}};
      break;
    case ProbeResult::OtherProgram:
      status.state = ServiceState::PortTaken;
      break;
    case ProbeResult::Nothing:
      if (status.state == ServiceState::AlreadyRunning || status.state == ServiceState::Started) {
        status = {ServiceState::Stopped, log ? log->last_line() : std::string()};
      } else if (status.state == ServiceState::NotAnswering && log) {
        status.detail = log->last_line();
      }
      break;
  }
  options.status->set(status);
  return status;
}

void stop_service_process(pid_t pid) {
  if (pid <= 0) return;
  // A refused termination (ESRCH: it already ended and was reaped) counts as done; a process
  // that ended unreaped still answers kill and is collected by the wait below.
  if (::kill(pid, SIGKILL) != 0 && errno == ESRCH) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void on_run_event(RunEvent event) {
  if (event != RunEvent::Exit) return;
  if (std::optional<pid_t> pid = SERVER_CHILD.take()) stop_service_process(*pid);
}

}  // namespace selvaro::shell
