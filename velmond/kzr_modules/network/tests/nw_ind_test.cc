// The modem's network indications: decoded on the client's callback thread into the module's
// records, and the handlers that merge them into the cache and tell the other modules.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_db.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/usim/kzr_usim.h"
#include "kzr_qmi/kzr_qmi_nas.h"
#include "kzr_test_dirs.h"
#include "kzr_timer.h"
#include "modem_test.h"
#include "sim_model.h"
#include "test_module.h"

namespace {

// One received indication. on_pub copies the payload into it, so the record stays readable after
// the callback has returned and the tests can inspect it at leisure.
struct Pub {
  int32_t id;
  std::vector<uint8_t> bytes;
  // Rebuilds the structure from the stored bytes. A length mismatch is reported with the
  // indication id, but the copy stops at the shorter length, so a short payload leaves the rest of
  // the result zero.
  template <typename T>
  T As() const {
    T t{};
    EXPECT_EQ(bytes.size(), sizeof t) << id;
    memcpy(&t, bytes.data(), std::min(bytes.size(), sizeof t));
    return t;
  }
};
// on_pub is a plain function and cannot reach the fixture, so SetUp points this at the running
// test's own list.
Seen<Pub>* g_pubs;

int on_pub(ind_data* ind, test_module_ctx*) {
  const auto* p = static_cast<const uint8_t*>(ind->data);
  g_pubs->Add({ind->ind_id, std::vector<uint8_t>(p, p + ind->len)});
  return 0;
}

// The module's own work items (4, 6) too, to see that the state broadcast never goes out as one.
constexpr int32_t kIds[] = {KZR_NW_INFO_CHG_IND,      KZR_NW_SIGNAL_CHG_IND,    KZR_NW_MCC_IND,
                            KZR_NW_SERVING_SYS_IND,   KZR_NW_OPERATOR_NAME_IND, KZR_NW_LTE_CA_IND,
                            KZR_NW_EVENT_REPORT_IND,  KZR_NW_BAND_INFO_IND,     KZR_NW_SET_AUTO_IND,
                            KZR_NW_SEARCH_TIMEOUT_IND};

// The structure's image, or its first n bytes.
template <typename T>
std::string hex(const T& t, size_t n = sizeof(T)) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const uint8_t*>(&t);
  std::string out;
  // Bytes go out in memory order, high nibble first, so 0x5a becomes "5a". Padding and the host's
  // byte order are therefore part of the image.
  for (size_t i = 0; i < n; i++) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Clears the whole field before copying at most N - 1 bytes, so the text is terminated and nothing
// of a longer earlier value is left behind it.
template <size_t N>
void set(char (&field)[N], const std::string& text) {
  memset(field, 0, N);
  memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The publisher list, a subscriber for every network indication and the modem client; the
// network module's own thread is not started, so the handlers run on the test's thread.
class NwInd : public ModemTest {
 protected:
  // The order counts: the settings tables must lie in place before the database is first used, and
  // the subscriber must be registered before the modem client starts and can deliver anything.
  void SetUp() override {
    ModemTest::SetUp();
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    for (const auto& e :
         std::filesystem::directory_iterator(kzr_test_source_dir() + "/resources/db"))
      std::filesystem::copy(e.path(), defaults + "/" + e.path().filename().string());
    g_pubs = &pubs_;
    ASSERT_EQ(kzr_timer_init(), 0);
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_oem_nw_early_init(), 0);
    // Being static, the list survives from one test to the next. Without the clear, every SetUp
    // would append the ten ids again.
    static std::vector<kzr_module_ind> rows;
    rows.clear();
    for (int32_t id : kIds) rows.push_back(KZR_IND(MODULE_NETWORK, id, on_pub));
    test_module_register(MODULE_USAGE, {.inds = rows});
    for (int32_t id : kIds) {
      const kzr_ind_cb_row row = {MODULE_NETWORK, id, nullptr};
      ASSERT_EQ(kzr_oem_register_ind_cb(&row, MODULE_USAGE), 0);
    }
    ASSERT_EQ(kzr_oem_qmi_nas_init(), 0);
    c = kzr_nw_get_local_cache();
  }
  // The database is closed while the scratch directories of the base fixture still stand. The
  // client handle is reset last, so the next test does not start with the handle of a modem that
  // is gone.
  void TearDown() override {
    kzr_db_close_sqlite();
    ModemTest::TearDown();
    kzr_qmi_nas_handle = nullptr;
  }
  // Loads the cache from the modem and forgets what that published.
  void Load() {
    ASSERT_EQ(kzr_nw_init_param(), 0);
    // Delivery is asynchronous: the load can return before its indications have arrived, so the
    // MCC one is awaited before everything is dropped.
    ASSERT_TRUE(pubs_.WaitFor([](const Pub& p) { return p.id == KZR_NW_MCC_IND; }));
    Drain();
  }
  void Drain() {
    // What was published has reached the subscriber once a marker published after it has.
    int32_t marker = 77;
    // The carrier aggregation id serves as the marker because it is subscribed, yet lies outside
    // the range that Ids returns. The value 77 cannot be confused with the carrier states used
    // here, which go from 0 to 2.
    const ind_data ind = {MODULE_NETWORK, KZR_NW_LTE_CA_IND, &marker, sizeof marker};
    kzr_oem_ind(&ind);
    pubs_.WaitFor([](const Pub& p) { return p.id == KZR_NW_LTE_CA_IND && p.bytes[0] == 77; });
    pubs_.Clear();
  }
  // Returns the ids in order of arrival and empties the list, so each call tells only what came
  // since the previous one. Calling it for its effect alone discards what a step published.
  std::vector<int32_t> Ids() {
    Drain2();
    // Locked only after Drain2 has returned, because its wait needs the subscriber to go on adding
    // records.
    std::lock_guard<std::mutex> lock(pubs_.mu);
    std::vector<int32_t> ids;
    // Only what goes to the other modules: the modem's own reports may come meanwhile.
    for (const auto& p : pubs_.items)
      if (p.id >= KZR_NW_INFO_CHG_IND && p.id <= KZR_NW_MCC_IND) ids.push_back(p.id);
    pubs_.items.clear();
    return ids;
  }
  // Unlike Drain it keeps the records, which Ids reads afterwards. Its own marker value keeps the
  // two waits apart.
  void Drain2() {
    int32_t marker = 78;
    const ind_data ind = {MODULE_NETWORK, KZR_NW_LTE_CA_IND, &marker, sizeof marker};
    kzr_oem_ind(&ind);
    pubs_.WaitFor([](const Pub& p) { return p.id == KZR_NW_LTE_CA_IND && p.bytes[0] == 78; });
  }
  // The next decoded record of that id after the modem raised an indication.
  Pub Raise(int msg_id, const std::string& image, int32_t id, bool exact = true) {
    // Cleared first, so that the wait below cannot be satisfied by a record from an earlier call.
    pubs_.Clear();
    Sim(R"({"cmd":"ind","service":"nas","msg_id":)" + std::to_string(msg_id) + R"(,"hex":")" +
        image + R"(","exact":)" + (exact ? "true" : "false") + "}");
    Pub p{};
    // If nothing arrives the failure is noted and an empty record goes back. As then reports the
    // wrong size instead of reading bytes that are not there.
    EXPECT_TRUE(pubs_.WaitFor([id](const Pub& q) { return q.id == id; }, &p)) << id;
    return p;
  }
  // Calls a handler directly, with the payload wrapped as a delivered indication would be. The
  // length is the size of T, so passing an int32_t is how the tests present a payload of the wrong
  // size. The cast is needed because ind_data holds a pointer to mutable data.
  template <typename T>
  int Handle(int (*fn)(ind_data*, kzr_nw_cache*), const T& payload, int32_t module = MODULE_NETWORK,
             int32_t id = 0) {
    ind_data ind = {module, id, const_cast<T*>(&payload), sizeof payload};
    return fn(&ind, c);
  }
  // A registered serving-system record as the decoder makes it.
  static kzr_nw_sys_info Record(uint16_t mcc, uint16_t mnc, int32_t rat, int32_t nw_type) {
    kzr_nw_sys_info r;
    // All-ones stands for "not reported" and remains in the fields that are not set below. The
    // names are cleared again, since a run of 0xFF bytes would have no terminator.
    memset(&r, 0xFF, sizeof r);
    for (char* name : {r.long_name, r.short_name, r.spn_name, r.nw_name, r.plmn_name})
      memset(name, 0, KZR_NW_NAME_SIZE);
    r.regist_status = 1;
    r.ps_attach = 1;
    r.roam = 1;
    r.rat = rat;
    r.nw_type = nw_type;
    r.mcc = mcc;
    r.mnc = mnc;
    // The two ids agree with each other: 0x123456 >> 8 is 0x1234, the cell id without its low
    // byte.
    r.cell_id = 0x123456;
    r.enb_id = 0x1234;
    r.lac = 77;
    set(r.long_name, "Gamma");
    set(r.short_name, "Gam");
    return r;
  }
  Seen<Pub> pubs_;
  kzr_nw_cache* c = nullptr;
};

// The two reports depend on their order. The second carries no roaming indicator, so its roam
// value of 0 comes from the one remembered from the first.
TEST_F(NwInd, ServingSystemDecodes) {
  nas_serving_system_ind_msg_v01 ind = {};
  ind.body.serving_system.registration_state = 2;
  ind.body.roaming_indicator_valid = 1;
  ind.body.roaming_indicator = 0;
  auto r = Raise(QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, hex(ind), KZR_NW_SERVING_SYS_IND)
               .As<kzr_nw_sys_info>();
  EXPECT_EQ(r.regist_status, 2);
  EXPECT_EQ(r.rat, 0);
  EXPECT_EQ(r.nw_type, 0);
  // Without registration the record says 1 although the indicator in the message was 0; the
  // indicator is only kept for later.
  EXPECT_EQ(r.roam, 1);
  EXPECT_EQ(r.mcc, 0);
  EXPECT_STREQ(r.long_name, "N/A");
  EXPECT_STREQ(r.plmn_name, "N/A");
  EXPECT_EQ(kzr_nw_last_roam_ind(), 0);  // remembered for the next registered report
  // Registered without a current PLMN, cell or area: those stay all-ones.
  ind = {};
  ind.body.serving_system.registration_state = 1;
  ind.body.serving_system.radio_if_len = 1;
  ind.body.serving_system.radio_if[0] = 5;
  // Data capability 5 is refined by the call status: 5 together with status 4 gives network type
  // 12.
  ind.body.data_capabilities_valid = 1;
  ind.body.data_capabilities_len = 1;
  ind.body.data_capabilities[0] = 5;
  ind.body.hs_call_status_valid = 1;
  ind.body.hs_call_status = 4;
  r = Raise(QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, hex(ind), KZR_NW_SERVING_SYS_IND)
          .As<kzr_nw_sys_info>();
  EXPECT_EQ(r.regist_status, 1);
  EXPECT_EQ(r.roam, 0);
  EXPECT_EQ(r.nw_type, 12);
  EXPECT_EQ(r.mcc, 0xFFFF);
  EXPECT_EQ(r.cell_id, 0xFFFFFFFFu);
  EXPECT_EQ(r.lac, 0xFFFF);
  EXPECT_STREQ(r.long_name, "");
}

TEST_F(NwInd, EventReportDecodesSnrAndSendsTheBandFirst) {
  nas_event_report_ind_msg_v01 ind = {};
  // The SNR comes in tenths and is cut towards zero: -160 gives -16, 246 gives 24, and -15 gives
  // -1 where rounding down would give -2.
  for (auto [snr, sinr] : {std::pair{-160, -16}, {246, 24}, {-15, -1}}) {
    ind.snr_valid = 1;
    ind.snr = static_cast<int16_t>(snr);
    auto r = Raise(QMI_NAS_EVENT_REPORT_IND_MSG_V01, hex(ind), KZR_NW_EVENT_REPORT_IND)
                 .As<kzr_nw_event_report_ind_data>();
    EXPECT_EQ(r.sinr, sinr) << snr;
    // Measurements missing from the message are -1 in the record, except the Ec/Io, which is 0.
    EXPECT_EQ(r.rssi, -1);
    EXPECT_EQ(r.sig_level, -1);
    EXPECT_EQ(r.ecio, 0.0f);
  }
  ind = {};
  ind.rssi_valid = 1;
  ind.rssi.rssi = 75;
  ind.ecio_valid = 1;
  ind.ecio.ecio = 9;
  ind.rf_band_info_list_valid = 1;
  ind.rf_band_info_list_len = 1;
  ind.rf_band_info_list[0] = {5, 80, 10700, {}};
  // The event report sets no network type of its own, so the remembered one is put in place before
  // the message is raised.
  kzr_nw_set_last_nw_type(5);
  Raise(QMI_NAS_EVENT_REPORT_IND_MSG_V01, hex(ind), KZR_NW_EVENT_REPORT_IND);
  std::lock_guard<std::mutex> lock(pubs_.mu);
  // Raise emptied the list and returned once the event report was in. With the band sent ahead of
  // it, exactly two records must be there.
  ASSERT_EQ(pubs_.items.size(), 2u);
  EXPECT_EQ(pubs_.items[0].id, KZR_NW_BAND_INFO_IND);
  auto band = pubs_.items[0].As<kzr_nw_band_info_ind_data>();
  EXPECT_EQ(band.active_band, 80);
  EXPECT_EQ(band.active_channel, 10700);
  auto r = pubs_.items[1].As<kzr_nw_event_report_ind_data>();
  // The modem gives the RSSI as a positive number, so 75 means -75 dBm, which is level 4. The
  // Ec/Io of 9 passes through unchanged here; the handler converts it later.
  EXPECT_EQ(r.rssi, -75);
  EXPECT_EQ(r.sig_level, 4);
  EXPECT_EQ(r.ecio, 9.0f);
}

TEST_F(NwInd, OperatorNamesAndCarrierAggregationDecode) {
  auto* ind = new nas_operator_name_data_ind_msg_v01();
  ind->body.nitz_information_valid = 1;
  // Fills all 255 characters the length announces. The record keeps 254 of them, as its last byte
  // is needed for the terminator.
  memset(ind->body.nitz_information.short_name, 's', 255);
  ind->body.nitz_information.short_name_len = 255;
  set(ind->body.nitz_information.long_name, "Nitz Long");
  ind->body.nitz_information.long_name_len = 9;
  ind->body.service_provider_name_valid = 1;
  ind->body.service_provider_name.display_cond = 2;
  // The names lie in the first kilobyte; the simulator pads the rest with zeros.
  auto r = Raise(QMI_NAS_OPERATOR_NAME_DATA_IND_MSG_V01, hex(*ind, 1024), KZR_NW_OPERATOR_NAME_IND,
                 false)
               .As<kzr_nw_operator_name_info>();
  delete ind;
  EXPECT_STREQ(r.long_nitz_name, "Nitz Long");
  EXPECT_EQ(strnlen(r.short_nitz_name, sizeof r.short_nitz_name), 254u);
  EXPECT_EQ(r.display_cond, 2);
  nas_lte_cphy_ca_ind_msg_v01 ca = {};
  // The carrier state is the whole record: it is published as a bare int32_t, not as a structure.
  ca.cphy_ca.scell_state = 2;
  EXPECT_EQ(Raise(QMI_NAS_LTE_CPHY_CA_IND_V01, hex(ca), KZR_NW_LTE_CA_IND).As<int32_t>(), 2);
  // A malformed one publishes nothing.
  pubs_.Clear();
  Sim(R"({"cmd":"ind","service":"nas","msg_id":130,"hex":"02","exact":true})");
  EXPECT_TRUE(Ids().empty());
}

// One cache goes through a chain of reports, so the steps cannot be reordered: what each one
// publishes depends on what the one before left behind.
TEST_F(NwInd, ServingSystemMergesAndPublishes) {
  Load();
  // The test has sent the simulator no state, so this is the network it starts with. It differs
  // from the 262 reported next, which makes that report a change.
  EXPECT_EQ(c->sys_info.mcc, 208);
  // A new network on another technology: {6,3}, then {6,1}.
  auto rec = Record(262, 1, 5, 5);
  ASSERT_EQ(Handle(kzr_nw_handle_serving_sys_ind, rec), 0);
  // The level is now taken from the RSSI: it changed too.
  EXPECT_EQ(Ids(),
            (std::vector<int32_t>{KZR_NW_MCC_IND, KZR_NW_INFO_CHG_IND, KZR_NW_SIGNAL_CHG_IND}));
  EXPECT_EQ(c->sys_info.mcc, 262);
  EXPECT_EQ(c->sys_info.cell_id, 0x123456u);
  EXPECT_STREQ(c->sys_info.long_name, "Gamma");
  // The same again: {6,3} only.
  ASSERT_EQ(Handle(kzr_nw_handle_serving_sys_ind, rec), 0);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{KZR_NW_MCC_IND}));
  // No current PLMN, no cell, no area: names, MCC, cell and LAC stay; no {6,3}.
  auto bare = Record(0xFFFF, 0xFFFF, 5, 5);
  bare.cell_id = 0xFFFFFFFF;
  bare.lac = 0xFFFF;
  set(bare.long_name, "");
  ASSERT_EQ(Handle(kzr_nw_handle_serving_sys_ind, bare), 0);
  EXPECT_TRUE(Ids().empty());
  EXPECT_EQ(c->sys_info.mcc, 262);
  EXPECT_EQ(c->sys_info.lac, 77);
  EXPECT_EQ(c->sys_info.cell_id, 0x123456u);
  EXPECT_STREQ(c->sys_info.long_name, "Gamma");
  // The first report while the level is unknown also publishes the level.
  c->rf_info.sig_level = -1;
  ASSERT_EQ(Handle(kzr_nw_handle_serving_sys_ind, rec), 0);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{KZR_NW_MCC_IND, KZR_NW_SIGNAL_CHG_IND}));
  // Not registered.
  kzr_nw_sys_info off = {};
  off.regist_status = 2;
  off.roam = 1;
  // The displayed name is left empty on purpose: the "N/A" expected in nw_name below has to come
  // from the handler.
  for (char* name : {off.long_name, off.short_name, off.spn_name, off.plmn_name})
    strcpy(name, "N/A");
  ASSERT_EQ(Handle(kzr_nw_handle_serving_sys_ind, off), 0);
  EXPECT_STREQ(c->sys_info.nw_name, "N/A");
  EXPECT_EQ(c->sys_info.roam, 1);
  EXPECT_EQ(c->rf_info.sig_level, 0);
  // Four bytes are not a serving-system record, and the handler must refuse the payload by its
  // length.
  int32_t wrong = 1;
  EXPECT_EQ(Handle(kzr_nw_handle_serving_sys_ind, wrong), -1);
}

TEST_F(NwInd, MeasurementsBandAndCarrierAggregation) {
  Load();
  kzr_nw_event_report_ind_data r;
  // For the integers all-ones reads as -1, "not measured". In a float the same bits are not a
  // number, so the Ec/Io gets a real zero.
  memset(&r, 0xFF, sizeof r);
  r.ecio = 0.0f;
  // The signal indication goes out only on a change of level, so the starting level has to differ
  // from the 2 that is reported next.
  ASSERT_EQ(c->rf_info.sig_level, 3);
  r.sig_level = 2;  // as the decoder computes it for -100 dBm
  r.rsrp = -100;
  r.sinr = 12;
  ASSERT_EQ(Handle(kzr_nw_handle_event_report_ind, r), 0);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{KZR_NW_SIGNAL_CHG_IND}));
  EXPECT_EQ(c->rf_info.rsrp, -100);
  EXPECT_EQ(c->rf_info.sinr, 12);
  ASSERT_EQ(Handle(kzr_nw_handle_event_report_ind, r), 0);
  EXPECT_TRUE(Ids().empty());  // the same level
  // On UMTS RSRP and SINR have no meaning, and the RSCP is read again.
  c->sys_info.rat = NW_RAT_UMTS;
  // The new RSCP is given only to the simulator, so -70 can reach the cache only if the handler
  // asks the modem.
  Sim(R"({"cmd":"set","state":{"nas":{"serving":{"rat":5},"umts":{"rscp":-70}}}})");
  r.ecio = 9;
  ASSERT_EQ(Handle(kzr_nw_handle_event_report_ind, r), 0);
  EXPECT_EQ(c->rf_info.rsrp, -1);
  EXPECT_EQ(c->rf_info.sinr, 255);
  // The raw value counts half decibels below zero: 9 becomes -9 / 2 = -4.5.
  EXPECT_EQ(c->rf_info.ecio, -4.5f);
  EXPECT_EQ(c->cell_info.rscp, -70);
  // Band.
  kzr_nw_band_info_ind_data band;
  memset(&band, 0xFF, sizeof band);
  band.active_band = 90;
  band.active_channel = 300;
  ASSERT_EQ(Handle(kzr_nw_handle_band_info_ind, band), 0);
  EXPECT_EQ(c->active_band, 90);
  // A band of -1 means none was reported, and it must not overwrite the 90 already cached.
  band.active_band = -1;
  ASSERT_EQ(Handle(kzr_nw_handle_band_info_ind, band), 0);
  EXPECT_EQ(c->active_band, 90);
  // Carrier aggregation: 0 -> 2 makes LTE-CA; 2 -> 2 nothing; 2 -> 1 tells, type kept.
  Ids();
  c->sys_info.nw_type = 11;
  for (auto [state, ids, type] : {std::tuple{2, std::vector<int32_t>{KZR_NW_INFO_CHG_IND}, 14},
                                  {2, std::vector<int32_t>{}, 14},
                                  {1, std::vector<int32_t>{KZR_NW_INFO_CHG_IND}, 14}}) {
    int32_t s = state;
    ASSERT_EQ(Handle(kzr_nw_handle_lte_ca_ind, s), 0);
    EXPECT_EQ(Ids(), ids) << state;
    EXPECT_EQ(c->sys_info.nw_type, type);
  }
}

TEST_F(NwInd, OperatorNamesFeedTheNameRule) {
  Load();
  c->settings.show_rule = 8;
  c->sys_info.roam = 0;
  set(c->sys_info.spn_name, "Beta");
  kzr_nw_operator_name_info names = {};
  set(names.long_nitz_name, "Nitz");
  names.long_nitz_name_len = 4;
  ASSERT_EQ(Handle(kzr_nw_handle_operat_name_ind, names), 0);
  // With rule 8 and roam at 0 the network's name and the SIM's provider name are joined and
  // marked: "Nitz" and "Beta" give "Nitz Beta (R)". The name is rebuilt in the cache only; the
  // other modules are not told.
  EXPECT_STREQ(c->sys_info.nw_name, "Nitz Beta (R)");
  EXPECT_TRUE(Ids().empty());
  // With the MNC unknown the names cannot be tied to a network, so the whole record is dropped and
  // the earlier one stays.
  c->sys_info.mnc = 0xFFFF;
  set(names.long_nitz_name, "Other");
  ASSERT_EQ(Handle(kzr_nw_handle_operat_name_ind, names), 0);
  EXPECT_STREQ(c->operator_name_info.long_nitz_name, "Nitz");  // dropped
}

TEST_F(NwInd, SimInformationFillsTheSimFields) {
  Load();
  kzr_usim_info_ind_data info = {};
  info.card_state = 7;
  set(info.plmn, "26201");
  set(info.spn, "Home Spn");
  set(info.pnn, "Home Pnn");
  ASSERT_EQ(Handle(kzr_nw_handle_usim_ind, info, MODULE_USIM, KZR_USIM_INFO_IND), 0);
  // The PLMN text is split after three digits, and the MNC is kept as a number: "26201" gives 262
  // and 1, so its leading zero survives only in the combined 26201.
  EXPECT_EQ(c->sim_mcc, 262);
  EXPECT_EQ(c->sim_mnc, 1);
  EXPECT_EQ(c->sim_plmn, 26201);
  EXPECT_STREQ(c->sim_spn, "Home Spn");
  Pub info_chg;
  // Awaited as a record of its own, because its payload is checked here and Ids returns nothing
  // but ids.
  ASSERT_TRUE(pubs_.WaitFor([](const Pub& p) { return p.id == KZR_NW_INFO_CHG_IND; }, &info_chg));
  EXPECT_EQ(info_chg.As<kzr_nw_info_ind_data>().usim_mcc, 262);
  Ids();
  // In a card state other than 7 the new PLMN is ignored, yet the information indication still
  // goes out. The same payload is accepted below once the state is 7 again.
  info.card_state = 1;
  set(info.plmn, "310410");
  ASSERT_EQ(Handle(kzr_nw_handle_usim_ind, info, MODULE_USIM, KZR_USIM_INFO_IND), 0);
  EXPECT_EQ(c->sim_plmn, 26201);  // kept
  EXPECT_EQ(Ids(), (std::vector<int32_t>{KZR_NW_INFO_CHG_IND}));
  info.card_state = 7;
  ASSERT_EQ(Handle(kzr_nw_handle_usim_ind, info, MODULE_USIM, KZR_USIM_INFO_IND), 0);
  EXPECT_EQ(c->sim_mcc, 310);
  EXPECT_EQ(c->sim_mnc, 410);
  EXPECT_EQ(c->sim_plmn, 310410);
  // The payload is valid here, so the refusal rests on the sending module alone.
  EXPECT_EQ(Handle(kzr_nw_handle_usim_ind, info, MODULE_SMS, KZR_USIM_INFO_IND), -1);
  int32_t short_payload = 7;
  EXPECT_EQ(Handle(kzr_nw_handle_usim_ind, short_payload, MODULE_USIM, KZR_USIM_INFO_IND), -1);
}

TEST_F(NwInd, ServingSystemCompletesAPendingRegistration) {
  Load();
  c->settings.selection_change_mode = 2;
  c->nw_list_len = 4;
  // The entry being registered to: 262/2 on LTE, at the place regist_index points to. The handler
  // has to match the technology as well as the PLMN.
  c->nw_list[3] = {262, 2, 0, "Two", 3, "Two", 1, NW_RAT_LTE};
  c->regist_state = 0;
  c->regist_index = 3;
  c->nw_setting_param = {3, 1, 255};
  // The simulator starts at 1, so the 0 read at the end proves that the completed registration
  // wrote the preference to the modem.
  Sim(R"({"cmd":"set","state":{"nas":{"net_sel_pref":1}}})");
  // The right PLMN on UMTS is not the entry that was chosen, so the registration stays pending.
  // Only the same PLMN on LTE completes it.
  ASSERT_EQ(Handle(kzr_nw_handle_serving_sys_ind, Record(262, 2, NW_RAT_UMTS, 5)), 0);
  EXPECT_EQ(c->regist_state, 0);
  ASSERT_EQ(Handle(kzr_nw_handle_serving_sys_ind, Record(262, 2, NW_RAT_LTE, 11)), 0);
  EXPECT_EQ(c->regist_state, 1);
  EXPECT_EQ(State({"nas", "net_sel_pref"}), "0");
  EXPECT_EQ(State({"nas", "mode_pref"}), "16");  // the cached mode, LTE only
  EXPECT_EQ(c->nw_setting_param.nw_sel_mode, 0);
}

TEST_F(NwInd, OnlyItsThreeIdsArePublished) {
  // These ids lie outside the three that are passed on; the MCC id sent after them is one of the
  // three.
  for (int32_t id : {0, 4, 6, 17}) kzr_nw_info_chg_ind(id);
  kzr_nw_info_chg_ind(KZR_NW_MCC_IND);
  EXPECT_EQ(Ids(), std::vector<int32_t>{KZR_NW_MCC_IND});
  std::lock_guard<std::mutex> lock(pubs_.mu);
  for (const auto& p : pubs_.items) EXPECT_NE(p.id, KZR_NW_SET_AUTO_IND) << p.id;
  for (const auto& p : pubs_.items) EXPECT_NE(p.id, KZR_NW_SEARCH_TIMEOUT_IND) << p.id;
}

TEST_F(NwInd, MtuValues) {
  uint16_t lte = 0, hrpd = 0, ehrpd = 0;
  EXPECT_EQ(kzr_sys_al_get_modem_mtu_value(&lte, &hrpd, &ehrpd), 0);
  EXPECT_EQ(lte, 1500);
  EXPECT_EQ(hrpd, 1500);
  EXPECT_EQ(ehrpd, 1500);
  int16_t mtu = 1428;
  // Only the LTE value has been stored, so only that answer moves away from 1500.
  ASSERT_EQ(kzr_db_update_value("system_config", "lte_mtu", &mtu, KZR_DB_TYPE_INT16), 0);
  EXPECT_EQ(kzr_sys_al_get_modem_mtu_value(&lte, &hrpd, &ehrpd), 0);
  EXPECT_EQ(lte, 1428);
  EXPECT_EQ(hrpd, 1500);
  // Marker values: with one null argument the call must fail before it writes through either of
  // the other two.
  lte = 1, ehrpd = 2;
  EXPECT_EQ(kzr_sys_al_get_modem_mtu_value(&lte, nullptr, &ehrpd), -1);
  EXPECT_EQ(lte, 1);
  EXPECT_EQ(ehrpd, 2);
}

}  // namespace
