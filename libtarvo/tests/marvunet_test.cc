#include "marvunet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "myhash.h"
#include "mythread.h"
#include "priv/apppacket.h"
#include "socket_test_util.h"
#include "standin_server.h"
#include "tcpclientsocket.h"

namespace {

// Chosen against the 307200-byte pieces: 700000 bytes make two full pieces and a rest of 85600.
constexpr tUInt32 kPackageSize = 700000;

// Holds the connection for one test. The socket is declared before the channel, so the channel,
// which was given a raw pointer to it, is destroyed first.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string files = dir_.file("files");
    mkdir(files.c_str(), 0755);
    package_.resize(kPackageSize);
    // i * 7 alone would repeat every 256 bytes. The i / 1000 term shifts the pattern, so a piece
    // put in the wrong place shows up in the comparison.
    for (tUInt32 i = 0; i < kPackageSize; ++i) package_[i] = static_cast<char>(i * 7 + i / 1000);
    WriteWholeFile(files + "/pkg.bin", package_);
  }

  // Connects a socket of the given protocol and binds a fresh channel to it.
  void Open(tProtoclType protocol, int port) {
    socket_ = std::make_unique<TcpClientSocket>(protocol);
    ASSERT_TRUE(socket_->set_blocking_mode());
    ASSERT_EQ(socket_->connect("127.0.0.1", port), 0);
    // Blocking mode is wanted only while connecting. Afterwards a tick must come back when there
    // is nothing to read, or TickUntil could not count its rounds.
    socket_->clear_blocking_mode();
    channel_ = std::make_unique<MarvuNet>(307200, 10, 2, false, nullptr, nullptr, nullptr, true);
    channel_->set_socket(socket_.get());
  }

  // Ticks until the wanted status, an error, or 20000 rounds. It returns the last status seen, so
  // a caller's failed check shows where the channel stood.
  tFWXStatus TickUntil(tFWXStatus wanted) {
    tFWXStatus s = eOS_Ok;
    for (int i = 0; i < 20000; ++i) {
      s = channel_->tick_queues();
      if (s == wanted || s >= eOS_Error) return s;
      // Pauses only when nothing has arrived; while data flows, the next tick follows at once.
      if (s == eOS_ReceivedNothing || s == eOS_SslReadWouldBlock) Thread::sleep_ms(1);
    }
    return s;
  }

  // Sends a GET of `path` and returns the analysed answer (null when there is none).
  std::unique_ptr<AppPacket> Get(const std::string& path, tFWXStatus* status, bool first) {
    AppPacket request;
    request.combine(1, path, false);
    request.combine(9, "PEXA Client v1.2.7 Ospelgar", false);
    request.combine(20, "127.0.0.1", false);
    request.combine(0, "", true);
    tUInt32 slot = 0;
    EXPECT_EQ(channel_->send_msg(&request, &slot), eOS_Ok);
    EXPECT_EQ(TickUntil(eOS_MessageSent), eOS_MessageSent);
    // Once the message is sent its slot must be free again for the next request.
    EXPECT_EQ(channel_->get_sent_msg_status(slot), eNPBS_Free);
    // The first answer on a connection arrives without this call; each later one needs it before
    // the ticks can bring it in.
    if (!first) channel_->set_rec_mode();
    EXPECT_EQ(TickUntil(eOS_MessageInQueue), eOS_MessageInQueue);
    AppPacket* answer = nullptr;
    *status = channel_->get_msg(&answer, &slot, true);
    // Noted even when there is no packet, because the slot is occupied by the message all the same
    // and has to be consumed.
    held_.push_back(slot);
    return std::unique_ptr<AppPacket>(answer);
  }

  // Hands back the slots collected by Get. The tests drop the answer before calling this.
  void Release() {
    for (tUInt32 slot : held_) EXPECT_EQ(channel_->consume_msg(slot), eOS_Ok);
    held_.clear();
  }

  ScratchDir dir_;
  std::string package_;
  std::unique_ptr<TcpClientSocket> socket_;
  std::unique_ptr<MarvuNet> channel_;
  std::vector<tUInt32> held_;
};

// Returns void because the ASSERT macros require it. A failed ASSERT leaves only this function,
// and the calling test goes on.
void ExpectVersionAnswer(AppPacket& answer) {
  tUInt32 count = 0;
  EXPECT_EQ(answer.scan_uint32(AppPacket::eAPFT_File_Set_Size, &count), eOS_Ok);
  EXPECT_EQ(count, 1u);
  MsgNode* version = answer.get_node(AppPacket::eAPFT_Version);
  ASSERT_NE(version, nullptr);
  char text[32] = {};
  tUInt32 len = 0;
  EXPECT_EQ(version->scan_byte_stream(AppPacket::eAPFT_File_Set_From_Version, 30, text, &len),
            eOS_Ok);
  // The same version that the callers put into the request as fv=1.5.
  EXPECT_STREQ(text, "1.5");
  MsgNode* list = answer.get_node(AppPacket::eAPFT_File_List);
  ASSERT_NE(list, nullptr);
  MsgNode* file = MsgNode::search_node_by_index(list->begin_sub_node(), list->end_sub_node(),
                                                AppPacket::eAPFT_File, 0);
  ASSERT_NE(file, nullptr);
  tUInt32 size = 0;
  EXPECT_EQ(file->scan_uint32(AppPacket::eAPFT_File_Size, &size), eOS_Ok);
  // The size must be that of the file written in SetUp, which shows that the answer describes the
  // served directory.
  EXPECT_EQ(size, kPackageSize);
}

}  // namespace

TEST_F(ChannelTest, VersionCheckAndCannedAnswersOverOneConnection) {
  StandInServer server(dir_, {"--files", dir_.file("files")});
  ASSERT_GT(server.port(), 0);
  Open(eHTTP, server.port());
  tFWXStatus status;
  auto answer = Get("/check.php?id=1&fv=1.5&mode=2", &status, true);
  ASSERT_EQ(status, eOS_Ok);
  ASSERT_TRUE(answer);
  ExpectVersionAnswer(*answer);
  answer.reset();
  Release();

  const struct {
    const char* path;
    int status;
    bool packet;
  } cases[] = {{"/status/204", 12000, true},
               {"/status/503", 12005, true},
               {"/status/500", 12004, true},
               {"/status/404", 12002, true},
               {"/status/302", 0, false}};
  for (const auto& c : cases) {
    // Every request here follows the version check on the same connection, hence false for the
    // first-answer flag.
    answer = Get(c.path, &status, false);
    EXPECT_EQ(status, c.status) << c.path;
    // The 302 answer gives status 0 and no packet, so a caller cannot take a status below the
    // errors as proof that there is a packet to read.
    EXPECT_EQ(answer != nullptr, c.packet) << c.path;
    if (c.status == 12005) {
      char page[64] = {};
      tUInt32 len = 0;
      // The page text of the 503 answer is kept in the packet. The limit of 63 leaves the last
      // byte of the zeroed buffer as terminator.
      EXPECT_EQ(answer->scan_byte_stream(AppPacket::eAPFT_Server_Error_msg, 63, page, &len),
                eOS_Ok);
      EXPECT_STREQ(page, "<HTML><BODY>error 503</BODY></HTML>");
    }
    answer.reset();
    Release();
  }
  channel_->reset_data_counter();
  EXPECT_EQ(channel_->get_data_counter(), 0u);
}

TEST_F(ChannelTest, PipelinedChunkAnswersComeInPieces) {
  StandInServer server(dir_, {"--files", dir_.file("files")});
  ASSERT_GT(server.port(), 0);
  Open(eHTTP, server.port());
  channel_->set_pipeline_mode(true);
  // The first range is 614400 bytes, exactly two pieces of 307200; the second is the remaining
  // 85600 bytes. Both ends are inclusive, as in an HTTP range.
  const struct { tUInt32 first, last; } ranges[] = {{0, 614399}, {614400, kPackageSize - 1}};
  for (const auto& r : ranges) {
    AppPacket request;
    request.combine(1, "/files/pkg.bin", false);
    request.combine(25, "bytes=" + std::to_string(r.first) + "-" + std::to_string(r.last), false);
    request.combine(0, "", true);
    tUInt32 slot;
    // Both requests are queued before any answer is read, which is what pipeline mode has to
    // allow.
    ASSERT_EQ(channel_->send_msg(&request, &slot), eOS_Ok);
  }
  ASSERT_EQ(TickUntil(eOS_MessageSent), eOS_MessageSent);
  std::vector<tUInt32> piece_sizes;
  for (const auto& r : ranges) {
    // Taken by reference so that the address tells the first range from the second; only the
    // second answer needs the switch back to receiving.
    if (&r != &ranges[0]) channel_->set_rec_mode();
    std::string body, md5;
    bool first = true;
    // An answer larger than a piece arrives as several messages, so pieces are joined until the
    // range is complete.
    while (body.size() < r.last - r.first + 1) {
      ASSERT_EQ(TickUntil(eOS_MessageInQueue), eOS_MessageInQueue);
      AppPacket* piece = nullptr;
      tUInt32 slot;
      ASSERT_EQ(channel_->get_msg(&piece, &slot, first), eOS_Ok);
      std::unique_ptr<AppPacket> owned(piece);
      MsgNode* data = piece->get_node(AppPacket::eAPFT_Packet_Data);
      ASSERT_NE(data, nullptr);
      piece_sizes.push_back(data->size());
      body.append(reinterpret_cast<char*>(data->data()), data->size());
      // The checksum is read from the first piece but covers the whole range, so it can be
      // compared only after the last piece.
      if (first) {
        MsgNode* sum = piece->get_node(AppPacket::eAPFT_Chunk_Checksum);
        ASSERT_NE(sum, nullptr);
        md5.assign(reinterpret_cast<char*>(sum->data()), sum->size());
      }
      // The packet goes before its slot is consumed, the same order as in the other tests.
      owned.reset();
      ASSERT_EQ(channel_->consume_msg(slot), eOS_Ok);
      first = false;
    }
    EXPECT_EQ(body, package_.substr(r.first, r.last - r.first + 1));
    unsigned char digest[16];
    md5_digest(body.data(), static_cast<unsigned>(body.size()), digest);
    char hex[33];
    Bin2Ascii(digest, 16, hex, 0);
    EXPECT_EQ(md5, hex);
  }
  // Lists the pieces of both answers in order. It also shows that a range of exactly two pieces
  // brings no empty third one.
  EXPECT_EQ(piece_sizes, (std::vector<tUInt32>{307200, 307200, kPackageSize - 614400}));
}

TEST_F(ChannelTest, VersionCheckOverTls) {
  // Writes the certificate files, so it has to run before the settings and the server name them.
  MakeTestPki(dir_);
  TlsSettings settings;
  settings.ca_file = dir_.file("ca.pem");
  // These settings belong to the class, not to one socket. They are set before Open connects and
  // go back to the defaults at the end, so that other tests do not inherit this CA.
  TcpSocket::set_tls_settings(settings);
  StandInServer server(dir_, {"--files", dir_.file("files"), "--tls-cert", dir_.file("good.pem"),
                              "--tls-key", dir_.file("good.key")});
  ASSERT_GT(server.port(), 0);
  Open(eHTTPS, server.port());
  tFWXStatus status;
  auto answer = Get("/check.php?id=1&fv=1.5&mode=2", &status, true);
  ASSERT_EQ(status, eOS_Ok);
  ASSERT_TRUE(answer);
  ExpectVersionAnswer(*answer);
  answer.reset();
  Release();
  TcpSocket::set_tls_settings(TlsSettings());
}

TEST(Channel, NullSocketAndFailedDumpsChangeNothing) {
  MarvuNet channel(307200, 10, 2, false, nullptr, nullptr, nullptr, true);
  channel.set_socket(nullptr);
  AppPacket request;
  // A path of 600000 characters is too long for the send buffer, so the message is refused as a
  // whole.
  request.combine(1, std::string(600000, 'x'), false);
  tUInt32 slot = 77;
  EXPECT_EQ(channel.send_msg(&request, &slot), eOS_InsufficientBufferError);
  // 77 is a marker: a refused message must not write a slot number, and slot 0 must still be free.
  EXPECT_EQ(slot, 77u);
  EXPECT_EQ(channel.get_sent_msg_status(0), eNPBS_Free);
  // A non-null marker again: with nothing received, get_msg reports an error and must also clear
  // the pointer.
  AppPacket* answer = reinterpret_cast<AppPacket*>(1);
  EXPECT_EQ(channel.get_msg(&answer, &slot, true), eOS_MessageError);
  EXPECT_EQ(answer, nullptr);
}
