// The control socket. One thread serves one connection at a time; a line longer than kLineMax is
// answered with an error and ends the connection, as does a connection that stays silent.
#include "sim_ctl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr size_t kLineMax = 64 * 1024;
// A connection that sends nothing for this long is closed, so it cannot hold up the others.
constexpr int kIdleMs = 2000;

// Process-lifetime objects, never destroyed: a process may exit while the framework's threads
// still run, and must not tear these down under them.
std::thread& g_thread = *new std::thread;
int g_listen = -1;
int g_wake = -1;
std::string& g_path = *new std::string;

[[nodiscard]] bool write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Waits for fd or the stop signal; true when fd is readable within timeout_ms (-1: no limit).
[[nodiscard]] bool wait_readable(int fd, int timeout_ms) {
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {g_wake, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
  }
}

void serve(int conn) {
  std::string buf;
  char chunk[4096];
  while (wait_readable(conn, kIdleMs)) {
    ssize_t n = recv(conn, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (!write_all(conn, sim_ctl_command(line) + "\n")) return;
    }
    if (buf.size() > kLineMax) {
      (void)write_all(conn, "{\"ok\":false,\"error\":\"line too long\"}\n");  // closed either way
      return;
    }
  }
}

void thread_main() {
  while (wait_readable(g_listen, -1)) {
    int conn = accept4(g_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    serve(conn);
    close(conn);
  }
}

[[nodiscard]] int listen_on(const std::string& path) {
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "modem-sim: socket path too long: %s\n", path.c_str());
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  std::string dir = path.substr(0, path.rfind('/'));
  if (!dir.empty()) mkdir(dir.c_str(), 0755);
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), 0660) != 0 || listen(fd, 8) != 0) {
    std::fprintf(stderr, "modem-sim: %s: %s\n", path.c_str(), std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void sim_ctl_start(const std::string& path) {
  if (g_thread.joinable()) return;
  g_listen = listen_on(path);
  if (g_listen < 0) return;
  g_wake = eventfd(0, EFD_CLOEXEC);
  if (g_wake < 0) {
    close(g_listen);
    g_listen = -1;
    return;
  }
  g_path = path;
  g_thread = std::thread(thread_main);
}

void sim_ctl_stop() {
  if (!g_thread.joinable()) return;
  uint64_t one = 1;
  if (write(g_wake, &one, sizeof one) < 0) std::perror("modem-sim: wake");
  g_thread.join();
  close(g_listen);
  close(g_wake);
  g_listen = g_wake = -1;
  unlink(g_path.c_str());
}
