// The network module over the modem simulator: its start-up, the settings it loads, the cache it
// fills, the getters' answers and the indications it publishes.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_web_param.h"
#include "kzr_db.h"
#include "kzr_main/kzr_oem_web_req.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_qmi/kzr_qmi_nas.h"
#include "kzr_test_dirs.h"
#include "modem_test.h"
#include "sim_model.h"
#include "test_module.h"

namespace {

// A JSON step as the parser makes it, asking for the given parameter ids.
struct step {
  // The three parts point at one another: the command's user data leads to the node, and the node
  // to the request header. A step must therefore stay where it was built; a copy would still point
  // into the original.
  web_req_info info = {};
  web_data_q_data node = {};
  cmd_data data = {};
  explicit step(std::initializer_list<int> ids) {
    info.hdr_tail[KZR_HDR_TAIL_MSG_TYPE] = E_JSON_MSG_REQ;
    node.web_info = &info;
    data.user_data = &node;
    // One bit per parameter id, in 32-bit words: id 35 sets bit 3 of word 1.
    for (int id : ids) data.param_mask[id / 32] |= 1u << (id % 32);
  }
  // The step owns the answer the getters attach to it. Releasing a null object does nothing, so an
  // unanswered step is fine.
  ~step() { json_object_put(data.resp_object); }
  std::string Answer() const {
    return data.resp_object
               ? json_object_to_json_string_ext(data.resp_object, JSON_C_TO_STRING_PLAIN)
               : "";
  }
  std::string Get(const char* key) const {
    json_object* v = nullptr;
    if (!data.resp_object || !json_object_object_get_ex(data.resp_object, key, &v)) return "<none>";
    return json_object_get_string(v);
  }
};

// Asks through a step that lives only for this call, so the text is returned as a copy and does
// not depend on the released JSON.
std::string get(std::initializer_list<int> ids, const char* key) {
  step s(ids);
  EXPECT_EQ(kzr_nw_get_params_ext(&s.data, kzr_nw_get_local_cache()), 0);
  return s.Get(key);
}

// The modem simulator and the shipped settings tables under a scratch root.
class NwModem : public ModemTest {
 protected:
  // Puts the tables in place but does not start the client: a test first chooses the modem state
  // and the settings, and Load starts it afterwards.
  void SetUp() override {
    ModemTest::SetUp();
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    for (const auto& e :
         std::filesystem::directory_iterator(kzr_test_source_dir() + "/resources/db"))
      std::filesystem::copy(e.path(), defaults + "/" + e.path().filename().string());
  }
  void TearDown() override {
    // Puts the level configuration back, so that thresholds loaded by one test do not decide the
    // levels of the next.
    kzr_nw_set_level_config(0, 0, "", "");
    kzr_db_close_sqlite();
    ModemTest::TearDown();
    kzr_qmi_nas_handle = nullptr;
  }
  // Applies a modem state, starts the client and loads the module's cache on this thread.
  void Load(const std::string& nas_state, const std::string& settings = "") {
    // State and settings come before the two start calls, because the load reads both; a value set
    // later would not be in the cache that the test examines.
    Sim(R"({"cmd":"set","state":{"nas":)" + nas_state + "}}");
    if (!settings.empty()) Settings(settings);
    ASSERT_EQ(kzr_oem_qmi_nas_init(), 0);
    ASSERT_EQ(kzr_nw_init_param(), 0);
  }
  static void Settings(const std::string& pairs) {
    json_object* o = json_tokener_parse(pairs.c_str());
    // The JSON type selects the database type: strings are stored as text, everything else as a
    // 32-bit integer. Keys and values belong to the parsed object, which is released after the
    // loop.
    json_object_object_foreach(o, key, val) {
      if (json_object_is_type(val, json_type_string)) {
        ASSERT_EQ(
            kzr_db_update_value("network", key, json_object_get_string(val), KZR_DB_TYPE_STRING),
            0);
      } else {
        int32_t v = json_object_get_int(val);
        ASSERT_EQ(kzr_db_update_value("network", key, &v, KZR_DB_TYPE_INT32), 0) << key;
      }
    }
    json_object_put(o);
  }
};

// The ids are decimal here: cell 74565 is 0x12345 and area 4660 is 0x1234. Most of the tests below
// start from this network.
constexpr const char* kLte26201 =
    R"({"registration":1,"serving":{"mcc":262,"mnc":1,"name":"Alpha","rat":8},
        "cell_id":74565,"lac":4660,"signal":{"rsrp":-95,"rssi":-70},"data_capabilities":[11]})";

TEST_F(NwModem, LteServingSystemAnswersTheInformationGetters) {
  Load(kLte26201);
  const kzr_nw_cache* c = kzr_nw_get_local_cache();
  EXPECT_EQ(c->sys_info.regist_status, 1);
  EXPECT_EQ(c->sys_info.cell_id, 0x12345u);
  // The cell id without its low byte: 0x12345 >> 8 is 0x123, which the getter shows in decimal as
  // 291.
  EXPECT_EQ(c->sys_info.enb_id, 0x123);
  EXPECT_STREQ(c->sys_info.long_name, "Alpha");
  EXPECT_STREQ(c->sys_info.short_name, "Alpha");  // none given: the long name
  step s({0, 1, 14, 8, 6, 21, 22, 16, 11, 12, 42, 43, 4, 15});
  // With a null cache the getters answer from the module's own one, which Load has just filled.
  ASSERT_EQ(kzr_nw_get_params_ext(&s.data, nullptr), 0);
  EXPECT_EQ(s.data.error_code, 0);
  EXPECT_EQ(s.Get("PLMN"), "26201");
  EXPECT_EQ(s.Get("NetworkType"), "8");  // LTE through the JSON map
  EXPECT_EQ(s.Get("eNBID"), "291");
  EXPECT_EQ(s.Get("SignalStrength"), "3");
  EXPECT_EQ(s.Get("RncId"), "reserved");
  EXPECT_EQ(s.Get("DL_channel"), "reserved");
  EXPECT_EQ(s.Get("UL_channel"), "reserved");
  EXPECT_EQ(s.Get("CenterFreq"), "0.000000");
  EXPECT_EQ(s.Get("RSRP"), "-95");
  EXPECT_EQ(s.Get("EcIo"), "0.0");
  EXPECT_EQ(s.Get("RSCP"), "-1");
  EXPECT_EQ(s.Get("LAC"), "4660");
  // MCC, MNC and the cell id in hexadecimal, run together: "262", "1" and "12345". The MNC is not
  // padded here, while the PLMN above pads it to "26201".
  EXPECT_EQ(s.Get("CGI"), "262112345");
  EXPECT_EQ(kzr_nw_get_local_cache()->cell_info.rscp, -1);
}

TEST_F(NwModem, UmtsAnswersItsOwnMeasurements) {
  Load(R"({"registration":1,"serving":{"mcc":262,"mnc":260,"name":"Beta","rat":5},
           "data_capabilities":[5],"hs_call_status":6,"umts":{"rscp":-77,"ecio":9},
           "signal":{"rssi":-75}})");
  const kzr_nw_cache* c = kzr_nw_get_local_cache();
  EXPECT_EQ(c->sys_info.nw_type, 13);  // WCDMA refined by DC-HSPA+
  EXPECT_EQ(c->rf_info.sig_level, 4);  // RSSI -75
  // Changed after the load, which cached -77. The getter can answer -60 only by asking the modem
  // again.
  Sim(R"({"cmd":"set","state":{"nas":{"umts":{"rscp":-60}}}})");
  step s({0, 11, 12, 42, 43});
  ASSERT_EQ(kzr_nw_get_params_ext(&s.data, nullptr), 0);
  // An MNC of three digits is appended whole: 262 and 260 give "262260".
  EXPECT_EQ(s.Get("PLMN"), "262260");
  EXPECT_EQ(s.Get("SINR"), "FF");
  EXPECT_EQ(s.Get("RSRP"), "-1");
  // Raw 9 in half decibels below zero: -9 / 2 = -4.5.
  EXPECT_EQ(s.Get("EcIo"), "-4.5");  // dB, as event reports give it
  EXPECT_EQ(s.Get("RSCP"), "-60");   // read again from the cell
}

// Without registration the names are replaced by "N/A" and the level by 0, both in the cache and
// in the getters' answers.
TEST_F(NwModem, NotRegisteredShowsNoNamesAndNoSignal) {
  Load(R"({"registration":2})");
  const kzr_nw_cache* c = kzr_nw_get_local_cache();
  EXPECT_EQ(c->sys_info.regist_status, 2);
  EXPECT_EQ(c->sys_info.roam, 1);
  EXPECT_EQ(c->sys_info.nw_type, 0);
  for (const char* name : {c->sys_info.long_name, c->sys_info.short_name, c->sys_info.spn_name,
                           c->sys_info.nw_name, c->sys_info.plmn_name})
    EXPECT_STREQ(name, "N/A");
  EXPECT_EQ(get({2}, "NetworkName"), "N/A");
  EXPECT_EQ(get({8}, "SignalStrength"), "0");
  EXPECT_EQ(kzr_nw_get_local_cache()->rf_info.sig_level, 0);
  EXPECT_EQ(kzr_nw_get_regist_status(), 2);
}

TEST_F(NwModem, PreferenceIsReadBack) {
  Load(kLte26201);
  step s({35, 36, 37, 38, 39});
  ASSERT_EQ(kzr_nw_get_params_ext(&s.data, nullptr), 0);
  // The five ids are answered in one object, with the keys in the order of the ids.
  EXPECT_EQ(s.Answer(), R"({"NetworkMode":0,"NetselectionMode":0,"NetworkBand":0,"DomesticRoam":0,)"
                        R"("DomesticRoamGuard":0})");
}

TEST_F(NwModem, FullServiceNeedsThePacketAttach) {
  // The modem reports a registration, but the packet attach is 2, not attached. With the setting
  // at 2 the cached status therefore drops to 0, and the name is hidden with it.
  Load(R"({"registration":1,"ps_attach":2})", R"({"full_service_requested":2})");
  EXPECT_EQ(kzr_nw_get_local_cache()->sys_info.regist_status, 0);
  EXPECT_STREQ(kzr_nw_get_local_cache()->sys_info.nw_name, "N/A");
}

TEST_F(NwModem, FullServiceWithTheCircuitAttachStandsRegistered) {
  // The packet attach is missing here too, but with the setting at 1 the circuit attach is enough
  // to keep the status at 1.
  Load(R"({"registration":1,"ps_attach":2,"cs_attach":1})", R"({"full_service_requested":1})");
  EXPECT_EQ(kzr_nw_get_local_cache()->sys_info.regist_status, 1);
}

TEST_F(NwModem, ConfiguredLteThresholdsMoveTheLevel) {
  Load(kLte26201, R"({"signal_level_support":1,"lte_signal_level":"120,110,100"})");
  // -95 passes -120, -110 and -100, not the default -92.
  EXPECT_EQ(kzr_nw_get_local_cache()->rf_info.sig_level, 3);
  // A threshold counts as passed when it is met exactly: -110 passes -120 and -110 but not -100,
  // which gives level 2.
  EXPECT_EQ(kzr_nw_convert_nw_sig_level(-110, true), 2);
}

TEST_F(NwModem, EmptyNetworkTableGivesEveryStartValue) {
  // Removed before Load, so that the database is filled without any row for this module.
  std::filesystem::remove(kzr_root_path("/kzr-resource/resource/sqlite3/default/network.tbl"));
  Load(kLte26201);
  const kzr_nw_settings& s = kzr_nw_get_local_cache()->settings;
  kzr_nw_settings zero = {};
  // Compared as raw bytes, padding included, so the settings must have been cleared as a block and
  // not just field by field.
  EXPECT_EQ(memcmp(&s, &zero, sizeof s), 0);
  // Not every start value is zero: with nothing pending the registration state is 3, and the index
  // is -1 because 0 would be a valid place in the list.
  EXPECT_EQ(kzr_nw_get_local_cache()->regist_state, 3);
  EXPECT_EQ(kzr_nw_get_local_cache()->regist_index, -1);
  // The default thresholds put -110 at level 1, where the configured ones of the previous test
  // give 2.
  EXPECT_EQ(kzr_nw_convert_nw_sig_level(-110, true), 1);
}

TEST_F(NwModem, PlmnAndNameOnlyWithTheirSwitch) {
  Load(kLte26201, R"({"plmn":26201,"nw_name":"Spec"})");
  EXPECT_EQ(kzr_nw_get_local_cache()->settings.plmn, 0);
  EXPECT_STREQ(kzr_nw_get_local_cache()->settings.nw_name, "");
  // The database is closed before the switch is written and the settings are loaded a second time.
  // The modem client keeps running, as only the settings have changed.
  kzr_db_close_sqlite();
  Settings(R"({"spec_plmn_spec_name":1})");
  ASSERT_EQ(kzr_nw_init_param(), 0);
  EXPECT_EQ(kzr_nw_get_local_cache()->settings.plmn, 26201);
  EXPECT_STREQ(kzr_nw_get_local_cache()->settings.nw_name, "Spec");
}

// What a subscribing module received, in order.
struct NwInd {
  int32_t id;
  uint32_t len;
  kzr_nw_info_ind_data data;
};
// Points at the list of the thread test, because on_nw is a plain function and has no other way to
// reach it.
Seen<NwInd>* g_inds;
int on_nw(ind_data* ind, test_module_ctx*) {
  NwInd r{ind->ind_id, ind->len, {}};
  // Copied only when the size fits. Otherwise the data stays zero, and the length kept beside it
  // shows why.
  if (ind->len == sizeof r.data) memcpy(&r.data, ind->data, sizeof r.data);
  g_inds->Add(r);
  return 0;
}
const kzr_module_ind kNwRows[] = {KZR_IND(MODULE_NETWORK, KZR_NW_INFO_CHG_IND, on_nw),
                                  KZR_IND(MODULE_NETWORK, KZR_NW_SIGNAL_CHG_IND, on_nw),
                                  KZR_IND(MODULE_NETWORK, KZR_NW_MCC_IND, on_nw)};

// 0 while the answer is outstanding, 1 for success, -1 for an error code.
std::atomic<int> g_answered{0};
// The first asks the holder thread to keep the modem busy; the second reports that it has begun
// to.
std::atomic<bool> g_hold{false}, g_holding{false};
std::string* g_answer;

TEST_F(NwModem, ThreadLoadsRefreshesPublishesThenServesTheQueue) {
  // The module's thread, and what it publishes and answers, outlive the test.
  static Seen<NwInd>& inds = *new Seen<NwInd>;
  g_inds = &inds;
  static std::string& answer = *new std::string;
  g_answer = &answer;
  // Load is not used here, since it would fill the cache on the test's thread; in this test that
  // is the work of the module's own thread.
  Sim(R"({"cmd":"set","state":{"nas":)" + std::string(kLte26201) + "}}");
  ASSERT_EQ(kzr_oem_qmi_nas_init(), 0);
  kzr_thread_info_lock_init();
  ASSERT_EQ(kzr_oem_nw_early_init(), 0);
  test_module_register(MODULE_USAGE, {.inds = kNwRows});
  // Subscribed before the module's thread starts, so that none of its first indications can be
  // missed.
  for (const auto& r : kNwRows) {
    const kzr_ind_cb_row row = {r.module_id, r.ind_id, nullptr};
    ASSERT_EQ(kzr_oem_register_ind_cb(&row, MODULE_USAGE), 0);
  }
  // The modem is held while the request below is queued, so the thread is still refreshing.
  g_hold = true;
  // Stays inside the simulator's state callback until g_hold falls, and thereby keeps the modem
  // from answering.
  std::thread holder([] {
    sim_with_state([](SimState&) {
      g_holding = true;
      while (g_hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  // The module may start only once the modem is really held; otherwise its refresh could be over
  // before the request is queued.
  ASSERT_TRUE(eventually([] { return g_holding.load(); }));
  ASSERT_EQ(kzr_oem_nw_init(), 0);
  // Static because the queued command refers to its node, and the module's thread outlives this
  // function.
  static step s({0, 8});
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->src_m_id = MODULE_MAIN;
  item->dest_m_id = MODULE_NETWORK;
  item->act_id = NW_ACT_GET_INFO;
  auto* data = static_cast<cmd_data*>(item->data);
  // Only the mask is taken over. The answer is attached to the command's own data, so the step
  // itself stays without one.
  memcpy(data->param_mask, s.data.param_mask, sizeof data->param_mask);
  data->user_data = &s.node;
  data->cb = [](cmd_q_data* it, void*) {
    auto* d = static_cast<cmd_data*>(it->data);
    *g_answer = json_object_to_json_string_ext(d->resp_object, JSON_C_TO_STRING_PLAIN);
    json_object_put(d->resp_object);
    d->resp_object = nullptr;
    // Set last: the test's thread reads the text as soon as this is no longer 0.
    g_answered = d->error_code == 0 ? 1 : -1;
  };
  kzr_oem_send_cmd(item);
  // Released only after the request is in the queue. An answer that carries the loaded values then
  // shows that the refresh ran first.
  g_hold = false;
  holder.join();
  // The signal indication is the last of the three, so once it is here the other two are as well.
  ASSERT_TRUE(inds.WaitFor([](const NwInd& i) { return i.id == KZR_NW_SIGNAL_CHG_IND; }));
  ASSERT_TRUE(eventually([] { return g_answered != 0; }));
  // Freed only after the callback has reported, since until then the module's thread still works
  // on the item.
  kzr_free_cmd_q_data(item);
  EXPECT_EQ(g_answered, 1);
  EXPECT_EQ(answer, R"({"PLMN":"26201","SignalStrength":3})");  // answered after the refresh
  ASSERT_EQ(inds.Count(), 3u);
  std::lock_guard<std::mutex> lock(inds.mu);
  EXPECT_EQ(inds.items[0].id, KZR_NW_MCC_IND);
  EXPECT_EQ(inds.items[1].id, KZR_NW_INFO_CHG_IND);
  EXPECT_EQ(inds.items[2].id, KZR_NW_SIGNAL_CHG_IND);
  for (const auto& i : inds.items) {
    EXPECT_EQ(i.len, 28u);
    EXPECT_EQ(i.data.regist_status, 1);
    // The indication carries the internal type 11; the mapping to 8 applies only to the JSON
    // answers.
    EXPECT_EQ(i.data.nw_type, 11);
    EXPECT_EQ(i.data.sig_level, 3);
    EXPECT_EQ(i.data.mcc, 262);
    EXPECT_EQ(i.data.mnc, 1);
  }
}

TEST(NwGetters, StepAsksForIdsInAscendingOrder) {
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  // These tests run without a modem: the shared cache is cleared and then given just the values
  // the getters need.
  memset(c, 0, sizeof *c);
  c->sys_info.nw_type = 11;
  c->nw_setting_param.nw_mode = 3;
  step s({35, 1, 44});
  EXPECT_EQ(kzr_nw_get_params_ext(&s.data, c), 0);
  EXPECT_EQ(s.data.error_code, 0);
  // The ids were given as 35, 1, 44, but the answer follows their numeric order. Type 11 is shown
  // as 8 through the JSON map.
  EXPECT_EQ(s.Answer(), R"({"NetworkType":8,"NetworkMode":3})");  // 44 alone adds nothing
  step none({26, 27, 28, 29, 30, 31, 34, 40, 41, 44});
  EXPECT_EQ(kzr_nw_get_params_ext(&none.data, c), 0);
  // None of these ids adds a key by itself, so no answer object is created and the text is empty.
  EXPECT_EQ(none.Answer(), "");
  EXPECT_EQ(kzr_nw_get_params_ext(nullptr, c), -1);
}

TEST(NwGetters, ReportsConsumeFinishedScansAndRegistrations) {
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  memset(c, 0, sizeof *c);
  c->search_state = 3;
  EXPECT_EQ(get({25}, "SearchState"), "3");
  // Reading a finished scan consumes it: 3 is told once and then falls to 0. A running scan, state
  // 1, may be read any number of times.
  EXPECT_EQ(get({25}, "SearchState"), "0");
  c->search_state = 1;
  EXPECT_EQ(get({25}, "SearchState"), "1");
  EXPECT_EQ(get({25}, "SearchState"), "1");
  // Through the JSON map: 2 registering shows 1, 3 failed shows 3, 1 registered shows 2.
  const struct {
    // State and registration status before the call, then the answer and the state left behind. A
    // pending 0 answers 1 and stays. A failed 2 answers 3 and a completed 1 answers 2, and both
    // then go to 3. At 3 the answer follows the status, here 0, and the unknown 7 gives -1 and is
    // left alone.
    int32_t before, status, answer, after;
  } regist[] = {{0, 1, 1, 0}, {2, 1, 3, 3}, {1, 1, 2, 3}, {3, 0, 0, 3}, {7, 1, -1, 7}};
  for (const auto& r : regist) {
    c->regist_state = r.before;
    c->sys_info.regist_status = r.status;
    EXPECT_EQ(get({33}, "regist_state"), std::to_string(r.answer)) << r.before;
    EXPECT_EQ(c->regist_state, r.after);
  }
}

TEST(NwGetters, SimPlmnSplitsIntoMccAndMnc) {
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  memset(c, 0, sizeof *c);
  for (auto [plmn, mcc, mnc] :
       {std::tuple{26201, "262", "01"}, {310260, "310", "260"}, {0, "0", ""}}) {
    // Five digits split into three and two, six into three and three: 26201 gives "262" and "01",
    // with the zero kept. Zero means no SIM PLMN and leaves the MNC empty.
    c->sim_plmn = plmn;
    EXPECT_EQ(get({9}, "mcc"), mcc);
    EXPECT_EQ(get({10}, "mnc"), mnc);
  }
}

TEST(NwGetters, ScanListItems) {
  kzr_nw_cache* c = kzr_nw_get_local_cache();
  memset(c, 0, sizeof *c);
  // An empty list adds no key at all, not even an empty array.
  EXPECT_EQ(get({24}, "ListNetworkItem"), "<none>");
  c->nw_list_len = KZR_NW_LIST_MAX;
  for (int i = 0; i < KZR_NW_LIST_MAX; i++) {
    // The index serves as the MNC, so every entry can be told apart and the one- and two-digit
    // cases both occur.
    c->nw_list[i] = {262, static_cast<uint16_t>(i), 0, "Long", 4, "Short", 1, NW_RAT_GSM};
  }
  c->nw_list[1].mcc = 310;
  c->nw_list[1].mnc = 260;
  c->nw_list[1].rat = NW_RAT_LTE;
  step s({24});
  ASSERT_EQ(kzr_nw_get_params_ext(&s.data, c), 0);
  json_object* list = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(s.data.resp_object, "ListNetworkItem", &list));
  ASSERT_EQ(json_object_array_length(list), 40u);
  // Takes the list by reference, and the items stay owned by the answer, so the step must outlive
  // their use.
  auto item = [&](size_t i) {
    return std::string(
        json_object_to_json_string_ext(json_object_array_get_idx(list, i), JSON_C_TO_STRING_PLAIN));
  };
  // The combined number pads the MNC to two digits, "26200", while the separate field shows it
  // bare as "0". GSM is given as 1, and LTE in the next entry as 3.
  EXPECT_EQ(item(0), R"({"NetworkID":0,"State":1,"Numberic":"26200","Rat":1,"FullName":"Long",)"
                     R"("ShortName":"Short","mcc":"262","mnc":"0"})");
  EXPECT_EQ(item(1), R"({"NetworkID":1,"State":1,"Numberic":"310260","Rat":3,"FullName":"Long",)"
                     R"("ShortName":"Short","mcc":"310","mnc":"260"})");
  c->settings.search_list_long_networkname = 1;
  // A new step, because the first one still holds its own answer.
  step l({24});
  ASSERT_EQ(kzr_nw_get_params_ext(&l.data, c), 0);
  ASSERT_TRUE(json_object_object_get_ex(l.data.resp_object, "ListNetworkItem", &list));
  json_object* shown = nullptr;
  // The last of the forty entries is checked, to show that the setting reaches the end of the
  // list.
  json_object_object_get_ex(json_object_array_get_idx(list, 39), "ShortName", &shown);
  EXPECT_STREQ(json_object_get_string(shown), "Long");
}

}  // namespace
