/*
 * Client side of a TCP connection: construction picks the protocol, and connect passes host and
 * port to the implementation held by the base class.
 */
#include "tcpclientsocket.h"

#include <cassert>
#include <iostream>

#include "tcpsocketimpl.h"

TcpClientSocket::TcpClientSocket(tProtoclType protocol) : TcpSocket(protocol) {}

// Copying a socket is a programming error.
TcpClientSocket::TcpClientSocket(const TcpClientSocket&)
    : TcpSocket(static_cast<TcpSocketImpl*>(nullptr)) {
  std::cerr << "TcpClientSocket::TcpClientSocket(const TcpClientSocket &model): This function is "
               "not supposed to be called! Crashing."
            << std::endl;
  assert(0);
  // Still ends the process when NDEBUG has removed the assert.
  std::abort();
}

int TcpClientSocket::connect(const std::string& host, int port) {
  return _impl->connect(host, port);
}
