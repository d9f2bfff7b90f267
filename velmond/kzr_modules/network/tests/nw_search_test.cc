// The network module's selection preferences, manual scan and manual registration, over the modem
// simulator with the module's thread running.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_db.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_qmi/kzr_qmi_nas.h"
#include "kzr_test_dirs.h"
#include "kzr_timer.h"
#include "modem_test.h"
#include "test_module.h"

namespace {

struct Answer {
  int32_t error_code = 0;
  std::string text;
};

// Set by the callback on the module's thread and polled by the test's. The answer is filled in
// before the flag is set, so a reader that sees true also sees the whole answer. One pair serves
// all requests, so they must run one at a time.
std::atomic<bool> g_done{false};
Answer g_answer;

// One JSON step to the network module, answered on its thread.
Answer Request(int32_t act, std::initializer_list<int> ids = {}, const char* params = nullptr) {
  // Static, so the pointer handed over in user_data refers to storage that lasts beyond this call.
  static web_req_info info;
  static web_data_q_data node;
  info.hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = E_JSON_MSG_REQ;
  node.web_info = &info;
  g_done = false;
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->src_m_id = MODULE_MAIN;
  item->dest_m_id = MODULE_NETWORK;
  item->act_id = act;
  auto* d = static_cast<cmd_data*>(item->data);
  // Sets one bit per wanted parameter, 32 to a word: id 35 is bit 3 of word 1, id 25 is bit 25 of
  // word 0.
  for (int id : ids) d->param_mask[id / 32] |= 1u << (id % 32);
  if (params) d->req_object = json_tokener_parse(params);
  d->user_data = &node;
  d->cb = [](cmd_q_data* it, void*) {
    auto* data = static_cast<cmd_data*>(it->data);
    g_answer.error_code = data->error_code;
    // The text is copied inside the callback because it belongs to resp_object, which is released
    // further down.
    g_answer.text = data->resp_object
                        ? json_object_to_json_string_ext(data->resp_object, JSON_C_TO_STRING_PLAIN)
                        : "";
    g_done = true;
  };
  kzr_oem_send_cmd(item);
  // EXPECT rather than ASSERT, since GoogleTest's fatal checks need a function returning void.
  EXPECT_TRUE(eventually([] { return g_done.load(); }));
  // The sender releases the request and the response once the callback has run. Both go before the
  // item, because d points into it; json-c accepts a null object here.
  json_object_put(d->req_object);
  json_object_put(d->resp_object);
  kzr_free_cmd_q_data(item);
  return g_answer;
}

std::string Member(const std::string& text, const char* key) {
  json_object* o = json_tokener_parse(text.c_str());
  json_object* v = nullptr;
  std::string out = o && json_object_object_get_ex(o, key, &v)
                        ? json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN)
                        : "<none>";
  json_object_put(o);
  return out;
}

int32_t Stored(const char* key) {
  // A start value that no test expects, so a read that fills in nothing cannot pass for a stored 0
  // or 255.
  int32_t v = -12345;
  EXPECT_EQ(kzr_db_get_value("network", key, &v, KZR_DB_TYPE_INT32, sizeof v), 0) << key;
  return v;
}

// The modem simulator, the shipped settings and the network module's thread.
class NwSearch : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    // The default tables are copied into the test's root before StartModule, which may write to
    // the database and then starts the module on it.
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    for (const auto& e :
         std::filesystem::directory_iterator(kzr_test_source_dir() + "/resources/db"))
      std::filesystem::copy(e.path(), defaults + "/" + e.path().filename().string());
    // Tests refer to these entries by index, 0 to 2. The last one has no short name and no
    // three_digit_mnc, which shows later as an empty ShortName and an unset PCS-digit flag.
    Sim(R"({"cmd":"set","state":{"nas":{"networks":[
        {"mcc":262,"mnc":2,"name":"Vodafone.de","short_name":"Voda","rat":4,"status":34,
         "three_digit_mnc":false},
        {"mcc":310,"mnc":260,"name":"T-Mobile","short_name":"TMO","rat":4,"status":34,
         "three_digit_mnc":true},
        {"mcc":262,"mnc":1,"name":"Telekom","rat":2,"status":1}]}}})");
  }
  void TearDown() override {
    // The database is closed before the base teardown, and the global NAS handle is cleared after
    // it so that no old handle carries over into the next test.
    kzr_db_close_sqlite();
    ModemTest::TearDown();
    kzr_qmi_nas_handle = nullptr;
  }
  // Takes a JSON object of integer columns and writes them before the module starts, so they are
  // in the table when it initialises. The init calls run in a fixed order: timers and the thread
  // lock, early init, the NAS client, then the module.
  void StartModule(const std::string& settings = "") {
    if (!settings.empty()) {
      json_object* o = json_tokener_parse(settings.c_str());
      json_object_object_foreach(o, key, val) {
        int32_t v = json_object_get_int(val);
        ASSERT_EQ(kzr_db_update_value("network", key, &v, KZR_DB_TYPE_INT32), 0) << key;
      }
      json_object_put(o);
    }
    ASSERT_EQ(kzr_timer_init(), 0);
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_oem_nw_early_init(), 0);
    ASSERT_EQ(kzr_oem_qmi_nas_init(), 0);
    ASSERT_EQ(kzr_oem_nw_init(), 0);
    // An answer proves that the module's thread is running and has mode 0. The NAS log is then
    // emptied, so that a test sees just the requests it causes.
    ASSERT_EQ(Request(NW_ACT_GET_SETTINGS, {35}).text, R"({"NetworkMode":0})");
    Requests("nas");
  }
  // The system-selection requests the modem took since the last call.
  static std::vector<nas_set_system_selection_preference_req_msg_v01> PrefRequests() {
    std::vector<nas_set_system_selection_preference_req_msg_v01> out;
    // Reading the log empties it, including messages of other kinds that are skipped here. A test
    // that wants selection and registration requests from the same period cannot call both helpers
    // in turn.
    for (const auto& r : Requests("nas")) {
      if (r.msg_id != QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_MSG_V01) continue;
      // Zeroed first and filled up to the shorter of the two sizes, so a short record leaves the
      // remaining fields at zero.
      nas_set_system_selection_preference_req_msg_v01 q = {};
      memcpy(&q, r.bytes.data(), std::min(sizeof q, r.bytes.size()));
      out.push_back(q);
    }
    return out;
  }
  static std::vector<nas_initiate_network_register_req_msg_v01> RegistRequests() {
    std::vector<nas_initiate_network_register_req_msg_v01> out;
    for (const auto& r : Requests("nas")) {
      if (r.msg_id != QMI_NAS_INITIATE_NETWORK_REGISTER_REQ_MSG_V01) continue;
      nas_initiate_network_register_req_msg_v01 q = {};
      memcpy(&q, r.bytes.data(), std::min(sizeof q, r.bytes.size()));
      out.push_back(q);
    }
    return out;
  }
  // The registration requests, once the framework's thread has handed the first to the modem.
  static std::vector<nas_initiate_network_register_req_msg_v01> SentRegistrations() {
    std::vector<nas_initiate_network_register_req_msg_v01> all;
    // Each poll empties the log, so the finds are collected in one vector across polls; keeping
    // just the last poll's result could lose a request.
    eventually([&all] {
      for (const auto& q : RegistRequests()) all.push_back(q);
      return !all.empty();
    });
    return all;
  }
  // Reading a finished state of 2 resets it to 0, so a test that still needs it must watch the
  // cache instead.
  static std::string ScanState() { return Member(Request(3, {25}).text, "SearchState"); }
  // Scans and waits for the list.
  static void ScanList() {
    ASSERT_EQ(Request(NW_ACT_MANUAL_SCAN).error_code, 0);
    // Waits on the cache rather than through ScanState, which would use up the finished state.
    ASSERT_TRUE(eventually([] { return kzr_nw_get_local_cache()->search_state == 2; }));
  }
  // The answered value is not the cached one: a failed registration has 2 in the cache and is
  // answered as 3.
  static std::string RegistState() { return Member(Request(4, {33}).text, "regist_state"); }
};

TEST_F(NwSearch, SettingsGoToTheModemAndTheTable) {
  StartModule();
  EXPECT_EQ(Request(0, {}, R"({"NetworkMode":3,"NetworkBand":12})").error_code, 0);
  auto sent = PrefRequests();
  ASSERT_EQ(sent.size(), 1u);
  // Mode 3 becomes 0x10, the LTE bit alone. The same mask is 8 for mode 2 and 0x1C, GSM, UMTS and
  // LTE together, for modes 0 and 10.
  EXPECT_EQ(sent[0].pref.mode_pref, 0x10);
  EXPECT_TRUE(sent[0].pref.gw_acq_order_pref_valid);
  EXPECT_EQ(sent[0].pref.gw_acq_order_pref, 0u);
  EXPECT_EQ(sent[0].pref.lte_band_pref, uint64_t{1} << 7);  // LTE band 8 only
  EXPECT_EQ(sent[0].pref.band_pref, 0u);
  EXPECT_FALSE(sent[0].pref.net_sel_pref_valid);
  EXPECT_EQ(State({"nas", "lte_band_pref"}), "128");
  EXPECT_EQ(Stored("nw_mode"), 3);
  // 255 stands for a value the request did not give. Mode and selection are both rewritten by a
  // settings request, so leaving one out stores 255 for it; a missing band keeps its stored value.
  EXPECT_EQ(Stored("nw_sel_mode"), 255);
  EXPECT_EQ(Stored("network_band"), 12);
  EXPECT_EQ(Request(1, {35, 37}).text, R"({"NetworkMode":3,"NetworkBand":12})");

  // A band the mode does not allow: refused before any request, and nothing is stored.
  EXPECT_EQ(Request(0, {}, R"({"NetworkMode":1,"NetworkBand":10})").error_code, 40701);
  EXPECT_TRUE(PrefRequests().empty());
  EXPECT_EQ(Stored("nw_mode"), 3);
  EXPECT_EQ(Stored("network_band"), 12);
  // The modem refusing: nothing stored, the cache as it was.
  Sim(R"({"cmd":"fail","service":"nas","msg_id":51,"error":3})");
  EXPECT_EQ(Request(0, {}, R"({"NetworkMode":2,"NetworkBand":6})").error_code, 40701);
  EXPECT_EQ(Stored("nw_mode"), 3);
  EXPECT_EQ(Stored("network_band"), 12);
  EXPECT_EQ(Request(1, {35, 37}).text, R"({"NetworkMode":3,"NetworkBand":12})");
  // Drops whatever the refused attempt left in the log, so that the next size check counts the
  // selection request alone.
  PrefRequests();

  // The selection alone: a request of the selection only, and the cached mode stays for scans.
  EXPECT_EQ(Request(0, {}, R"({"NetselectionMode":1})").error_code, 0);
  sent = PrefRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].pref.mode_pref_valid);
  EXPECT_FALSE(sent[0].pref.band_pref_valid);
  EXPECT_TRUE(sent[0].pref.net_sel_pref_valid);
  EXPECT_EQ(sent[0].pref.net_sel_pref.net_sel_pref, 1u);
  EXPECT_EQ(Request(1, {35, 36}).text, R"({"NetworkMode":3,"NetselectionMode":1})");
  // Accepted because the cache still has mode 3 although the table now says 255; a cached 255
  // would refuse the scan.
  EXPECT_EQ(Request(NW_ACT_MANUAL_SCAN).error_code, 0);

  // Nothing given: refused, nothing written.
  EXPECT_EQ(Request(0, {}, "{}").error_code, 40701);
  EXPECT_EQ(Stored("nw_mode"), 255);  // from the selection-only request
  EXPECT_EQ(Stored("network_band"), 12);

  // Mode 10 is automatic with WCDMA first; the modem's GSM-first order on GSM+UMTS reads as 9.
  EXPECT_EQ(Request(0, {}, R"({"NetworkMode":10})").error_code, 0);
  sent = PrefRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].pref.mode_pref, 0x1C);
  EXPECT_EQ(sent[0].pref.gw_acq_order_pref, 2u);
  // Set directly in the modem, past the module, so the read below has to translate the modem's own
  // values: mask 12 with order 1 becomes mode 9.
  Sim(R"({"cmd":"set","state":{"nas":{"mode_pref":12,"gw_acq_order":1}}})");
  kzr_nw_setting_param read = {};
  ASSERT_EQ(kzr_get_nw_sys_sel_pref(&read), 0);
  EXPECT_EQ(read.nw_mode, 9);
}

TEST_F(NwSearch, ScanListsTheNetworksOnceTheAnswerComes) {
  StartModule();
  Sim(R"({"cmd":"set","state":{"nas":{"hold_scan":true}}})");
  EXPECT_EQ(Request(NW_ACT_MANUAL_SCAN).error_code, 0);
  // The request is answered before the scan has necessarily begun, so the searching state is
  // polled for.
  ASSERT_TRUE(eventually([] { return ScanState() == "1"; }));
  EXPECT_EQ(ScanState(), "1");
  // The same mode again while the answer is out: refused, state and list kept.
  EXPECT_EQ(Request(NW_ACT_MANUAL_SCAN).error_code, 40201);
  EXPECT_EQ(ScanState(), "1");
  // The modem holds the answer once the request reaches it, which may be after the state says
  // searching.
  ASSERT_TRUE(eventually(
      [] { return modem_sim_command(R"({"cmd":"nas_release"})").rfind(R"({"ok":true)", 0) == 0; }));
  Sim(R"({"cmd":"set","state":{"nas":{"hold_scan":false}}})");
  ASSERT_TRUE(eventually([] { return kzr_nw_get_local_cache()->search_state == 2; }));
  // State, length and list are asked for in one request, since reading the finished state resets
  // it. In the list, rat 4 turns into Rat 1 and rat 2 into Rat 4; Numberic pads the MNC to two
  // digits, "26202", while the mnc member stays "2".
  Answer a = Request(3, {24, 25, 32});
  EXPECT_EQ(Member(a.text, "SearchState"), "2");
  EXPECT_EQ(Member(a.text, "nw_list_len"), "3");
  EXPECT_EQ(Member(a.text, "ListNetworkItem"),
            R"([{"NetworkID":0,"State":1,"Numberic":"26202","Rat":1,"FullName":"Vodafone.de",)"
            R"("ShortName":"Voda","mcc":"262","mnc":"2"},)"
            R"({"NetworkID":1,"State":1,"Numberic":"310260","Rat":1,"FullName":"T-Mobile",)"
            R"("ShortName":"TMO","mcc":"310","mnc":"260"},)"
            R"({"NetworkID":2,"State":2,"Numberic":"26201","Rat":4,"FullName":"Telekom",)"
            R"("ShortName":"","mcc":"262","mnc":"1"}])");
  EXPECT_EQ(ScanState(), "0");
  // A finished scan may be followed by another.
  ASSERT_TRUE(eventually([] { return !kzr_qmi_nas_scan_outstanding(); }));
  // The list being ready does not mean the modem exchange is closed, hence the wait on the
  // outstanding flag first; a scan requested while one is out is refused.
  EXPECT_EQ(Request(NW_ACT_MANUAL_SCAN).error_code, 0);
}

TEST_F(NwSearch, EmptyOrLostScansEndFailed) {
  StartModule();
  Sim(R"({"cmd":"set","state":{"nas":{"networks":[]}}})");
  EXPECT_EQ(Request(NW_ACT_MANUAL_SCAN).error_code, 0);
  // An answer with no networks counts as a failure, state 3, not as a finished scan with an empty
  // list.
  ASSERT_TRUE(eventually([] { return kzr_nw_get_local_cache()->search_state == 3; }));
  EXPECT_EQ(kzr_nw_get_local_cache()->nw_list_len, 0);
  EXPECT_EQ(ScanState(), "3");
  // An answer that never comes: the guard timer fails the scan after 120 s.
  ASSERT_TRUE(eventually([] { return !kzr_qmi_nas_scan_outstanding(); }));
  Sim(R"({"cmd":"fail","service":"nas","msg_id":33,"transport":true})");
  EXPECT_EQ(Request(NW_ACT_MANUAL_SCAN).error_code, 0);
  ASSERT_TRUE(eventually([] { return ScanState() == "1"; }));
  // Moves the timers by hand instead of waiting. At 119 s the scan must still be searching; the
  // next second reaches 120 and fails it, which may show slightly later, so that state is polled.
  ASSERT_EQ(kzr_timer_test_advance(119, 0), 0);
  EXPECT_EQ(ScanState(), "1");
  ASSERT_EQ(kzr_timer_test_advance(1, 0), 0);
  EXPECT_TRUE(eventually([] { return ScanState() == "3"; }));
}

TEST_F(NwSearch, ScanNeedsANetworkMode) {
  StartModule();
  kzr_nw_get_local_cache()->nw_setting_param.nw_mode = 255;  // as after an unreadable preference
  // Empties the log, so the last check proves that the refusal came before a single NAS request
  // went out.
  Requests("nas");
  EXPECT_EQ(Request(NW_ACT_MANUAL_SCAN).error_code, 40201);
  EXPECT_TRUE(RequestIds("nas").empty());
}

TEST_F(NwSearch, RegistrationSendsTheEntryAndReportsItsProgress) {
  StartModule();
  ScanList();
  Requests("nas");
  // Accepted but never completed: pending until the guard timer.
  Sim(R"({"cmd":"answer","service":"nas","msg_id":34,"hex":"0000000000000000"})");
  // Error code 0 just says that the registration was started; how it ends is read from the state.
  // NetworkID is the index in the scan list, so 1 is 310/260.
  EXPECT_EQ(Request(NW_ACT_REGISTER, {}, R"({"NetworkID":1})").error_code, 0);
  auto sent = SentRegistrations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].register_action, 2u);
  EXPECT_EQ(sent[0].manual_network_register_info.mobile_country_code, 310);
  EXPECT_EQ(sent[0].manual_network_register_info.mobile_network_code, 260);
  // The list showed this entry as Rat 1, but the modem is sent its own value, 4.
  EXPECT_EQ(sent[0].manual_network_register_info.radio_access_technology, 4u);
  EXPECT_TRUE(sent[0].mnc_includes_pcs_digit_valid);
  // Tells the modem that the MNC has three digits, as the scan reported for this entry.
  EXPECT_EQ(sent[0].mnc_includes_pcs_digit, 1);
  EXPECT_EQ(RegistState(), "1");  // registering
  // Read twice on purpose of the check: a pending state is not used up by reading it.
  EXPECT_EQ(RegistState(), "1");
  // 60 s without the chosen network: failed, and the modem goes back to automatic selection.
  Sim(R"({"cmd":"set","state":{"nas":{"net_sel_pref":1,"mode_pref":16}}})");
  // The modem was just put on manual selection with mask 16, so the fallback is visible as a
  // change to 0 and 28. The cached settings follow with mode 0, selection 0 and band 255.
  ASSERT_EQ(kzr_timer_test_advance(60, 0), 0);
  ASSERT_TRUE(eventually([] { return kzr_nw_get_local_cache()->regist_state == 2; }));
  EXPECT_EQ(RegistState(), "3");
  EXPECT_EQ(State({"nas", "net_sel_pref"}), "0");
  EXPECT_EQ(State({"nas", "mode_pref"}), "28");
  EXPECT_EQ(Request(1, {35, 36, 37}).text,
            R"({"NetworkMode":0,"NetselectionMode":0,"NetworkBand":255})");
}

TEST_F(NwSearch, RegistrationOfAnUnknownTechnologySendsMinusOne) {
  StartModule();
  ScanList();
  Requests("nas");
  EXPECT_EQ(Request(NW_ACT_REGISTER, {}, R"({"NetworkID":2})").error_code, 0);
  auto sent = SentRegistrations();
  ASSERT_EQ(sent.size(), 1u);
  // Entry 2 came from the scan with rat 2, which has no registration value here, so -1 goes out as
  // an unsigned 32-bit number.
  EXPECT_EQ(sent[0].manual_network_register_info.radio_access_technology, 0xFFFFFFFFu);
  EXPECT_FALSE(sent[0].mnc_includes_pcs_digit_valid);
}

TEST_F(NwSearch, RefusedRegistrationFallsBackUnlessRestoreIsKept) {
  StartModule();
  ScanList();
  Sim(R"({"cmd":"fail","service":"nas","msg_id":34,"error":48})");
  Sim(R"({"cmd":"set","state":{"nas":{"net_sel_pref":1}}})");
  // The modem's refusal does not show in this answer, which is still 0; it arrives afterwards as
  // the failed state.
  EXPECT_EQ(Request(NW_ACT_REGISTER, {}, R"({"NetworkID":0})").error_code, 0);
  ASSERT_TRUE(eventually([] { return kzr_nw_get_local_cache()->regist_state == 2; }));
  EXPECT_EQ(RegistState(), "3");
  EXPECT_EQ(kzr_nw_get_regist_status(), 3);
  // Polled because the return to automatic selection may follow after the state has already
  // changed to failed.
  EXPECT_TRUE(eventually([] { return State({"nas", "net_sel_pref"}) == "0"; }));
}

TEST_F(NwSearch, RefusedRegistrationKeepsTheSelectionWithRestoreSet) {
  // Seeds the column before the module starts. With it set, the same refusal as in the previous
  // test must leave the modem's manual selection alone.
  StartModule(R"({"registrestore":1})");
  ScanList();
  Sim(R"({"cmd":"fail","service":"nas","msg_id":34,"error":48})");
  Sim(R"({"cmd":"set","state":{"nas":{"net_sel_pref":1}}})");
  Requests("nas");
  EXPECT_EQ(Request(NW_ACT_REGISTER, {}, R"({"NetworkID":0})").error_code, 0);
  ASSERT_TRUE(eventually([] { return kzr_nw_get_local_cache()->regist_state == 2; }));
  // Stronger than checking the value alone: no selection request was sent, not even one that
  // repeats the current choice.
  EXPECT_TRUE(PrefRequests().empty());
  EXPECT_EQ(State({"nas", "net_sel_pref"}), "1");
}

TEST_F(NwSearch, RegistrationThatCannotStartIsAnsweredAsFailed) {
  StartModule();
  ScanList();
  Requests("nas");
  // The scan gave indexes 0 to 2, so 3 is the first one past the end. A negative index and a
  // missing one are refused with the same code.
  EXPECT_EQ(Request(NW_ACT_REGISTER, {}, R"({"NetworkID":3})").error_code, 40401);
  EXPECT_EQ(Request(NW_ACT_REGISTER, {}, R"({"NetworkID":-1})").error_code, 40401);
  EXPECT_EQ(Request(NW_ACT_REGISTER, {}, "{}").error_code, 40401);
  EXPECT_TRUE(RegistRequests().empty());
  // A registration that never started is cached as 3, while one the modem refused or that timed
  // out is cached as 2.
  EXPECT_EQ(kzr_nw_get_local_cache()->regist_state, 3);
}

TEST_F(NwSearch, RestoreAndResetRunOnTheNetworkThread) {
  StartModule();
  int32_t mode = 2;
  ASSERT_EQ(kzr_db_update_value("network", "nw_mode", &mode, KZR_DB_TYPE_INT32), 0);
  Requests("nas");
  // Returns before the work is done, so the modem's mask is polled. The mode was written to the
  // table behind the module's back, so 8, for mode 2, shows that the restore reads the table and
  // not the cache.
  EXPECT_EQ(kzr_nw_restore_nw_status(), 0);
  ASSERT_TRUE(eventually([] { return State({"nas", "mode_pref"}) == "8"; }));
  EXPECT_EQ(Request(1, {35, 36, 37}).text,
            R"({"NetworkMode":2,"NetselectionMode":0,"NetworkBand":0})");
  Sim(R"({"cmd":"set","state":{"nas":{"net_sel_pref":1}}})");
  // Gives no result to check, so the test waits for the selection to reach 0. The cache must
  // follow too: mode back to 0, band to 255.
  kzr_nw_set_auto();
  ASSERT_TRUE(eventually([] { return State({"nas", "net_sel_pref"}) == "0"; }));
  EXPECT_EQ(State({"nas", "mode_pref"}), "28");
  EXPECT_EQ(Request(1, {35, 37}).text, R"({"NetworkMode":0,"NetworkBand":255})");
}

// A pending choice that cannot be read whole is not applied in part: the modem keeps its own, and
// the mark stays for the next start.
TEST_F(NwSearch, APendingChoiceNotReadWholeStaysPending) {
  StartModule();
  int32_t mode = 2;
  ASSERT_EQ(kzr_db_update_value("network", "nw_mode", &mode, KZR_DB_TYPE_INT32), 0);
  ASSERT_EQ(kzr_nw_restore_mark(), 0);
  // The module's connection is closed so that the test can edit the file through its own.
  kzr_db_close_sqlite();
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open(kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3").c_str(), &db),
      SQLITE_OK);
  // Makes one column unreadable while nw_mode still reads as 2. A partial restore would therefore
  // show as a changed mode mask.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE network SET nw_sel_mode = NULL", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string before = State({"nas", "mode_pref"});
  Requests("nas");
  EXPECT_EQ(kzr_nw_apply_pending_restore(), -1);
  EXPECT_TRUE(kzr_nw_restore_marked());
  EXPECT_EQ(State({"nas", "mode_pref"}), before);
  // Removes the mark this test set, so that it is not left pending.
  kzr_nw_restore_unmark();
}

// A comma that opens the text belongs to the first token: ",," gives "," and then an empty token.
// Elsewhere empty tokens keep their place, as in "a,,b", and a closing comma adds one; empty text
// gives none. Positions matter because codes and names are matched by index.
TEST(NwSplit, TokensKeepTheirPlaceAndStayInTheirSlots) {
  char slots[KZR_NW_SPLIT_MAX][32];
  struct Case {
    const char* text;
    int rc, count;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a,,b", 0, 3, {"a", "", "b"}},
      {",,", 0, 2, {",", ""}},
      {"23430,33420", 0, 2, {"23430", "33420"}},
      {"x,", 0, 2, {"x", ""}},
      {"", 0, 0, {}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a token left by the previous one cannot satisfy a comparison.
    memset(slots, 0, sizeof slots);
    int count = 0;
    EXPECT_EQ(kzr_network_split_plmn_name_code(c.text, slots, KZR_NW_SPLIT_MAX, &count), c.rc);
    // Fatal, because the loop below indexes the expected tokens by this count.
    ASSERT_EQ(count, c.count) << c.text;
    for (int i = 0; i < count; i++) EXPECT_EQ(slots[i], c.tokens[i]) << c.text << " " << i;
  }
  int count = 0;
  EXPECT_EQ(kzr_network_split_plmn_name_code(nullptr, slots, KZR_NW_SPLIT_MAX, &count), -1);
  // 34 tokens: 33 taken, then -1.
  std::string many;
  for (int i = 0; i < 34; i++) many += (i ? "," : "") + std::to_string(i);
  count = 0;
  EXPECT_EQ(kzr_network_split_plmn_name_code(many.c_str(), slots, KZR_NW_SPLIT_MAX, &count), -1);
  // Too many tokens is an error, yet the slots that fit are filled and counted, so a caller that
  // ignores the -1 still has 33 usable entries, "0" to "32".
  EXPECT_EQ(count, 33);
  EXPECT_STREQ(slots[32], "32");
  // A long token is cut to its slot; a short array is never overrun.
  std::string long_token(40, 'n');
  // Two slots for three tokens. The 40-character one keeps 31 characters and its terminator, "a"
  // stays intact in the next slot, and "b" causes the -1.
  char two[2][32];
  count = 0;
  EXPECT_EQ(kzr_network_split_plmn_name_code((long_token + ",a,b").c_str(), two, 2, &count), -1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(strlen(two[0]), 31u);
  EXPECT_STREQ(two[1], "a");
}

TEST(NwLookups, PairsAndCircles) {
  EXPECT_EQ(kzr_network_compare_simplmn_netplmn(404004, 404011), 1);
  EXPECT_EQ(kzr_network_compare_simplmn_netplmn(405853, 405051), 1);
  // The order of the arguments matters: SIM 404/4 has 404/11 as a partner, but not the other way
  // round. Codes are MCC x 1000 + MNC here.
  EXPECT_EQ(kzr_network_compare_simplmn_netplmn(404011, 404004), 0);
  EXPECT_EQ(kzr_nw_plmn_group(404011), 1);
  EXPECT_EQ(kzr_nw_plmn_group(405853), 2);
  EXPECT_EQ(kzr_nw_plmn_group(404028), 3);
  // 0 means that the code belongs to no group.
  EXPECT_EQ(kzr_nw_plmn_group(26201), 0);
}

TEST(NwScanNames, TwoLengthPrefixedNamesBounded) {
  kzr_nw_scan_entry e = {};
  // Each name follows a byte with its length: 4 and "Tele", then 2 and "Tl". The literal's closing
  // NUL is part of the size passed in but not of the 8 reported as name_len.
  const char tele[] = "\x04Tele\x02Tl";
  kzr_nw_scan_entry_names(tele, sizeof tele, &e);
  EXPECT_STREQ(e.name, "Tele");
  EXPECT_STREQ(e.short_name, "Tl");
  EXPECT_EQ(e.name_len, 8);
  char zeros[251] = {};
  // The entry still holds the names from the first call, so this also checks that zero lengths
  // clear them.
  kzr_nw_scan_entry_names(zeros, sizeof zeros, &e);
  EXPECT_STREQ(e.name, "");
  EXPECT_STREQ(e.short_name, "");
  EXPECT_EQ(e.name_len, 0);
  // Lengths that run past the description take what is there.
  char full[251];
  memset(full, 'x', sizeof full);
  // 250 does not fit a signed char, so the length must be read as unsigned. With its own byte it
  // fills the 251 exactly, which leaves no byte for a second length, and the short name comes out
  // empty.
  full[0] = static_cast<char>(250);
  kzr_nw_scan_entry_names(full, sizeof full, &e);
  EXPECT_EQ(strlen(e.name), 250u);
  EXPECT_STREQ(e.short_name, "");
}

}  // namespace
