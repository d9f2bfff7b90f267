/*
 * Drives the Wi-Fi indications through the real hub in both directions. Values sent with
 * kzr_wifi_ind_send come back as whole records collected by the observer, while USIM and
 * connection indications are published at the module to see what its handlers change. Checks on
 * records go through Pubs(), whose marker arrives after whatever was sent before it. Checks on
 * changed state call WifiBarrier() first, because the handlers run on the module's own thread and
 * the state may still be old when Publish() returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kzr_db.h"
#include "wifi_hub.h"

namespace {

using Ids = std::vector<int32_t>;

class WifiInd : public WifiHub {};

TEST_F(WifiInd, SendStoresTheIdsFieldAndPublishesTheWholeRecord) {
  // The observer is subscribed to 2, 4 and 5 as well, so an empty list means the send dropped
  // them, not that nobody listened.
  for (int id : {2, 4, 5, 11, -1}) kzr_wifi_ind_send(id, 1);
  EXPECT_TRUE(Pubs().empty());

  kzr_wifi_ind_send(KZR_WIFI_STATUS_IND, 1);
  kzr_wifi_ind_send(KZR_WIFI_STA_NUM_IND, 300);
  kzr_wifi_ind_send(KZR_WIFI_MODEM_LPM_IND, 5);
  kzr_wifi_ind_send(KZR_WIFI_LED_STANDBY_IND, 0x102);
  kzr_wifi_ind_send(KZR_WIFI_NO_CLIENT_OVERTIME_IND, 9);
  kzr_wifi_ind_send(KZR_WIFI_RESTART_IND, 77);
  auto pubs = Pubs();
  // Records arrive in the order of the sends, not of the ids: 6 follows 9.
  ASSERT_EQ(IdsOf(pubs), (Ids{0, 3, 8, 9, 6, 10}));
  EXPECT_EQ(pubs[1].data.wifi_status, 1);  // an earlier id's value travels along
  EXPECT_EQ(pubs[1].data.sta_num, 44);     // the low byte of 300
  // The 5 sent is stored as 1, whereas 0x102 below keeps its low byte, 2.
  EXPECT_EQ(pubs[2].data.modem_lpm, 1);
  EXPECT_EQ(pubs[3].data.led_standby, 2);
  EXPECT_EQ(memcmp(&pubs[4].data, &pubs[5].data, sizeof pubs[4].data), 0);  // 10 stores nothing
  for (uint8_t b : pubs[5].data.reserved) EXPECT_EQ(b, 0);
}

TEST_F(WifiInd, SendersOnSeveralThreadsEachPublishTheirOwnValue) {
  // 200 values keep i at 199 or less, which fits the single byte of sta_num; 300 would come back
  // as 44.
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; i++)
        kzr_wifi_ind_send(t == 0   ? KZR_WIFI_STATUS_IND
                          : t == 1 ? KZR_WIFI_WPS_IND
                                   : KZR_WIFI_STA_NUM_IND,
                          i);
    });
  }
  for (auto& t : threads) t.join();
  // Each copy carries, in its own field, the values of its own sender in order.
  int next[3] = {};
  // The three senders may interleave in any way, so order is checked per sender with a counter of
  // its own.
  for (const auto& p : Pubs()) {
    int t = p.id == KZR_WIFI_STATUS_IND ? 0 : p.id == KZR_WIFI_WPS_IND ? 1 : 2;
    int v = t == 0 ? p.data.wifi_status : t == 1 ? p.data.wps_status : p.data.sta_num;
    EXPECT_EQ(v, next[t]++) << p.id;
  }
  // A record lost at the end leaves no gap for the loop to notice; only the total shows it.
  for (int n : next) EXPECT_EQ(n, kPerThread);
}

std::string Column(const char* name) {
  char text[64] = "";
  EXPECT_EQ(kzr_db_get_value("wifi_info", name, text, KZR_DB_TYPE_STRING, sizeof text), 0);
  return text;
}

TEST_F(WifiInd, CountryCodeFromTheSimIndexesTheVariantsList) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  const char* kCols[] = {"2GCountryCode", "5GCountryCode", "Guest2GCountryCode",
                         "Guest5GCountryCode"};
  struct {
    const char* list;
    int32_t index;
    const char* field;  // nullptr: nothing changes
    const char* column;
  } cases[] = {
      {"US,CN,FR", 1, "CN", "CN"},
      {"US,,FR", 1, "FR", "FR"},  // an empty entry takes no position
      {"USA", 0, "US", "US"},     // the column keeps the code the APs take
      {"us,cn", 1, "CN", "CN"},   // in upper case
      {"u1,CN", 0, nullptr, nullptr},
      {"US,CN,FR", 3, nullptr, nullptr},
      {"US,CN,FR", -1, nullptr, nullptr},
      {"", 0, nullptr, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.list) + " " + std::to_string(k.index));
    // Both the records and the columns go back to "DE" before each case, so a case that must
    // change nothing cannot pass on a value left by the one before.
    for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) strcpy(info->ap[i].CountryCode, "DE");
    for (const char* col : kCols)
      ASSERT_EQ(kzr_db_update_value("wifi_info", col, "DE", KZR_DB_TYPE_STRING), 0);
    strcpy(c->CountryCodeList, k.list);
    Publish(MODULE_USIM, KZR_USIM_COUNTRY_CODE_IND, &k.index, sizeof k.index);
    WifiBarrier();
    // kCols is indexed by AP number, so its order has to follow the order of info->ap.
    for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
      EXPECT_STREQ(info->ap[i].CountryCode, k.field ? k.field : "DE") << i;
      EXPECT_EQ(Column(kCols[i]), k.column ? k.column : "DE") << i;
    }
  }
}

TEST_F(WifiInd, EachRestartItemRunsTheSecondStageOnce) {
  kzr_wifi_ap_info& ap = kzr_wifi_config_get_wifi_info()->ap[KZR_WIFI_AP_MAIN_2G];
  ap.APStatus = ap.BackupAPStatus = E_KZR_WIFI_STATUS_ON;
  strcpy(ap.SSID, "Home");
  // A count other than 0 makes the reset by the second stage visible.
  kzr_wifi_sta_count = 5;
  kzr_wifi_ind_send(KZR_WIFI_RESTART_IND, 0);
  kzr_wifi_ind_send(KZR_WIFI_RESTART_IND, 0);
  WifiBarrier();
  EXPECT_EQ(kzr_wifi_sta_count.load(), 0);
  // Each second stage finds the interfaces up and announces Wi-Fi on once.
  EXPECT_EQ(IdsOf(Pubs()), (Ids{10, 10, 3, 0, 3, 0}));
}

TEST_F(WifiInd, ConnectionStatusIsKeptFromTheDataConnection) {
  EXPECT_EQ(kzr_wifi_ind_get_conn_status(), 0);
  // Connected comes before each of the other two states, so both must bring the kept value from 1
  // back to 0.
  for (int32_t status :
       {E_WWAN_CONNECTED, E_WWAN_DISCONNECTING, E_WWAN_CONNECTED, E_WWAN_DISCONNECTED}) {
    kzr_conn_status_ind_data d = {status, 0, 0};
    Publish(MODULE_CONNECTION, KZR_CONN_STATUS_IND, &d, sizeof d);
    WifiBarrier();
    EXPECT_EQ(kzr_wifi_ind_get_conn_status(), status == E_WWAN_CONNECTED ? 1 : 0) << status;
  }
}

}  // namespace
