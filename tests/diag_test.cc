// The diagnostic service end to end: the real daemon offers it on its socket, the factory tool's
// client library asks it for diag tests and file chunks.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon.h"
#include "diag_client.h"
#include "kzrsys_v01.h"
#include "qmi_tlv.h"

namespace {

// The file the daemon serves under index 0: FilesTravelInChunks fills it here and reads it back
// through the socket.
constexpr const char* kConfig = "/kzr-resource/resource/kzrcfg/config.xml";

class Diag : public DaemonRoot {
 protected:
  // Both files must exist before Start. The wait then ends at the first connection the diagnostic
  // socket takes, so the tests need no retries of their own.
  void SetUp() override {
    DaemonRoot::SetUp();
    Write("/var/diag.log", "");
    Write("/kzr-resource/resource/velmond_log_enable", "");
    Start();
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_diag_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
  }
  // Without fd the request gets a connection of its own, closed here; a given fd stays open and
  // remains the caller's to close, so one client can send several requests.
  kzrsys_resp1_msg_v01 Ask(const kzrsys_req1_msg_v01& req, int fd = -1) {
    int own = fd < 0 ? kzr_diag_connect(root_) : fd;
    kzrsys_resp1_msg_v01 resp = {};
    EXPECT_EQ(kzr_diag_send(own, QMI_KZRSYS_MSG1_V01, &req), 0);
    EXPECT_EQ(kzr_diag_wait(own, QMI_KZRSYS_MSG1_V01, &resp, 10000), 0);
    if (fd < 0) close(own);
    return resp;
  }
  // Op 0 reads and op 1 writes; index picks the file. For index 3, offset is the number in the
  // file's name, not a position.
  kzrsys_resp2_msg_v01 File(uint8_t op, uint8_t index, int32_t offset,
                            const std::string& bytes = "") {
    return File(kzr_diag_file_req(op, index, offset, bytes));
  }
  // A fresh connection per request, so the chunks of one file travel over separate clients.
  kzrsys_resp2_msg_v01 File(const kzrsys_req2_msg_v01& req) {
    int fd = kzr_diag_connect(root_);
    kzrsys_resp2_msg_v01 resp = {};
    EXPECT_EQ(kzr_diag_send(fd, QMI_KZRSYS_MSG2_V01, &req), 0);
    EXPECT_EQ(kzr_diag_wait(fd, QMI_KZRSYS_MSG2_V01, &resp, 10000), 0);
    close(fd);
    return resp;
  }
  std::string DiagLog() { return Slurp("/var/diag.log"); }
};

TEST_F(Diag, MessageOneAnswersNamesTestsAndOtherTypes) {
  // Polled because SetUp waits for the socket alone, not for this log line.
  EXPECT_TRUE(Eventually(
      [this] { return Slurp("/data/velmond.log").find("csd-server is up") != std::string::npos; }));
  // The shipped start-up registers no test handler.
  kzrsys_resp1_msg_v01 r = Ask(kzr_diag_test_req(std::string("\x00\x00", 2)));
  EXPECT_EQ(r.resp.result, 1u);
  EXPECT_EQ(r.len, 0);
  kzrsys_req1_msg_v01 other = {};
  other.type = 5;
  r = Ask(other);
  EXPECT_EQ(r.resp.result, 0u);
  EXPECT_EQ(r.len, 0);
  kzrsys_req1_msg_v01 nameless = {};
  nameless.type = 1;
  r = Ask(nameless);
  EXPECT_EQ(r.resp.result, 0u);
  EXPECT_EQ(r.len, 0);
  // A name too long for its field is cut to 31 characters.
  r = Ask(kzr_diag_name_req(std::string(40, 'n')));
  EXPECT_EQ(r.resp.result, 0u);
  // The text right after the 31st letter proves the cut: a 32nd would break the match.
  EXPECT_NE(DiagLog().find("get one client name is " + std::string(31, 'n') + " and store it"),
            std::string::npos);
}

TEST_F(Diag, AnUnknownMessageGetsAFailureAnswerAndTheNextIsServed) {
  int fd = kzr_diag_connect(root_);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(kzr_diag_send(fd, 3, nullptr), 0);
  // Requests of one client are answered in order: message 3's failure, then message 1's answer.
  uint8_t frame[256];
  // Read raw, so the header's message id and length can be checked as well as the result.
  ssize_t n = recv(fd, frame, sizeof frame, 0);
  qmi_tlv_head head;
  ASSERT_TRUE(n > 0 && qmi_tlv_get_head(frame, static_cast<size_t>(n), &head));
  EXPECT_EQ(head.msg_id, 3);
  qmi_response_type_v01 failure = {};
  // One TLV and nothing more: a type byte, two length bytes, then the response.
  ASSERT_EQ(head.tlv_len, 3 + sizeof failure);
  memcpy(&failure, frame + QMI_TLV_HEAD_SIZE + 3, sizeof failure);
  EXPECT_EQ(failure.result, QMI_RESULT_FAILURE_V01);
  kzrsys_req1_msg_v01 other = {};
  other.type = 5;
  // The same connection, which must survive the failure.
  kzrsys_resp1_msg_v01 r = Ask(other, fd);
  EXPECT_EQ(r.resp.result, 0u);
  close(fd);
}

TEST_F(Diag, ASixthClientIsServedLikeTheOthers) {
  std::vector<int> fds;
  kzrsys_req1_msg_v01 other = {};
  other.type = 5;
  // Earlier clients stay open, so the last round has six connected at once.
  for (int i = 0; i < 6; i++) {
    fds.push_back(kzr_diag_connect(root_));
    ASSERT_GE(fds.back(), 0);
    EXPECT_EQ(Ask(other, fds.back()).resp.result, 0u) << i;
  }
  // The limit of five concerns indications: passing it is logged, while requests are still
  // answered.
  EXPECT_NE(DiagLog().find("indications function just support 5 clients regist"),
            std::string::npos);
  for (int fd : fds) close(fd);
}

TEST_F(Diag, FilesTravelInChunks) {
  std::string text;
  // The letters repeat every 26 and 1024 is 39 * 26 + 10, so a chunk read from a neighbouring
  // chunk's offset would not match.
  for (int i = 0; i < 2500; i++) text += static_cast<char>('a' + i % 26);
  Write(kConfig, text);
  const struct {
    int32_t offset;
    uint32_t chunk, left;
  } reads[] = {{0, 1024, 1476}, {1024, 1024, 452}, {2048, 452, 0}};
  for (const auto& c : reads) {
    kzrsys_resp2_msg_v01 r = File(0, 0, c.offset);
    EXPECT_EQ(r.resp.result, 0u) << c.offset;
    // Two 4-byte little-endian counts, this chunk's bytes and those left after it, plus 1024 bytes
    // of data. The length stays 1032 even for the last chunk, which fills only 452.
    EXPECT_EQ(r.len, 1032u);
    EXPECT_EQ(qmi_get_le32(r.data), c.chunk);
    EXPECT_EQ(qmi_get_le32(r.data + 4), c.left);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data + 8), c.chunk),
              text.substr(c.offset, c.chunk));
  }
  // Refused: past the end, before the start, a file index without a row, a write longer than the
  // request carries, the reserved type.
  EXPECT_EQ(File(0, 0, 2500).resp.result, 1u);
  EXPECT_EQ(File(0, 0, -1).resp.result, 1u);
  EXPECT_EQ(File(0, 5, 0).resp.result, 1u);
  kzrsys_req2_msg_v01 longer = kzr_diag_file_req(1, 2, 0, "x");
  longer.data[6] = 0xf7;  // 2039 bytes announced
  longer.data[7] = 0x07;
  EXPECT_EQ(File(longer).resp.result, 1u);
  // The refusal comes before index 2's file is created.
  EXPECT_FALSE(Exists("/cache/kzrcfg/traceability.txt"));
  kzrsys_req2_msg_v01 reserved = kzr_diag_file_req(0, 0, 0, "");
  reserved.type = 4;
  kzrsys_resp2_msg_v01 r = File(reserved);
  EXPECT_EQ(r.resp.result, 1u);
  EXPECT_EQ(r.len, 0u);
}

TEST_F(Diag, WritesCreateThenAppendAndTraceFilesAreNamedByNumber) {
  EXPECT_FALSE(Exists("/cache/kzrcfg"));
  EXPECT_EQ(File(1, 2, 0, "first").resp.result, 0u);
  // Offset 7 is not a seek position: "first" is 5 bytes long, yet the text lands straight after
  // it, without a gap.
  EXPECT_EQ(File(1, 2, 7, "-second").resp.result, 0u);
  EXPECT_EQ(Slurp("/cache/kzrcfg/traceability.txt"), "first-second");
  EXPECT_EQ(File(1, 3, 5, "trace").resp.result, 0u);
  EXPECT_EQ(File(1, 3, 5, "new").resp.result, 0u);  // always replaced whole
  EXPECT_EQ(Slurp("/cache/kzrcfg/vqd_trace05.txt"), "new");
  // Offset 5 lies past the 3 bytes of "new", but here it names vqd_trace05.txt, so the read
  // succeeds.
  kzrsys_resp2_msg_v01 r = File(0, 3, 5);
  EXPECT_EQ(r.resp.result, 0u);
  EXPECT_EQ(qmi_get_le32(r.data), 3u);
}

}  // namespace
