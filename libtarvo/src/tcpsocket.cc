/*
 * A thin shell over TcpSocketImpl: the constructors create or adopt one implementation object, the
 * methods forward to it, and the destructor deletes it. Results pass through unchanged, so their
 * meaning is set by the implementation. The log and the TLS settings are handed to static
 * functions and do not belong to a single socket.
 */
#include "tcpsocket.h"

#include <cassert>
#include <iostream>

#include "tcpsocketimpl.h"

std::ostream& operator<<(std::ostream& out, const SocketException& e) {
  return out << e.description();
}

TcpSocket::TcpSocket() : _impl(new TcpSocketImpl()) {}
TcpSocket::TcpSocket(tProtoclType protocol) : _impl(new TcpSocketImpl(protocol)) {}
TcpSocket::TcpSocket(int port) : _impl(new TcpSocketImpl(port)) {}
TcpSocket::TcpSocket(int port, int send_buf_size) : _impl(new TcpSocketImpl(port, send_buf_size)) {}
// Takes ownership: the object must come from new and must not be deleted elsewhere. With a null
// pointer only destruction works, since the forwarding methods use _impl unchecked.
TcpSocket::TcpSocket(TcpSocketImpl* impl) : _impl(impl) {}

// Copying a socket is a programming error.
TcpSocket::TcpSocket(const TcpSocket&) : _impl(nullptr) {
  std::cerr << "TcpSocket::TcpSocket(const TcpSocket &model): This function is not supposed to be "
               "called! Crashing."
            << std::endl;
  assert(0);
  // Reached when NDEBUG removes the assert, so no copy with a null _impl is ever handed out.
  std::abort();
}

// Virtual in the class, so deleting a client or server socket through a TcpSocket pointer also
// runs the derived destructor.
TcpSocket::~TcpSocket() { delete _impl; }

int TcpSocket::send(const std::string& data) {
  // The length is passed along, so data may contain zero bytes; it must fit an int. The call goes
  // straight to the implementation, not through the virtual overload below, so overriding that one
  // does not affect this one.
  return _impl->send(data.data(), static_cast<int>(data.size()));
}
int TcpSocket::send(const char* data, int len) { return _impl->send(data, len); }
int TcpSocket::recv(std::string& out) { return _impl->recv(out); }
int TcpSocket::recv(char* buf, int size) { return _impl->recv(buf, size); }
// This overload and its recv counterpart hand the caller's flag pointer to the implementation; the
// shorter forms call separate overloads without it.
int TcpSocket::send(const char* data, int len, bool* would_block) {
  return _impl->send(data, len, would_block);
}
int TcpSocket::recv(char* buf, int size, bool* would_block) {
  return _impl->recv(buf, size, would_block);
}
int TcpSocket::is_ready_for_read() { return _impl->is_ready_for_read(); }
int TcpSocket::wait_for_read(unsigned ms) { return _impl->wait_for_read(ms); }
int TcpSocket::is_ready_for_write() { return _impl->is_ready_for_write(); }
int TcpSocket::disconnect() { return _impl->disconnect(); }
void TcpSocket::notify_connection() { return _impl->notify_connection(); }
bool TcpSocket::is_connected() const { return _impl->is_connected(); }
const std::string& TcpSocket::peer_host_address() const { return _impl->peer_host_address(); }
bool TcpSocket::set_buf_rcv_size(unsigned n) { return _impl->set_buf_rcv_size(n); }
bool TcpSocket::set_buf_snd_size(unsigned n) { return _impl->set_buf_snd_size(n); }
bool TcpSocket::set_rcv_time(unsigned ms) { return _impl->set_rcv_time(ms); }
bool TcpSocket::set_keep_alive() { return _impl->set_keep_alive(); }
bool TcpSocket::clear_keep_alive() { return _impl->clear_keep_alive(); }
bool TcpSocket::set_reuse_addr() { return _impl->set_reuse_addr(); }
bool TcpSocket::clear_reuse_addr() { return _impl->clear_reuse_addr(); }
bool TcpSocket::set_blocking_mode() { return _impl->set_blocking_mode(); }
bool TcpSocket::clear_blocking_mode() { return _impl->clear_blocking_mode(); }
bool TcpSocket::is_blocking_mode_set() { return _impl->is_blocking_mode_set(); }
int TcpSocket::is_connection_completed() { return _impl->is_connection_completed(); }
int TcpSocket::last_error_code() { return _impl->last_error_code(); }
void TcpSocket::reset_in_data_counter() { return _impl->reset_in_data_counter(); }
tUInt32 TcpSocket::get_in_data_counter() const { return _impl->get_in_data_counter(); }
void TcpSocket::reset_out_data_counter() { return _impl->reset_out_data_counter(); }
tUInt32 TcpSocket::get_out_data_counter() const { return _impl->get_out_data_counter(); }
long long TcpSocket::get_age() const { return _impl->get_age(); }

// This setter and those below are not virtual, unlike the forwarding methods above, so a derived
// class cannot override them.
void TcpSocket::set_thread(Thread* thread) { _impl->set_thread(thread); }
void TcpSocket::set_tunnel(const std::string& host, int port) { _impl->set_tunnel(host, port); }
// Needs no object, as the log goes to a static function of the implementation class.
void TcpSocket::set_file_log(FileLog* log) { TcpSocketImpl::set_file_log(log); }
void TcpSocket::set_tls_settings(const TlsSettings& settings) {
  TcpSocketImpl::set_tls_settings(settings);
}
