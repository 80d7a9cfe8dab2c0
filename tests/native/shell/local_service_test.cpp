// The service probe against real listeners, the search for the service script on real folder
// trees, and launching and stopping real processes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "local_service.hpp"

using namespace selvaro::shell;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Waits for `ready` with a deadline instead of sleeping a guessed time.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 5000ms) {
  // Polls every 5 ms. After the deadline it checks once more, so a condition that turns true at
  // the last moment still counts.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return ready();
}

// A one-connection TCP listener on an ephemeral loopback port. What it does with the
// connection is up to `serve`, which runs on its own thread.
class Listener {
 public:
  explicit Listener(std::function<void(int fd)> serve) {
    // SOCK_CLOEXEC keeps this socket out of the processes the tests exec, such as the fake node
    // and the forked sleep.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    // The address was bound with port 0, so the kernel chose a free port. getsockname reads back
    // which one.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Accepts exactly one connection. If no client ever comes, the destructor's shutdown makes
    // accept fail, so the thread returns and join does not hang.
    thread_ = std::thread([this, serve] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      serve(c);
      ::close(c);
    });
  }
  // Shutdown comes before join so that a thread still blocked in accept wakes up.
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string read_request(int fd) {
  std::string got;
  char buf[256];
  // Stops at the blank line that ends the request headers, or when the peer closes or errors.
  while (got.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void send_all(int fd, const std::string& s) {
  std::size_t sent = 0;
  while (sent < s.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  // Binds port 0 to obtain a free loopback port, then closes the socket without listening.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "selvaro-shell-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why it gets the string's writable buffer.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  // Adds owner read, write and execute so the fake node script can be run from PATH.
  if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool alive(pid_t pid) {
  // Signal 0 only tests that the pid exists. An ended but unreaped child still passes, which a
  // later test relies on.
  return ::kill(pid, 0) == 0;
}

}  // namespace

TEST(Probe, RequestIsTheFortyByteHttp10Get) {
  // 16 bytes for the request line, 22 for the Host header and 2 for the closing blank line make
  // 40.
  EXPECT_EQ(probe_request(3000), "GET / HTTP/1.0\r\nHost: localhost:3000\r\n\r\n");
  EXPECT_EQ(probe_request(3000).size(), 40u);
}

TEST(Probe, JudgesWhatTheListenerAnswers) {
  const std::string padding(600, 'x');
  struct Case {
    const char* name;
    std::string answer;
    bool up;
  };
  // Per these cases, "up" needs an HTTP answer with a lower-case text/html or application/json
  // content type within the first 512 bytes. The status code does not matter (404 counts), the
  // header name's case does not matter, and "text/htm" in a body does not count.
  const Case cases[] = {
      {"html page", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<!doctype html>", true},
      {"404 page", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n\r\n",
       true},
      {"json", "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n\r\n{}", true},
      {"plain text", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\ntext/htm", false},
      {"upper-case type", "HTTP/1.1 200 OK\r\nContent-Type: TEXT/HTML\r\n\r\n", false},
      {"not http", "SSH-2.0-OpenSSH_9.2p1\r\n", false},
      {"binary", std::string("\xff\xfe\x00\x01text/html\x80", 15), false},
      {"type after 512 bytes",
       "HTTP/1.1 200 OK\r\nX-Pad: " + padding + "\r\nContent-Type: text/html\r\n\r\n", false},
      {"closes without answer", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request;
    std::uint16_t port = 0;
    {
      // The inner scope destroys the listener, joining its thread, before request is read below,
      // so the captured request is complete.
      Listener listener([&](int fd) {
        request = read_request(fd);
        send_all(fd, c.answer);
      });
      port = listener.port();
      EXPECT_EQ(probe_local_service("127.0.0.1", port), c.up);
    }
    // Whatever the answer, each probe must have sent exactly the probe request.
    EXPECT_EQ(request, probe_request(port));
  }
}

TEST(Probe, SilentListenerAndNoListenerCountAsDown) {
  std::atomic<bool> done{false};
  {
    Listener silent([&](int fd) {
      read_request(fd);
      // Keeps the connection open without a word until done is set, so the 150 ms probe has to
      // give up on its own.
      eventually([&] { return done.load(); }, 10000ms);  // holds the line open, says nothing
    });
    EXPECT_FALSE(probe_local_service("127.0.0.1", silent.port(), 150ms));
    // Set before the scope ends, so the destructor's join does not wait out the ten-second hold.
    done = true;
  }
  // A refused connection also counts as down.
  EXPECT_FALSE(probe_local_service("127.0.0.1", closed_port()));
}

TEST(FindServerRoot, SearchesTheExecutablesFolderAndFiveAncestors) {
  // depth = how many folders above the executable's own folder hold server/index.js
  for (int depth = 0; depth <= 6; ++depth) {
    SCOPED_TRACE(depth);
    TempDir tmp;
    const fs::path root = tmp.path() / "root";
    write_file(root / "server" / "index.js", "");
    fs::path exe_dir = root;
    // Builds root/d0/d1/… one level per depth. The executable file itself is never created; only
    // its folder exists.
    for (int i = 0; i < depth; ++i) exe_dir /= "d" + std::to_string(i);
    fs::create_directories(exe_dir);
    const auto found = find_server_root(exe_dir / "selvaro");
    if (depth <= 5) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, root);
    } else {
      EXPECT_FALSE(found.has_value());  // the sixth ancestor is not searched
    }
  }
}

TEST(FindServerRoot, NearestFolderWinsAndOddPathsFindNothing) {
  TempDir tmp;
  write_file(tmp.path() / "server" / "index.js", "");
  write_file(tmp.path() / "app" / "server" / "index.js", "");
  fs::create_directories(tmp.path() / "app" / "bin");
  // Both tmp/server and tmp/app/server exist. Starting from app/bin, the search reaches app before
  // tmp, so the nearer one is chosen.
  EXPECT_EQ(find_server_root(tmp.path() / "app" / "bin" / "selvaro"), tmp.path() / "app");
  // A folder named index.js counts: the test is plain existence.
  fs::create_directories(tmp.path() / "dir" / "server" / "index.js");
  EXPECT_EQ(find_server_root(tmp.path() / "dir" / "selvaro"), tmp.path() / "dir");
  // A bare file name and an empty path have no folders to search.
  EXPECT_FALSE(find_server_root(fs::path("selvaro")).has_value());
  EXPECT_FALSE(find_server_root(fs::path()).has_value());
}

namespace {

// A stand-in for node on PATH: records its argument and working folder, then idles like a
// service that never starts listening.
struct FakeNode {
  TempDir tmp;
  fs::path bin = tmp.path() / "bin";
  fs::path record = tmp.path() / "record.txt";
  fs::path root = tmp.path() / "app";
  // Saved before the constructor replaces PATH, so the destructor can restore it.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  // `body`, when given, replaces the default script after the shebang line.
  explicit FakeNode(bool install = true, const std::string& body = {}) {
    fs::create_directories(bin);
    write_file(root / "server" / "index.js", "");
    if (install && !body.empty()) {
      // The script sets its own PATH because the outer PATH holds only the fake bin folder, and
      // sleep, printf and mv must still be found.
      write_file(bin / "node", "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body, true);
    } else if (install) {
      // Writes the record to a .tmp file and then renames it, so a test waiting for the record
      // never reads a half-written file. exec sleep keeps the same pid, so stopping that pid stops
      // the fake service.
      write_file(bin / "node",
                 "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                 "echo 'noise on stdout'\n"
                 "printf '%s\\n%s\\n' \"$1\" \"$(pwd)\" > '" +
                     record.string() +
                     ".tmp'\n"
                     "mv '" +
                     record.string() + ".tmp' '" + record.string() +
                     "'\n"
                     "exec sleep 600\n",
                 true);
    }
    ::setenv("PATH", bin.c_str(), 1);
  }
  ~FakeNode() { ::setenv("PATH", old_path.c_str(), 1); }

  LaunchOptions options(ServerChildSlot& slot, std::ostream& errors) const {
    LaunchOptions o;
    // A port nobody listens on keeps the probe from ever seeing the service up. Three rounds of 1
    // ms keep the launch wait short.
    o.probe_port = closed_port();
    o.wait_rounds = 3;
    o.wait_pause = 1ms;
    o.errors = &errors;
    o.slot = &slot;
    return o;
  }
};

}  // namespace

TEST(Launch, StartsNodeWithTheScriptInTheRootFolder) {
  FakeNode node;
  ServerChildSlot slot;
  std::ostringstream errors;
  launch_local_service(node.root, node.options(slot, errors));

  ASSERT_TRUE(slot.peek().has_value());
  const pid_t pid = *slot.peek();
  // The child writes its record asynchronously, so the test waits for it instead of reading at
  // once.
  ASSERT_TRUE(eventually([&] { return fs::exists(node.record); }));
  EXPECT_EQ(slurp(node.record),
            (node.root / "server" / "index.js").string() + "\n" + node.root.string() + "\n");
  EXPECT_EQ(errors.str(), "");
  // Standard output is discarded; standard error comes back to us for the status, never to
  // our terminal.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1"), "/dev/null");
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/2").string().rfind("pipe:", 0),
            0u);

  // take empties the slot. The pid must be gone afterwards, meaning it was terminated and reaped.
  stop_service_process(*slot.take());
  EXPECT_FALSE(alive(pid));
}

TEST(Launch, MissingNodeIsOneLineOnStandardError) {
  FakeNode no_node(false);
  ServerChildSlot slot;
  std::ostringstream errors;
  launch_local_service(no_node.root, no_node.options(slot, errors));
  // The message carries the system error text for the missing program, and no pid is stored.
  EXPECT_EQ(errors.str(),
            "Selvaro: failed to launch the local server via `node` (No such file or directory). "
            "Is Node.js installed and on PATH?\n");
  EXPECT_FALSE(slot.peek().has_value());
}

TEST(Launch, ScriptGoneBeforeLaunchStartsNothing) {
  FakeNode node;
  // The script is removed after FakeNode created it. Launch must then start nothing, and the fake
  // node never writes its record.
  fs::remove(node.root / "server" / "index.js");
  ServerChildSlot slot;
  std::ostringstream errors;
  launch_local_service(node.root, node.options(slot, errors));
  EXPECT_FALSE(slot.peek().has_value());
  EXPECT_FALSE(fs::exists(node.record));
}

TEST(ExitHandler, StopsTheStartedServiceAndLeavesOthersAlone) {
  FakeNode node;
  std::ostringstream errors;
  // Uses the global SERVER_CHILD slot, since that is the slot on_run_event acts on.
  LaunchOptions o = node.options(SERVER_CHILD, errors);
  launch_local_service(node.root, o);
  ASSERT_TRUE(SERVER_CHILD.peek().has_value());
  const pid_t started = *SERVER_CHILD.peek();

  // Another process that happens to run (a service that was up before us) is never ours.
  const pid_t other = ::fork();
  // The forked child becomes sleep. If exec fails, _exit keeps it from running on into the test
  // code.
  if (other == 0) {
    ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }

  on_run_event(RunEvent::Ready);
  on_run_event(RunEvent::ExitRequested);
  // Ready and ExitRequested leave the service running.
  EXPECT_TRUE(alive(started)) << "only the exit event stops the service";

  on_run_event(RunEvent::Exit);
  EXPECT_FALSE(alive(started)) << "terminated and reaped before the handler returns";
  EXPECT_FALSE(SERVER_CHILD.peek().has_value());
  EXPECT_TRUE(alive(other));

  on_run_event(RunEvent::Exit);  // a second exit finds the slot empty and does nothing
  EXPECT_TRUE(alive(other));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST(ExitHandler, ServiceThatAlreadyEndedCountsAsStopped) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  // Waits until /proc reports state Z: ended, not yet reaped. The exit handler must treat it as
  // stopped and reap it.
  ASSERT_TRUE(eventually([&] {
    // ended but not yet reaped: still answers kill(0)
    return fs::exists("/proc/" + std::to_string(pid)) &&
           slurp("/proc/" + std::to_string(pid) + "/stat").find(") Z ") != std::string::npos;
  }));
  SERVER_CHILD.store(pid);
  on_run_event(RunEvent::Exit);
  EXPECT_FALSE(alive(pid));
  stop_service_process(pid);  // already reaped: refused termination, nothing to wait for
}

TEST(ServiceLog, KeepsTheLastLineAndReadsJsonMessages) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::string want;
  };
  // Chunks are fed in order, so a line may be split across reads, as the service's standard error
  // would arrive.
  const std::vector<Case> cases = {
      {"split across reads", {"first li", "ne\nsecond ", "line\n"}, "second line"},
      {"blank lines and CRLF skipped", {"useful\r\n", "\n  \n"}, "useful"},
      {"an unfinished last line counts", {"done\nstill writ", "ing"}, "still writing"},
      {"a JSON log line gives its message",
       {"{\"level\":50,\"msg\":\"listen EADDRINUSE: \\\"127.0.0.1:3000\\\"\",\"pid\":4}\n"},
       "listen EADDRINUSE: \"127.0.0.1:3000\""},
      {"a long line is cut", {std::string(1000, 'x') + "\n"}, std::string(300, 'x') + "…"},
  };
  for (const Case& c : cases) {
    ServiceLog log;
    for (const std::string& chunk : c.chunks) log.feed(chunk);
    EXPECT_EQ(log.last_line(), c.want) << c.what;
  }
}

TEST(ServiceStatus, JsonEscapesTheDetail) {
  // The raw strings show the escaped quote, backslash and tab exactly as they must appear in the
  // JSON.
  EXPECT_EQ(service_status_json({ServiceState::Exited, "bad \"quote\" \\ and\ttab"}),
            R"({"state":"exited","detail":"bad \"quote\" \\ and\ttab"})");
  EXPECT_EQ(service_status_json({ServiceState::NodeMissing, ""}),
            R"({"state":"node-missing","detail":""})");
}

// What start-up tells the window when the service does not come up, launch by launch.
TEST(LaunchStatus, SaysWhyTheServiceIsMissing) {
  struct Case {
    const char* what;
    bool install;
    std::string body;
    bool other_on_port;
    ServiceState state;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"node missing", false, "", false, ServiceState::NodeMissing, "No such file or directory"},
      {"the service ends with an error", true,
       "echo 'starting' >&2\necho 'Selvaro song service failed to start: bad setting' >&2\nexit "
       "1\n",
       false, ServiceState::Exited, "Selvaro song service failed to start: bad setting"},
      {"another program holds the port", true,
       "echo 'Error: listen EADDRINUSE: address already in use' >&2\nexit 1\n", true,
       ServiceState::PortTaken, "Error: listen EADDRINUSE: address already in use"},
      {"started, never answering", true, "echo 'warming up' >&2\nexec sleep 600\n", false,
       ServiceState::NotAnswering, "warming up"},
  };
  for (const Case& c : cases) {
    FakeNode node(c.install, c.body);
    ServerChildSlot slot;
    ServiceStatusSlot status;
    std::ostringstream errors;
    LaunchOptions o = node.options(slot, errors);
    o.status = &status;
    std::unique_ptr<Listener> squatter;
    if (c.other_on_port) {
      // The squatter answers with something other than HTTP. o.before tells the launch that
      // another program already held the port.
      squatter = std::make_unique<Listener>([](int fd) { send_all(fd, "SSH-2.0-OpenSSH\r\n"); });
      o.probe_port = squatter->port();
      o.before = ProbeResult::OtherProgram;
    }
    // Scripts that exit need enough rounds for the exit to be seen: 400 rounds at the 1 ms pause.
    // For NotAnswering, 100 × 10 ms gives about a second.
    if (c.state == ServiceState::Exited || c.state == ServiceState::PortTaken) o.wait_rounds = 400;
    if (c.state == ServiceState::NotAnswering) {
      // Long enough for the script's first line to come back through the pipe.
      o.wait_rounds = 100;
      o.wait_pause = 10ms;
    }
    launch_local_service(node.root, o);
    const ServiceStatus got = status.get();
    EXPECT_EQ(service_state_name(got.state), std::string(service_state_name(c.state))) << c.what;
    EXPECT_EQ(got.detail, c.detail) << c.what;
    // Only the NotAnswering child is still running, through exec sleep. The others ended and were
    // reaped, leaving the slot empty.
    if (c.state != ServiceState::NotAnswering) {
      EXPECT_FALSE(slot.peek().has_value()) << c.what;
    }
    // Stops whatever child is left, so the next case starts clean.
    if (auto pid = slot.take()) stop_service_process(*pid);
  }
}

TEST(LaunchStatus, AskedLaterTheReasonIsCurrent) {
  // The service ends after start-up gave up waiting: asked then, it is reported with its line.
  FakeNode node(true, "echo 'up for a moment' >&2\nsleep 0.3\necho 'out of memory' >&2\nexit 1\n");
  ServerChildSlot slot;
  ServiceStatusSlot status;
  std::ostringstream errors;
  LaunchOptions o = node.options(slot, errors);
  o.status = &status;
  launch_local_service(node.root, o);
  ASSERT_TRUE(slot.peek().has_value());
  ServiceStatus now;
  ASSERT_TRUE(eventually([&] {
    // Asked again each round, current_service_status sees the exit and reports the last line
    // written to standard error.
    now = current_service_status(o);
    return now.state == ServiceState::Exited && now.detail == "out of memory";
  })) << service_status_json(now);
  EXPECT_FALSE(slot.peek().has_value()) << "reaped: nothing left to stop at exit";

  // A service that answered at start-up and answers no more has stopped.
  status.set({ServiceState::AlreadyRunning, {}});
  EXPECT_EQ(current_service_status(o).state, ServiceState::Stopped);
  // Something else answering there now holds the port.
  Listener squatter([](int fd) {
    read_request(fd);
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello");
  });
  o.probe_port = squatter.port();
  // An answer that is not an HTML page, now on the probe port, means another program holds it.
  EXPECT_EQ(current_service_status(o).state, ServiceState::PortTaken);
}
