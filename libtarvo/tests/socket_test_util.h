// Loopback peers for the socket tests: a raw listener, a test PKI made with the openssl
// command, and an `openssl s_server` child.
#ifndef LIBTARVO_TESTS_SOCKET_TEST_UTIL_H
#define LIBTARVO_TESTS_SOCKET_TEST_UTIL_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "kzr_test_child.h"
#include "mythread.h"
#include "tarvo_test_util.h"
#include "tcpclientsocket.h"

// A listening socket on a loopback address and a free port.
class LoopbackListener {
 public:
  explicit LoopbackListener(bool ipv6 = false) {
    _fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      socklen_t len = sizeof(a);
      getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
      _port = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      socklen_t len = sizeof(a);
      getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
      _port = ntohs(a.sin_port);
    }
    listen(_fd, 8);
  }
  ~LoopbackListener() { close(_fd); }
  int port() const { return _port; }
  int Accept() { return accept(_fd, nullptr, nullptr); }

 private:
  int _fd;
  int _port;
};

// 127.0.0.n:port.
inline sockaddr_in LoopbackAddress(int n, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(n));
  return a;
}

// One port bound, never listened on, on 127.0.0.1 to 127.0.0.last: connects there are refused,
// and no other test's server can take the port while the object lives (a port only closed can
// be handed to the next server that asks for one).
class RefusingPort {
 public:
  explicit RefusingPort(int last = 1) {
    // The port the first address gets may be held on another one: then another port.
    for (int tries = 0; tries < 100 && _fds.empty(); ++tries) {
      std::vector<int> fds;
      int port = 0;
      for (int n = 1; n <= last; ++n) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = LoopbackAddress(n, port);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
          if (fd >= 0) close(fd);
          break;
        }
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        fds.push_back(fd);
      }
      if (static_cast<int>(fds.size()) == last) {
        _fds.swap(fds);
        _port = port;
      }
      for (int fd : fds) close(fd);
    }
    EXPECT_GT(_port, 0) << "no port free on 127.0.0.1 to 127.0.0." << last;
  }
  ~RefusingPort() {
    for (int fd : _fds) close(fd);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return _port; }

 private:
  int _port = 0;
  std::vector<int> _fds;
};

inline int Run(const std::string& command) { return std::system(command.c_str()); }

// CA, server certificates and keys in `dir`, made by the openssl command: "good" (kervansa and
// localhost), "upper" (common name KERVANSA only), "other" (another name), "expired", and
// "rogue" (self-signed, not from the CA).
inline void MakeTestPki(const ScratchDir& dir) {
  const std::string script = R"(set -e
exec >/dev/null 2>&1
EC="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $EC -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA
openssl req -x509 $EC -keyout rogue.key -out rogue.pem -days 2 -subj /CN=kervansa
sign() {
  openssl req $EC -keyout $1.key -out $1.csr -subj "/CN=$2"
  echo "$3" > $1.ext
  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $1.pem \
    -days $4 -extfile $1.ext
}
sign good kervansa subjectAltName=DNS:kervansa,DNS:localhost 2
sign upper KERVANSA basicConstraints=CA:FALSE 2
sign other other.example subjectAltName=DNS:other.example 2
sign expired kervansa subjectAltName=DNS:kervansa,DNS:localhost -1
)";
  WriteWholeFile(dir.file("mkpki.sh"), script);
  ASSERT_EQ(Run("cd " + dir.path() + " && bash mkpki.sh"), 0);
}

// True once something accepts TCP connections on the loopback port.
inline bool WaitListening(int port, bool ipv6) {
  for (int i = 0; i < 500; ++i) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int rc;
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    close(fd);
    if (rc == 0) return true;
    usleep(10000);
  }
  return false;
}

// An `openssl s_server -www` child on a loopback port, stopped by the destructor.
class TlsServer {
 public:
  TlsServer(const ScratchDir& dir, const std::string& name,
            const std::vector<std::string>& extra = {}, bool ipv6 = false) {
    _port = LoopbackListener(ipv6).port();
    std::vector<std::string> args = {
        "openssl", "s_server",
        "-quiet",  "-www",
        "-accept", (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(_port),
        "-cert",   dir.file(name + ".pem"),
        "-key",    dir.file(name + ".key")};
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t parent = getpid();
    _pid = fork();
    if (_pid == 0) {
      kzr_test_die_with_parent(parent);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("openssl", argv.data());
      _exit(127);
    }
    _ready = WaitListening(_port, ipv6);
  }
  ~TlsServer() {
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
  }
  int port() const { return _port; }
  bool ready() const { return _ready; }

 private:
  pid_t _pid = -1;
  int _port = 0;
  bool _ready = false;
};

// Connects without blocking and polls until the connection (tunnel, handshake) settles.
inline int ConnectPolling(TcpClientSocket& s, const std::string& host, int port) {
  EXPECT_TRUE(s.clear_blocking_mode());
  int r = s.connect(host, port);
  if (r != EINPROGRESS) return r;
  r = 1;
  for (int i = 0; i < 5000 && r == 1; ++i) {
    r = s.is_connection_completed();
    if (r == 1) Thread::sleep_ms(1);
  }
  return r;
}

// Sends "GET / HTTP/1.0" and reads until the server closes the session.
inline std::string FetchPage(TcpSocket& s) {
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  int sent = 0;
  for (int i = 0; i < 1000 && sent <= 0; ++i) {
    bool would_block = false;
    sent = s.send(request.data(), static_cast<int>(request.size()), &would_block);
  }
  EXPECT_EQ(sent, static_cast<int>(request.size()));
  std::string answer;
  for (int i = 0; i < 5000; ++i) {
    char buf[4096];
    bool would_block = false;
    int n = s.recv(buf, sizeof(buf), &would_block);
    if (n > 0) answer.append(buf, n);
    if (n < 0 || (n == 0 && !would_block)) break;
    if (n == 0) Thread::sleep_ms(1);
  }
  return answer;
}

#endif  // LIBTARVO_TESTS_SOCKET_TEST_UTIL_H
