// The usage module's test fixture: the real module thread and hub on a scratch root with the
// shipped settings tables, the modem simulator's data service behind the client, the peers'
// indications published as their modules publish them, and a data connection that counts the
// limit indications it receives.
#pragma once

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_db.h"
#include "kzr_main/kzr_main.h"
#include "kzr_main/kzr_oem_time.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/usage/kzr_usage.h"
#include "kzr_modules/usage/tests/usage_test_util.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_qmi/kzr_qmi_wds.h"
#include "kzr_test_dirs.h"
#include "kzr_timer.h"
#include "modem_test.h"
#include "test_module.h"

inline std::atomic<int> g_usage_overtime_inds{0};
inline int usage_count_overtime(ind_data*, test_module_ctx*) {
  g_usage_overtime_inds++;
  return 0;
}

class UsageModule : public ModemTest {
 protected:
  static constexpr const char* kImsi = "208080460722531";

  void SetUp() override {
    // The library's clock moves only when a test advances it: no report arrives unasked.
    setenv("KZR_TIME_SCALE", "0.001", 1);
    ModemTest::SetUp();
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    for (const auto& e :
         std::filesystem::directory_iterator(kzr_test_source_dir() + "/resources/db"))
      std::filesystem::copy(e.path(), defaults + "/" + e.path().filename().string());
    std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource"));
    clock_ = std::make_unique<UsageClock>("2026-12-10 12:00:00");
    kzr_clean_start = 1;  // the error-flag file was absent, as after every orderly run
    g_usage_overtime_inds = 0;
  }
  void TearDown() override {
    kzr_db_close_sqlite();
    ModemTest::TearDown();
    wds_qmi_handle = nullptr;
    clock_.reset();
  }

  // The module's context, as its record hands it to the handlers.
  static kzr_usage_data& Usage() {
    return *static_cast<kzr_usage_data*>(kzr_usage_module_record()->ctx);
  }

  // A settings value in place before the module starts.
  static void Config(const char* column, int64_t value) {
    ASSERT_EQ(kzr_db_update_value("usage_config", column, &value, KZR_DB_TYPE_INT64), 0) << column;
  }

  // The hub, the peers, the data client and the module; the modem counts exactly what a test
  // sets (no running rates).
  void Start() {
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_timer_init(), 0);
    for (ind_list_info* list : {&usim_pub, &time_pub, &conn_pub, &nw_pub})
      ASSERT_EQ(kzr_oem_register_ind(list), 0);
    static const kzr_module_ind kLimitRow[] = {
        KZR_IND(MODULE_USAGE, KZR_USAGE_OVERTIME_IND, usage_count_overtime)};
    test_module_register(MODULE_CONNECTION, {.inds = kLimitRow});
    static const kzr_ind_cb_row kLimitSub = {MODULE_USAGE, KZR_USAGE_OVERTIME_IND, nullptr};
    Sim(R"({"cmd":"set","state":{"wds":{"tx_rate":0,"rx_rate":0}}})");
    ASSERT_EQ(wds_qmi_init(), 0);
    ASSERT_EQ(kzr_oem_usage_early_init(), 0);
    ASSERT_EQ(kzr_oem_register_ind_cb(&kLimitSub, MODULE_CONNECTION), 0);
    ASSERT_EQ(kzr_oem_usage_init(), 0);
    Settle();
  }

  // Returns once every indication raised so far has reached the module and been handled, and
  // every limit indication has reached the data connection. A request sent behind the modem's
  // indications is answered after them, on the same framework thread.
  static void Settle() {
    std::atomic<bool> done{false};
    wds_get_pkt_srvc_status_resp_msg_v01 resp = {};
    qmi_txn_handle txn;
    ASSERT_EQ(
        qmi_client_send_msg_async(
            wds_qmi_handle, QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01, nullptr, 0, &resp, sizeof resp,
            [](qmi_client_type, unsigned, void*, unsigned, void* flag, qmi_client_error_type) {
              static_cast<std::atomic<bool>*>(flag)->store(true);
            },
            &done, &txn),
        QMI_NO_ERR);
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    ASSERT_TRUE(test_module_barrier(MODULE_USAGE));
    ASSERT_TRUE(test_module_barrier(MODULE_CONNECTION));
  }

  static void Publish(int32_t module, int32_t id, const void* payload, uint32_t len) {
    const ind_data ind = {module, id, const_cast<void*>(payload), len};
    kzr_oem_ind(&ind);
    Settle();
  }
  static void Card(int32_t state, const std::string& imsi = kImsi) {
    kzr_usim_info_ind_data d = {};
    d.card_state = state;
    memcpy(d.imsi, imsi.data(), std::min(imsi.size(), sizeof d.imsi));
    Publish(MODULE_USIM, KZR_USIM_INFO_IND, &d, sizeof d);
  }
  static void TimeSynced() { Publish(MODULE_TIME, KZR_TIME_SYNC_READY_IND, nullptr, 0); }
  static void Conn(int32_t status, int32_t type = 0) {
    kzr_conn_status_ind_data d = {status, type, 0};
    Publish(MODULE_CONNECTION, KZR_CONN_STATUS_IND, &d, sizeof d);
  }
  static void Network(int32_t nw_type, int32_t roam, int32_t regist = 1,
                      int32_t id = KZR_NW_INFO_CHG_IND) {
    kzr_nw_info_ind_data d = {};
    d.regist_status = regist;
    d.nw_type = nw_type;
    d.roam = roam;
    Publish(MODULE_NETWORK, id, &d, sizeof d);
  }
  // The module is counting: a ready card and a synchronised clock.
  static void Ready() {
    Card(7);
    TimeSynced();
  }
  // A call that is up, with the modem's counters and duration (ms) at zero.
  static void Connect(int32_t roam = 1) {
    Network(11, roam);
    Sim(R"({"cmd":"set","state":{"wds":{"connected":true,"tx_bytes":0,"rx_bytes":0}}})");
    Conn(E_WWAN_CONNECTED);
  }
  // The modem's duration of its call (ms), which a connect takes as the time the call ran before.
  static void CallDuration(uint64_t ms) {
    Sim(R"({"cmd":"set","state":{"wds":{"call_duration":)" + std::to_string(ms) + "}}}");
  }
  // The call runs on for `sec` seconds without a report: both clocks move, no timer fires.
  static void Ran(uint32_t sec) { UsageClock::Pass(sec); }
  // The module's connection time, as the web client reads it.
  static int ConnectionTime() {
    return std::stoi(Act(USAGE_ACT_GET_CONN_TIME).Member("ConnectionTime"));
  }
  // One traffic report 5 seconds on, with the modem's running totals.
  static void Report(uint64_t tx, uint64_t rx) {
    Sim(R"({"cmd":"set","state":{"wds":{"tx_bytes":)" + std::to_string(tx) + R"(,"rx_bytes":)" +
        std::to_string(rx) + "}}}");
    Advance(5);
  }
  static void Advance(uint32_t sec) {
    UsageClock::Pass(sec);
    ASSERT_EQ(kzr_timer_test_advance(sec, 0), 0);
    Settle();
  }
  static std::vector<kzr_db_usage_record> History() {
    kzr_db_usage_list list = {};
    EXPECT_EQ(kzr_db_get_usage_total_num_data(nullptr, &list), 0);
    std::vector<kzr_db_usage_record> out(list.records, list.records + list.count);
    free(list.records);
    return out;
  }
  // One request step served on the module's thread, as the web parsers send it, of the JSON-RPC
  // (E_JSON_MSG_REQ) or form-style (E_TN_MSG_REQ) kind; the members and error it was answered
  // with.
  struct Answer {
    int32_t error;
    std::string text;  // the answer members, "" for none
    std::string Member(const char* key) const {
      json_object* o = json_tokener_parse(text.c_str());
      json_object* v = nullptr;
      std::string out =
          o && json_object_object_get_ex(o, key, &v) ? json_object_get_string(v) : "<missing>";
      json_object_put(o);
      return out;
    }
  };
  // `steps_after`: the module's steps that follow this one in the same request. `phase` and
  // `kept`: a step of a two-phase request, whose node (and stash) lasts from phase to phase.
  static Answer Act(int32_t act, const char* params = "{}", uint32_t kind = E_JSON_MSG_REQ,
                    int32_t steps_after = 0, uint8_t phase = KZR_PHASE_WHOLE,
                    web_data_q_data* kept = nullptr) {
    web_req_info info = {};
    info.hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = kind;
    web_data_q_data own = {};
    web_data_q_data& node = kept ? *kept : own;
    node.web_info = &info;
    node.module_steps_after = steps_after;
    std::atomic<bool> done{false};
    static std::atomic<bool>* flag;
    flag = &done;
    cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
    item->src_m_id = MODULE_MAIN;
    item->dest_m_id = MODULE_USAGE;
    item->act_id = act;
    auto* req = static_cast<cmd_data*>(item->data);
    req->req_object = json_tokener_parse(params);
    req->user_data = &node;
    req->web_phase = phase;
    req->cb = [](cmd_q_data*, void*) { flag->store(true); };
    kzr_oem_send_cmd(item);
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    Answer a = {req->error_code, req->resp_object ? json_object_to_json_string_ext(
                                                        req->resp_object, JSON_C_TO_STRING_PLAIN)
                                                  : ""};
    json_object_put(req->req_object);
    json_object_put(req->resp_object);
    kzr_free_cmd_q_data(item);
    Settle();
    return a;
  }
  static int64_t InfoValue(const char* column) {
    int64_t v = -1;
    EXPECT_EQ(kzr_db_get_value("usage_info", column, &v, KZR_DB_TYPE_INT64, sizeof v), 0) << column;
    return v;
  }
  static int64_t MarkerTime() {
    auto path = kzr_root_path("/kzr-resource/resource/usage_restart.txt");
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
  }

 private:
  static inline std::atomic<kzr_ind_cb_node*> usim_heads[KZR_USIM_IND_COUNT];
  static inline std::atomic<kzr_ind_cb_node*> time_heads[KZR_IND_COUNT_TIME];
  static inline std::atomic<kzr_ind_cb_node*> conn_heads[KZR_CONN_IND_COUNT];
  static inline std::atomic<kzr_ind_cb_node*> nw_heads[KZR_NW_IND_COUNT];
  static inline ind_list_info usim_pub = {usim_heads, MODULE_USIM, KZR_USIM_IND_COUNT};
  static inline ind_list_info time_pub = {time_heads, MODULE_TIME, KZR_IND_COUNT_TIME};
  static inline ind_list_info conn_pub = {conn_heads, MODULE_CONNECTION, KZR_CONN_IND_COUNT};
  static inline ind_list_info nw_pub = {nw_heads, MODULE_NETWORK, KZR_NW_IND_COUNT};
  std::unique_ptr<UsageClock> clock_;
};
