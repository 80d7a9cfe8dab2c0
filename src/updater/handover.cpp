/*
 * Starts a new executable and waits on the GLib main loop until it writes "ready\n" on a pipe; it
 * also holds the new process's side of that exchange. start_and_await_ready makes a close-on-exec
 * pipe, maps its write end to kReadyFd in the child, and gives a heap Handover three sources: a
 * read watch, a deadline timer and a child watch. Hearing "ready" drops all three and frees the
 * Handover. A closed pipe or the deadline sends SIGTERM, then SIGKILL after the grace period, and
 * the child watch reports the reason once the process is reaped. On the child's side,
 * take_ready_descriptor reads and clears the variable, and report_ready writes to the descriptor
 * and closes it.
 */
#include "updater/handover.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace selvaro::shell {

namespace {

// State of one hand-over, owned by its own callbacks. It is deleted by either succeed() or
// on_exit, never both, because each removes the other's source first.
struct Handover {
  GPid pid = 0;
  int fd = -1;
  // Each source id is set to zero once its source is gone, so drop_source never removes one twice.
  guint io_source = 0;
  guint timer = 0;
  guint child_source = 0;
  guint kill_timer = 0;
  std::string heard;
  std::string failure;  // set once the hand-over has failed; the process is being stopped
  // How long after SIGTERM the process gets before SIGKILL.
  std::chrono::milliseconds grace{};
  std::function<void(Result<>)> done;

  ~Handover() {
    // Only the read end is held here; the parent closed its copy of the write end after the spawn,
    // so end of file comes once the child's copy closes.
    if (fd >= 0) close(fd);
  }

  void drop_source(guint& id) {
    if (id) g_source_remove(id);
    id = 0;
  }

  // The new version runs: leave it be and tell the caller.
  void succeed() {
    drop_source(io_source);
    drop_source(timer);
    drop_source(child_source);  // it is no longer ours to reap
    // The callback is moved out before delete this, which would destroy the member; it runs last,
    // so nothing of this object is touched once the caller has it.
    auto call = std::move(done);
    delete this;
    call({});
  }

  void give_up(std::string why) {
    // Runs at most once: a deadline that fires after end of file keeps the first reason. The child
    // watch stays, so on_exit reaps the process and reports this reason.
    if (!failure.empty()) return;
    failure = std::move(why);
    drop_source(io_source);
    drop_source(timer);
    kill(pid, SIGTERM);
    // The grace period of 5 s becomes 5000 ms here. on_exit removes this timer when the process
    // ends on SIGTERM alone.
    kill_timer = g_timeout_add(static_cast<guint>(grace.count()), on_grace_over, this);
  }

  static gboolean on_grace_over(gpointer self) {
    auto* h = static_cast<Handover*>(self);
    h->kill_timer = 0;
    // SIGKILL cannot be caught, so the child watch will fire and finish the hand-over.
    kill(h->pid, SIGKILL);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer self) {
    auto* h = static_cast<Handover*>(self);
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    // EINTR and EAGAIN mean no data yet; the watch stays.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n > 0) {
      // Only a few bytes are ever expected; more is not a version of ours talking.
      if (h->heard.size() < 64) h->heard.append(buf, static_cast<std::size_t>(n));
      // The whole buffer is searched, so "ready\n" split across reads ("rea", then "dy\n") is
      // still found.
      if (h->heard.find("ready\n") != std::string::npos) {
        // Returning G_SOURCE_REMOVE removes this source, so its id is cleared before succeed()
        // would remove it again.
        h->io_source = 0;
        h->succeed();
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }
    // Zero bytes means every write end is closed, so the child exited or closed the pipe without a
    // word; other read errors end the same way.
    h->io_source = 0;
    h->give_up("it stopped before reporting that it runs");
    return G_SOURCE_REMOVE;
  }

  static gboolean on_time_up(gpointer self) {
    auto* h = static_cast<Handover*>(self);
    h->timer = 0;
    h->give_up("it did not report that it runs in time");
    return G_SOURCE_REMOVE;
  }

  static void on_exit(GPid pid, gint status, gpointer self) {
    auto* h = static_cast<Handover*>(self);
    g_spawn_close_pid(pid);
    h->child_source = 0;
    // With no earlier give_up, the reason comes from the wait status, e.g. exit status 1 gives "it
    // ended at once (exit status 1)".
    if (h->failure.empty()) {
      h->failure =
          WIFEXITED(status)
              ? "it ended at once (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
              : std::string("it ended at once (") + strsignal(WTERMSIG(status)) + ")";
    }
    h->drop_source(h->io_source);
    h->drop_source(h->timer);
    h->drop_source(h->kill_timer);
    auto call = std::move(h->done);
    const std::string why = h->failure;
    delete h;
    call(fail(why));
  }
};

}  // namespace

void start_and_await_ready(const std::filesystem::path& executable, std::chrono::milliseconds limit,
                           std::function<void(Result<>)> done, std::chrono::milliseconds grace) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of every child; the spawn call maps the write end onto kReadyFd
  // on its own.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    done(fail(std::string("cannot make a pipe: ") + std::strerror(errno)));
    return;
  }
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, kReadyFdVariable, std::to_string(kReadyFd).c_str(), TRUE);
  gchar* argv[] = {const_cast<gchar*>(executable.c_str()), nullptr};
  const gint source_fds[] = {pipe_fds[1]};
  const gint target_fds[] = {kReadyFd};
  GPid pid = 0;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD is needed so that g_child_watch_add can reap the process and read
  // its status.
  const gboolean started = g_spawn_async_with_pipes_and_fds(
      nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, -1, -1, -1, source_fds,
      target_fds, 1, &pid, nullptr, nullptr, nullptr, &error);
  g_strfreev(env);
  // Without this close the parent would hold a writer itself, and the read end would never see end
  // of file.
  close(pipe_fds[1]);
  if (!started) {
    close(pipe_fds[0]);
    std::string why = error ? error->message : "it could not be started";
    if (error) g_error_free(error);
    done(fail(why));
    return;
  }
  auto* h = new Handover();
  h->pid = pid;
  h->fd = pipe_fds[0];
  h->grace = grace;
  h->done = std::move(done);
  h->io_source =
      g_unix_fd_add(h->fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &Handover::on_readable, h);
  h->timer = g_timeout_add(static_cast<guint>(limit.count()), &Handover::on_time_up, h);
  h->child_source = g_child_watch_add(pid, &Handover::on_exit, h);
}

std::optional<int> take_ready_descriptor() {
  const char* text = std::getenv(kReadyFdVariable);
  if (!text) return std::nullopt;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  // The variable is cleared before it is checked, so no later child of this process sees it.
  unsetenv(kReadyFdVariable);
  // Rejects text with trailing characters such as "3x", and numbers below 3, which are the
  // standard streams.
  if (end == text || *end || fd < 3 || fd > 1024) return std::nullopt;
  // F_GETFD fails when the number names no open descriptor.
  const int flags = fcntl(static_cast<int>(fd), F_GETFD);
  if (flags < 0) return std::nullopt;
  fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  return static_cast<int>(fd);
}

void report_ready(int fd, bool up) {
  if (up) {
    constexpr char kReady[] = "ready\n";
    ssize_t n;
    do {
      // Writes the 6 bytes without the terminating NUL, retrying only on EINTR.
      n = write(fd, kReady, sizeof kReady - 1);
    } while (n < 0 && errno == EINTR);
  }
  // Closing without writing gives the parent end of file, which it reports as stopping before
  // ready.
  close(fd);
}

}  // namespace selvaro::shell
