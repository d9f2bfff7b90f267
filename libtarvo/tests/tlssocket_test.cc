/*
 * Runs TLS client sockets against local servers that present differently flawed certificates, and
 * pins the code each refusal gives. The fixture installs the test CA, a server is started with a
 * named certificate, and the client polls its connect until the handshake succeeds or fails. An
 * untrusted or expired certificate gives -10, a wrong host name -1 and an unreadable trust store
 * -12. Page data is fetched only after notify_connection.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "filelog.h"
#include "mythread.h"
#include "socket_test_util.h"
#include "tcpclientsocket.h"

namespace {

// The certificates are made once per suite, but the settings are installed before each test
// because they are shared by all sockets and one test replaces them. TearDown returns to the
// defaults.
class TlsSocketTest : public ::testing::Test {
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

  static int ConnectTls(TcpClientSocket& s, const std::string& host, int port) {
    return ConnectPolling(s, host, port);
  }

  static ScratchDir* pki_;
};

ScratchDir* TlsSocketTest::pki_ = nullptr;

std::string Fetch(TcpSocket& s) { return FetchPage(s); }

}  // namespace

TEST_F(TlsSocketTest, HandshakeVerifiesTheServerAndCarriesData) {
  TlsServer server(*pki_, "good");
  ASSERT_TRUE(server.ready());
  TcpClientSocket s(eHTTPS);
  ASSERT_EQ(ConnectTls(s, "127.0.0.1", server.port()), 0);
  s.notify_connection();
  std::string answer = Fetch(s);
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 ok", 0), 0u) << answer.substr(0, 80);
  // The counter has to match the page bytes handed to the caller, so the TLS records' own overhead
  // is not counted.
  EXPECT_EQ(s.get_in_data_counter(), answer.size());
  EXPECT_EQ(s.disconnect(), 0);
  bool would_block = false;
  char buf[8];
  // After disconnect, recv gives this fixed code instead of a negated errno.
  EXPECT_EQ(s.recv(buf, sizeof(buf), &would_block), -911);
}

TEST_F(TlsSocketTest, TheContactedHostNameIsChecked) {
  TlsServer server(*pki_, "good");
  ASSERT_TRUE(server.ready());
  TcpClientSocket by_name(eHTTPS);
  EXPECT_EQ(ConnectTls(by_name, "localhost", server.port()), 0);
  TlsServer other(*pki_, "other");
  ASSERT_TRUE(other.ready());
  TcpClientSocket wrong(eHTTPS);
  // The same CA is trusted here, so the chain passes and only the name check can fail. The address
  // is held to the same rule as the name below.
  EXPECT_EQ(ConnectTls(wrong, "localhost", other.port()), -1);
  TcpClientSocket by_address(eHTTPS);
  EXPECT_EQ(ConnectTls(by_address, "127.0.0.1", other.port()), -1);
}

TEST_F(TlsSocketTest, BuiltInNameMatchesIgnoringCase) {
  TlsServer server(*pki_, "upper");
  ASSERT_TRUE(server.ready());
  TcpClientSocket s(eHTTPS);
  EXPECT_EQ(ConnectTls(s, "127.0.0.1", server.port()), 0);
}

TEST_F(TlsSocketTest, ExpiredAndUntrustedCertificatesAreRefused) {
  TlsServer expired(*pki_, "expired");
  TlsServer rogue(*pki_, "rogue");
  ASSERT_TRUE(expired.ready() && rogue.ready());
  TcpClientSocket a(eHTTPS), b(eHTTPS);
  // These fail on the certificate itself, so the code differs from the -1 of a name mismatch.
  EXPECT_EQ(ConnectTls(a, "127.0.0.1", expired.port()), -10);
  EXPECT_EQ(ConnectTls(b, "127.0.0.1", rogue.port()), -10);
}

// A refusal's notes reach the library's file log as well as standard output: the verify result
// and OpenSSL's own error lines.
TEST_F(TlsSocketTest, RefusalsAreNotedInTheFileLogToo) {
  TlsServer rogue(*pki_, "rogue");
  TlsServer other(*pki_, "other");
  ASSERT_TRUE(rogue.ready() && other.ready());
  FileLog log(pki_->file("tls.log"));
  // The sockets keep using this pointer to a local object until it is replaced, so it must be
  // reset before log goes out of scope.
  TcpSocket::set_file_log(&log);
  TcpClientSocket a(eHTTPS), b(eHTTPS);
  // Capturing must cover both connects and end before the checks, so that out holds the notes of
  // both refusals.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ConnectTls(a, "127.0.0.1", rogue.port()), -10);
  EXPECT_EQ(ConnectTls(b, "localhost", other.port()), -1);
  std::string out = testing::internal::GetCapturedStdout();
  TcpSocket::set_file_log(nullptr);
  std::ifstream in(pki_->file("tls.log"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(out.find("---- SSL_get_verify_result="), std::string::npos) << out;
  EXPECT_NE(text.find("[INFO]    ---- SSL_get_verify_result="), std::string::npos) << text;
  EXPECT_NE(text.find("certificate verify failed"), std::string::npos) << text;
}

TEST_F(TlsSocketTest, OldProtocolVersionsAreRefused) {
  // OpenSSL's usual security level can itself rule out TLS 1.1. Level 0 lets the server offer it,
  // so that the refusal comes from the client.
  TlsServer server(*pki_, "good", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
  ASSERT_TRUE(server.ready());
  TcpClientSocket s(eHTTPS);
  int r = ConnectTls(s, "127.0.0.1", server.port());
  // Either code is accepted; what matters is that the connect fails.
  EXPECT_TRUE(r == -16 || r == -1) << r;
}

TEST_F(TlsSocketTest, BlockingConnectCompletesTheHandshakeAtOnce) {
  TlsServer server(*pki_, "good");
  ASSERT_TRUE(server.ready());
  TcpClientSocket s(eHTTPS);
  ASSERT_TRUE(s.set_blocking_mode());
  // No polling follows: in blocking mode a 0 already covers the TLS handshake as well as the TCP
  // connection.
  EXPECT_EQ(s.connect("localhost", server.port()), 0);
}

TEST_F(TlsSocketTest, ConnectsOverIpv6) {
  TlsServer server(*pki_, "good", {}, true);
  ASSERT_TRUE(server.ready());
  TcpClientSocket s(eHTTPS);
  ASSERT_EQ(ConnectTls(s, "::1", server.port()), 0);
  s.notify_connection();
  EXPECT_EQ(Fetch(s).rfind("HTTP/1.0 200 ok", 0), 0u);
}

TEST_F(TlsSocketTest, MissingTrustStoreRefusesEveryConnect) {
  TlsSettings settings;
  settings.ca_file = pki_->file("missing.pem");
  TcpSocket::set_tls_settings(settings);
  TcpClientSocket s(eHTTPS);
  RefusingPort refusing;
  // The port would refuse, yet the result is -12 and not ECONNREFUSED: the missing CA file decides
  // the outcome. The second call shows that a failed load is not taken for a usable one later.
  EXPECT_EQ(s.connect("127.0.0.1", refusing.port()), -12);
  EXPECT_EQ(s.connect("127.0.0.1", refusing.port()), -12);
}

TEST_F(TlsSocketTest, ReceiveWithNothingWaitingWouldBlock) {
  TlsServer server(*pki_, "good");
  ASSERT_TRUE(server.ready());
  TcpClientSocket s(eHTTPS);
  ASSERT_EQ(ConnectTls(s, "127.0.0.1", server.port()), 0);
  bool would_block = false;
  char buf[16];
  // Unlike a plain socket, which returns -EAGAIN here, a TLS socket returns 0 and sets
  // would_block. A 0 alone therefore does not mean that the peer has closed.
  EXPECT_EQ(s.recv(buf, sizeof(buf), &would_block), 0);
  EXPECT_TRUE(would_block);
}

TEST_F(TlsSocketTest, HandshakeStillUnderWayAfterConnectIsInProgress) {
  // The peer completes TCP but never answers the handshake; the receive time-out makes the
  // blocking handshake give up for now.
  LoopbackListener silent;
  TcpClientSocket s(eHTTPS);
  ASSERT_TRUE(s.set_blocking_mode());
  // Without this limit the blocking handshake would wait for an answer that never comes; 50 ms
  // keeps the test short.
  ASSERT_TRUE(s.set_rcv_time(50));
  EXPECT_EQ(s.connect("127.0.0.1", silent.port()), EINPROGRESS);
  // The attempt is unfinished, not failed, so the caller can go on polling as after a non-blocking
  // connect.
  EXPECT_EQ(s.is_connection_completed(), 1);
}
