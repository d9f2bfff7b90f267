/*
 * Exercises the simulated SIM card: its status, PIN and PUK counters, record reads and status
 * events. JSON set commands shape the card, and requests go through one client opened by the
 * fixture. Both can change the card status, and once the client has registered, such changes
 * arrive as indications in a log. Sets merge into the existing state, so the steps of a test build
 * on each other and cannot be reordered freely. Log positions count from the start of the test.
 */
#include "qmi_fixture.h"
#include "uim_v01.h"

namespace {

class SimCard : public SimRoot {
 protected:
  void SetUp() override {
    SimRoot::SetUp();
    uim_ = Open(uim_get_service_object_internal_v01(1, 54, 6), &log_);
    ASSERT_NE(uim_, nullptr);
  }
  // Keys left out of the state keep their values. The ASSERT leaves only this helper when it
  // fails, so the calling test goes on.
  void Set(const std::string& state) {
    ASSERT_EQ(modem_sim_command(R"({"cmd":"set","state":)" + state + "}"), R"({"ok":true})");
  }
  // Asks for the status as it is now and needs no event registration, unlike IndStatus, which
  // shows the card as it was at one event.
  uim_card_status_type_v01 Status() {
    uim_get_card_status_resp_msg_v01 resp;
    EXPECT_EQ(qmi_client_send_msg_sync(uim_, QMI_UIM_GET_CARD_STATUS_REQ_V01, nullptr, 0, &resp,
                                       sizeof resp, 1000),
              QMI_NO_ERR);
    EXPECT_EQ(resp.resp.result, QMI_RESULT_SUCCESS_V01);
    EXPECT_EQ(resp.card_status_valid, 1);
    return resp.card_status;
  }
  static uim_session_information_type_v01 Session() {
    return {QMI_UIM_SESSION_TYPE_PRIMARY_GW_V01, 0, {}};
  }
  // The length is the real size of the text while the copy stops at QMI_UIM_PIN_MAX_V01. An
  // over-long PIN such as "123456789" therefore reaches the service with length 9, which lets the
  // tests check its refusal without overrunning the field.
  static void Put(char* field, uint32_t* len, const std::string& text) {
    *len = static_cast<uint32_t>(text.size());
    std::memcpy(field, text.data(), std::min<size_t>(text.size(), QMI_UIM_PIN_MAX_V01));
  }
  // The verify, protection, change and unblock requests share this reply type. Only the transport
  // is checked; a wrong PIN shows in the returned result and error.
  uim_pin_resp_msg_v01 Send(uint16_t msg_id, void* req, unsigned len) {
    uim_pin_resp_msg_v01 resp;
    EXPECT_EQ(qmi_client_send_msg_sync(uim_, msg_id, req, len, &resp, sizeof resp, 1000),
              QMI_NO_ERR);
    return resp;
  }
  uim_pin_resp_msg_v01 Verify(const std::string& pin, uint32_t id = QMI_UIM_PIN_ID_PIN_1_V01) {
    uim_verify_pin_req_msg_v01 req = {};
    req.session_information = Session();
    req.verify_pin.pin_id = id;
    Put(req.verify_pin.pin_value, &req.verify_pin.pin_value_len, pin);
    return Send(QMI_UIM_VERIFY_PIN_REQ_V01, &req, sizeof req);
  }
  uim_pin_resp_msg_v01 Protect(uint32_t op, const std::string& pin) {
    uim_set_pin_protection_req_msg_v01 req = {};
    req.session_information = Session();
    req.set_pin_protection.pin_id = QMI_UIM_PIN_ID_PIN_1_V01;
    req.set_pin_protection.pin_operation = op;
    Put(req.set_pin_protection.pin_value, &req.set_pin_protection.pin_value_len, pin);
    return Send(QMI_UIM_SET_PIN_PROTECTION_REQ_V01, &req, sizeof req);
  }
  uim_pin_resp_msg_v01 Change(const std::string& old_pin, const std::string& new_pin) {
    uim_change_pin_req_msg_v01 req = {};
    req.session_information = Session();
    req.change_pin.pin_id = QMI_UIM_PIN_ID_PIN_1_V01;
    Put(req.change_pin.old_pin_value, &req.change_pin.old_pin_value_len, old_pin);
    Put(req.change_pin.new_pin_value, &req.change_pin.new_pin_value_len, new_pin);
    return Send(QMI_UIM_CHANGE_PIN_REQ_V01, &req, sizeof req);
  }
  // On success new_pin becomes the PIN, so later steps must use it.
  uim_pin_resp_msg_v01 Unblock(const std::string& puk, const std::string& new_pin) {
    uim_unblock_pin_req_msg_v01 req = {};
    req.session_information = Session();
    req.unblock_pin.pin_id = QMI_UIM_PIN_ID_PIN_1_V01;
    Put(req.unblock_pin.puk_value, &req.unblock_pin.puk_value_len, puk);
    Put(req.unblock_pin.new_pin_value, &req.unblock_pin.new_pin_value_len, new_pin);
    return Send(QMI_UIM_UNBLOCK_PIN_REQ_V01, &req, sizeof req);
  }
  // Reads record n of a file at the path of the card's application.
  uim_read_record_resp_msg_v01 Read(uint16_t file_id, std::vector<uint8_t> path,
                                    uint16_t record = 1) {
    uim_read_record_req_msg_v01 req = {};
    req.session_information = Session();
    req.file_id.file_id = file_id;
    // The length counts bytes, not directories: the two-level paths below give 4.
    req.file_id.path_len = static_cast<uint32_t>(path.size());
    std::memcpy(req.file_id.path, path.data(), path.size());
    // Records count from 1. The other read_record fields stay zero, and the tests still expect the
    // whole record back.
    req.read_record.record = record;
    uim_read_record_resp_msg_v01 resp;
    EXPECT_EQ(qmi_client_send_msg_sync(uim_, QMI_UIM_READ_RECORD_REQ_V01, &req, sizeof req, &resp,
                                       sizeof resp, 100000),
              QMI_NO_ERR);
    return resp;
  }
  void RegisterEvents() {
    // Only the card status bit is requested, and the reply must echo the mask that was granted.
    uim_event_reg_req_msg_v01 req = {QMI_UIM_EVENT_CARD_STATUS_BIT_V01};
    uim_event_reg_resp_msg_v01 resp;
    ASSERT_EQ(qmi_client_send_msg_sync(uim_, QMI_UIM_EVENT_REG_REQ_V01, &req, sizeof req, &resp,
                                       sizeof resp, 100000),
              QMI_NO_ERR);
    EXPECT_EQ(resp.resp.result, QMI_RESULT_SUCCESS_V01);
    EXPECT_EQ(resp.event_mask, QMI_UIM_EVENT_CARD_STATUS_BIT_V01);
  }
  // Waits until entry i exists, then decodes it. The result is the card at the time of that event,
  // so later changes do not show in it.
  uim_card_status_type_v01 IndStatus(size_t i) {
    EXPECT_TRUE(log_.WaitFor(i + 1));
    std::lock_guard<std::mutex> lock(log_.mu);
    uim_status_change_ind_msg_v01 ind;
    const auto& b = log_.inds.at(i).bytes;
    EXPECT_EQ(log_.inds[i].msg_id, QMI_UIM_STATUS_CHANGE_IND_V01);
    EXPECT_EQ(qmi_client_message_decode(uim_, QMI_IDL_INDICATION, QMI_UIM_STATUS_CHANGE_IND_V01,
                                        b.data(), b.size(), &ind, sizeof ind),
              QMI_NO_ERR);
    EXPECT_EQ(ind.card_status_valid, 1);
    return ind.card_status;
  }
  // The arguments are the attempts left, PIN first and PUK second. The counters are expected in
  // successful and failed replies alike.
  static void ExpectRetries(const uim_pin_resp_msg_v01& r, int pin, int puk) {
    EXPECT_EQ(r.retries_left_valid, 1);
    EXPECT_EQ(r.retries_left.verify_left, pin);
    EXPECT_EQ(r.retries_left.unblock_left, puk);
  }
  IndLog log_;
  qmi_client_type uim_ = nullptr;
};

// Each directory id takes two bytes, low byte first: 3F00 becomes 00 3F, and 7FFF below it becomes
// FF 7F. A SIM application uses 7F20 in place of 7FFF.
const std::vector<uint8_t> kMf = {0x00, 0x3F};
const std::vector<uint8_t> kUsimDf = {0x00, 0x3F, 0xFF, 0x7F};
const std::vector<uint8_t> kGsmDf = {0x00, 0x3F, 0x20, 0x7F};

TEST_F(SimCard, CardStatusFollowsCardApplicationAndPinStates) {
  struct Case {
    const char* state;
    uint32_t card_state, app_state, pin_state;
    int pin_retries, puk_retries;
  };
  // Each row changes only the keys it names and inherits the rest. Row three sets verified alone
  // and relies on enabled from row two; row five still has the zero retries of row four. The
  // application state is derived: app stays normal in row two, yet the unverified PIN turns 7 into
  // 2. A spent counter also outweighs verified, which is still true in row four.
  const Case cases[] = {
      {R"({"card":"present","app":"normal","pin1":{"enabled":false,"retries":3}})", 1, 7, 3, 3, 10},
      {R"({"pin1":{"enabled":true,"verified":false}})", 1, 2, 1, 3, 10},
      {R"({"pin1":{"verified":true}})", 1, 7, 2, 3, 10},
      {R"({"pin1":{"retries":0}})", 1, 3, 4, 0, 10},
      {R"({"pin1":{"puk_retries":0}})", 1, 5, 5, 0, 0},
      {R"({"pin1":{"retries":3,"puk_retries":10},"app":"illegal"})", 1, 6, 2, 3, 10},
      {R"({"app":"detected"})", 1, 1, 2, 3, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Set(std::string(R"({"uim":)") + c.state + "}");
    uim_card_status_type_v01 s = Status();
    EXPECT_EQ(s.index_gw_pri, 0x0000);
    EXPECT_EQ(s.card_info_len, 1u);
    EXPECT_EQ(s.card_info[0].card_state, c.card_state);
    EXPECT_EQ(s.card_info[0].app_info_len, 1u);
    const uim_app_info_type_v01& app = s.card_info[0].app_info[0];
    EXPECT_EQ(app.app_type, UIM_APP_TYPE_USIM_V01);
    EXPECT_EQ(app.app_state, c.app_state);
    EXPECT_EQ(app.pin1.pin_state, c.pin_state);
    EXPECT_EQ(app.pin1.pin_retries, c.pin_retries);
    EXPECT_EQ(app.pin1.puk_retries, c.puk_retries);
  }
  for (const char* card : {"absent", "error"}) {
    // The application is set back to normal, so an empty application list can only come from the
    // card state.
    Set(std::string(R"({"uim":{"app":"normal","card":")") + card + "\"}}");
    uim_card_status_type_v01 s = Status();
    EXPECT_EQ(s.index_gw_pri, QMI_UIM_NO_APP_INDEX_V01);
    EXPECT_EQ(s.card_info[0].card_state,
              std::string(card) == "absent" ? UIM_CARD_STATE_ABSENT_V01 : UIM_CARD_STATE_ERROR_V01);
    EXPECT_EQ(s.card_info[0].app_info_len, 0u);
  }
}

TEST_F(SimCard, WrongPinsUseUpRetriesUntilThePukUnblocks) {
  // Registering first makes the next Set event 0. Events 1 to 3 are the three wrong PINs, 4 is the
  // wrong PUK and 5 the successful unblock; refused arguments and attempts on a blocked PIN add
  // none.
  RegisterEvents();
  Set(R"({"uim":{"pin1":{"enabled":true,"verified":false,"value":"1234","puk":"11112222"}}})");
  EXPECT_EQ(IndStatus(0).card_info[0].app_info[0].app_state, UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01);

  uim_pin_resp_msg_v01 r = Verify("0000");
  EXPECT_EQ(r.resp.result, QMI_RESULT_FAILURE_V01);
  EXPECT_EQ(r.resp.error, QMI_ERR_INCORRECT_PIN_V01);
  ExpectRetries(r, 2, 10);
  EXPECT_EQ(Verify("123456789").resp.error, QMI_ERR_INVALID_ARG_V01);  // too long: no try used
  // The count goes from 2 to 1, which confirms that the over-long PIN before it cost nothing.
  ExpectRetries(Verify("1111"), 1, 10);
  r = Verify("2222");
  ExpectRetries(r, 0, 10);
  // Every change of the counters is a card status change: one event per wrong PIN.
  EXPECT_EQ(IndStatus(3).card_info[0].app_info[0].app_state, UIM_APP_STATE_PUK1_OR_PUK_REQ_V01);
  r = Verify("1234");  // the right PIN no longer helps
  EXPECT_EQ(r.resp.error, QMI_ERR_PIN_BLOCKED_V01);
  ExpectRetries(r, 0, 10);

  r = Unblock("00000000", "4321");
  EXPECT_EQ(r.resp.error, QMI_ERR_INCORRECT_PIN_V01);
  ExpectRetries(r, 0, 9);
  // The PUK is right but the new PIN is too short. The arguments are checked first, so neither
  // counter moves.
  EXPECT_EQ(Unblock("11112222", "12").resp.error, QMI_ERR_INVALID_ARG_V01);  // no try used
  // The right PUK resets both counters, to 3 and 10, and leaves the PIN enabled and verified, so
  // the application is ready without a separate verify.
  r = Unblock("11112222", "4321");
  EXPECT_EQ(r.resp.result, QMI_RESULT_SUCCESS_V01);
  ExpectRetries(r, 3, 10);
  uim_card_status_type_v01 s = IndStatus(5);
  EXPECT_EQ(s.card_info[0].app_info[0].app_state, UIM_APP_STATE_READY_V01);
  EXPECT_EQ(s.card_info[0].app_info[0].pin1.pin_state, UIM_PIN_STATE_ENABLED_VERIFIED_V01);
  EXPECT_EQ(Verify("4321").resp.result, QMI_RESULT_SUCCESS_V01);
}

TEST_F(SimCard, ExhaustingThePukBlocksThePinForGood) {
  Set(R"({"uim":{"pin1":{"enabled":true,"retries":0,"puk_retries":2,"puk":"11112222"}}})");
  ExpectRetries(Unblock("00000000", "1234"), 0, 1);
  // The second wrong PUK uses the last attempt and already reports the permanent block, not an
  // incorrect PIN. From then on even the right PUK is refused.
  uim_pin_resp_msg_v01 r = Unblock("00000000", "1234");
  EXPECT_EQ(r.resp.error, QMI_ERR_PIN_PERM_BLOCKED_V01);
  ExpectRetries(r, 0, 0);
  EXPECT_EQ(Unblock("11112222", "1234").resp.error, QMI_ERR_PIN_PERM_BLOCKED_V01);
  EXPECT_EQ(Verify("1234").resp.error, QMI_ERR_PIN_PERM_BLOCKED_V01);
  EXPECT_EQ(Status().card_info[0].app_info[0].app_state, UIM_APP_STATE_PIN1_PERM_BLOCKED_V01);
}

TEST_F(SimCard, ProtectionAndChangeNeedTheRightPin) {
  Set(R"({"uim":{"pin1":{"enabled":false,"value":"1234"}}})");
  // The PIN value is right; the change is refused because protection is off.
  EXPECT_EQ(Change("1234", "5678").resp.error, QMI_ERR_INCOMPATIBLE_STATE_V01);  // PIN off
  // A wrong PIN given to the protection request costs an attempt just as a verify does.
  ExpectRetries(Protect(QMI_UIM_PIN_OPERATION_ENABLE_V01, "9999"), 2, 10);
  uim_pin_resp_msg_v01 r = Protect(QMI_UIM_PIN_OPERATION_ENABLE_V01, "1234");
  EXPECT_EQ(r.resp.result, QMI_RESULT_SUCCESS_V01);
  ExpectRetries(r, 3, 10);  // a right PIN restores the attempts
  // Enabling with the right PIN also counts as verifying it, so the card is not locked by this
  // step.
  EXPECT_EQ(Status().card_info[0].app_info[0].pin1.pin_state, UIM_PIN_STATE_ENABLED_VERIFIED_V01);
  EXPECT_EQ(Change("1234", "12345678a").resp.error, QMI_ERR_INVALID_ARG_V01);
  EXPECT_EQ(Change("1234", "5678").resp.result, QMI_RESULT_SUCCESS_V01);
  // The old PIN fails after the change and costs an attempt, which the right PIN in the next
  // request restores.
  EXPECT_EQ(Verify("1234").resp.error, QMI_ERR_INCORRECT_PIN_V01);
  EXPECT_EQ(Protect(QMI_UIM_PIN_OPERATION_DISABLE_V01, "5678").resp.result, QMI_RESULT_SUCCESS_V01);
  EXPECT_EQ(Status().card_info[0].app_info[0].pin1.pin_state, UIM_PIN_STATE_DISABLED_V01);
  // PIN2 is a counter of its own.
  Set(R"({"uim":{"pin2":{"value":"5555","retries":3}}})");
  ExpectRetries(Verify("0000", QMI_UIM_PIN_ID_PIN_2_V01), 2, 10);
  // PIN1 is back at 3 after the disable above, so a wrong PIN2 charged to the wrong counter would
  // be visible.
  EXPECT_EQ(Status().card_info[0].app_info[0].pin1.pin_retries, 3);
  EXPECT_EQ(Verify("0000", 7).resp.error, QMI_ERR_INVALID_ARG_V01);
}

TEST_F(SimCard, RecordsAreReadAtTheApplicationsPathWhenTheCardAllows) {
  // File contents are hex, two digits per byte: the 20 digits of iccid give 10 bytes and the 18 of
  // imsi give 9. The pnn list holds one string per record.
  Set(R"({"uim":{"files":{"iccid":"98440100000000000010","imsi":"082980804006275213",
                           "pnn":["430880d4f29c0e9a36a7","4303800102"],"gid1":null}}})");
  uim_read_record_resp_msg_v01 r = Read(0x2FE2, kMf);
  ASSERT_EQ(r.resp.result, QMI_RESULT_SUCCESS_V01);
  EXPECT_EQ(r.read_result_valid, 1);
  ASSERT_EQ(r.read_result.content_len, 10u);
  EXPECT_EQ(r.read_result.content[0], 0x98);
  EXPECT_EQ(r.read_result.content[9], 0x10);
  // Record 2 is the second pnn entry, 4303800102: five bytes ending in 02.
  r = Read(0x6FC5, kUsimDf, 2);
  ASSERT_EQ(r.read_result.content_len, 5u);
  EXPECT_EQ(r.read_result.content[4], 0x02);

  struct Refusal {
    uint16_t file;
    std::vector<uint8_t> path;
    uint16_t record;
    uint32_t error;
  };
  // Wrong path, wrong byte order, missing file and missing record give the same error, so a client
  // cannot tell them apart by the code.
  const Refusal refusals[] = {
      {0x6F07, kGsmDf, 1, QMI_ERR_ACCESS_DENIED_V01},                    // a SIM's path on a USIM
      {0x6F07, {0x3F, 0x00, 0x7F, 0xFF}, 1, QMI_ERR_ACCESS_DENIED_V01},  // high byte first
      {0x6F3E, kUsimDf, 1, QMI_ERR_ACCESS_DENIED_V01},                   // no such file
      {0x6FC5, kUsimDf, 3, QMI_ERR_ACCESS_DENIED_V01},                   // no such record
  };
  for (const auto& f : refusals) {
    r = Read(f.file, f.path, f.record);
    EXPECT_EQ(r.resp.result, QMI_RESULT_FAILURE_V01);
    EXPECT_EQ(r.resp.error, f.error);
    EXPECT_EQ(r.read_result_valid, 0);
  }
  // With application type 1 the GSM path refused above becomes the valid one and returns the 9
  // bytes of imsi.
  Set(R"({"uim":{"app_type":1}})");
  EXPECT_EQ(Read(0x6F07, kGsmDf).read_result.content_len, 9u);

  // Locked by the PIN: only the ICCID; no card: nothing.
  Set(R"({"uim":{"pin1":{"enabled":true,"verified":false}}})");
  // The application type is still 1, so the path is right and the refusal comes from the PIN
  // alone.
  EXPECT_EQ(Read(0x6F07, kGsmDf).resp.error, QMI_ERR_ACCESS_DENIED_V01);
  EXPECT_EQ(Read(0x2FE2, kMf).resp.result, QMI_RESULT_SUCCESS_V01);
  Set(R"({"uim":{"card":"absent"}})");
  // A missing card gives a different error from a refused file.
  EXPECT_EQ(Read(0x2FE2, kMf).resp.error, QMI_ERR_INTERNAL_V01);
}

TEST_F(SimCard, CardEventsFlowOnlyAfterRegistration) {
  Set(R"({"uim":{"card":"absent"}})");
  Set(R"({"uim":{"card":"present"}})");
  // An absent event cannot be waited for, so the test leaves a short time for a stray one to
  // arrive before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(log_.Count(), 0u);
  RegisterEvents();
  Set(R"({"uim":{"card":"absent"}})");
  EXPECT_EQ(IndStatus(0).card_info[0].card_state, UIM_CARD_STATE_ABSENT_V01);
  Set(R"({"uim":{"card":"absent","pin2":{"value":"0000"}}})");  // no visible change: no event
  // Card and PIN change in a single set and produce a single event. Finding it at index 1 also
  // shows that the PIN2 change before it sent nothing.
  Set(R"({"uim":{"card":"present","pin1":{"enabled":true,"verified":false}}})");
  uim_card_status_type_v01 s = IndStatus(1);
  EXPECT_EQ(s.card_info[0].card_state, UIM_CARD_STATE_PRESENT_V01);
  EXPECT_EQ(s.card_info[0].app_info[0].app_state, UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01);
  EXPECT_EQ(log_.Count(), 2u);
}

}  // namespace
