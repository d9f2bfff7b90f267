/*
 * Checks that the SAR client needs no explicit start: the first request creates it, later ones
 * reuse it, and exit frees it so that the next request makes a new one. State and requests are
 * read back from a simulated modem.
 */
#include "kzr_qmi/kzr_qmi_sar.h"

#include "modem_test.h"

namespace {

class Sar : public ModemTest {
 protected:
  // The global client would otherwise survive into the next test, and
  // TheFirstRequestStartsTheClient expects to find none.
  void TearDown() override {
    (void)kzr_qmi_sar_exit();  // a test that started no client has none to stop
    ModemTest::TearDown();
  }
};

void Cb(int32_t, void*, int32_t) {}

TEST_F(Sar, TheFirstRequestStartsTheClient) {
  EXPECT_EQ(kzr_qmi_sar_exit(), -1);  // nothing to stop
  EXPECT_EQ(kzr_qmi_sar_info, nullptr);
  ASSERT_EQ(kzr_qmi_sar_rf_set_state(1), 0);
  ASSERT_NE(kzr_qmi_sar_info, nullptr);
  EXPECT_EQ(kzr_qmi_sar_info->inited, 1u);
  EXPECT_EQ(State("sar", "rf_state"), "1");
  // Kept to show that the second request uses the same client instead of making another.
  kzr_qmi_info* first = kzr_qmi_sar_info;
  ASSERT_EQ(kzr_qmi_sar_rf_set_state(0), 0);
  EXPECT_EQ(kzr_qmi_sar_info, first);
  EXPECT_EQ(kzr_qmi_sar_rf_get_state(), 0);
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].hex, "000000000000000000000000");  // the compatibility field is not sent
  EXPECT_EQ(reqs[2].msg_id, QMI_SAR_RF_GET_STATE_REQ_V01);

  // Registered so that the exit has something to remove; the count of 0 below shows that callbacks
  // do not outlive the client.
  ASSERT_EQ(kzr_qmi_sar_msg_register(Cb), 0);
  EXPECT_EQ(kzr_qmi_sar_exit(), 0);
  EXPECT_EQ(kzr_qmi_sar_msg_list.count, 0u);
  EXPECT_EQ(kzr_qmi_sar_info, nullptr);
  ASSERT_EQ(kzr_qmi_sar_rf_set_state(2), 0);  // a new client after the exit
  EXPECT_NE(kzr_qmi_sar_info, nullptr);
}

TEST_F(Sar, RefusalsAndAnswersWithoutTheState) {
  EXPECT_EQ(kzr_qmi_sar_rf_set_state(9), -1);  // the modem knows states 0 to 8
  Sim(R"({"cmd":"fail","service":"sar","msg_id":1,"error":3})");
  EXPECT_EQ(kzr_qmi_sar_rf_set_state(1), -1);
  Sim(R"({"cmd":"fail","service":"sar","msg_id":2,"transport":true})");
  EXPECT_EQ(kzr_qmi_sar_rf_get_state(), -1);
  // The result is good but the state is absent. The getter then returns 0, which a caller cannot
  // tell from a real state 0.
  Sim(R"({"cmd":"answer","service":"sar","msg_id":2,"hex":"0000000000000000"})");
  EXPECT_EQ(kzr_qmi_sar_rf_get_state(), 0);
}

}  // namespace
