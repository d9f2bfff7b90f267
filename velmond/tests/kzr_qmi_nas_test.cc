/*
 * Exercises the network-access calls against a simulated modem. Getters and setters answer at once
 * through their return value and structure, while scans and registrations only report that they
 * were sent and deliver the outcome later through a callback on the framework's thread. The
 * callbacks copy what they get into collectors owned by the fixture, reached through globals, and
 * the tests wait on those collectors. The callbacks therefore have to be set before the client
 * starts and removed before the fixture goes away.
 */
#include "kzr_qmi/kzr_qmi_nas.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "modem_test.h"

namespace {

// Copy of one scan or registration answer, made inside the callback because the response buffer is
// used again by the next request. The networks are pairs of country and network code and stay
// empty for a registration.
struct Answer {
  unsigned msg_id;
  int transport;
  uint32_t result;
  std::vector<std::pair<uint16_t, uint16_t>> networks;  // of a scan
  std::thread::id thread;
};
// Indications are kept as raw bytes; a test checks the size first and then copies them into the
// structure that belongs to the id.
struct NasInd {
  unsigned msg_id;
  std::vector<uint8_t> bytes;
};
// Both point into the running fixture. The callbacks are plain functions and ignore their user
// pointer, so globals are their way to the collectors.
Seen<Answer>* g_answers;
Seen<NasInd>* g_nas_inds;
// Atomic because the test's thread writes it while the framework's thread polls it.
std::atomic<bool> g_hold{false};  // the scan callback waits while set

void IndHandler(qmi_client_type, unsigned msg_id, void* buf, unsigned len, void*) {
  const auto* p = static_cast<const uint8_t*>(buf);
  g_nas_inds->Add({msg_id, std::vector<uint8_t>(p, p + len)});
}

void SearchCb(qmi_client_type, unsigned msg_id, void* resp, unsigned, void*,
              qmi_client_error_type err) {
  const auto* r = static_cast<const nas_perform_network_scan_resp_msg_v01*>(resp);
  Answer a{msg_id, err, r->resp.result, {}, std::this_thread::get_id()};
  // The count is used only when the list is marked valid, so an answer without networks gives an
  // empty list.
  for (uint32_t i = 0; r->nas_3gpp_network_info_valid && i < r->nas_3gpp_network_info_len; i++) {
    a.networks.push_back({r->nas_3gpp_network_info[i].mobile_country_code,
                          r->nas_3gpp_network_info[i].mobile_network_code});
  }
  // The answer is recorded before the wait. The test can then see it while this callback is still
  // running, which is the moment it needs for trying a second scan.
  g_answers->Add(a);
  while (g_hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Only the common result at the start of the response is read, so the cast goes to that part
// instead of the full message type.
void RegistCb(qmi_client_type, unsigned msg_id, void* resp, unsigned, void*,
              qmi_client_error_type err) {
  g_answers->Add({msg_id,
                  err,
                  static_cast<qmi_response_type_v01*>(resp)->result,
                  {},
                  std::this_thread::get_id()});
}

class Nas : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    // The collectors are in place before the callbacks are set, so an early indication does not
    // meet a null pointer.
    g_answers = &answers_;
    g_nas_inds = &inds_;
    kzr_qmi_nas_set_callbacks(IndHandler, SearchCb, RegistCb);
    // The scan test expects these three networks. Registration is tried with 208/1, which is
    // accepted, and 208/20, which is refused.
    Sim(R"({"cmd":"set","state":{"nas":{"networks":[
        {"mcc":208,"mnc":1,"name":"Orange F","rat":8,"status":2},
        {"mcc":208,"mnc":8,"name":"KzrNet","rat":8,"status":1},
        {"mcc":208,"mnc":20,"name":"Bouygues","rat":5,"status":16}]}}})");
  }
  void TearDown() override {
    // Released first: a test that ended early may have left the scan callback waiting, and it
    // would hold the framework's thread for good.
    g_hold = false;
    kzr_qmi_nas_set_callbacks(nullptr, nullptr, nullptr);
    ModemTest::TearDown();
    // No exit call is made for this client, so the handle is cleared by hand.
    // GettersReportWhatTheModemAnswers relies on it to begin as not started.
    kzr_qmi_nas_handle = nullptr;
  }
  void Start() {
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_EQ(kzr_oem_qmi_nas_init(), 0);
    // Throws away the two requests of the start, so a test sees only its own.
    Requests("nas");
  }
  // Matches on the message id alone. A test that waits twice for the same id has to clear the
  // collector in between.
  bool WaitAnswer(unsigned msg_id, Answer* out) {
    return answers_.WaitFor([&](const Answer& a) { return a.msg_id == msg_id; }, out);
  }
  Seen<Answer> answers_;
  Seen<NasInd> inds_;
};

TEST_F(Nas, StartAsksForTheIndicationsAndReportsTheNetworkModuleDecodes) {
  ASSERT_EQ(kzr_oem_qmi_nas_init(), 0);
  EXPECT_NE(kzr_qmi_nas_handle, nullptr);
  auto reqs = Requests("nas");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].msg_id, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01);
  for (size_t i : {4, 5, 14, 15, 28, 29, 45, 46}) EXPECT_EQ(reqs[0].bytes[i], 1) << i;
  // The eight ones stand in four adjacent pairs, and the count proves that no other byte of the
  // request is 1. The event report below has no such count, so only its listed bytes are checked.
  EXPECT_EQ(std::count(reqs[0].bytes.begin(), reqs[0].bytes.end(), 1), 8);
  EXPECT_EQ(reqs[1].msg_id, QMI_NAS_SET_EVENT_REPORT_REQ_MSG_V01);
  for (size_t i : {0,  4,  8,  20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                   33, 34, 35, 38, 39, 40, 92, 94, 96, 98, 99, 100}) {
    EXPECT_EQ(reqs[1].bytes[i], 1) << i;
  }
}

TEST_F(Nas, AFailedIndicationRegistrationStillSendsTheEventReport) {
  Sim(R"({"cmd":"fail","service":"nas","msg_id":3,"transport":true})");
  EXPECT_EQ(kzr_oem_qmi_nas_init(), -1);
  // Message 3 is the indication registration and 2 the event report. The second is sent although
  // the first failed, and init still returns -1 for the failure.
  EXPECT_EQ(RequestIds("nas"), (std::vector<int>{3, 2}));
}

TEST_F(Nas, GettersReportWhatTheModemAnswers) {
  auto* ss = new nas_get_serving_system_resp_msg_v01();
  // The return values differ by call: this one gives 2 for a missing client or a null argument and
  // 1 for a refusal, while the band, transmit and receive calls below give -1.
  EXPECT_EQ(kzr_qmi_nas_get_nw_serving_system(ss), 2);  // not started: nothing sent
  Start();
  EXPECT_EQ(kzr_qmi_nas_get_nw_serving_system(nullptr), 2);
  ASSERT_EQ(kzr_qmi_nas_get_nw_serving_system(ss), 0);
  EXPECT_EQ(ss->body.serving_system.registration_state, NAS_REGISTERED_V01);
  EXPECT_EQ(ss->body.current_plmn.mobile_country_code, 208);
  EXPECT_EQ(ss->body.current_plmn.mobile_network_code, 8);
  EXPECT_EQ(ss->body.serving_system.radio_if[0], NAS_RADIO_IF_LTE_V01);
  EXPECT_EQ(ss->body.roaming_indicator, 1u);  // home

  // A refused answer is a failure, not an empty state.
  Sim(R"({"cmd":"fail","service":"nas","msg_id":36,"error":3})");
  EXPECT_EQ(kzr_qmi_nas_get_nw_serving_system(ss), 1);
  Sim(R"({"cmd":"fail","service":"nas","msg_id":49,"error":3})");
  auto* band = new nas_get_rf_band_info_resp_msg_v01();
  EXPECT_EQ(kzr_qmi_nas_get_active_band_info(band), -1);
  // The refusal was used up by the call before, so the same request now succeeds.
  ASSERT_EQ(kzr_qmi_nas_get_active_band_info(band), 0);
  EXPECT_EQ(band->rf_band_info_list[0].active_channel, 1300);

  auto* sig = new nas_get_signal_strength_resp_msg_v01();
  Sim(R"({"cmd":"set","state":{"nas":{"signal":{"rssi":-70,"rsrp":-100}}}})");
  ASSERT_EQ(kzr_qmi_nas_get_signal_strength(sig), 0);
  EXPECT_EQ(sig->lte_rsrp, -100);
  // The RSSI comes back as a positive magnitude, 70 for -70 dBm, while the RSRP keeps its sign.
  EXPECT_EQ(sig->rssi[0].rssi, 70);
  auto reqs = Requests("nas");
  ASSERT_FALSE(reqs.empty());
  // The signal request was the last one sent, so back() picks it out. Its four bytes are compared
  // in full, with 0xA9 in the lower byte of the last pair.
  EXPECT_EQ(reqs.back().bytes, (std::vector<uint8_t>{1, 0, 0xA9, 0}));

  auto* names = new nas_get_operator_name_data_resp_msg_v01();
  ASSERT_EQ(kzr_qmi_nas_get_operator_name_info(names), 0);
  EXPECT_STREQ(names->body.nitz_information.long_name, "Kzr Network");
  auto* cell = new nas_get_cell_location_info_resp_msg_v01();
  ASSERT_EQ(kzr_qmi_nas_get_cell_info(cell), 0);
  EXPECT_EQ(cell->lte_intra.serving_cell_id, 101);
  nas_get_tx_rx_info_req_msg_v01 txrx_req = {NAS_RADIO_IF_LTE_V01};
  auto* txrx = new nas_get_tx_rx_info_resp_msg_v01();
  EXPECT_EQ(kzr_qmi_nas_get_rx_tx_info(&txrx_req, txrx), 0);
  EXPECT_EQ(kzr_qmi_nas_get_rx_tx_info(nullptr, txrx), -1);
  nas_get_sig_info_resp_msg_v01 info = {};
  EXPECT_EQ(kzr_qmi_nas_get_sig_info(&info), 0);
  // Still the -100 set earlier through Sim: state stays until it is changed, unlike a queued
  // fault.
  EXPECT_EQ(info.lte_sig_info.rsrp, -100);
  delete ss;
  delete band;
  delete sig;
  delete names;
  delete cell;
  delete txrx;
}

TEST_F(Nas, SelectionPreferences) {
  Start();
  auto* set = new nas_set_system_selection_preference_req_msg_v01();
  // An optional field counts only when its valid flag is set, so the flag goes with the value.
  // Reading 0x10 back below proves that the modem took it.
  set->pref.mode_pref_valid = 1;
  set->pref.mode_pref = 0x10;  // LTE only
  ASSERT_EQ(kzr_qmi_nas_set_nw_sys_sel_pref(set), 0);
  auto* got = new nas_get_system_selection_preference_resp_msg_v01();
  ASSERT_EQ(kzr_qmi_nas_get_nw_sys_sel_pref(got), 0);
  EXPECT_EQ(got->pref.mode_pref, 0x10);
  Sim(R"({"cmd":"fail","service":"nas","msg_id":51,"error":48})");
  EXPECT_EQ(kzr_qmi_nas_set_nw_sys_sel_pref(set), -1);
  // A null request gives 2, which a caller can tell from the -1 of a refusal.
  EXPECT_EQ(kzr_qmi_nas_set_nw_sys_sel_pref(nullptr), 2);
  delete set;
  delete got;
}

TEST_F(Nas, ScanAnswersArriveLaterOnTheFrameworkThreadOneAtATime) {
  Start();
  nas_perform_network_scan_req_msg_v01 req = {};
  // Set before the scan is sent, so the callback cannot return before the test has tried the
  // second scan.
  g_hold = true;
  ASSERT_EQ(kzr_qmi_nas_search_network(&req), 0);
  Answer a;
  ASSERT_TRUE(WaitAnswer(QMI_NAS_PERFORM_NETWORK_SCAN_REQ_MSG_V01, &a));
  // The answer came on another thread, so code in these callbacks needs its own locking.
  EXPECT_NE(a.thread, std::this_thread::get_id());
  EXPECT_EQ(a.result, 0u);
  EXPECT_EQ(a.networks.size(), 3u);
  EXPECT_EQ(a.networks[0], (std::pair<uint16_t, uint16_t>{208, 1}));
  // The first answer is still being handed on: a second scan would overwrite its buffer.
  EXPECT_EQ(kzr_qmi_nas_search_network(&req), 1);
  g_hold = false;
  // Clearing the flag does not end the callback at once, so the scan is retried until it is
  // accepted, up to 500 times 2 ms. The loop stops at the first 0 and so starts one scan only.
  for (int i = 0; i < 500 && kzr_qmi_nas_search_network(&req) != 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The predicate ignores the single answer and looks at the total, because both scans carry the
  // same id.
  EXPECT_TRUE(answers_.WaitFor([&](const Answer&) { return answers_.items.size() >= 2; }));
  EXPECT_EQ(kzr_qmi_nas_search_network(nullptr), 2);

  // A refused scan reaches the callback as a failed answer.
  Sim(R"({"cmd":"set","state":{"nas":{"scan_error":3}}})");
  size_t before = answers_.Count();
  // The previous callback may not have returned although its answer is already recorded, hence the
  // same retry.
  for (int i = 0; i < 500 && kzr_qmi_nas_search_network(&req) != 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(answers_.WaitFor([&](const Answer& x) { return x.result == 1; }));
  EXPECT_GT(answers_.Count(), before);
}

TEST_F(Nas, ManualRegistrationAnswersAndTheServingSystemFollows) {
  Start();
  nas_initiate_network_register_req_msg_v01 req = {};
  req.register_action = NAS_MANUAL_REGISTER_V01;
  req.manual_network_register_info_valid = 1;
  req.manual_network_register_info = {208, 1, NAS_RADIO_IF_LTE_V01};
  // 0 means only that the request was sent. Whether the modem accepted the network is in the
  // answer's result, checked below.
  ASSERT_EQ(kzr_qmi_nas_regist_nw(&req), 0);
  Answer a;
  ASSERT_TRUE(WaitAnswer(QMI_NAS_INITIATE_NETWORK_REGISTER_REQ_MSG_V01, &a));
  EXPECT_EQ(a.result, 0u);
  NasInd ind;
  ASSERT_TRUE(inds_.WaitFor(
      [](const NasInd& i) { return i.msg_id == QMI_NAS_SERVING_SYSTEM_IND_MSG_V01; }, &ind));
  nas_serving_system_ind_msg_v01 ss;
  // The size is checked before the copy, because a shorter indication would make memcpy read past
  // its bytes.
  ASSERT_EQ(ind.bytes.size(), sizeof ss);
  std::memcpy(&ss, ind.bytes.data(), sizeof ss);
  EXPECT_EQ(ss.body.current_plmn.mobile_network_code, 1);
  EXPECT_EQ(State({"nas", "net_sel_pref"}), "1");

  // A forbidden network is refused.
  answers_.Clear();
  // The old answer was cleared because it has the same id; otherwise the accepted registration
  // could satisfy the wait meant for the refused one.
  req.manual_network_register_info = {208, 20, NAS_RADIO_IF_UMTS_V01};
  for (int i = 0; i < 500 && kzr_qmi_nas_regist_nw(&req) != 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(WaitAnswer(QMI_NAS_INITIATE_NETWORK_REGISTER_REQ_MSG_V01, &a));
  EXPECT_EQ(a.result, 1u);
}

// Each kind of change brings its own indication: signal an event report, roaming a serving system,
// band an RF band, a secondary cell a carrier aggregation and the provider name an operator name.
// The handler gets them without a request from the test.
TEST_F(Nas, NetworkChangesReachTheIndicationHandler) {
  Start();
  Sim(R"({"cmd":"set","state":{"nas":{"signal":{"rsrp":-110}}}})");
  NasInd ind;
  ASSERT_TRUE(inds_.WaitFor(
      [](const NasInd& i) { return i.msg_id == QMI_NAS_EVENT_REPORT_IND_MSG_V01; }, &ind));
  nas_event_report_ind_msg_v01 ev;
  ASSERT_EQ(ind.bytes.size(), sizeof ev);
  std::memcpy(&ev, ind.bytes.data(), sizeof ev);
  EXPECT_EQ(ev.lte_rsrp, -110);
  // One change of state touches two subjects, so two different indications are expected from it.
  Sim(R"({"cmd":"set","state":{"nas":{"roaming":true,"band":125}}})");
  EXPECT_TRUE(inds_.WaitFor(
      [](const NasInd& i) { return i.msg_id == QMI_NAS_SERVING_SYSTEM_IND_MSG_V01; }));
  EXPECT_TRUE(
      inds_.WaitFor([](const NasInd& i) { return i.msg_id == QMI_NAS_RF_BAND_INFO_IND_V01; }));
  Sim(R"({"cmd":"set","state":{"nas":{"scell":{"pci":7,"freq":1850,"state":2,"band":7}}}})");
  ASSERT_TRUE(
      inds_.WaitFor([](const NasInd& i) { return i.msg_id == QMI_NAS_LTE_CPHY_CA_IND_V01; }, &ind));
  nas_lte_cphy_ca_ind_msg_v01 ca;
  ASSERT_EQ(ind.bytes.size(), sizeof ca);
  std::memcpy(&ca, ind.bytes.data(), sizeof ca);
  EXPECT_EQ(ca.cphy_ca.pci, 7);
  EXPECT_EQ(ca.cphy_ca.scell_state, 2u);
  Sim(R"({"cmd":"set","state":{"nas":{"spn":"Other"}}})");
  EXPECT_TRUE(inds_.WaitFor(
      [](const NasInd& i) { return i.msg_id == QMI_NAS_OPERATOR_NAME_DATA_IND_MSG_V01; }));
}

}  // namespace
