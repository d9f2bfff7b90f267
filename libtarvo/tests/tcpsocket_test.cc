/*
 * Exercises plain TCP client sockets against real loopback peers made with the raw socket calls,
 * so that each side's view can be checked separately. A non-blocking connection goes through
 * connect, polling until completion, and then notify_connection, after which the socket counts as
 * connected. Blocking connections skip the last two steps. Failures come back in two signs:
 * connect gives a positive errno, while polling, send and recv give a negative one. Each test owns
 * its listener and sockets.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <thread>

#include "mythread.h"
#include "socket_test_util.h"
#include "tcpclientsocket.h"

namespace {

// Polls is_connection_completed until it settles.
int Complete(TcpSocket& s) {
  int r = 1;
  // A result of 1 means still under way. After 3000 polls, at least three seconds of sleeping, the
  // caller gets that 1 and its check fails instead of hanging.
  for (int i = 0; i < 3000 && r == 1; ++i) {
    r = s.is_connection_completed();
    if (r == 1) Thread::sleep_ms(1);
  }
  return r;
}

// A non-blocking plain connection to the loopback port, completed and marked.
void ConnectPlain(TcpClientSocket& s, const std::string& host, int port) {
  ASSERT_TRUE(s.clear_blocking_mode());
  int r = s.connect(host, port);
  ASSERT_TRUE(r == 0 || r == EINPROGRESS) << r;
  ASSERT_EQ(Complete(s), 0);
  // If connect returned EINPROGRESS, finishing the handshake must not by itself mark the socket
  // connected; that is left to notify_connection. An immediate 0 may already have marked it.
  EXPECT_FALSE(s.is_connected() && r != 0);
  s.notify_connection();
  EXPECT_TRUE(s.is_connected());
}

}  // namespace

TEST(TcpSocket, NonBlockingConnectSendAndReceive) {
  LoopbackListener listener;
  TcpClientSocket s(eHTTP);
  ConnectPlain(s, "127.0.0.1", listener.port());
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(s.send(std::string("hello")), 5);
  char buf[16] = {};
  EXPECT_EQ(::recv(peer, buf, sizeof(buf), 0), 5);
  EXPECT_EQ(::send(peer, "answer", 6, 0), 6);
  // Starts true so that the check after the loop proves that a successful recv cleared it.
  bool would_block = true;
  char in[16] = {};
  int n = 0;
  // The answer may not have arrived at the first try, so an early negative result is retried for
  // up to 1000 rounds.
  for (int i = 0; i < 1000 && n <= 0; ++i) {
    n = s.recv(in, sizeof(in), &would_block);
    if (n <= 0) Thread::sleep_ms(1);
  }
  EXPECT_EQ(n, 6);
  EXPECT_FALSE(would_block);
  EXPECT_EQ(s.get_in_data_counter(), 6u);
  EXPECT_EQ(s.get_out_data_counter(), 5u);
  s.reset_in_data_counter();
  EXPECT_EQ(s.get_in_data_counter(), 0u);
  // Nothing waiting on a non-blocking socket.
  EXPECT_EQ(s.recv(in, sizeof(in)), -EAGAIN);
  EXPECT_EQ(s.last_error_code(), EAGAIN);
  close(peer);
  n = -1;
  // Until the peer's close arrives recv still gives a negative code; 0 is the end of the stream
  // and stops the loop.
  for (int i = 0; i < 1000 && n < 0; ++i) {
    n = s.recv(in, sizeof(in));
    if (n < 0) Thread::sleep_ms(1);
  }
  EXPECT_EQ(n, 0);  // peer closed
  EXPECT_EQ(s.disconnect(), 0);
  EXPECT_EQ(s.disconnect(), 0);
  EXPECT_GE(s.get_age(), 0);
}

// What the refused-connect tests stand on: no other test's server can take a refusing port, on
// any of its addresses, while the test runs.
TEST(RefusingPort, NoOtherSocketCanTakeItsPort) {
  RefusingPort refusing(3);
  ASSERT_GT(refusing.port(), 0);
  for (int n = 1; n <= 3; ++n) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;  // as the stand-in servers ask
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = LoopbackAddress(n, refusing.port());
    // Asking for SO_REUSEADDR must not help: the bind has to fail on each of the three loopback
    // addresses the port is held on.
    EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << n;
    EXPECT_EQ(errno, EADDRINUSE) << n;
    close(fd);
  }
}

TEST(TcpSocket, RefusedConnectionReportsTheErrno) {
  TcpClientSocket s(eHTTP);
  ASSERT_TRUE(s.clear_blocking_mode());
  EXPECT_FALSE(s.is_blocking_mode_set());
  RefusingPort refusing;
  int r = s.connect("127.0.0.1", refusing.port());
  // Loopback may refuse at once or only while polling. Complete then gives -ECONNREFUSED, so
  // negating it brings both paths to the same positive value.
  if (r == EINPROGRESS) r = -Complete(s);
  EXPECT_EQ(r, ECONNREFUSED);
  EXPECT_FALSE(s.is_connected());
  EXPECT_EQ(s.disconnect(), 0);  // never connected
}

TEST(TcpSocket, SendToAResetPeerFailsWithoutSigpipe) {
  LoopbackListener listener;
  TcpClientSocket s(eHTTP);
  ASSERT_TRUE(s.set_blocking_mode());
  ASSERT_EQ(s.connect("localhost", listener.port()), 0);
  EXPECT_EQ(s.peer_host_address(), "127.0.0.1");
  signal(SIGPIPE, SIG_DFL);  // a raised SIGPIPE would now end the test process
  int peer = listener.Accept();
  // Lingering switched on with a zero time makes close abort the connection instead of ending it
  // in the normal way.
  linger hard{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  close(peer);  // sends a reset
  Thread::sleep_ms(20);
  int r = 0;
  // A send may still succeed before the reset is noticed, and the error can be ECONNRESET first or
  // EPIPE later, so several tries and both codes are allowed.
  for (int i = 0; i < 5 && r >= 0; ++i) r = s.send("data", 4);
  EXPECT_TRUE(r == -EPIPE || r == -ECONNRESET) << r;
}

TEST(TcpSocket, SlowPeerMakesSendsWouldBlock) {
  LoopbackListener listener;
  TcpClientSocket s(eHTTP);
  ConnectPlain(s, "127.0.0.1", listener.port());
  int peer = listener.Accept();
  s.set_buf_snd_size(4096);
  std::string block(65536, 'x');
  int r = 0;
  long total = 0;
  // The peer accepts but never reads, so the kernel's buffers fill up. Partial sends are added to
  // total, and the first negative result ends the loop.
  for (int i = 0; i < 1000 && r >= 0; ++i) {
    bool would_block = true;
    r = s.send(block.data(), static_cast<int>(block.size()), &would_block);
    // Holds even for the last round, which returns -EAGAIN: a full plain socket is reported by the
    // return code, not by this flag.
    EXPECT_FALSE(would_block);
    if (r > 0) total += r;
  }
  EXPECT_EQ(r, -EAGAIN);
  EXPECT_EQ(s.get_out_data_counter(), static_cast<tUInt32>(total));
  EXPECT_EQ(s.is_ready_for_write(), 0);
  close(peer);
}

TEST(TcpSocket, StringReceiveTakesAtMost2000Bytes) {
  LoopbackListener listener;
  TcpClientSocket s(eHTTP);
  ASSERT_TRUE(s.set_blocking_mode());
  EXPECT_TRUE(s.is_blocking_mode_set());
  ASSERT_EQ(s.connect("127.0.0.1", listener.port()), 0);
  EXPECT_TRUE(s.is_connected());
  int peer = listener.Accept();
  std::string big(3000, 'y');
  ASSERT_EQ(::send(peer, big.data(), big.size(), 0), 3000);
  Thread::sleep_ms(20);
  EXPECT_EQ(s.is_ready_for_read(), 1);
  std::string out = "old";
  // The 3000 waiting bytes come out as 2000 and then 1000. Each call replaces the string's old
  // contents instead of appending to them.
  EXPECT_EQ(s.recv(out), 2000);
  EXPECT_EQ(out, std::string(2000, 'y'));
  EXPECT_EQ(s.recv(out), 1000);
  EXPECT_EQ(out.size(), 1000u);
  close(peer);
}

TEST(TcpSocket, ConnectsOverIpv6) {
  LoopbackListener listener(true);
  TcpClientSocket s(eHTTP);
  ConnectPlain(s, "::1", listener.port());
  EXPECT_EQ(s.peer_host_address(), "");  // only a connect that completes at once knows it
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(s.send(std::string("six")), 3);
  char buf[4] = {};
  EXPECT_EQ(::recv(peer, buf, 3, 0), 3);
  EXPECT_STREQ(buf, "six");
  close(peer);
  TcpClientSocket blocking(eHTTP);
  // The kernel completes the connection from the listen backlog, so this blocking call returns
  // although Accept runs later on the same thread.
  ASSERT_EQ(blocking.connect("::1", listener.port()), 0);
  EXPECT_EQ(blocking.peer_host_address(), "::1");
  close(listener.Accept());
}

TEST(TcpSocket, OptionsReportSuccess) {
  TcpClientSocket s(eHTTP);
  EXPECT_TRUE(s.set_keep_alive());
  EXPECT_TRUE(s.clear_keep_alive());
  EXPECT_TRUE(s.set_reuse_addr());
  EXPECT_TRUE(s.clear_reuse_addr());
  EXPECT_TRUE(s.set_buf_rcv_size(8192));
  EXPECT_TRUE(s.set_rcv_time(1500));
  EXPECT_EQ(s.last_error_code(), 0);
  try {
    throw SocketException("text");
  } catch (const SocketException& e) {
    EXPECT_EQ(e.description(), "text");
  }
}
