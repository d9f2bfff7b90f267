#include "web_abuse.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "web_client.h"

kzr_web_abusers::kzr_web_abusers(std::string root, std::string flood_text)
    : root_(std::move(root)), frame_(kzr_web_frame_bytes(E_JSON_MSG_REQ, flood_text)) {}

kzr_web_abusers::~kzr_web_abusers() {
  Stop();
  for (const client& c : clients_)
    if (c.fd >= 0) close(c.fd);
}

// A new non-blocking connection that has sent the first len bytes of the frame: its descriptor,
// or -1.
int kzr_web_abusers::Connect(size_t len) const {
  int fd = kzr_web_connect(root_);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (len && send(fd, frame_.data(), len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool kzr_web_abusers::Add(kzr_web_abuse kind, int n) {
  // The head of a frame that declares more than ever comes, or the whole frame asked once.
  const bool once = kind == kzr_web_abuse::TRICKLE || kind == kzr_web_abuse::UNREAD ||
                    kind == kzr_web_abuse::BURSTY;
  const size_t len = once                                ? frame_.size()
                     : kind == kzr_web_abuse::HALF_FRAME ? KZR_SOCK_HEAD_LEN
                                                         : 0;
  for (int i = 0; i < n; i++) {
    int fd = Connect(len);
    if (fd < 0) return false;
    clients_.push_back({fd, kind, 0, std::chrono::steady_clock::now(), {}});
  }
  return true;
}

void kzr_web_abusers::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Flood(); });
}

void kzr_web_abusers::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

int kzr_web_abusers::StallersClosed() const {
  int closed = 0;
  for (const client& c : clients_) {
    if (c.kind != kzr_web_abuse::SILENT && c.kind != kzr_web_abuse::HALF_FRAME) continue;
    char b;
    ssize_t n = recv(c.fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed++;
  }
  return closed;
}

bool kzr_web_abusers::AnswersBegun() const {
  for (const client& c : clients_) {
    if (c.kind != kzr_web_abuse::TRICKLE && c.kind != kzr_web_abuse::UNREAD) continue;
    char b;
    if (recv(c.fd, &b, 1, MSG_DONTWAIT | MSG_PEEK) <= 0) return false;
  }
  return true;
}

// Takes kTrickleBytes of the answer when its time has come.
void kzr_web_abusers::Trickle(client* c) {
  const auto now = std::chrono::steady_clock::now();
  if (now < c->next_read) return;
  char sink[kTrickleBytes];
  ssize_t n = read(c->fd, sink, sizeof sink);
  (void)n;  // nothing there yet, or the connection closed: the next turn reads again
  c->next_read = now + std::chrono::milliseconds(kTrickleMs);
}

// Takes all the socket holds when its time has come, and asks once more for each answer that came
// whole.
void kzr_web_abusers::Burst(client* c) {
  const auto now = std::chrono::steady_clock::now();
  if (now < c->next_read) return;
  c->next_read = now + std::chrono::milliseconds(kBurstMs);
  // What the socket holds now, not what the daemon writes while it reads: the other clients have
  // their turn too.
  int queued = 0;
  if (ioctl(c->fd, FIONREAD, &queued) != 0) queued = 0;
  char b;
  ssize_t peek = queued ? 1 : recv(c->fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
  if (peek == 0 || (peek < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    // Closed by the daemon: it asks again on a new connection, as a web server whose user reloads.
    close(c->fd);
    c->fd = Connect(frame_.size());
    c->in.clear();
    reconnects_++;
    return;
  }
  char sink[65536];
  for (ssize_t got; queued > 0 && (got = read(c->fd, sink, sizeof sink)) > 0;
       queued -= static_cast<int>(got)) {
    taken_ += got;
    c->in.append(sink, static_cast<size_t>(got));
  }
  size_t at = 0;
  for (uint32_t len; c->in.size() - at >= 8; at += len) {
    memcpy(&len, c->in.data() + at + 4, sizeof len);
    if (len < 8 || c->in.size() - at < len) break;
    uint32_t flags = 0;  // an indication's frame ends no answer
    if (len >= KZR_SOCK_HEAD_LEN) memcpy(&flags, c->in.data() + at + 40, sizeof flags);
    if ((flags >> 8 & 0xff) == 1 && send(c->fd, frame_.data(), frame_.size(), MSG_NOSIGNAL) !=
                                        static_cast<ssize_t>(frame_.size()))
      return;  // closed, or its socket full: it asks no more
  }
  c->in.erase(0, at);
}

void kzr_web_abusers::Flood() {
  std::vector<pollfd> fds;
  std::vector<client*> who;
  std::vector<client*> tricklers;
  for (client& c : clients_) {
    if (c.kind == kzr_web_abuse::TRICKLE || c.kind == kzr_web_abuse::BURSTY)
      tricklers.push_back(&c);
    if (c.kind != kzr_web_abuse::FLOOD && c.kind != kzr_web_abuse::FLOOD_READING) continue;
    short ev = POLLOUT | (c.kind == kzr_web_abuse::FLOOD_READING ? POLLIN : 0);
    fds.push_back({c.fd, ev, 0});
    who.push_back(&c);
  }
  if (fds.empty() && tricklers.empty()) return;
  std::vector<char> sink(65536);
  while (!stop_) {
    for (client* c : tricklers) c->kind == kzr_web_abuse::TRICKLE ? Trickle(c) : Burst(c);
    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (size_t i = 0; i < fds.size(); i++) {
      client& c = *who[i];
      if (fds[i].revents & POLLIN) {
        while (read(c.fd, sink.data(), sink.size()) > 0) {
        }
      }
      if (!(fds[i].revents & POLLOUT)) continue;
      for (;;) {
        ssize_t n = send(c.fd, frame_.data() + c.at, frame_.size() - c.at, MSG_NOSIGNAL);
        if (n <= 0) break;
        c.at += static_cast<size_t>(n);
        if (c.at < frame_.size()) continue;
        c.at = 0;
        sent_++;
      }
      // A connection the daemon closed is left alone from now on.
      if (fds[i].revents & (POLLHUP | POLLERR)) fds[i].fd = -1;
    }
  }
}
