/*
 * Drives the device-management calls against a simulated modem and checks the return value, the
 * caller's buffers and the requests that reached the modem. Sim either changes the modem's state
 * or queues a fault that one later request uses up, and Requests hands back what was sent since it
 * was last called, so a test can prove that a refused argument caused no traffic. The client hangs
 * off the global kzr_dms_qmi_info, so init has to come before the calls and the fixture stops the
 * client after each test.
 */
#include "kzr_qmi/kzr_qmi_dms.h"

#include <cstring>
#include <string>

#include "modem_test.h"

namespace {

class Dms : public ModemTest {
 protected:
  // The client is reached through a global and would outlive the fixture.
  // WithoutAClientNothingIsSent expects its first exit to return -1, so a client left over from an
  // earlier test would break it.
  void TearDown() override {
    (void)kzr_qmi_dms_exit();  // a test that started no client has none to stop
    ModemTest::TearDown();
  }
};

// In 356938035643864 the first digit becomes 3a and each later pair is stored with its digits
// swapped: 56 as 65, 93 as 39, 80 as 08. The leading 08 matches the eight bytes that follow. A
// SETCSPS text takes the other form, fe and then its digit, and only 0 to 3 are accepted.
TEST_F(Dms, ImeiAndCspsImagesAsTheModemReceivesThem) {
  ASSERT_EQ(kzr_qmi_dms_init(), 0);
  struct Case {
    const char* text;
    const char* image;  // the 33-byte field's image in hex; nullptr: refused, nothing sent
  } cases[] = {
      {"356938035643864", "083a6539085346834600"},
      {"356938035643800", "083a653908534683ff00"},  // a pair of zeros is sent as 0xFF
      {"056938035643864", "080a6539085346834600"},
      {"300000000000000", "083affffffffffffff00"},
      {"SETCSPS2", "fe02"},
      {"SETCSPS0", "fe00"},
      {"SETCSPS3", "fe03"},
      {"SETCSPS4", nullptr},
      {"SETCSPS", nullptr},
      {"setcsps1", nullptr},
      {"SETCSPS22", nullptr},
      {"3569380a5643864", nullptr},  // a letter at index 7
      {"35693803564386", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Drops the requests of the previous case, so the counts below belong to this text alone.
    Requests();
    if (!c.image) {
      EXPECT_EQ(kzr_qmi_dms_set_imei_csps_to_modem(c.text), -1);
      EXPECT_TRUE(Requests().empty());
      continue;
    }
    ASSERT_EQ(kzr_qmi_dms_set_imei_csps_to_modem(c.text), 0);
    std::string image = c.image;
    // State gives the whole field in hex, two digits a byte, so the short image is padded with
    // zeros to 66 digits. This also proves that nothing from a longer earlier case stays behind.
    image.resize(2 * (QMI_DMS_AP_SW_VERSION_MAX_V01 + 1), '0');
    EXPECT_EQ(State("dms", "ap_sw_version"), image);
    EXPECT_EQ(Requests().size(), 1u);
  }
  EXPECT_EQ(kzr_qmi_dms_set_imei_csps_to_modem(nullptr), -1);
}

TEST_F(Dms, ARefusalByTheModemIsAFailure) {
  ASSERT_EQ(kzr_qmi_dms_init(), 0);
  // The fault names message 86 and is used up by the next call, so the operating mode calls after
  // it meet a modem that answers normally.
  Sim(R"({"cmd":"fail","service":"dms","msg_id":86,"error":3})");
  EXPECT_EQ(kzr_qmi_dms_set_imei_csps_to_modem("SETCSPS1"), -1);
  EXPECT_EQ(kzr_qmi_dms_set_operating_mode(9), -1);  // beyond the modem's modes
  ASSERT_EQ(kzr_qmi_dms_set_operating_mode(1), 0);
  // 0xFF is not the mode just set, so reading 1 proves that the modem's answer was stored.
  uint8_t mode = 0xFF;
  ASSERT_EQ(kzr_qmi_dms_get_operating_mode(&mode), 0);
  EXPECT_EQ(mode, 1);
  Sim(R"({"cmd":"fail","service":"dms","msg_id":45,"error":3})");
  EXPECT_EQ(kzr_qmi_dms_get_operating_mode(&mode), -1);
  // Here the sending itself fails instead of the modem refusing; the caller gets -1 in both cases.
  Sim(R"({"cmd":"fail","service":"dms","msg_id":46,"transport":true})");
  EXPECT_EQ(kzr_qmi_dms_set_operating_mode(0), -1);
  EXPECT_EQ(kzr_qmi_dms_get_operating_mode(nullptr), -1);
}

// get_dev_imei_info returns nothing, so the test fills the buffers with a letter and tells from
// the first byte whether a call wrote to them.
TEST_F(Dms, IdentitiesAreCopiedBoundedAndTerminated) {
  ASSERT_EQ(kzr_qmi_dms_init(), 0);
  char imei[KZR_DMS_IMEI_BUF_LEN], imeisv[KZR_DMS_IMEI_BUF_LEN];
  std::memset(imei, 'x', sizeof imei);
  std::memset(imeisv, 'x', sizeof imeisv);
  get_dev_imei_info(imei, imeisv);
  EXPECT_STREQ(imei, "356938035643809");
  EXPECT_STREQ(imeisv, "01");
  // An IMEI that fills the modem's field keeps its terminator in the caller's 32 bytes.
  const std::string long_imei(QMI_DMS_IMEI_MAX_V01, '7');
  Sim(R"({"cmd":"set","state":{"dms":{"imei":")" + long_imei + R"(","imeisv":""}}})");
  std::memset(imeisv, 'x', sizeof imeisv);
  get_dev_imei_info(imei, imeisv);
  // The copy is cut to 31 characters plus the terminator instead of being refused. The MSISDN call
  // treats a text that is too long the other way.
  EXPECT_EQ(std::string(imei), long_imei.substr(0, KZR_DMS_IMEI_BUF_LEN - 1));
  EXPECT_EQ(imeisv[0], 'x');  // no IMEISV: left alone
  // No IMEI: both buffers left alone, even with an IMEISV.
  Sim(R"({"cmd":"set","state":{"dms":{"imei":"","imeisv":"05"}}})");
  std::memset(imei, 'y', sizeof imei);
  get_dev_imei_info(imei, imeisv);
  EXPECT_EQ(imei[0], 'y');
  EXPECT_EQ(imeisv[0], 'x');
  Sim(R"({"cmd":"fail","service":"dms","msg_id":37,"error":3})");
  // The modem now has a good IMEI, so only the queued refusal can explain why the buffer keeps its
  // y.
  Sim(R"({"cmd":"set","state":{"dms":{"imei":"356938035643809"}}})");
  get_dev_imei_info(imei, imeisv);
  EXPECT_EQ(imei[0], 'y');
  get_dev_imei_info(nullptr, imeisv);

  char meid[KZR_DMS_MEID_BUF_LEN] = {};
  Sim(R"({"cmd":"set","state":{"dms":{"meid":"A0000012345678"}}})");
  EXPECT_EQ(kzr_qmi_dms_get_meid(meid), 0);
  EXPECT_STREQ(meid, "A0000012345678");
  // The MEID call uses the same message 37 as the IMEI call, but it reports why it failed: the
  // answer's result 1 for a refusal, QMI_TIMEOUT_ERR when the transport fails.
  Sim(R"({"cmd":"fail","service":"dms","msg_id":37,"error":3})");
  EXPECT_EQ(kzr_qmi_dms_get_meid(meid), 1);  // the answer's result
  Sim(R"({"cmd":"fail","service":"dms","msg_id":37,"transport":true})");
  EXPECT_EQ(kzr_qmi_dms_get_meid(meid), QMI_TIMEOUT_ERR);
}

TEST_F(Dms, MsisdnThatDoesNotFitIsRefused) {
  ASSERT_EQ(kzr_qmi_dms_init(), 0);
  char msisdn[KZR_DMS_MSISDN_BUF_LEN];
  std::memset(msisdn, 'x', sizeof msisdn);
  Sim(R"({"cmd":"set","state":{"dms":{"msisdn":""}}})");
  // An empty number counts as an error with its own code, and the buffer is left as it was.
  EXPECT_EQ(dms_qmi_get_msisdn_number(msisdn), static_cast<int>(QMI_ERR_NOT_SUPPORTED_V01));
  EXPECT_EQ(msisdn[0], 'x');
  Sim(R"({"cmd":"set","state":{"dms":{"msisdn":"33612345678"}}})");
  ASSERT_EQ(dms_qmi_get_msisdn_number(msisdn), 0);
  EXPECT_STREQ(msisdn, "33612345678");
  EXPECT_EQ(dms_qmi_get_msisdn_number(nullptr), 0);
  // The longest number that fits leaves one byte for the terminator. The same text with one more 9
  // fills the buffer exactly and is refused whole, because a shortened phone number would be a
  // wrong one.
  const std::string fits(KZR_DMS_MSISDN_BUF_LEN - 1, '9');
  Sim(R"({"cmd":"set","state":{"dms":{"msisdn":")" + fits + R"("}}})");
  ASSERT_EQ(dms_qmi_get_msisdn_number(msisdn), 0);
  EXPECT_EQ(std::string(msisdn), fits);
  std::memset(msisdn, 'x', sizeof msisdn);
  Sim(R"({"cmd":"set","state":{"dms":{"msisdn":")" + fits + R"(9"}}})");
  EXPECT_EQ(dms_qmi_get_msisdn_number(msisdn), -1);
  EXPECT_EQ(msisdn[0], 'x');
  Sim(R"({"cmd":"fail","service":"dms","msg_id":36,"transport":true})");
  EXPECT_EQ(dms_qmi_get_msisdn_number(msisdn), QMI_TIMEOUT_ERR);
}

TEST_F(Dms, WithoutAClientNothingIsSent) {
  EXPECT_EQ(kzr_qmi_dms_exit(), -1);
  Requests();
  uint8_t mode;
  char buf[KZR_DMS_MSISDN_BUF_LEN] = {};
  EXPECT_EQ(kzr_qmi_dms_get_operating_mode(&mode), -1);
  EXPECT_EQ(kzr_qmi_dms_set_operating_mode(0), -1);
  EXPECT_EQ(kzr_qmi_dms_set_imei_csps_to_modem("SETCSPS1"), -1);
  EXPECT_EQ(kzr_qmi_dms_get_meid(buf), -1);
  EXPECT_EQ(dms_qmi_get_msisdn_number(buf), -1);
  // This call has no return value, so the untouched zero in buf is the sign that it gave up.
  get_dev_imei_info(buf, buf);
  EXPECT_EQ(buf[0], 0);
  EXPECT_TRUE(Requests().empty());
  ASSERT_EQ(kzr_qmi_dms_init(), 0);
  ASSERT_EQ(kzr_qmi_dms_init(), 0);  // a second start keeps the client
  // Starts are not counted: one exit ends the client although init ran twice.
  EXPECT_EQ(kzr_qmi_dms_exit(), 0);
  EXPECT_EQ(kzr_dms_qmi_info, nullptr);
}

}  // namespace
