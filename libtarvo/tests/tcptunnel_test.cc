// HTTPS through an HTTP proxy: the socket asks the proxy for a CONNECT tunnel and makes TLS with
// the host behind it, verified against that host's name.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "socket_test_util.h"
#include "tcpclientsocket.h"
#include "tinyproxy.h"

namespace {

// Generates the certificates once for the whole suite and installs their CA in the settings shared
// by all sockets before each test. TearDown restores the defaults so that tests elsewhere do not
// inherit this CA. dir_ is new for each test and receives the proxy's configuration file.
class TunnelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new ScratchDir;
    MakeTestPki(*pki_);
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    TlsSettings settings;
    settings.ca_file = pki_->file("ca.pem");
    TcpSocket::set_tls_settings(settings);
  }
  void TearDown() override { TcpSocket::set_tls_settings(TlsSettings()); }

  static ScratchDir* pki_;
  ScratchDir dir_;
};

ScratchDir* TunnelTest::pki_ = nullptr;

}  // namespace

TEST_F(TunnelTest, TlsWithTheHostBehindTheProxy) {
  TinyProxy proxy(dir_);
  if (!proxy.available()) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_TRUE(proxy.ready());
  TlsServer server(*pki_, "good");
  ASSERT_TRUE(server.ready());
  for (bool blocking : {false, true}) {
    TcpClientSocket s(eHTTPS);
    // The tunnel's target must be known before connecting, because connect itself is given the
    // proxy's address.
    s.set_tunnel("localhost", server.port());
    int r;
    if (blocking) {
      ASSERT_TRUE(s.set_blocking_mode());
      r = s.connect("127.0.0.1", proxy.port());
    } else {
      r = ConnectPolling(s, "127.0.0.1", proxy.port());
    }
    ASSERT_EQ(r, 0) << (blocking ? "blocking" : "non-blocking");
    s.notify_connection();
    if (blocking) s.clear_blocking_mode();
    std::string answer = FetchPage(s);
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 ok", 0), 0u) << answer.substr(0, 80);
  }
}

TEST_F(TunnelTest, CertificateIsCheckedAgainstTheTunnelledHost) {
  TinyProxy proxy(dir_);
  if (!proxy.available()) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_TRUE(proxy.ready());
  TlsServer server(*pki_, "other");
  ASSERT_TRUE(server.ready());
  TcpClientSocket s(eHTTPS);
  s.set_tunnel("localhost", server.port());
  // The proxy was reached and the tunnel opened; the refusal comes from the "other" certificate
  // not matching "localhost", the tunnelled name.
  EXPECT_EQ(ConnectPolling(s, "127.0.0.1", proxy.port()), eTCP_NameMismatch);
}

TEST_F(TunnelTest, ARefusingProxyFailsTheConnect) {
  TinyProxy proxy(dir_);
  if (!proxy.available()) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_TRUE(proxy.ready());
  // The proxy answers 500 when the host behind it refuses.
  TcpClientSocket refused(eHTTPS);
  // Stays in scope during the connect so that the port keeps refusing the proxy.
  RefusingPort refusing;
  refused.set_tunnel("127.0.0.1", refusing.port());
  EXPECT_EQ(ConnectPolling(refused, "127.0.0.1", proxy.port()), eTCP_TunnelRefused);

  // A "proxy" that hangs up without an answer, and one that answers with something else.
  for (const char* answer : {"", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}) {
    LoopbackListener peer;
    std::thread serve([&] {
      int fd = peer.Accept();
      char buf[512];
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      EXPECT_GT(n, 0);
      EXPECT_EQ(std::string(buf, n > 0 ? n : 0).rfind("CONNECT localhost:443 HTTP/1.1\r\n", 0), 0u);
      // For the empty answer this sends no bytes, and the client sees only the close that follows.
      send(fd, answer, strlen(answer), MSG_NOSIGNAL);
      close(fd);
    });
    TcpClientSocket s(eHTTPS);
    s.set_tunnel("localhost", 443);
    EXPECT_EQ(ConnectPolling(s, "127.0.0.1", peer.port()), eTCP_TunnelRefused) << answer;
    serve.join();
  }
}
