// A stratum-2 NTP server on 127.0.0.1:123 that answers with the machine's time, moved by an
// offset when one is given, so a daemon in the test's own network namespace can synchronise its
// clock.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

// Seconds from the NTP epoch (1900) to the Unix one.
constexpr uint32_t kNtpUnixOffset = 2208988800u;

class NtpServer {
 public:
  explicit NtpServer(int64_t offset = 0) : offset_(offset) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(123);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  ~NtpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t req[128];
      struct sockaddr_in client = {};
      socklen_t len = sizeof client;
      ssize_t n = recvfrom(fd_, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&client), &len);
      if (n < 48) continue;
      struct timeval tv;
      gettimeofday(&tv, nullptr);
      const uint32_t secs = static_cast<uint32_t>(tv.tv_sec + offset_) + kNtpUnixOffset;
      const uint32_t frac =
          static_cast<uint32_t>((static_cast<uint64_t>(tv.tv_usec) << 32) / 1000000);
      uint32_t words[12] = {(3u << 27) | (4u << 24) | (2u << 16),
                            0x0100,
                            0x0200,
                            0x7f000001,
                            0,
                            0,
                            0,
                            0,
                            secs,
                            frac,
                            secs,
                            frac};
      uint8_t reply[48];
      for (int i = 0; i < 12; i++) {
        uint32_t w = htonl(words[i]);
        memcpy(reply + 4 * i, &w, 4);
      }
      memcpy(reply + 24, req + 40, 8);  // the originate stamp is the request's transmit stamp
      sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&client), len);
    }
  }
  int64_t offset_ = 0;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
