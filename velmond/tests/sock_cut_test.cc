#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_web_frame.h"
#include "kzr_main/sock_srv.h"

namespace {

std::vector<std::string> delivered;

int record(int32_t, const uint8_t* body, uint32_t len) {
  if (len == 0) return -1;  // as the request wrapper refuses an empty body
  delivered.emplace_back(reinterpret_cast<const char*>(body), len);
  return 0;
}

// A frame: magic, pack_len (the true length unless given), 36 header bytes, text.
std::string frame(const std::string& text, uint32_t pack_len = 0, uint32_t magic = KZR_SOCK_MAGIC) {
  std::string f(KZR_SOCK_HEAD_LEN, '\0');
  f += text;
  if (!pack_len) pack_len = static_cast<uint32_t>(f.size());
  memcpy(f.data(), &magic, 4);
  memcpy(f.data() + 4, &pack_len, 4);
  return f;
}

struct cutter {
  uint8_t buf[KZR_SOCK_FRAME_MAX] = {};
  uint32_t count = 0;
  int Feed(const std::string& bytes) {
    memcpy(buf + count, bytes.data(), bytes.size());
    count += static_cast<uint32_t>(bytes.size());
    return kzr_sock_cut_frames(7, buf, &count, record);
  }
};

class SockCut : public ::testing::Test {
 protected:
  void SetUp() override { delivered.clear(); }
  static std::string body(const std::string& text) { return std::string(36, '\0') + text; }
};

TEST_F(SockCut, TwoFramesInOneReadAreBothHandedOnInOrder) {
  cutter c;
  ASSERT_EQ(c.Feed(frame("one") + frame("two")), 0);
  EXPECT_EQ(delivered, (std::vector<std::string>{body("one"), body("two")}));
  EXPECT_EQ(c.count, 0u);
}

TEST_F(SockCut, AFrameSplitOverManyReadsIsHandedOnWithItsLastByte) {
  cutter c;
  std::string f = frame(std::string(500, 'q')) + frame("next");
  for (size_t i = 0; i < f.size(); i++) {
    ASSERT_EQ(c.Feed(f.substr(i, 1)), 0);
    size_t expect = i + 1 >= f.size() ? 2 : i + 1 >= 544 ? 1 : 0;
    ASSERT_EQ(delivered.size(), expect) << i;
  }
  EXPECT_EQ(delivered[1], body("next"));
}

TEST_F(SockCut, ALone44ByteFrameWaitsButNotBehindAnother) {
  cutter c;
  ASSERT_EQ(c.Feed(frame("")), 0);
  EXPECT_TRUE(delivered.empty());
  cutter d;
  ASSERT_EQ(d.Feed(frame("a") + frame("")), 0);
  EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(SockCut, ShortLengthsAndBadMagic) {
  cutter c;
  // pack_len 8: the wrapper gets an empty body; 20: a short frame is handed on as it is.
  ASSERT_EQ(c.Feed(frame("", 8).substr(0, 8) + frame("", 20).substr(0, 20) + frame("ok")), 0);
  ASSERT_EQ(delivered.size(), 2u);  // the empty body is refused by the deliverer
  EXPECT_EQ(delivered[0].size(), 12u);
  EXPECT_EQ(delivered[1], body("ok"));

  delivered.clear();
  cutter bad;
  ASSERT_EQ(bad.Feed(frame("good") + frame("bad", 0, 0x12345678)), 0);
  EXPECT_EQ(delivered.size(), 1u);
  uint32_t held = bad.count;
  EXPECT_EQ(held, frame("bad").size());
  ASSERT_EQ(bad.Feed(frame("later")), 0);  // nothing more is taken from this stream
  EXPECT_EQ(delivered.size(), 1u);
}

// A client with no room among its requests in flight keeps its frames buffered, whole and in order,
// until room comes.
TEST_F(SockCut, FramesPastTheLimitWaitInTheBuffer) {
  cutter c;
  std::string three = frame("one") + frame("two") + frame("three");
  memcpy(c.buf, three.data(), three.size());
  c.count = static_cast<uint32_t>(three.size());
  ASSERT_EQ(kzr_sock_cut_frames(7, c.buf, &c.count, record, 1), 0);
  EXPECT_EQ(delivered, (std::vector<std::string>{body("one")}));
  ASSERT_EQ(kzr_sock_cut_frames(7, c.buf, &c.count, record, 0), 0);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(c.count, frame("two").size() + frame("three").size());
  ASSERT_EQ(kzr_sock_cut_frames(7, c.buf, &c.count, record, 5), 0);
  EXPECT_EQ(delivered, (std::vector<std::string>{body("one"), body("two"), body("three")}));
  EXPECT_EQ(c.count, 0u);
}

TEST_F(SockCut, LengthsThatCanNeverBeAFrameCloseTheStream) {
  for (uint32_t len : {0u, 7u, KZR_SOCK_FRAME_MAX + 1, 0xffffffffu}) {
    cutter c;
    std::string f = frame("x");
    memcpy(f.data() + 4, &len, 4);
    EXPECT_EQ(c.Feed(f), -1) << len;
  }
}

}  // namespace
