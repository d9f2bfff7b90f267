// One TCP connection per object, plain or carried in a TLS client session. Construction failures
// throw SocketException; other operations report through results and last_error_code().
#ifndef LIBTARVO_TCPSOCKET_H
#define LIBTARVO_TCPSOCKET_H

#include <ostream>
#include <string>

#include "fwx_types.h"

class FileLog;
class Thread;
class TcpSocketImpl;

class SocketException {
 public:
  explicit SocketException(const std::string& text) : _text(text) {}
  const std::string& description() const { return _text; }

 private:
  std::string _text;
};

std::ostream& operator<<(std::ostream& out, const SocketException& e);

// Where the TLS client finds its trust store and (unused) client key. The key password was a
// literal in the code; it is a setting now, with the same default.
struct TlsSettings {
  std::string ca_file = "ca.pem";
  std::string key_file = "key.pem";
  std::string key_password = "570318642";
};

// Results of connect and is_connection_completed besides 0, 1 and errno values.
enum TcpConnectResult {
  eTCP_NameMismatch = -1,
  eTCP_NotVerified = -10,
  eTCP_NoCertificate = -11,
  eTCP_NoTrustStore = -12,
  eTCP_HandshakeFailed = -16,
  eTCP_NoTlsSession = -911,
  eTCP_TlsWriteFailed = -88,
  eTCP_TunnelRefused = -20,  // the proxy refused or broke the CONNECT tunnel
};

class TcpSocket {
 public:
  TcpSocket();
  explicit TcpSocket(tProtoclType protocol);
  explicit TcpSocket(int port);
  TcpSocket(int port, int send_buf_size);
  explicit TcpSocket(TcpSocketImpl* impl);
  TcpSocket(const TcpSocket& model);
  TcpSocket& operator=(const TcpSocket&) = delete;
  virtual ~TcpSocket();

  virtual int send(const std::string& data);
  virtual int send(const char* data, int len);
  virtual int recv(std::string& out);
  virtual int recv(char* buf, int size);
  virtual int send(const char* data, int len, bool* would_block);
  virtual int recv(char* buf, int size, bool* would_block);
  virtual int is_ready_for_read();
  // 1 once bytes can be read (TLS bytes already decrypted count), 0 after `ms` without, -1 on
  // an error of the wait.
  virtual int wait_for_read(unsigned ms);
  virtual int is_ready_for_write();
  virtual int disconnect();
  virtual void notify_connection();
  virtual bool is_connected() const;
  virtual const std::string& peer_host_address() const;
  virtual bool set_buf_rcv_size(unsigned n);
  virtual bool set_buf_snd_size(unsigned n);
  virtual bool set_rcv_time(unsigned ms);
  virtual bool set_keep_alive();
  virtual bool clear_keep_alive();
  virtual bool set_reuse_addr();
  virtual bool clear_reuse_addr();
  virtual bool set_blocking_mode();
  virtual bool clear_blocking_mode();
  virtual bool is_blocking_mode_set();
  virtual int is_connection_completed();
  virtual int last_error_code();
  virtual void reset_in_data_counter();
  virtual tUInt32 get_in_data_counter() const;
  virtual void reset_out_data_counter();
  virtual tUInt32 get_out_data_counter() const;
  virtual long long get_age() const;

  void set_thread(Thread* thread);
  // Makes the next connect() go through an HTTP proxy: connect() is then given the proxy, and
  // once the TCP connection stands the socket asks it for a tunnel ("CONNECT host:port") and, on
  // its 200 answer, speaks to `host` through it (TLS verified against `host` for HTTPS). A proxy
  // that refuses fails the connect with eTCP_TunnelRefused.
  void set_tunnel(const std::string& host, int port);
  static void set_file_log(FileLog* log);
  static void set_tls_settings(const TlsSettings& settings);

 protected:
  TcpSocketImpl* _impl;
};

#endif  // LIBTARVO_TCPSOCKET_H
