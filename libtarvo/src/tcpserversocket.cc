/*
 * Listening side of a TCP connection: the base class builds the implementation for a port, and
 * accept passes on the socket it returns.
 */
#include "tcpserversocket.h"

#include <cassert>
#include <iostream>

#include "tcpsocketimpl.h"

TcpServerSocket::TcpServerSocket(int port) : TcpSocket(port) {}

TcpServerSocket::TcpServerSocket(int port, int send_buf_size) : TcpSocket(port, send_buf_size) {}

// Copying a socket is a programming error.
TcpServerSocket::TcpServerSocket(const TcpServerSocket&)
    : TcpSocket(static_cast<TcpSocketImpl*>(nullptr)) {
  std::cerr << "TcpServerSocket::TcpServerSocket(const TcpServerSocket &model): This function is "
               "not supposed to be called! Crashing."
            << std::endl;
  assert(0);
  // Ends the process even in builds where NDEBUG removes the assert.
  std::abort();
}

TcpSocket* TcpServerSocket::accept() { return _impl->accept(); }
