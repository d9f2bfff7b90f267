// The socket implementation behind TcpSocket and its two subclasses.
#ifndef LIBTARVO_TCPSOCKETIMPL_H
#define LIBTARVO_TCPSOCKETIMPL_H

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/time.h>

#include <atomic>
#include <string>

#include "fwx_types.h"
#include "mymutex.h"
#include "tcpsocket.h"

class FileLog;
class Thread;

class TcpSocketImpl {
 public:
  TcpSocketImpl();
  explicit TcpSocketImpl(tProtoclType protocol);
  explicit TcpSocketImpl(int port);
  TcpSocketImpl(int port, int send_buf_size);
  TcpSocketImpl(int fd, sockaddr_in& peer, bool connected);
  TcpSocketImpl(int fd, bool connected);
  TcpSocketImpl(const TcpSocketImpl&) = delete;
  TcpSocketImpl& operator=(const TcpSocketImpl&) = delete;
  virtual ~TcpSocketImpl();

  virtual int send(const char* data, int len);
  virtual int recv(std::string& out);
  virtual int recv(char* buf, int size);
  virtual int recv(char* buf, int size, bool* would_block);
  virtual int send(const char* data, int len, bool* would_block);
  virtual int https_send(const char* data, int len, bool* would_block);
  virtual int https_recv(char* buf, int size, bool* would_block);
  virtual int is_ready_for_read();
  virtual int wait_for_read(unsigned ms);
  virtual int is_ready_for_write();
  virtual int connect(const std::string& host, int port);
  virtual int disconnect();
  virtual void notify_connection() { _connected = true; }
  virtual bool is_connected() const { return _connected; }
  virtual const std::string& peer_host_address() const { return _peer_host_address; }
  virtual TcpSocket* accept();
  virtual bool set_buf_rcv_size(unsigned n);
  virtual bool set_buf_snd_size(unsigned n);
  virtual bool set_keep_alive();
  virtual bool clear_keep_alive();
  virtual bool set_reuse_addr();
  virtual bool clear_reuse_addr();
  virtual bool set_blocking_mode();
  virtual bool clear_blocking_mode();
  virtual bool is_blocking_mode_set();
  virtual bool set_rcv_time(unsigned ms);
  virtual int is_connection_completed();
  virtual int last_error_code() { return _last_error_code; }
  virtual void reset_in_data_counter();
  virtual tUInt32 get_in_data_counter() const;
  virtual void reset_out_data_counter();
  virtual tUInt32 get_out_data_counter() const;
  virtual long long get_age() const;
  virtual int bind(int port);
  virtual int listen();
  virtual int socket();

  void set_thread(Thread* thread) { _thread = thread; }
  void set_tunnel(const std::string& host, int port);
  static void set_file_log(FileLog* log) { _filelog = log; }
  // A note for the reader of the device: on standard output, as it always was, and in the
  // library's file log when one is set.
  static void note(const std::string& text);
  static void set_tls_settings(const TlsSettings& settings);

 private:
  void init_fields(tProtoclType protocol);
  void open_server(int port, const int* send_buf_size);
  bool set_option(int option, int value, bool errno_result);
  bool set_nonblocking(bool on);
  int wait_ready(short events, long timeout_ns);
  int after_tcp_connected();
  int tunnel_step();
  int start_handshake();
  int handshake_step();
  void count_in(int n);
  void count_out(int n);
  void release_tls();

  static std::atomic<FileLog*> _filelog;

  Thread* _thread;
  int _socket;
  sockaddr_in _address;
  int _socket6;
  sockaddr_in6 _address6;
  bool _connected;
  std::string _peer_host_address;
  int _last_error_code;
  tUInt32 _in_data_counter;
  mutable Mutex _in_counter_mutex;
  tUInt32 _out_data_counter;
  mutable Mutex _out_counter_mutex;
  timeval _creation_time;
  SSL_CTX* _ctx;
  SSL* _ssl;
  int _ssl_connect_fail_count;
  bool _ca_loaded;
  tProtoclType _protocol;
  // The name the server's certificate must carry: the host contacted, or the built-in server
  // name when the host was given as an address.
  std::string _server_name;
  // Proxy tunnel (tcpsocketimpl_tunnel.cc): the host behind the proxy, the request still to
  // send and the proxy's answer read so far.
  enum TunnelStep { kNoTunnel, kTunnelSend, kTunnelRead, kTunnelUp };
  std::string _tunnel_host;
  int _tunnel_port = 0;
  TunnelStep _tunnel_step = kNoTunnel;
  std::string _tunnel_io;
};

#endif  // LIBTARVO_TCPSOCKETIMPL_H
