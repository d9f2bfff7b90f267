/*
 * Runs one TCP endpoint over POSIX sockets, as client, listener or accepted peer, with optional
 * TLS through OpenSSL. A client goes from connect() to after_tcp_connected(), which first sets up
 * a requested proxy tunnel and then the TLS handshake. On a non-blocking socket these steps can
 * stop halfway, and repeated calls of is_connection_completed() resume them until the result is no
 * longer 1. Failures leave a detail in _last_error_code, which many calls reset on entry, so it
 * must be read before the next call. The TLS settings and the file log are shared by the whole
 * process, and the settings must be in place before an HTTPS socket is constructed.
 */
#include "tcpsocketimpl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "filelog.h"
#include "strtables.h"

// Null until set_file_log() stores a log. It is atomic because sockets on different threads read
// it without a lock.
std::atomic<FileLog*> TcpSocketImpl::_filelog{nullptr};

void TcpSocketImpl::note(const std::string& text) {
  std::cout << text << std::endl;
  // The pointer is loaded once, so the test and the call use the same log even if set_file_log()
  // runs in between.
  if (FileLog* log = _filelog.load()) log->AppendInfo(text);
}

namespace {

// OpenSSL's error queue, line by line, to standard error and the file log.
int print_tls_error(const char* text, size_t len, void* log) {
  fwrite(text, 1, len, stderr);
  std::string line(text, len);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (log) static_cast<FileLog*>(log)->AppendError(line);
  // A positive result makes ERR_print_errors_cb go on to the next queued error; zero would stop it
  // there.
  return 1;
}

}  // namespace

namespace {

// A function-local static is built on first use, so the lock also works for code that runs during
// static initialization.
Mutex& tls_settings_lock() {
  static Mutex lock;
  return lock;
}

// The caller must hold tls_settings_lock() while it uses the returned reference.
TlsSettings& tls_settings() {
  static TlsSettings settings;
  return settings;
}

// Does nothing, but its presence replaces the default action of SIGPIPE, which ends the process.
// Unlike SIG_IGN, a handler is not carried over into programs started with exec.
void on_signal(int) {}

// Reports failure instead of a password, so OpenSSL does not stop to prompt on the terminal when a
// key file is encrypted.
int ctx_callback(char*, int, int, void*) { return -1; }

// The TLS client context: the server is verified against the trust store, TLS 1.2 or newer.
SSL_CTX* initialize_ctx(const std::string& ca_file, int* error) {
  // Codes 1 and 2 come with a null result. Code 3 means the trust store did not load, yet the
  // context is still returned and the caller must look at the code. Nothing is written on success,
  // so the caller presets *error to 0.
  const SSL_METHOD* method = TLS_client_method();
  if (!method) {
    *error = 1;
    return nullptr;
  }
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) {
    *error = 2;
    return nullptr;
  }
  SSL_CTX_set_default_passwd_cb(ctx, ctx_callback);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) *error = 3;
  // On the client side SSL_VERIFY_PEER makes a failed certificate check abort the handshake
  // itself, so SSL_connect does not succeed with a refused server.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

bool IsAddressLiteral(const std::string& host) {
  in_addr a4;
  in6_addr a6;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

// Affects HTTPS sockets constructed later. An existing one has already loaded its trust store into
// its own context.
void TcpSocketImpl::set_tls_settings(const TlsSettings& settings) {
  MutexLock hold(tls_settings_lock());
  tls_settings() = settings;
}

// Gives each constructor the same starting state, with -1 for no descriptor and null for no TLS
// object; cleanup relies on these marks. It must run before a constructor stores its own values,
// since it would overwrite them. _ca_loaded starts true so that only a failed load blocks
// connect().
void TcpSocketImpl::init_fields(tProtoclType protocol) {
  _thread = nullptr;
  _socket = -1;
  std::memset(&_address, 0, sizeof(_address));
  _socket6 = -1;
  std::memset(&_address6, 0, sizeof(_address6));
  _connected = false;
  _last_error_code = 0;
  _in_data_counter = 0;
  _out_data_counter = 0;
  _ctx = nullptr;
  _ssl = nullptr;
  _ssl_connect_fail_count = 0;
  _ca_loaded = true;
  _protocol = protocol;
  gettimeofday(&_creation_time, nullptr);
}

TcpSocketImpl::TcpSocketImpl() : TcpSocketImpl(eHTTP) {}

TcpSocketImpl::TcpSocketImpl(tProtoclType protocol) {
  init_fields(protocol);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = on_signal;
  // This holds for the whole process. send() passes MSG_NOSIGNAL, but OpenSSL's own socket writes
  // do not, so a write to a closed peer would otherwise raise a fatal signal.
  sigaction(SIGPIPE, &action, nullptr);
  if (protocol == eHTTPS) {
    std::string ca_file;
    {
      // The path is copied out so that the lock is not held while the trust store is read from
      // disk.
      MutexLock hold(tls_settings_lock());
      ca_file = tls_settings().ca_file;
    }
    int error = 0;
    _ctx = initialize_ctx(ca_file, &error);
    if (!_ctx) {
      _last_error_code = error;
      throw SocketException(
          "TcpSocketImpl::TcpSocketImpl(): 'SSL_CTX_new' Failed to instanciate new CTX with error "
          "type " +
          std::to_string(error) + ".");
    }
    // A trust store that does not load is no reason to throw here; connect() then returns
    // eTCP_NoTrustStore before it contacts anyone.
    if (error == 3) _ca_loaded = false;
  }
  int rc = socket();
  if (rc != 0) {
    // The destructor does not run for an object whose constructor throws, so the context is
    // released by hand.
    release_tls();
    throw SocketException("TcpSocketImpl::TcpSocketImpl(): 'socket' returned " +
                          std::to_string(rc) + " with error code " +
                          std::to_string(last_error_code()) + ".");
  }
  gettimeofday(&_creation_time, nullptr);
}

// Opens, binds and listens, or throws. The order counts: SO_REUSEADDR has an effect only before
// bind, and the send buffer is set before listen so that accepted connections inherit it. A null
// send_buf_size keeps the system's buffer size.
void TcpSocketImpl::open_server(int port, const int* send_buf_size) {
  std::string prefix = send_buf_size ? "TcpSocketImpl::TcpSocketImpl(int port, int send_buf_size): "
                                     : "TcpSocketImpl::TcpSocketImpl(int port): ";
  // Closes both descriptors first, because the throw leaves a constructor and the destructor will
  // not run. It does not return, so the steps after a failed one are skipped.
  auto fail = [&](const char* what, int result, int error) {
    if (_socket >= 0) close(_socket);
    if (_socket6 >= 0) close(_socket6);
    _socket = _socket6 = -1;
    throw SocketException(prefix + "'" + what + "' returned " + std::to_string(result) +
                          " with error code " + std::to_string(error) + ".");
  };
  int rc = socket();
  if (rc != 0) fail("socket", rc, _last_error_code);
  // Lets a restarted server bind its port while connections of the previous run are still in
  // TIME_WAIT.
  if (!set_reuse_addr()) fail("SetReuseAddr", 0, _last_error_code);
  rc = bind(port);
  // bind() and listen() return errno itself, so the same number serves as result and as error
  // code.
  if (rc != 0) fail("bind", rc, rc);
  if (send_buf_size && !set_buf_snd_size(static_cast<unsigned>(*send_buf_size)))
    fail("set_buf_snd_size", 0, _last_error_code);
  rc = listen();
  if (rc != 0) fail("listen", rc, rc);
  // inet_ntoa writes to a static buffer, so its text is copied into the string at once.
  _peer_host_address = inet_ntoa(_address.sin_addr);
  gettimeofday(&_creation_time, nullptr);
}

TcpSocketImpl::TcpSocketImpl(int port) {
  init_fields(eHTTP);
  open_server(port, nullptr);
}

TcpSocketImpl::TcpSocketImpl(int port, int send_buf_size) {
  init_fields(eHTTP);
  open_server(port, &send_buf_size);
}

// Takes over a connected descriptor, as accept() does, and closes it in the end. The protocol is
// eHTTP, so no TLS is used on it.
TcpSocketImpl::TcpSocketImpl(int fd, sockaddr_in& peer, bool connected) {
  init_fields(eHTTP);
  _socket = fd;
  _address = peer;
  _connected = connected;
  _peer_host_address = inet_ntoa(peer.sin_addr);
}

// Like the constructor with a peer, but the peer's address is unknown and peer_host_address()
// stays empty.
TcpSocketImpl::TcpSocketImpl(int fd, bool connected) {
  init_fields(eHTTP);
  _socket = fd;
  _connected = connected;
}

// For a connected socket disconnect() closes _socket and sets it to -1, so the tests below catch
// what remains: a socket that was never marked connected, or the unused IPv6 descriptor. Inside a
// destructor the virtual call reaches this class's own disconnect().
TcpSocketImpl::~TcpSocketImpl() {
  disconnect();
  release_tls();
  if (_socket >= 0) close(_socket);
  if (_socket6 >= 0) close(_socket6);
}

// The pointers are cleared so that a second call does nothing; disconnect() and the destructor can
// both come here.
void TcpSocketImpl::release_tls() {
  if (_ssl) SSL_free(_ssl);
  if (_ctx) SSL_CTX_free(_ctx);
  _ssl = nullptr;
  _ctx = nullptr;
}

// Opens a descriptor for each address family, since the family is known only once connect() sees
// the host. One of the two is enough for success. If both fail, errno is that of the IPv4 attempt,
// which ran last.
int TcpSocketImpl::socket() {
  _last_error_code = 0;
  _socket6 = ::socket(AF_INET6, SOCK_STREAM, 0);
  _socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (_socket < 0 && _socket6 < 0) {
    _last_error_code = errno;
    return errno;
  }
  return 0;
}

int TcpSocketImpl::bind(int port) {
  std::memset(&_address, 0, sizeof(_address));
  _address.sin_family = AF_INET;
  _address.sin_port = htons(static_cast<uint16_t>(port));
  _address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(_socket, reinterpret_cast<sockaddr*>(&_address), sizeof(_address)) != 0) {
    _last_error_code = errno;
    return errno;
  }
  return 0;
}

int TcpSocketImpl::listen() {
  // 1000 is the requested queue of waiting connections; the kernel lowers it to its own limit.
  if (::listen(_socket, 1000) != 0) {
    _last_error_code = errno;
    return errno;
  }
  return 0;
}

// Returns a new object, already marked connected, that wraps the accepted descriptor. On a
// non-blocking listener with no client waiting, this also ends in the exception, with EAGAIN as
// the error code.
TcpSocket* TcpSocketImpl::accept() {
  sockaddr_in peer;
  socklen_t len = sizeof(peer);
  int fd = ::accept(_socket, reinterpret_cast<sockaddr*>(&peer), &len);
  if (fd < 0) {
    _last_error_code = errno;
    throw SocketException("TcpSocketImpl::accept returned the error code " + std::to_string(errno) +
                          ".");
  }
  return new TcpSocket(new TcpSocketImpl(fd, peer, true));
}

// Returns 0 when the connection can carry data and EINPROGRESS when is_connection_completed() has
// to be polled. Other results are an errno, a resolver code or an eTCP_ value. The host is tried
// as an IPv6 literal, then as a dotted IPv4 address, then as a name to look up.
int TcpSocketImpl::connect(const std::string& host, int port) {
  if (_protocol == eHTTPS && !_ca_loaded) return eTCP_NoTrustStore;
  _last_error_code = 0;
  _address6.sin6_family = AF_INET6;
  _address6.sin6_port = htons(static_cast<uint16_t>(port));
  _address.sin_family = AF_INET;
  _address.sin_port = htons(static_cast<uint16_t>(port));
  bool use_ipv6 = false;
  if (_socket6 == -1) {
    note("---only  IPV4");
  } else if (inet_pton(AF_INET6, host.c_str(), &_address6.sin6_addr) == 1) {
    use_ipv6 = true;
  }
  if (!use_ipv6) {
    in_addr_t dotted = inet_addr(host.c_str());
    // The broadcast address converts to the same value as INADDR_NONE, the mark for unreadable
    // input, so it is recognised by its text.
    if (dotted != INADDR_NONE || host == "255.255.255.255") {
      _address.sin_addr.s_addr = dotted;
    } else {
      hostent entry;
      hostent* result = nullptr;
      char work[1024];
      int h_error = 0;
      // The lookup blocks even when the socket is non-blocking. The result points into entry and
      // work, which end with this block, so the address is copied out below.
      int rc = gethostbyname_r(host.c_str(), &entry, work, sizeof(work), &result, &h_error);
      if (rc != 0 || !result) {
        _last_error_code = h_error;
        return h_error;
      }
      if (!result->h_addr_list || !result->h_addr_list[0]) {
        _last_error_code = 1;
        return 1;
      }
      if (result->h_addrtype == AF_INET && result->h_length == sizeof(in_addr)) {
        std::memcpy(&_address.sin_addr, result->h_addr_list[0], sizeof(in_addr));
      } else if (result->h_addrtype == AF_INET6 && result->h_length == sizeof(in6_addr) &&
                 _socket6 != -1) {
        std::memcpy(&_address6.sin6_addr, result->h_addr_list[0], sizeof(in6_addr));
        use_ipv6 = true;
      } else {
        std::cout << "unknown address type/n";
      }
    }
  }
  if (use_ipv6) {
    // The IPv6 descriptor carries this connection: every later call uses _socket.
    int flags = fcntl(_socket, F_GETFL, 0);
    // The status flags include O_NONBLOCK, so the mode set on the IPv4 descriptor carries over to
    // its replacement.
    if (flags >= 0) fcntl(_socket6, F_SETFL, flags);
    close(_socket);
    _socket = _socket6;
    // Cleared so that the one descriptor is not closed twice.
    _socket6 = -1;
  }
  // Behind a proxy, host is the proxy, but the certificate belongs to the host beyond it, so
  // _tunnel_host is the name to check.
  const std::string& named = _tunnel_step == kNoTunnel ? host : _tunnel_host;
  _server_name = IsAddressLiteral(named) ? _host : named;
  const sockaddr* target = use_ipv6 ? reinterpret_cast<const sockaddr*>(&_address6)
                                    : reinterpret_cast<const sockaddr*>(&_address);
  socklen_t target_len = use_ipv6 ? sizeof(_address6) : sizeof(_address);
  // A non-blocking connect normally leaves here with EINPROGRESS, before _connected and the peer
  // address are set. is_connection_completed() does not set _connected either; notify_connection()
  // does, and without it disconnect() returns early.
  if (::connect(_socket, target, target_len) != 0) {
    _last_error_code = errno;
    return errno;
  }
  _connected = true;
  char text[INET6_ADDRSTRLEN];
  _peer_host_address = use_ipv6 ? inet_ntop(AF_INET6, &_address6.sin6_addr, text, sizeof(text))
                                : inet_ntoa(_address.sin_addr);
  int r = after_tcp_connected();
  // A tunnel or handshake that needs more round trips is under way, not failed.
  return r == 1 ? EINPROGRESS : r;
}

// 0 once the connection can carry data, 1 while the tunnel or the TLS handshake is under way,
// below 0 on failure.
int TcpSocketImpl::after_tcp_connected() {
  // The tunnel comes first because the TLS handshake is held with the host behind the proxy.
  // _tunnel_step remembers the position, so a later call resumes there.
  if (_tunnel_step != kNoTunnel && _tunnel_step != kTunnelUp) {
    int t = tunnel_step();
    if (t != 0) return t;
  }
  if (_protocol != eHTTPS) return 0;
  // An existing session means that an earlier call began the handshake, so it is continued, not
  // restarted.
  if (_ssl) return handshake_step();
  return start_handshake();
}

int TcpSocketImpl::start_handshake() {
  if (!_ctx) return eTCP_NoTlsSession;
  _ssl = SSL_new(_ctx);
  if (!_ssl) return eTCP_HandshakeFailed;
  SSL_set_fd(_ssl, _socket);
  // The expected name must be set before SSL_connect, so that a mismatch makes the handshake fail.
  SSL_set1_host(_ssl, _server_name.c_str());
  // The server name extension may carry only DNS names, so an address literal is not sent.
  if (!IsAddressLiteral(_server_name)) SSL_set_tlsext_host_name(_ssl, _server_name.c_str());
  return handshake_step();
}

// Moves the handshake as far as the socket allows: 0 when it is complete, 1 when it must be called
// again, an error value otherwise.
int TcpSocketImpl::handshake_step() {
  int r = SSL_connect(_ssl);
  long verify = SSL_get_verify_result(_ssl);
  if (r == 1) {
    _ssl_connect_fail_count = 0;
    // The verify result is also X509_V_OK when the peer sent no certificate, so its presence is
    // tested separately. The call adds a reference, which X509_free gives back.
    X509* cert = SSL_get1_peer_certificate(_ssl);
    if (!cert) return eTCP_NoCertificate;
    X509_free(cert);
    if (verify != X509_V_OK) {
      note("---- SSL_get_verify_result=" + std::to_string(verify));
      return verify == X509_V_ERR_HOSTNAME_MISMATCH ? eTCP_NameMismatch : eTCP_NotVerified;
    }
    return 0;
  }
  // SSL_get_error reads the error queue, so it must come before the queue is printed (and emptied).
  int e = SSL_get_error(_ssl, r);
  ERR_print_errors_cb(print_tls_error, _filelog.load());
  _last_error_code = e;
  if (e == SSL_ERROR_SSL && verify != X509_V_OK) {
    // The peer's certificate was refused during the handshake.
    note("---- SSL_get_verify_result=" + std::to_string(verify));
    return verify == X509_V_ERR_HOSTNAME_MISMATCH ? eTCP_NameMismatch : eTCP_NotVerified;
  }
  // Here r is 0: the handshake was shut down and cannot be resumed, so the session is dropped.
  if (r >= 0) {
    SSL_free(_ssl);
    _ssl = nullptr;
    return -1;
  }
  if (e == SSL_ERROR_SSL || e == SSL_ERROR_SYSCALL) return eTCP_HandshakeFailed;
  // The handshake is waiting for the socket. A count above 0 makes is_connection_completed()
  // resume it directly instead of testing the TCP connect again.
  ++_ssl_connect_fail_count;
  return 1;
}

// Returns -1 on error, 0 on timeout, and otherwise the event bits, which can include POLLERR and
// POLLHUP unasked. A timeout of 0 only tests. With _socket at -1 ppoll ignores the entry, so a
// closed socket looks like a timeout.
int TcpSocketImpl::wait_ready(short events, long timeout_ns) {
  pollfd p{_socket, events, 0};
  timespec timeout{0, timeout_ns};
  int rc = ppoll(&p, 1, &timeout, nullptr);
  if (rc < 0) return -1;
  return rc == 0 ? 0 : p.revents;
}

// To be polled after connect() returned EINPROGRESS: 0 when data can flow, 1 to call again, any
// other value on failure.
int TcpSocketImpl::is_connection_completed() {
  _last_error_code = 0;
  if (_protocol == eHTTPS && _ssl_connect_fail_count > 0 && _ssl) {
    if (wait_ready(POLLOUT | POLLPRI, 0) < 0) return -1;
    return handshake_step();
  }
  int ready = wait_ready(POLLOUT | POLLPRI, 0);
  if (ready < 0) {
    _last_error_code = errno;
    return -errno;
  }
  if (ready & POLLPRI) return -1;
  if (!(ready & (POLLOUT | POLLERR | POLLHUP))) return 1;
  int pending = 0;
  socklen_t len = sizeof(pending);
  // SO_ERROR holds the outcome of the background connect, and reading it clears it. A refused
  // connection, ECONNREFUSED or 111 on Linux, is returned as -111.
  if (getsockopt(_socket, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) return -1;
  if (pending > 0) return -pending;
  // While a tunnel is being set up, later calls pass through here again, since the socket is
  // writable and has no pending error.
  return after_tcp_connected();
}

// Results of 0 or below are end of stream or errors and are not counted. Each direction has its
// own mutex, so a reading and a writing thread do not hold each other up.
void TcpSocketImpl::count_in(int n) {
  if (n <= 0) return;
  MutexLock hold(_in_counter_mutex);
  _in_data_counter += static_cast<tUInt32>(n);
}

void TcpSocketImpl::count_out(int n) {
  if (n <= 0) return;
  MutexLock hold(_out_counter_mutex);
  _out_data_counter += static_cast<tUInt32>(n);
}

// Returns the number of bytes taken, which can be less than len, or -errno. A negative len counts
// as 0.
int TcpSocketImpl::send(const char* data, int len) {
  _last_error_code = 0;
  ssize_t n = ::send(_socket, data, len > 0 ? static_cast<size_t>(len) : 0, MSG_NOSIGNAL);
  if (n < 0) {
    _last_error_code = errno;
    return -errno;
  }
  count_out(static_cast<int>(n));
  return static_cast<int>(n);
}

// Returns the bytes read, 0 when the peer has closed, or -errno. An expired receive timeout
// appears as -EAGAIN.
int TcpSocketImpl::recv(char* buf, int size) {
  _last_error_code = 0;
  ssize_t n = ::recv(_socket, buf, size > 0 ? static_cast<size_t>(size) : 0, 0);
  if (n < 0) {
    _last_error_code = errno;
    return -errno;
  }
  count_in(static_cast<int>(n));
  return static_cast<int>(n);
}

// Reads at most 2000 bytes per call and replaces the contents of out, which stays empty on end of
// stream or error.
int TcpSocketImpl::recv(std::string& out) {
  char buf[2000];
  out.clear();
  int n = recv(buf, sizeof(buf));
  if (n > 0) out.append(buf, static_cast<size_t>(n));
  return n;
}

int TcpSocketImpl::send(const char* data, int len, bool* would_block) {
  // Only the TLS path reports through would_block. On a plain socket a full buffer comes back as
  // -EAGAIN with the flag false.
  if (_protocol == eHTTPS) return https_send(data, len, would_block);
  *would_block = false;
  return send(data, len);
}

int TcpSocketImpl::recv(char* buf, int size, bool* would_block) {
  if (_protocol == eHTTPS) return https_recv(buf, size, would_block);
  *would_block = false;
  return recv(buf, size);
}

// The flag is set to true when needed but not cleared here, so the caller must preset it to false.
int TcpSocketImpl::https_send(const char* data, int len, bool* would_block) {
  _last_error_code = 0;
  if (!_ssl) return eTCP_NoTlsSession;
  // 10000 ns is a wait of 10 microseconds, just enough to catch a socket that is about to be
  // ready.
  int ready = wait_ready(POLLOUT, 10000);
  if (ready <= 0 || !(ready & (POLLOUT | POLLERR | POLLHUP))) {
    *would_block = true;
    return 0;
  }
  int r = SSL_write(_ssl, data, len);
  int e = SSL_get_error(_ssl, r);
  // This case returns eTCP_TlsWriteFailed together with the flag, so the flag must be tested
  // before the result. OpenSSL expects the retry to pass the same data and length.
  if (e == SSL_ERROR_WANT_WRITE) *would_block = true;
  if (r < 1) {
    _last_error_code = e;
    return eTCP_TlsWriteFailed;
  }
  count_out(r);
  return r;
}

// A result of 0 has two meanings: no data yet when would_block is true, end of stream when it is
// still false. That works only if the caller cleared the flag first.
int TcpSocketImpl::https_recv(char* buf, int size, bool* would_block) {
  _last_error_code = 0;
  if (!_ssl) return eTCP_NoTlsSession;
  // Bytes already decrypted inside the session do not show on the descriptor.
  if (SSL_pending(_ssl) == 0) {
    int ready = wait_ready(POLLIN, 10000);
    if (ready <= 0) {
      *would_block = true;
      return 0;
    }
  }
  int r = SSL_read(_ssl, buf, size);
  int e = SSL_get_error(_ssl, r);
  // Happens even on a readable socket, when the bytes that came make up only part of a TLS record
  // or carry no application data.
  if (e == SSL_ERROR_WANT_READ) {
    *would_block = true;
    return r < 0 ? 0 : r;
  }
  if (e == SSL_ERROR_ZERO_RETURN || r == 0) return 0;
  if (r > 0) {
    count_in(r);
    return r;
  }
  _last_error_code = e;
  // This is the negated SSL_get_error value, not an errno: SSL_ERROR_SYSCALL, which is 5, gives
  // -5.
  return -e;
}

// A hang-up or error also counts as ready, so that the following recv reports it.
int TcpSocketImpl::is_ready_for_read() { return wait_ready(POLLIN, 0) > 0 ? 1 : 0; }

int TcpSocketImpl::wait_for_read(unsigned ms) {
  // Decrypted bytes held in the session would not wake the poll, so they are checked first.
  if (_ssl && SSL_pending(_ssl) > 0) return 1;
  int ready = wait_ready(POLLIN, static_cast<long>(ms) * 1000000L);
  return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

int TcpSocketImpl::is_ready_for_write() {
  int ready = wait_ready(POLLOUT, 0);
  // POLLOUT itself is required, so a hang-up alone does not count as writable.
  return ready > 0 && (ready & POLLOUT) ? 1 : 0;
}

// Does nothing unless the socket is marked connected. TLS is closed before TCP, because its
// closing message still needs the open connection. The descriptor is closed even when shutdown
// fails, for example because the peer is already gone.
int TcpSocketImpl::disconnect() {
  _last_error_code = 0;
  if (!_connected) return 0;
  _connected = false;
  int result = 0;
  // The first call sends the closing message and returns 0 if the peer's has not arrived; the
  // second call then tries to read it.
  if (_ssl && SSL_shutdown(_ssl) == 0) SSL_shutdown(_ssl);
  if (shutdown(_socket, SHUT_RDWR) != 0) {
    _last_error_code = errno;
    result = errno;
  }
  release_tls();
  close(_socket);
  _socket = -1;
  return result;
}

// errno_result chooses what last_error_code() shows after a failure: errno when true, the plain -1
// of setsockopt when false.
bool TcpSocketImpl::set_option(int option, int value, bool errno_result) {
  int rc = setsockopt(_socket, SOL_SOCKET, option, &value, sizeof(value));
  _last_error_code = errno_result ? (rc == 0 ? 0 : errno) : rc;
  return rc == 0;
}

bool TcpSocketImpl::set_buf_rcv_size(unsigned n) {
  return set_option(SO_RCVBUF, static_cast<int>(n), false);
}
bool TcpSocketImpl::set_buf_snd_size(unsigned n) {
  return set_option(SO_SNDBUF, static_cast<int>(n), false);
}
bool TcpSocketImpl::set_keep_alive() { return set_option(SO_KEEPALIVE, 1, false); }
bool TcpSocketImpl::clear_keep_alive() { return set_option(SO_KEEPALIVE, 0, false); }
bool TcpSocketImpl::set_reuse_addr() { return set_option(SO_REUSEADDR, 1, true); }
bool TcpSocketImpl::clear_reuse_addr() { return set_option(SO_REUSEADDR, 0, true); }

bool TcpSocketImpl::set_rcv_time(unsigned ms) {
  // 2500 ms becomes 2 s and 500000 microseconds. A value of 0 switches the timeout off, so recv
  // waits without limit.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  int rc = setsockopt(_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  _last_error_code = rc;
  return rc == 0;
}

bool TcpSocketImpl::set_nonblocking(bool on) {
  _last_error_code = 0;
  // Both descriptors follow, so an IPv6 connection keeps the mode chosen before connect.
  for (int fd : {_socket, _socket6}) {
    if (fd < 0) continue;
    int flags = fcntl(fd, F_GETFL, 0);
    // The flags are read first and one bit is changed, so the other status flags survive.
    if (flags < 0 || fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) < 0) {
      _last_error_code = errno;
      return false;
    }
  }
  return true;
}

// Blocking mode is the absence of O_NONBLOCK, hence the inverted argument here and in the next
// method.
bool TcpSocketImpl::set_blocking_mode() { return set_nonblocking(false); }
bool TcpSocketImpl::clear_blocking_mode() { return set_nonblocking(true); }

// Also false when the flags cannot be read; last_error_code() then holds the errno.
bool TcpSocketImpl::is_blocking_mode_set() {
  int flags = fcntl(_socket, F_GETFL, 0);
  if (flags < 0) {
    _last_error_code = errno;
    return false;
  }
  return !(flags & O_NONBLOCK);
}

void TcpSocketImpl::reset_in_data_counter() {
  MutexLock hold(_in_counter_mutex);
  _in_data_counter = 0;
}

tUInt32 TcpSocketImpl::get_in_data_counter() const {
  MutexLock hold(_in_counter_mutex);
  return _in_data_counter;
}

void TcpSocketImpl::reset_out_data_counter() {
  MutexLock hold(_out_counter_mutex);
  _out_data_counter = 0;
}

tUInt32 TcpSocketImpl::get_out_data_counter() const {
  MutexLock hold(_out_counter_mutex);
  return _out_data_counter;
}

// Age in milliseconds by the wall clock, so setting the system clock shifts it.
long long TcpSocketImpl::get_age() const {
  timeval now;
  gettimeofday(&now, nullptr);
  long long sec = now.tv_sec - _creation_time.tv_sec;
  long long usec = now.tv_usec - _creation_time.tv_usec;
  // Borrows one second: from 10 s 900000 to 12 s 100000 the differences are 2 and -800000, which
  // become 1 and 200000, so the age is 1200 ms.
  if (usec < 0) {
    usec += 1000000;
    --sec;
  }
  return sec * 1000 + usec / 1000;
}
