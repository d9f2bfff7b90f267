/*
 * Drives a NetPacket over a real loopback connection while the test plays the server with plain
 * socket calls. Outgoing messages are queued with send_msg; tick_msg_queues then moves bytes and
 * cuts what arrives into HTTP messages, which get_msg hands out and consume_msg releases by slot.
 * The mode steers the ticks: a completed answer turns it to idle, so receiving has to be set again
 * before the next one. The last test calls the framing helpers directly, without a connection.
 */
#include "netpacket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "mythread.h"
#include "socket_test_util.h"
#include "tcpclientsocket.h"

namespace {

// A NetPacket over a non-blocking loopback connection whose far end the test drives directly.
class NetPacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Blocking while connecting, so a return of 0 means the connection is up; non-blocking
    // afterwards, so a tick with nothing to read returns instead of hanging the test.
    ASSERT_TRUE(client_.set_blocking_mode());
    ASSERT_EQ(client_.connect("127.0.0.1", listener_.port()), 0);
    client_.clear_blocking_mode();
    peer_ = listener_.Accept();
    net_.reset(&client_, nullptr);
  }
  void TearDown() override { close(peer_); }

  void PeerSends(const std::string& bytes) {
    // One send may take only part of the bytes, so it repeats until all are handed over.
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(peer_, bytes.data() + sent, bytes.size() - sent, 0);
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
  }

  // Ticks until something other than progress comes back.
  tFWXStatus TickUntilSettled() {
    tFWXStatus s = eOS_Ok;
    // Bounded so a stalled exchange fails the test instead of hanging it. It sleeps only when
    // nothing arrived, which gives a silent peer about 20 seconds; after that the last progress
    // status is returned and the caller's check fails.
    for (int i = 0; i < 20000; ++i) {
      s = net_.tick_msg_queues();
      if (s != eOS_Decoding && s != eOS_ReceivedNothing && s != eOS_Sending) return s;
      if (s == eOS_ReceivedNothing) Thread::sleep_ms(1);
    }
    return s;
  }

  std::string TakeMessage() {
    tByte* data = nullptr;
    tUInt32 len = 0, slot = 0;
    EXPECT_EQ(net_.get_msg(&data, &len, &slot), eOS_Ok);
    // Copied before the slot is released, as the ring may then reuse it.
    std::string text(reinterpret_cast<char*>(data), len);
    EXPECT_EQ(net_.consume_msg(slot), eOS_Ok);
    return text;
  }

  LoopbackListener listener_;
  TcpClientSocket client_{eHTTP};
  int peer_ = -1;
  // The tests rely on these numbers: body pieces of 307200 bytes, a hard maximum of 512000, ten
  // incoming slots and two outgoing ones. Declared after client_, so it is destroyed before the
  // socket it points to.
  NetPacket net_{307200, 512000, 10, 2, nullptr, false};
};

std::string Response(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace

TEST_F(NetPacketTest, OutgoingRingAndSizes) {
  tUInt32 a, b, c;
  // Above 307200 but below the hard maximum of 512000, so it is accepted; the 614400 bytes at the
  // end are refused.
  std::string big(409600, 'r');
  EXPECT_EQ(net_.send_msg(reinterpret_cast<const tByte*>("GET /\r\n\r\n"), 9, &a), eOS_Ok);
  EXPECT_EQ(net_.send_msg(reinterpret_cast<const tByte*>(big.data()), 409600, &b), eOS_Ok);
  // Both outgoing slots are taken, so even one byte is refused and no slot is given.
  EXPECT_EQ(net_.send_msg(reinterpret_cast<const tByte*>("x"), 1, &c), eOS_OutQueueFullError);
  EXPECT_EQ(c, NetPacket::kNoSlot);
  EXPECT_EQ(net_.get_sent_msg_status(a), eNPBS_In_Use);
  EXPECT_EQ(net_.get_sent_msg_status(5), eNPBS_Unknown);
  tFWXStatus s = eOS_Sending;
  std::string received;
  // The peer is drained between ticks because the message may be larger than the socket buffers,
  // and sending would then stall. MSG_DONTWAIT keeps this single thread from blocking.
  for (int i = 0; i < 100000 && s != eOS_MessageSent; ++i) {
    s = net_.tick_msg_queues();
    char buf[65536];
    ssize_t n = ::recv(peer_, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) received.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(s, eOS_MessageSent);
  EXPECT_EQ(net_.get_sent_msg_status(a), eNPBS_Free);
  EXPECT_EQ(net_.mode(), eNPS_Mode_Receiving);
  std::string huge(614400, 'h');
  EXPECT_EQ(net_.send_msg(reinterpret_cast<const tByte*>(huge.data()), 614400, &c),
            eOS_MessageTooBigError);
}

TEST_F(NetPacketTest, FramesWholeResponses) {
  // The padding puts Content-Length at offset 66 (17 + 49), beyond the 27 bytes of the 204 answer
  // below, which therefore could not overwrite it in a reused buffer.
  const std::string first = Response("hello", "X-Pad: " + std::string(40, 'x') + "\r\n");
  net_.set_mode(eNPS_Mode_Receiving);
  PeerSends(first);
  EXPECT_EQ(TickUntilSettled(), eOS_MessageInQueue);
  EXPECT_EQ(net_.mode(), eNPS_Mode_Idle);
  EXPECT_EQ(TakeMessage(), first);
  tByte* data;
  tUInt32 len, slot;
  EXPECT_EQ(net_.get_msg(&data, &len, &slot), eOS_MessageError);
  net_.set_mode(eNPS_Mode_Receiving);
  PeerSends("HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_EQ(TickUntilSettled(), eOS_MessageInQueue);
  // Only this answer's bytes are searched: the longer one before it left a Content-Length behind.
  EXPECT_EQ(TakeMessage(), "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST_F(NetPacketTest, AHeaderInSeveralReadsIsFramedOnceWhole) {
  // A proxy writes its header lines apart: the first read may end mid-header.
  const std::string whole = Response("body");
  net_.set_mode(eNPS_Mode_Receiving);
  // The status line takes 17 bytes, so the cut falls right after "Content-".
  PeerSends(whole.substr(0, 25));
  tFWXStatus s = eOS_ReceivedNothing;
  // TickUntilSettled would run past eOS_Decoding. This loop stops there, which proves the partial
  // header was read before the rest is sent.
  for (int i = 0; i < 20000 && s == eOS_ReceivedNothing; ++i) {
    s = net_.tick_msg_queues();
    if (s == eOS_ReceivedNothing) Thread::sleep_ms(1);
  }
  EXPECT_EQ(s, eOS_Decoding);
  PeerSends(whole.substr(25));
  EXPECT_EQ(TickUntilSettled(), eOS_MessageInQueue);
  EXPECT_EQ(TakeMessage(), whole);
}

TEST_F(NetPacketTest, AHeaderThatNeverEndsWithinTheHardMaximumIsRefused) {
  net_.set_mode(eNPS_Mode_Receiving);
  const std::string endless = "HTTP/1.1 200 OK\r\n" + std::string(512000, 'x');
  // Sent from a second thread because the peer's socket blocks once the buffers fill, while this
  // thread has to keep ticking. MSG_NOSIGNAL turns the later reset into an error return instead of
  // SIGPIPE.
  std::thread peer([&] {
    for (size_t sent = 0; sent < endless.size();) {
      ssize_t n = ::send(peer_, endless.data() + sent, endless.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  });
  EXPECT_EQ(TickUntilSettled(), 12007);
  client_.disconnect();  // unread bytes reset the connection: the peer's send ends
  peer.join();
}

TEST_F(NetPacketTest, PipelinedResponsesArriveInPieces) {
  net_.set_pipeline_mode(true);
  std::string header = "HTTP/1.1 206 Partial Content\r\nContent-MD5: 0123456789abcdef\r\n";
  // 716800 bytes, more than the hard maximum for one message, so it can only arrive as pieces:
  // 307200, 307200 and 102400, the first with the header in front.
  std::string body1(2 * 307200 + 102400, 'a');
  std::string body2(1000, 'b');
  // Both answers are on the wire before the first read: it may take more than one piece.
  PeerSends(Response(body1, header.substr(header.find("\r\n") + 2)).replace(9, 6, "206 PC") +
            Response(body2));
  net_.set_mode(eNPS_Mode_Receiving);
  std::vector<size_t> pieces;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(TickUntilSettled(), eOS_MessageInQueue) << i;
    pieces.push_back(TakeMessage().size());
    // Receiving stays on while pieces are outstanding and turns idle with the last one.
    EXPECT_EQ(net_.mode(), i < 2 ? eNPS_Mode_Receiving : eNPS_Mode_Idle);
  }
  // Measured on the "200 OK" form; "206 PC" has the same length, so the size holds for what was
  // sent.
  size_t head = Response(body1, header.substr(header.find("\r\n") + 2)).size() - body1.size();
  EXPECT_EQ(pieces, (std::vector<size_t>{head + 307200, 307200, 102400}));
  net_.set_mode(eNPS_Mode_Receiving);
  ASSERT_EQ(TickUntilSettled(), eOS_MessageInQueue);
  EXPECT_EQ(TakeMessage(), Response(body2));
}

TEST_F(NetPacketTest, FullIncomingRingAndOrderedConsumption) {
  std::string all;
  // One answer more than the ring has slots.
  for (int i = 0; i < 11; ++i) all += Response(std::to_string(i));
  PeerSends(all);
  for (int i = 0; i < 10; ++i) {
    net_.set_mode(eNPS_Mode_Receiving);
    ASSERT_EQ(TickUntilSettled(), eOS_MessageInQueue) << i;
  }
  net_.set_mode(eNPS_Mode_Receiving);
  EXPECT_EQ(net_.tick_msg_queues(), eOS_InQueue_Full_Error);
  // Slots are released oldest first, so slot 3 is refused while the first message is still
  // waiting.
  EXPECT_EQ(net_.consume_msg(3), eOS_BadMessageIndexError);
  EXPECT_EQ(TakeMessage(), Response("0"));
  // The freed slot lets the eleventh answer in with no new set_mode, and the next message out is
  // still the oldest, "1".
  EXPECT_EQ(TickUntilSettled(), eOS_MessageInQueue);
  EXPECT_EQ(TakeMessage(), Response("1"));
}

TEST_F(NetPacketTest, WouldBlockAndPeerClose) {
  net_.set_mode(eNPS_Mode_Receiving);
  EXPECT_EQ(net_.tick_msg_queues(), eOS_ReceivedNothing);
  // Promises 10 body bytes and delivers 3, so the close must surface as an error and not as a
  // short message.
  PeerSends("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  close(peer_);
  // TearDown closes peer_ again; with -1 that cannot hit a descriptor number reused meanwhile.
  peer_ = -1;
  EXPECT_EQ(TickUntilSettled(), eOS_PeerDisconnectedError);
  EXPECT_EQ(net_.mode(), eNPS_Mode_Disconnected);
}

TEST_F(NetPacketTest, SocketErrorsNeverStopTheProcess) {
  net_.set_mode(eNPS_Mode_Receiving);
  // EAGAIN is the usual answer of a non-blocking socket with nothing to read, so it does not count
  // as a failure.
  EXPECT_EQ(net_.analyze_error(EAGAIN), eOS_ReceivedNothing);
  EXPECT_EQ(net_.analyze_error(1), eOS_NetworkError);  // a TLS protocol error
  EXPECT_EQ(net_.mode(), eNPS_Mode_Error);
  EXPECT_EQ(net_.analyze_error(911), eOS_FatalAvoidedError);
  EXPECT_EQ(net_.analyze_error(ECONNRESET), eOS_NetworkError);
}

TEST(NetPacketFraming, HelpersStayWithinTheirBytes) {
  // The header is 17 + 18 + 4 = 39 bytes and the whole message 39 + 12 = 51. The second
  // Content-Length lies in the body and must not be used.
  const char text[] = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nContent-Length: 99";
  tUInt32 out = 7;
  EXPECT_EQ(NetPacket::http_get_rec_length(text, 20, &out), 12007);
  // A failed call leaves the output as it was, here the 7 set beforehand.
  EXPECT_EQ(out, 7u);
  EXPECT_EQ(NetPacket::http_get_rec_head_length(text, sizeof(text) - 1, &out), eOS_Ok);
  EXPECT_EQ(out, 39u);
  EXPECT_EQ(NetPacket::http_get_rec_length(text, sizeof(text) - 1, &out), eOS_Ok);
  EXPECT_EQ(out, 51u);
  char* hex = mmhex_to_string(reinterpret_cast<const unsigned char*>("\x01\xab"), 2);
  EXPECT_STREQ(hex, "01ab");
  // The caller owns the returned string and releases it with free().
  free(hex);
  EXPECT_EQ(mmhex_to_string(nullptr, 2), nullptr);
}
