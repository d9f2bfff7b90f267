/*
 * Checks the two kzrsys messages byte by byte against a simulated modem: the first announces the
 * client and reads short data, the second writes data and reads longer data. Requests are compared
 * as hex, so offsets in the tests count two digits for each byte of the C structure. Output
 * arguments start with marker values, which shows whether a failed call wrote to them. The client
 * is global and has to be started before a call can send anything.
 */
#include "kzr_qmi/kzr_qmi_kzrsys.h"

#include <cstring>
#include <string>

#include "modem_test.h"

namespace {

class Kzrsys : public ModemTest {
 protected:
  // Stops the global client, because NothingIsSentBeforeTheStart needs to find none whatever test
  // ran before it.
  void TearDown() override {
    (void)kzr_qmi_kzrsys_exit();  // a test that started no client has none to stop
    ModemTest::TearDown();
  }
};

// Little-endian hex of a 32-bit word.
std::string Word(uint32_t v) {
  // Eight hex digits and the terminator. Word(11) gives 0b000000, lowest byte first, as the
  // numbers appear in a request's hex.
  char s[9];
  std::snprintf(s, sizeof s, "%02x%02x%02x%02x", v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24);
  return s;
}

TEST_F(Kzrsys, NothingIsSentBeforeTheStart) {
  uint8_t out[KZRSYS_DATA2_MAX_V01];
  int32_t len1 = -7;
  uint32_t len2 = 7;
  Requests();
  EXPECT_EQ(kzr_qmi_kzrsys_request_msg(5, out, &len1), -1);
  EXPECT_EQ(kzr_qmi_kzrsys_get_data(5, out, &len2), -1);
  EXPECT_EQ(kzr_qmi_restore_signal(3), -1);
  EXPECT_EQ(kzr_qmi_kzrsys_set_data(18, out, 0), -1);
  EXPECT_EQ(kzr_qmi_kzrsys_exit(), -1);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(len1, -7);
  EXPECT_EQ(len2, 7u);
  // The lookup checks the version it is asked for: with 2 as the second number it gives no service
  // object, with 1 it does.
  EXPECT_EQ(kzrsys_get_service_object_internal_v01(1, 2, 6), nullptr);
  EXPECT_NE(kzrsys_get_service_object_internal_v01(1, 1, 6), nullptr);
}

TEST_F(Kzrsys, TheStartAnnouncesTheClientAndSurvivesARefusal) {
  // Queued before the start, so the fault hits the announcement that init sends. Init still
  // succeeds and keeps the client.
  Sim(R"({"cmd":"fail","service":"kzrsys","msg_id":1,"error":3})");
  ASSERT_EQ(kzr_qmi_kzrsys_init(), 0);
  EXPECT_NE(kzr_kzrsys_qmi_info, nullptr);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // type 1, len 0, 64 zero bytes, the name present, then its length and text.
  std::string name = "636c69656e745f61707073";  // client_apps
  EXPECT_EQ(reqs[0].hex.substr(0, 10), "0100000000");
  // Five bytes of type and length plus 64 data bytes put the presence flag at byte 69, which is
  // digit 138. Two padding bytes bring the name's length to a multiple of four, and the 6, 8 and
  // 22 digits make up the 36 compared.
  EXPECT_EQ(reqs[0].hex.substr(138, 36), "010000" + Word(11) + name);
}

TEST_F(Kzrsys, ReadsAndWritesThroughTheTwoMessages) {
  Write("/etc/modem-sim.json", R"({"kzrsys":{"data":{"5":"356938035643809"}}})");
  ASSERT_EQ(kzr_qmi_kzrsys_init(), 0);
  uint8_t out[KZRSYS_DATA2_MAX_V01] = {};
  int32_t len1 = -1;
  ASSERT_EQ(kzr_qmi_kzrsys_request_msg(5, out, &len1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len1)),
            "356938035643809");
  std::memset(out, 'x', sizeof out);
  ASSERT_EQ(kzr_qmi_kzrsys_request_msg(77, out, &len1), 0);  // no data: length 0, no copy
  EXPECT_EQ(len1, 0);
  EXPECT_EQ(out[0], 'x');

  Requests();
  // The buffer is full of x here, yet the zeros expected below show that a length of 0 copies none
  // of it.
  ASSERT_EQ(kzr_qmi_kzrsys_set_data(18, out, 0), 0);
  const uint8_t blob[] = {1, 2, 3};
  ASSERT_EQ(kzr_qmi_kzrsys_set_data(40, blob, sizeof blob), 0);
  ASSERT_EQ(kzr_qmi_restore_signal(41), 0);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].hex.substr(0, 16 + 2 * KZRSYS_DATA2_MAX_V01),
            Word(18) + Word(0) + std::string(2 * KZRSYS_DATA2_MAX_V01, '0'));
  EXPECT_EQ(reqs[0].hex.substr(16 + 2 * KZRSYS_DATA2_MAX_V01, 2), "00");  // no client name
  EXPECT_EQ(reqs[1].hex.substr(0, 22), Word(40) + Word(3) + "010203");
  // A restore goes out as a plain write with its argument as the type and a length of 1.
  EXPECT_EQ(reqs[2].hex.substr(0, 16), Word(41) + Word(1));

  uint32_t len2 = 0;
  ASSERT_EQ(kzr_qmi_kzrsys_get_data(40, out, &len2), 0);
  EXPECT_EQ(len2, 3u);
  EXPECT_EQ(out[2], 3);
  // A read puts the size of the whole request structure in the length field, not the size of the
  // data it wants.
  EXPECT_EQ(Requests()[0].hex.substr(0, 16), Word(40) + Word(sizeof(kzrsys_req2_msg_v01)));

  std::string too_long(KZRSYS_DATA2_MAX_V01 + 1, 'a');
  EXPECT_EQ(kzr_qmi_kzrsys_set_data(40, reinterpret_cast<const uint8_t*>(too_long.data()),
                                    static_cast<uint32_t>(too_long.size())),
            -1);
  // A null pointer is refused even with length 0, while the same length with a real buffer was
  // accepted above.
  EXPECT_EQ(kzr_qmi_kzrsys_set_data(40, nullptr, 0), -1);
  EXPECT_EQ(kzr_qmi_kzrsys_get_data(40, nullptr, &len2), -1);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Kzrsys, ALengthBeyondTheAnswerIsRefused) {
  ASSERT_EQ(kzr_qmi_kzrsys_init(), 0);
  uint8_t out[KZRSYS_DATA2_MAX_V01];
  std::memset(out, 'x', sizeof out);
  int32_t len1 = -1;
  uint32_t len2 = 7;
  // Eight zero bytes make a good result, then the length byte c8 claims 200 bytes where this
  // answer holds 64. Trusting it would read past the answer.
  Sim(R"({"cmd":"answer","service":"kzrsys","msg_id":1,"hex":"0000000000000000c8"})");
  EXPECT_EQ(kzr_qmi_kzrsys_request_msg(5, out, &len1), -1);
  // The second message has a 32-bit length; one more than its data field holds is enough to be
  // refused.
  Sim(R"({"cmd":"answer","service":"kzrsys","msg_id":2,"hex":"0000000000000000)" +
      Word(KZRSYS_DATA2_MAX_V01 + 1) + R"("})");
  EXPECT_EQ(kzr_qmi_kzrsys_get_data(5, out, &len2), -1);
  EXPECT_EQ(len1, -1);
  EXPECT_EQ(len2, 7u);
  EXPECT_EQ(out[0], 'x');
  // The largest lengths the answers hold are taken.
  Sim(R"({"cmd":"answer","service":"kzrsys","msg_id":1,"hex":"000000000000000040"})");
  EXPECT_EQ(kzr_qmi_kzrsys_request_msg(5, out, &len1), 0);
  EXPECT_EQ(len1, 64);
  EXPECT_EQ(out[0], 0);
  // Exactly 64 bytes were copied: byte 64 still has the x written at the start, which also shows
  // that the refused calls copied nothing.
  EXPECT_EQ(out[64], 'x');
}

}  // namespace
