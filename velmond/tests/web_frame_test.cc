/*
 * Sends answers and indications through the socket frame writers and checks the frames that a
 * capture object collects in place of real clients. The fixture initialises the thread info lock
 * and then registers the capture. A test calls a writer, checks its return value, and then calls
 * Take, which hands over the frames gathered since the previous Take. Answers are checked header
 * word by header word and as joined text. The last test skips the fixture to see how the writers
 * fail without the socket module.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_main/sock_srv.h"
#include "web_sock_capture.h"

namespace {

class WebFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    kzr_thread_info_lock_init();
    cap.Register();
  }
  sock_capture& cap = *new sock_capture{};  // registered: lives as long as the process
};

TEST_F(WebFrame, AnswersAreCutIntoChunksWithFlagsAndEchoedWords) {
  // A frame carries at most 3039 text bytes, so 7000 is cut into 3039 + 3039 + 922. An empty
  // answer succeeds but sends no frame at all.
  struct {
    uint32_t len;
    std::vector<uint32_t> chunks;
  } cases[] = {{0, {}}, {1, {1}}, {3039, {3039}}, {3040, {3039, 1}}, {7000, {3039, 3039, 922}}};
  for (const auto& c : cases) {
    std::string text(c.len, 'x');
    // 3039 is not a multiple of 26, so neighbouring chunks start at different letters and a
    // swapped or shifted chunk shows up in the joined text.
    for (uint32_t i = 0; i < c.len; i++) text[i] = static_cast<char>('a' + i % 26);
    // Upper bytes of the flags word and words 4 to 6 come back unchanged.
    uint32_t tail[6] = {E_JSON_MSG_RSP, 7, 9, 11, 0, 0xabcd0000};
    ASSERT_EQ(kzr_oem_tn_web_response_cmd_send(5, 100, 200, 0x1234ff00, tail, text.data(), c.len),
              0);
    auto frames = cap.Take();
    ASSERT_EQ(frames.size(), c.chunks.size()) << c.len;
    for (size_t i = 0; i < frames.size(); i++) {
      const auto& f = frames[i];
      bool first = i == 0, last = i + 1 == frames.size();
      kzr_sock_hdr h = f.hdr();
      EXPECT_EQ(f.fd, 5);
      EXPECT_EQ(f.word(0), KZR_SOCK_MAGIC);
      // The length word counts 45 bytes beyond the chunk: a full chunk gives 3084, the 922-byte
      // rest gives 967.
      EXPECT_EQ(f.word(4), c.chunks[i] + 45);
      EXPECT_EQ(f.bytes.back(), 0);
      EXPECT_EQ(h.peer_word0, 100u);
      EXPECT_EQ(h.peer_word1, 200u);
      // Bit 0 says that more frames follow: 0x1234ff01 on the earlier frames, 0x1234ff00 on the
      // last.
      EXPECT_EQ(h.peer_word2, 0x1234ff00u | (last ? 0u : 1u));
      EXPECT_EQ(h.msg_type, E_JSON_MSG_RSP);
      EXPECT_EQ(h.cust_flag, 7u);
      EXPECT_EQ(h.result_code, 9u);
      EXPECT_EQ(h.peer_word6, 11u);
      EXPECT_EQ(h.total_len, c.len);
      // Bit 0 marks the first frame and bit 8 the last. A lone frame has 0xabcd0101; three frames
      // have 0xabcd0001, 0xabcd0000 and 0xabcd0100.
      EXPECT_EQ(h.frame_flags, 0xabcd0000u | (first ? 1u : 0u) | (last ? 0x100u : 0u));
    }
    EXPECT_EQ(sock_capture::Joined(frames), text);
  }
}

// A stored value that is not UTF-8 reaches the answer as U+FFFD, so the answer stays JSON.
TEST_F(WebFrame, AnswerTextIsMadeValidUtf8) {
  const std::string text = "{\"SSID\":\"\xff\xfenet \xc3\xa9\"}";
  uint32_t tail[6] = {E_JSON_MSG_RSP, 0, 0, 0, 0, 0};
  ASSERT_EQ(kzr_oem_tn_web_response_cmd_send(5, 0, 0, 0, tail, text.data(),
                                             static_cast<uint32_t>(text.size())),
            0);
  auto frames = cap.Take();
  const std::string sent = "{\"SSID\":\"\xef\xbf\xbd\xef\xbf\xbdnet \xc3\xa9\"}";
  EXPECT_EQ(sock_capture::Joined(frames), sent);
  ASSERT_EQ(frames.size(), 1u);
  // The total counts the mended text, which is 4 bytes longer than the input: two bad bytes became
  // three bytes each.
  EXPECT_EQ(frames[0].hdr().total_len, sent.size());
}

// A large member sent from where it is held goes out as the same frames as the joined text,
// wherever the pieces are cut (empty ones, on and beside a frame's edge); a piece that is not UTF-8
// is mended on its own.
TEST_F(WebFrame, AnswerInPiecesGoesOutAsItsJoinedText) {
  std::string text(7000, 'x');
  for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('a' + i % 26);
  // Each list holds ascending offsets into the text. A repeated offset, as in {1, 1, 6999}, makes
  // an empty piece, and {3038, 3040} makes a two-byte piece that straddles the first frame's edge.
  const std::vector<std::vector<size_t>> cuts = {
      {}, {0}, {7000}, {3039}, {3038, 3040}, {1, 1, 6999}, {100, 3039, 3039, 6078, 6999}};
  for (const auto& cut : cuts) {
    std::vector<std::string_view> pieces;
    size_t from = 0;
    for (size_t at : cut) {
      pieces.push_back(std::string_view(text).substr(from, at - from));
      from = at;
    }
    pieces.push_back(std::string_view(text).substr(from));
    uint32_t tail[6] = {E_JSON_MSG_RSP, 7, 9, 11, 0, 0};
    ASSERT_EQ(kzr_oem_tn_web_response_cmd_send(5, 1, 2, 3, tail, text.data(),
                                               static_cast<uint32_t>(text.size())),
              0);
    auto whole = cap.Take();
    uint32_t tail2[6] = {E_JSON_MSG_RSP, 7, 9, 11, 0, 0};
    ASSERT_EQ(kzr_oem_tn_web_response_cmd_send(5, 1, 2, 3, tail2, pieces.data(), pieces.size()), 0);
    auto cut_frames = cap.Take();
    ASSERT_EQ(cut_frames.size(), whole.size()) << cut.size();
    for (size_t i = 0; i < whole.size(); i++) EXPECT_EQ(cut_frames[i].bytes, whole[i].bytes) << i;
  }
  const std::string_view bad[] = {"{\"a\":\"\xff\"", ",\"b\":\"\xc3\xa9\"}"};
  uint32_t tail[6] = {E_JSON_MSG_RSP, 0, 0, 0, 0, 0};
  ASSERT_EQ(kzr_oem_tn_web_response_cmd_send(5, 0, 0, 0, tail, bad, 2), 0);
  const std::string sent = "{\"a\":\"\xef\xbf\xbd\",\"b\":\"\xc3\xa9\"}";
  auto frames = cap.Take();
  EXPECT_EQ(sock_capture::Joined(frames), sent);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].hdr().total_len, sent.size());
}

TEST_F(WebFrame, RefusesBadArguments) {
  uint32_t tail[6] = {};
  EXPECT_EQ(kzr_oem_tn_web_response_cmd_send(-1, 0, 0, 0, tail, "x", 1), -1);
  EXPECT_EQ(kzr_oem_tn_web_response_cmd_send(3, 0, 0, 0, nullptr, "x", 1), -1);
  EXPECT_EQ(kzr_oem_ind_cmd_send(-1, 1, "abcd", 4), -1);
  // A refused call must leave nothing behind, not even a partial frame.
  EXPECT_TRUE(cap.Take().empty());
}

TEST_F(WebFrame, IndicationFrameHasItsShortHead) {
  uint32_t status = 0x01020304;
  ASSERT_EQ(kzr_oem_ind_cmd_send(6, 1, &status, sizeof status), 0);
  auto frames = cap.Take();
  ASSERT_EQ(frames.size(), 1u);
  const auto& f = frames[0];
  // 24 bytes of head and the 4-byte payload; the indication's number stands at offset 20, right
  // before the payload.
  ASSERT_EQ(f.bytes.size(), 28u);
  EXPECT_EQ(f.fd, 6);
  EXPECT_EQ(f.word(0), KZR_SOCK_MAGIC);
  EXPECT_EQ(f.word(4), 28u);
  EXPECT_EQ(f.word(8), 0u);
  EXPECT_EQ(f.word(12), 2u);
  EXPECT_EQ(f.word(16), 0u);
  EXPECT_EQ(f.word(20), 1u);
  EXPECT_EQ(f.word(24), status);
}

TEST_F(WebFrame, BroadcastWithoutClientsFails) {
  EXPECT_EQ(ind_msg_to_clients(1, "abcd", 4), -1);
  EXPECT_TRUE(cap.Take().empty());
}

// A plain TEST, because the fixture's SetUp would register the capture. The arguments are
// otherwise valid, so the failure comes from the module being absent.
TEST(WebFrameNoSocketModule, WritersFailWhenTheModuleIsNotRegistered) {
  kzr_thread_info_lock_init();
  uint32_t tail[6] = {};
  EXPECT_EQ(kzr_oem_tn_web_response_cmd_send(3, 0, 0, 0, tail, "abc", 3), -1);
  EXPECT_EQ(kzr_oem_ind_cmd_send(3, 1, "abcd", 4), -1);
}

}  // namespace
