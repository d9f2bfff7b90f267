#ifndef LIBTARVO_TCPCLIENTSOCKET_H
#define LIBTARVO_TCPCLIENTSOCKET_H

#include "tcpsocket.h"

class TcpClientSocket : public TcpSocket {
 public:
  explicit TcpClientSocket(tProtoclType protocol);
  TcpClientSocket(const TcpClientSocket& model);
  TcpClientSocket& operator=(const TcpClientSocket&) = delete;

  // 0 connected, EINPROGRESS (115) while the connection or its TLS handshake is under way (poll
  // is_connection_completed), another errno or resolver code, or a TcpConnectResult.
  virtual int connect(const std::string& host, int port);
};

#endif  // LIBTARVO_TCPCLIENTSOCKET_H
