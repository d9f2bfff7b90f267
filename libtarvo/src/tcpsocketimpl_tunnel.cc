// The CONNECT tunnel through an HTTP proxy, driven step by step on the non-blocking socket.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tcpsocketimpl.h"

namespace {

// A proxy answer header never needs more; anything longer is not a proxy speaking.
constexpr size_t kMaxProxyAnswer = 8192;

// True when the answer's status line carries the code 200.
bool IsEstablished(const std::string& answer) {
  if (answer.compare(0, 5, "HTTP/") != 0) return false;
  size_t blank = answer.find(' ');
  return blank != std::string::npos && answer.compare(blank + 1, 4, "200 ") == 0;
}

}  // namespace

void TcpSocketImpl::set_tunnel(const std::string& host, int port) {
  _tunnel_host = host;
  _tunnel_port = port;
  std::string target = host + ":" + std::to_string(port);
  _tunnel_io = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  _tunnel_step = kTunnelSend;
}

// 0 once the tunnel stands, 1 while it is being set up, eTCP_TunnelRefused on failure.
int TcpSocketImpl::tunnel_step() {
  _last_error_code = 0;
  while (_tunnel_step == kTunnelSend) {
    ssize_t n = ::send(_socket, _tunnel_io.data(), _tunnel_io.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 1;
      _last_error_code = errno;
      return eTCP_TunnelRefused;
    }
    _tunnel_io.erase(0, static_cast<size_t>(n));
    if (_tunnel_io.empty()) _tunnel_step = kTunnelRead;
  }
  // One byte at a time: what follows the proxy's header belongs to the tunnelled peer.
  while (_tunnel_step == kTunnelRead) {
    char c;
    ssize_t n = ::recv(_socket, &c, 1, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
    if (n <= 0) {
      _last_error_code = n < 0 ? errno : ECONNRESET;
      return eTCP_TunnelRefused;
    }
    _tunnel_io.push_back(c);
    if (_tunnel_io.size() > kMaxProxyAnswer) return eTCP_TunnelRefused;
    if (_tunnel_io.size() >= 4 && _tunnel_io.compare(_tunnel_io.size() - 4, 4, "\r\n\r\n") == 0) {
      if (!IsEstablished(_tunnel_io)) return eTCP_TunnelRefused;
      _tunnel_io.clear();
      _tunnel_step = kTunnelUp;
    }
  }
  return 0;
}
