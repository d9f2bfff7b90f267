// The network registration, data and mobile-AP models through the state file and the socket.
#include <cstring>

#include "nas_v01.h"
#include "qcmap_msgr_v01.h"
#include "qmi_fixture.h"
#include "wds_v01.h"

namespace {

// The file is written before modem_sim_start, and the result is checked from two sides: the text
// that get returns, and the reply a network service client receives.
TEST_F(SimRoot, DataSideStateComesFromTheFile) {
  WriteState(R"({"nas":{"serving":{"mcc":262,"mnc":2,"name":"Elsewhere"},"roaming":true},
                 "wds":{"lte_attach_apn":"ims","profiles":{"2":{"name":"p2","apn":"x"}}},
                 "qcmap":{"v4_addr":"100.64.0.9"}})");
  ASSERT_EQ(modem_sim_start(), 0);
  std::string state = Ctl(R"({"cmd":"get"})");
  EXPECT_NE(state.find(R"("mcc":262,"mnc":2)"), std::string::npos) << state;
  EXPECT_NE(state.find(R"("roaming":true)"), std::string::npos);
  EXPECT_NE(state.find(R"("lte_attach_apn":"ims")"), std::string::npos);
  // Profile 2 comes from the file and profile 1 is still listed beside it, so the file is laid
  // over the defaults and does not replace them.
  EXPECT_NE(state.find(R"("2":{"name":"p2","apn":"x"})"), std::string::npos);
  EXPECT_NE(state.find(R"("1":{"name":"profile1")"), std::string::npos);  // built in
  EXPECT_NE(state.find(R"("v4_addr":"100.64.0.9")"), std::string::npos);

  qmi_client_type nas = Open(nas_get_service_object_internal_v01(1, 158, 6));
  auto* ss = new nas_get_serving_system_resp_msg_v01();
  ASSERT_EQ(qmi_client_send_msg_sync(nas, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, nullptr, 0, ss,
                                     sizeof *ss, 5000),
            QMI_NO_ERR);
  // In the description checked next, \x09 and \x0a are the lengths of Elsewhere (9) and Kzr Mobile
  // (10). The literal is split after \x09 because the E would otherwise be read as another hex
  // digit of the escape.
  EXPECT_EQ(ss->body.current_plmn.mobile_country_code, 262);
  // No short name, the serving name as the long name, then the provider name.
  EXPECT_STREQ(ss->body.current_plmn.network_description,
               "$\x09"
               "Elsewhere\x0aKzr Mobile");
  // Roaming true in the file reads as 0 here, so the field must not be treated as a boolean.
  EXPECT_EQ(ss->body.roaming_indicator, 0u);
  delete ss;
}

// The full get text is compared before and after each refused set, so a value applied halfway
// would show up.
TEST_F(SimRoot, DataSideSetsThatDoNotFitChangeNothing) {
  ASSERT_EQ(modem_sim_start(), 0);
  std::string before = Ctl(R"({"cmd":"get"})");
  const char* const kBad[] = {
      R"({"nas":{"networks":[{"mcc":1000}]}})",
      R"({"nas":{"signal":{"rsrp":0}}})",
      R"({"wds":{"profiles":{"25":{}}}})",
      R"({"wds":{"profiles":{"1":{"dns1":"8.8.8"}}}})",
      R"({"wds":{"profiles":{"1":{"apn":7}}}})",
      R"({"qcmap":{"v4_addr":"1.2.3"}})",
      R"({"qcmap":{"v6_dns":["2001:db8::1"]}})",
      R"({"qcmap":{"devices":[{"mac":"zz:00:00:00:00:00"}]}})",
      R"({"qcmap":{"snat":[{"private_port":70000}]}})",
  };
  for (const char* bad : kBad) {
    SCOPED_TRACE(bad);
    std::string answer = Ctl(std::string(R"({"cmd":"set","state":)") + bad + "}");
    // rfind with position 0 matches only at the start of the answer, which leaves the error
    // wording free.
    EXPECT_EQ(answer.rfind(R"({"ok":false,"error":)", 0), 0u) << answer;
    EXPECT_EQ(Ctl(R"({"cmd":"get"})"), before);
  }
  EXPECT_EQ(Ctl(R"({"cmd":"wwan","family":5,"status":"up"})"),
            R"({"ok":false,"error":"family 4 or 6, status up or down"})");
}

TEST_F(SimRoot, TheNetworkDropsACallThroughTheSocket) {
  ASSERT_EQ(modem_sim_start(), 0);
  IndLog log;
  qmi_client_type c = Open(qcmap_msgr_get_service_object_internal_v01(1, 40, 6), &log);
  qcmap_msgr_mobile_ap_enable_resp_msg_v01 enable = {};
  ASSERT_EQ(qmi_client_send_msg_sync(c, QMI_QCMAP_MSGR_MOBILE_AP_ENABLE_REQ_V01, nullptr, 0,
                                     &enable, sizeof enable, 5000),
            QMI_NO_ERR);
  // Registration comes before the wwan command, so the client is already subscribed when the call
  // drops.
  qcmap_msgr_ind_register_req_msg_v01 reg = {1};
  qmi_resp_only_msg_v01 resp = {};
  ASSERT_EQ(qmi_client_send_msg_sync(c, QMI_QCMAP_MSGR_WWAN_STATUS_IND_REG_REQ_V01, &reg,
                                     sizeof reg, &resp, sizeof resp, 5000),
            QMI_NO_ERR);
  EXPECT_EQ(Ctl(R"({"cmd":"wwan","family":6,"status":"down","end_type":2,"end_code":36})"),
            R"({"ok":true})");
  ASSERT_TRUE(log.WaitFor(1));
  std::lock_guard<std::mutex> lock(log.mu);
  EXPECT_EQ(log.inds[0].msg_id, QMI_QCMAP_MSGR_WWAN_STATUS_IND_V01);
  qcmap_msgr_wwan_ind_msg_v01 ind;
  // This indication is copied as a plain struct without a decode call, so the size must match
  // exactly before memcpy.
  ASSERT_EQ(log.inds[0].bytes.size(), sizeof ind);
  std::memcpy(&ind, log.inds[0].bytes.data(), sizeof ind);
  EXPECT_EQ(ind.mobile_ap_handle, enable.mobile_ap_handle);
  EXPECT_EQ(ind.wwan_status, 12);
  EXPECT_EQ(ind.call_end_reason_valid, 1);
  EXPECT_EQ(ind.wwan_call_end_reason_code, 36);
}

}  // namespace
