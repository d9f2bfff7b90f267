#ifndef LIBTARVO_TCPSERVERSOCKET_H
#define LIBTARVO_TCPSERVERSOCKET_H

#include "tcpsocket.h"

class TcpServerSocket : public TcpSocket {
 public:
  explicit TcpServerSocket(int port);
  TcpServerSocket(int port, int send_buf_size);
  TcpServerSocket(const TcpServerSocket& model);
  TcpServerSocket& operator=(const TcpServerSocket&) = delete;

  // The next connection, owned by the caller; throws SocketException.
  virtual TcpSocket* accept();
};

#endif  // LIBTARVO_TCPSERVERSOCKET_H
