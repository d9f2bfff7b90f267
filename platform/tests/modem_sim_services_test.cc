/*
 * Checks USSD dialogues, device identity and operating mode, the SAR state and a per-type data
 * store against the simulator. The USSD tests seed canned network replies, start the simulator and
 * open one voice client whose indications go to a log. A request's own reply says only whether it
 * was accepted; the network's answer arrives later as an indication, found by its position in the
 * log. Positions count from the start of a test, so adding a request shifts the later ones. The
 * device tests use synchronous replies alone and open their own clients.
 */
#include "dms_v01.h"
#include "kzrsys_v01.h"
#include "qmi_fixture.h"
#include "sar_v01.h"
#include "voice_v02.h"

namespace {

class Ussd : public SimRoot {
 protected:
  // The replies must be in the state file before modem_sim_start, and the client is opened last
  // with the log attached. The answer "1" is a key in the same table as the dialled strings, which
  // is how a menu choice gets its text.
  void SetUp() override {
    SimRoot::SetUp();
    WriteState(R"({"voice":{"replies":{
        "*100#":{"text":"Balance 5.00"},
        "*200#":{"text":"1 Data 2 Voice","action_required":true},
        "1":{"text":"Data 2 GB left"},
        "*300#":{"text":"Hi","dcs":3}}}})");
    ASSERT_EQ(modem_sim_start(), 0);
    voice_ = Open(voice_get_service_object_internal_v02(2, 75, 6), &log_);
    ASSERT_NE(voice_, nullptr);
  }
  // Returns the service's verdict and checks only the transport here, so a refused request still
  // gives QMI_NO_ERR and the caller must look at result. Originate and answer share one request
  // struct; a cancel goes out with no payload and ignores text. The text must fit uss_data.
  qmi_response_type_v01 Send(uint16_t msg_id, const std::string& text) {
    voice_orig_ussd_no_wait_req_msg_v02 req = {};
    req.uss_info.uss_dcs = USS_DCS_ASCII_V02;
    req.uss_info.uss_data_len = static_cast<uint32_t>(text.size());
    std::memcpy(req.uss_info.uss_data, text.data(), text.size());
    voice_orig_ussd_no_wait_resp_msg_v02 resp;
    bool cancel = msg_id == QMI_VOICE_CANCEL_USSD_REQ_V02;
    EXPECT_EQ(qmi_client_send_msg_sync(voice_, msg_id, cancel ? nullptr : &req,
                                       cancel ? 0 : sizeof req, &resp, sizeof resp, 5000),
              QMI_NO_ERR);
    return resp.resp;
  }
  // The ids of the indications received so far, after waiting for n of them.
  std::vector<unsigned> Ids(size_t n) {
    // The count n runs from the start of the test, not from the last call: after Ids(2), the next
    // string with two indications needs Ids(4). Some callers use this only for the wait.
    EXPECT_TRUE(log_.WaitFor(n));
    std::lock_guard<std::mutex> lock(log_.mu);
    std::vector<unsigned> ids;
    for (const auto& i : log_.inds) ids.push_back(i.msg_id);
    return ids;
  }
  // Index i must point at a USSD indication, id 62 in the lists below, because the bytes are
  // decoded as that type. at() throws on a missing entry, for instance when the wait before it
  // timed out.
  voice_ussd_ind_msg_v02 Message(size_t i) {
    std::lock_guard<std::mutex> lock(log_.mu);
    voice_ussd_ind_msg_v02 ind = {};
    const auto& b = log_.inds.at(i).bytes;
    EXPECT_EQ(qmi_client_message_decode(voice_, QMI_IDL_INDICATION, QMI_VOICE_USSD_IND_V02,
                                        b.data(), b.size(), &ind, sizeof ind),
              QMI_NO_ERR);
    return ind;
  }
  // The string is built from the stored length and not from a terminator, since UCS-2 text
  // contains zero bytes.
  static std::string Text(const voice_ussd_ind_msg_v02& m) {
    return std::string(reinterpret_cast<const char*>(m.uss_info.uss_data), m.uss_info.uss_data_len);
  }
  IndLog log_;
  qmi_client_type voice_ = nullptr;
};

TEST_F(Ussd, TheNetworkAnswersAStringAfterTakingIt) {
  // Success means only that the string was taken. Indication 67 follows, then 62 with the reply
  // text, or 61 when the network does not know the string.
  EXPECT_EQ(Send(QMI_VOICE_ORIG_USSD_NO_WAIT_REQ_V02, "*100#").result, QMI_RESULT_SUCCESS_V01);
  EXPECT_EQ(Ids(2), (std::vector<unsigned>{67, 62}));
  voice_ussd_ind_msg_v02 m = Message(1);
  EXPECT_EQ(m.notification_type, USSD_NOTIFICATION_TYPE_NO_ACTION_REQUIRED_V02);
  EXPECT_EQ(m.uss_info_valid, 1);
  EXPECT_EQ(m.uss_info.uss_dcs, USS_DCS_ASCII_V02);
  EXPECT_EQ(Text(m), "Balance 5.00");
  // Unknown to the network: it ends the dialogue.
  EXPECT_EQ(Send(QMI_VOICE_ORIG_USSD_NO_WAIT_REQ_V02, "*999#").result, QMI_RESULT_SUCCESS_V01);
  EXPECT_EQ(Ids(4), (std::vector<unsigned>{67, 62, 67, 61}));
  // UCS-2 replies carry two bytes per character, first byte high.
  Send(QMI_VOICE_ORIG_USSD_NO_WAIT_REQ_V02, "*300#");
  // The third string adds entries 4 and 5 to the log, so its text is at index 5.
  Ids(6);
  m = Message(5);
  EXPECT_EQ(m.uss_info.uss_dcs, USS_DCS_UCS2_V02);
  // The length 4 is required: the literal starts with a zero byte and would otherwise give an
  // empty string. Two characters of reply become four bytes.
  EXPECT_EQ(Text(m), std::string("\0H\0i", 4));
}

TEST_F(Ussd, AMenuIsAnsweredThenEnds) {
  // Nothing asked for an answer yet: the service refuses.
  qmi_response_type_v01 r = Send(QMI_VOICE_ANSWER_USSD_REQ_V02, "1");
  EXPECT_EQ(r.result, QMI_RESULT_FAILURE_V01);
  EXPECT_EQ(r.error, QMI_ERR_INCOMPATIBLE_STATE_V01);
  // Log positions in this test: this string fills 0 and 1, the accepted answer adds only 2, the
  // refused answer adds nothing, and the second *200# fills 3 and 4.
  Send(QMI_VOICE_ORIG_USSD_NO_WAIT_REQ_V02, "*200#");
  Ids(2);
  EXPECT_EQ(Message(1).notification_type, USSD_NOTIFICATION_TYPE_ACTION_REQUIRED_V02);
  EXPECT_EQ(Send(QMI_VOICE_ANSWER_USSD_REQ_V02, "1").result, QMI_RESULT_SUCCESS_V01);
  Ids(3);
  EXPECT_EQ(Text(Message(2)), "Data 2 GB left");
  // The reply to "1" did not ask for an action, so the dialogue is over and the same answer is now
  // refused.
  EXPECT_EQ(Send(QMI_VOICE_ANSWER_USSD_REQ_V02, "1").result, QMI_RESULT_FAILURE_V01);
  // A cancel ends a waiting dialogue.
  Send(QMI_VOICE_ORIG_USSD_NO_WAIT_REQ_V02, "*200#");
  Ids(5);
  EXPECT_EQ(Send(QMI_VOICE_CANCEL_USSD_REQ_V02, "").result, QMI_RESULT_SUCCESS_V01);
  // The same answer would have been accepted before the cancel, so this refusal shows that the
  // waiting state was cleared.
  EXPECT_EQ(Send(QMI_VOICE_ANSWER_USSD_REQ_V02, "1").result, QMI_RESULT_FAILURE_V01);
}

TEST_F(Ussd, NetworkMessagesAndReleaseComeFromTheControlSocket) {
  // The hex form passes raw bytes: 48 is H, and e9 must arrive as one byte although it is not
  // valid UTF-8 by itself.
  ASSERT_EQ(Ctl(R"({"cmd":"ussd","hex":"48e9","dcs":2,"action_required":true})"), R"({"ok":true})");
  Ids(1);
  voice_ussd_ind_msg_v02 m = Message(0);
  EXPECT_EQ(m.uss_info.uss_dcs, USS_DCS_8BIT_V02);
  EXPECT_EQ(Text(m), "H\xe9");
  // The network's message asked for an action, so an answer is accepted even though the client
  // never dialled. It brings the second 62 in the list below, and the release adds 61; no 67
  // appears because nothing was originated.
  EXPECT_EQ(Send(QMI_VOICE_ANSWER_USSD_REQ_V02, "1").result, QMI_RESULT_SUCCESS_V01);
  ASSERT_EQ(Ctl(R"({"cmd":"ussd_release"})"), R"({"ok":true})");
  EXPECT_EQ(Ids(3), (std::vector<unsigned>{62, 62, 61}));
  // One byte over the limit of 182.
  std::string too_long(183, 'x');
  EXPECT_EQ(Ctl(R"({"cmd":"ussd","text":")" + too_long + "\"}"),
            R"({"ok":false,"error":"reply longer than 182 bytes"})");
}

class Device : public SimRoot {
 protected:
  // For requests without a payload. Only the transport is checked, because a caller may expect a
  // failure result in the reply, as the first number query below does.
  template <typename Resp>
  Resp Get(qmi_client_type c, uint16_t msg_id) {
    Resp r;
    EXPECT_EQ(qmi_client_send_msg_sync(c, msg_id, nullptr, 0, &r, sizeof r, 5000), QMI_NO_ERR);
    return r;
  }
};

TEST_F(Device, IdentityAndOperatingMode) {
  WriteState(R"({"dms":{"imei":"356938035643809","imeisv":"12","meid":"","msisdn":""}})");
  ASSERT_EQ(modem_sim_start(), 0);
  qmi_client_type dms = Open(dms_get_service_object_internal_v01(1, 55, 6));
  auto serial = Get<dms_get_device_serial_numbers_resp_msg_v01>(
      dms, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01);
  EXPECT_EQ(serial.resp.result, QMI_RESULT_SUCCESS_V01);
  EXPECT_EQ(serial.imei_valid, 1);
  EXPECT_STREQ(serial.imei, "356938035643809");
  EXPECT_EQ(serial.imeisv_svn_valid, 1);
  EXPECT_STREQ(serial.imeisv_svn, "12");
  EXPECT_EQ(serial.meid_valid, 0);
  auto msisdn = Get<dms_get_msisdn_resp_msg_v01>(dms, QMI_DMS_GET_MSISDN_REQ_V01);
  EXPECT_EQ(msisdn.resp.result, QMI_RESULT_FAILURE_V01);  // no number on this line
  // The longest number fits with its terminator.
  std::string number(QMI_DMS_VOICE_NUMBER_MAX_V01, '7');
  // The number is changed while the client stays open, and the next query must already return it.
  // One more digit is refused further down.
  ASSERT_EQ(modem_sim_command(R"({"cmd":"set","state":{"dms":{"msisdn":")" + number + "\"}}}"),
            R"({"ok":true})");
  msisdn = Get<dms_get_msisdn_resp_msg_v01>(dms, QMI_DMS_GET_MSISDN_REQ_V01);
  EXPECT_EQ(msisdn.voice_number_valid, 1);
  EXPECT_EQ(std::string(msisdn.voice_number), number);
  EXPECT_NE(modem_sim_command(R"({"cmd":"set","state":{"dms":{"msisdn":")" + number + "7\"}}}"),
            R"({"ok":true})");

  dms_set_operating_mode_req_msg_v01 mode = {DMS_OP_MODE_LOW_POWER_V01};
  dms_set_operating_mode_resp_msg_v01 ok;
  ASSERT_EQ(qmi_client_send_msg_sync(dms, QMI_DMS_SET_OPERATING_MODE_REQ_V01, &mode, sizeof mode,
                                     &ok, sizeof ok, 1000),
            QMI_NO_ERR);
  EXPECT_EQ(ok.resp.result, QMI_RESULT_SUCCESS_V01);
  EXPECT_EQ(Get<dms_get_operating_mode_resp_msg_v01>(dms, QMI_DMS_GET_OPERATING_MODE_REQ_V01)
                .operating_mode,
            DMS_OP_MODE_LOW_POWER_V01);
  // An unknown mode still completes as a message; the refusal is in the reply's error field.
  mode.operating_mode = 9;
  ASSERT_EQ(qmi_client_send_msg_sync(dms, QMI_DMS_SET_OPERATING_MODE_REQ_V01, &mode, sizeof mode,
                                     &ok, sizeof ok, 1000),
            QMI_NO_ERR);
  EXPECT_EQ(ok.resp.error, QMI_ERR_INVALID_ARG_V01);
}

TEST_F(Device, TheWrittenApSoftwareVersionImageIsKept) {
  qmi_client_type dms = Open(dms_get_service_object_internal_v01(1, 55, 6));
  dms_set_ap_sw_version_req_msg_v01 req = {};
  const uint8_t image[] = {0xFE, 0x02};
  std::memcpy(req.ap_sw_version, image, sizeof image);
  dms_set_ap_sw_version_resp_msg_v01 resp;
  ASSERT_EQ(qmi_client_send_msg_sync(dms, QMI_DMS_SET_AP_SW_VERSION_REQ_V01, &req, sizeof req,
                                     &resp, sizeof resp, 5000),
            QMI_NO_ERR);
  std::string get = modem_sim_command(R"({"cmd":"get"})");
  // The two bytes print as fe02 and the 62 zeros are the 31 untouched bytes, so the state must
  // hold the full 33-byte field and not just the part that was set.
  EXPECT_NE(get.find(R"("ap_sw_version":"fe02)" + std::string(62, '0') + "\""), std::string::npos)
      << get;
}

TEST_F(Device, SarKeepsItsRfState) {
  qmi_client_type sar = Open(sar_get_service_object_internal_v01(1, 3, 6));
  // The order matters: 3 is stored first and 9 is refused, so reading 3 afterwards shows that a
  // refused set leaves the old value in place.
  for (uint32_t state : {3u, 9u}) {
    sar_rf_set_state_req_msg_v01 req = {};
    req.sar_rf_state = state;
    sar_rf_set_state_resp_msg_v01 resp;
    ASSERT_EQ(qmi_client_send_msg_sync(sar, QMI_SAR_RF_SET_STATE_REQ_V01, &req, sizeof req, &resp,
                                       sizeof resp, 5000),
              QMI_NO_ERR);
    EXPECT_EQ(resp.resp.error, state == 3 ? QMI_ERR_NONE_V01 : QMI_ERR_INVALID_ARG_V01);
  }
  auto got = Get<sar_rf_get_state_resp_msg_v01>(sar, QMI_SAR_RF_GET_STATE_REQ_V01);
  EXPECT_EQ(got.sar_rf_state_valid, 1);
  EXPECT_EQ(got.sar_rf_state, 3u);
}

TEST_F(Device, MakersServiceKeepsDataPerType) {
  // The key "5" is the data type that the first request below asks for.
  WriteState(R"({"kzrsys":{"data":{"5":"356938035643809"}}})");
  ASSERT_EQ(modem_sim_start(), 0);
  qmi_client_type c = Open(kzrsys_get_service_object_internal_v01(1, 1, 6));
  ASSERT_NE(c, nullptr);
  kzrsys_req1_msg_v01 q1 = {};
  kzrsys_resp1_msg_v01 r1;
  q1.type = 5;
  q1.client_name_valid = 1;
  // The name is counted, not terminated: 11 is the length of client_apps.
  q1.client_name.name_len = 11;
  std::memcpy(q1.client_name.name, "client_apps", 11);
  ASSERT_EQ(qmi_client_send_msg_sync(c, QMI_KZRSYS_MSG1_V01, &q1, sizeof q1, &r1, sizeof r1, 1000),
            QMI_NO_ERR);
  EXPECT_EQ(r1.resp.result, QMI_RESULT_SUCCESS_V01);
  ASSERT_EQ(r1.len, 15);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r1.data), r1.len), "356938035643809");

  // One message both stores and reads, and len decides which. A len of 3 stores abc under type 18,
  // while the size of the whole struct is a marker for a read, not a byte count.
  kzrsys_req2_msg_v01 q2 = {};
  kzrsys_resp2_msg_v01 r2;
  q2.type = 18;
  q2.len = 3;
  std::memcpy(q2.data, "abc", 3);
  ASSERT_EQ(qmi_client_send_msg_sync(c, QMI_KZRSYS_MSG2_V01, &q2, sizeof q2, &r2, sizeof r2, 1000),
            QMI_NO_ERR);
  EXPECT_EQ(r2.resp.result, QMI_RESULT_SUCCESS_V01);
  // Clearing the request removes abc from it, so the bytes that come back must be the stored ones.
  q2 = {};
  q2.type = 18;
  q2.len = sizeof q2;  // read the whole of the type's data
  ASSERT_EQ(qmi_client_send_msg_sync(c, QMI_KZRSYS_MSG2_V01, &q2, sizeof q2, &r2, sizeof r2, 1000),
            QMI_NO_ERR);
  EXPECT_EQ(r2.len, 3u);
  EXPECT_EQ(std::memcmp(r2.data, "abc", 3), 0);
  // Just above the data maximum and not the read marker, so it is refused as malformed.
  q2.len = KZRSYS_DATA2_MAX_V01 + 1;
  ASSERT_EQ(qmi_client_send_msg_sync(c, QMI_KZRSYS_MSG2_V01, &q2, sizeof q2, &r2, sizeof r2, 1000),
            QMI_NO_ERR);
  EXPECT_EQ(r2.resp.error, QMI_ERR_MALFORMED_MSG_V01);
}

}  // namespace
