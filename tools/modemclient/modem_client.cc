/*
 * Carries one command to a local stream socket and gathers the reply up to its first newline.
 * kzr_modem_ctl_path builds the address that kzr_modem_ctl dials; each call there opens a
 * connection of its own, and fd_closer closes it on whichever return is taken, so nothing is kept
 * between calls.
 */
#include "modem_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// An answer longer than this is not one the simulator sends.
constexpr size_t kMaxAnswer = 1 << 20;

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};

bool send_all(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string kzr_modem_ctl_path(const std::string& root) {
  std::string r = root;
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r + "/run/modem-sim.sock";
}

int kzr_modem_ctl(const std::string& socket_path, const std::string& line, std::string* answer,
                  int timeout_ms) {
  answer->clear();
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // A path that just fills sun_path is refused too, so the zeroed struct still leaves a
  // terminating zero after it.
  if (socket_path.size() >= sizeof addr.sun_path) return -1;
  memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  fd_closer s{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0 || connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      !send_all(s.fd, line + "\n"))
    return -1;
  char buf[4096];
  while (answer->size() < kMaxAnswer) {
    pollfd p = {s.fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return -1;
    ssize_t n = recv(s.fd, buf, sizeof buf, 0);
    if (n <= 0) return -1;
    const char* end = static_cast<const char*>(memchr(buf, '\n', static_cast<size_t>(n)));
    // Whatever follows the newline in the same read is dropped; on failure the part gathered so
    // far stays in *answer.
    answer->append(buf, end ? static_cast<size_t>(end - buf) : static_cast<size_t>(n));
    if (end) return 0;
  }
  return -1;
}
