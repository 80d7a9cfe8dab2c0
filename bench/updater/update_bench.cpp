// Update pipeline benchmark: download a release from a loopback host with libsoup in 64 KiB
// reads, feeding each piece to the signature verifier and the file as it arrives (as the
// updater does), verify, then unpack it into a fresh install root and switch `current`.
// Prints one JSON line: seconds per stage and the process's peak resident memory.
//
//   update_bench URL PUBLIC_KEY_FILE SIGNATURE_FILE VERSION ROOT
#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/install.hpp"
#include "updater/minisign.hpp"

using namespace selvaro::shell;
using Clock = std::chrono::steady_clock;

static std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: update_bench URL PUBLIC_KEY_FILE SIGNATURE_FILE VERSION ROOT\n");
    return 2;
  }
  auto key = minisign::parse_public_key(slurp(argv[2]));
  auto sig = minisign::parse_signature(slurp(argv[3]));
  if (!key || !sig) {
    std::fprintf(stderr, "unreadable key or signature\n");
    return 1;
  }
  minisign::Verifier verifier(*key, *sig);
  const std::string root = argv[5];
  const std::string file = root + ".download";

  const auto t0 = Clock::now();
  SoupSession* session = soup_session_new();
  SoupMessage* msg = soup_message_new(SOUP_METHOD_GET, argv[1]);
  GError* error = nullptr;
  GInputStream* body = soup_session_send(session, msg, nullptr, &error);
  if (!body || soup_message_get_status(msg) != SOUP_STATUS_OK) {
    std::fprintf(stderr, "download failed\n");
    return 1;
  }
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::size_t total = 0;
  for (;;) {
    GBytes* bytes = g_input_stream_read_bytes(body, 64 * 1024, nullptr, &error);
    gsize size = 0;
    const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
    if (!bytes || size == 0) {
      if (bytes) g_bytes_unref(bytes);
      break;
    }
    verifier.update(data, size);
    if (write(fd, data, size) != static_cast<ssize_t>(size)) return 1;
    total += size;
    g_bytes_unref(bytes);
  }
  fsync(fd);
  close(fd);
  const auto t1 = Clock::now();
  if (auto verified = verifier.finish(); !verified) {
    std::fprintf(stderr, "verification failed: %s\n", verified.error().c_str());
    return 1;
  }
  const auto t2 = Clock::now();
  auto installed = install_release(root, argv[4], file);
  if (!installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
    return 1;
  }
  const auto t3 = Clock::now();
  unlink(file.c_str());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::printf(
      "{\"bytes\":%zu,\"download_verify_s\":%.3f,\"verify_final_s\":%.4f,\"unpack_switch_s\":%.3f,"
      "\"total_s\":%.3f,\"peak_rss_kib\":%ld}\n",
      total, secs(t0, t1), secs(t1, t2), secs(t2, t3), secs(t0, t3), usage.ru_maxrss);
  g_object_unref(body);
  g_object_unref(msg);
  g_object_unref(session);
  return 0;
}
