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
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &found) != 0) return false;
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
  if (sock.fd < 0) return false;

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
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }

  char buf[kProbeReadSize];
  ssize_t got;
  do {
    got = ::recv(sock.fd, buf, sizeof buf, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno != ESHUTDOWN) return false;
    got = 0;
  }
  return is_service_answer(std::string_view(buf, static_cast<std::size_t>(got)));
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

void launch_local_service(const fs::path& root, const LaunchOptions& options) {
  std::ostream& errors = options.errors ? *options.errors : std::cerr;
  const fs::path script = root / "server" / "index.js";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(script, ec))) return;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());

  const std::string script_arg = script.string();
  char* argv[] = {const_cast<char*>(options.program), const_cast<char*>(script_arg.c_str()),
                  nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, options.program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errors << "Selvaro: failed to launch the local server via `node` (" << std::strerror(rc)
           << "). Is Node.js installed and on PATH?" << std::endl;
    return;
  }
  options.slot->store(pid);

  for (int round = 0; round < options.wait_rounds; ++round) {
    if (probe_local_service(options.probe_host, options.probe_port)) return;
    std::this_thread::sleep_for(options.wait_pause);
  }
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
