// Station counts, the "8192" chip's poll, the connected-devices figure, power save and the LED
// standby announcement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kzr_qmi/kzr_qcmap_qmi.h"
#include "wifi_hub.h"

namespace {

using Ids = std::vector<int32_t>;
using Lines = std::vector<std::string>;

// Fakes the two places a station count is read from: a Realtek interface's sta_info file under
// /proc, and a list with one line per station for the hostapd chips.
class WifiStaNum : public WifiModemHub {
 protected:
  // The client handle is a global that outlives the fixture, so it is cleared for tests that
  // expect no service.
  void TearDown() override {
    WifiModemHub::TearDown();
    kzr_qcmap_client_handle = nullptr;
  }
  // The station line below the header is written even for n = 0, so a correct count can only come
  // from the "active" number, not from counting lines.
  static void Active(const char* ifc, int n) {
    std::filesystem::create_directories(kzr_root_path(std::string("/proc/") + ifc));
    Write(std::string("/proc/") + ifc + "/sta_info",
          "-- STA info table -- (active: " + std::to_string(n) + ")\n1: stat_info...\n");
  }
  // The index is the last digit of the address, so n up to 10 gives well-formed addresses; 0
  // leaves an empty file.
  static void Stations(int n) {
    std::string lines;
    for (int i = 0; i < n; i++) lines += "02:00:00:00:00:0" + std::to_string(i) + " 5\n";
    Write("/var/standin/stations", lines);
  }
};

TEST_F(WifiStaNum, RealtekCountsTheMainAndGuestInterfaces) {
  kzr_wifi_config_get_wifi_config_data()->GuestAP = 1;
  Active("wlan0-va0", 2);
  Active("wlan0-va1", 1);
  int n = -1;
  // With guest APs on, the total is 2 + 1 = 3, given both as the result and through the pointer.
  EXPECT_EQ(kzr_wifi_get_sta_num(0, &n), 3);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(kzr_wifi_config_get_wlanx_sta_num(KZR_WIFI_AP_MAIN_2G, &n), 2);
  // The pointer is optional: with null, the count comes back as the result alone.
  EXPECT_EQ(kzr_wifi_config_get_wlanx_sta_num(KZR_WIFI_AP_GUEST_2G, nullptr), 1);
  // A value no count can have shows that a refused index leaves the caller's variable untouched.
  n = -7;
  EXPECT_EQ(kzr_wifi_get_wlanx_sta_num(4, &n), -1);
  EXPECT_EQ(n, -7);
  // Without guest APs only the root interface counts; no file: no station.
  kzr_wifi_config_get_wifi_config_data()->GuestAP = 0;
  // The files of va0 and va1 still say 2 and 1 here, so 0 proves they are no longer read.
  EXPECT_EQ(kzr_wifi_config_get_total_stanum(), 0);
  Active("wlan0", 5);
  EXPECT_EQ(kzr_wifi_get_total_stanum(), 5);
  EXPECT_EQ(kzr_wifi_get_wlanx_num(nullptr, &n), -1);
}

TEST_F(WifiStaNum, HostapdChipsCountTheStationLinesWhateverTheGuestSetting) {
  for (const char* chip : {"8189es", "wlan"}) {
    SCOPED_TRACE(chip);
    strcpy(wifi_mod_name, chip);
    kzr_wifi_config_get_wifi_config_data()->GuestAP = 1;
    Stations(3);
    // The list covers the whole chip: with the guest setting on, 3 lines must give 3, not 6.
    EXPECT_EQ(kzr_wifi_get_sta_num(0, nullptr), 3);
    Stations(0);
    EXPECT_EQ(kzr_wifi_ind_get_stanum(), 0);
  }
  // A driver of no family counts nothing.
  strcpy(wifi_mod_name, "net");
  int n = -1;
  // The query for one interface reports the unknown driver as -1, but the total turns that into 0
  // and writes 0 to the pointer, so its callers never see a negative count.
  EXPECT_EQ(kzr_wifi_get_wlanx_num("wlan0", &n), -1);
  EXPECT_EQ(kzr_wifi_get_sta_num(0, &n), 0);
  EXPECT_EQ(n, 0);
}

TEST_F(WifiStaNum, PollSendsTheCountOnlyWhenItChanges) {
  kzr_wifi_rtl_conn_info();
  ASSERT_EQ(kzr_timer_test_advance(2, 0), 0);
  EXPECT_TRUE(Pubs().empty());  // 0 stations, as at start
  Active("wlan0", 1);
  ASSERT_EQ(kzr_timer_test_advance(2, 0), 0);
  auto pubs = Pubs();
  ASSERT_EQ(IdsOf(pubs), Ids{KZR_WIFI_STA_NUM_IND});
  EXPECT_EQ(pubs[0].data.sta_num, 1);
  ASSERT_EQ(kzr_timer_test_advance(4, 0), 0);
  // Pubs() also empties what it returns, so this sees only messages sent since the last call: the
  // count stayed at 1 and nothing was repeated.
  EXPECT_TRUE(Pubs().empty());
  Active("wlan0", 0);
  ASSERT_EQ(kzr_timer_test_advance(2, 0), 0);
  pubs = Pubs();
  ASSERT_EQ(IdsOf(pubs), Ids{KZR_WIFI_STA_NUM_IND});
  EXPECT_EQ(pubs[0].data.sta_num, 0);
}

TEST_F(WifiStaNum, ConnectedDevicesAddTheUsbClient) {
  Active("wlan0", 2);
  std::filesystem::create_directories(kzr_root_path("/proc/net"));
  Write("/proc/net/arp",
        "IP address HW type Flags HW address Mask Device\n"
        "192.168.1.20 0x1 0x2 02:00:00:00:00:0a * bridge0\n");
  EXPECT_EQ(kzr_wifi_get_connected_devices_num(), 2);  // no service, no file
  Write("/var/usb_client_macaddr", "02:00:00:00:00:0b 0\n");
  EXPECT_EQ(kzr_wifi_get_connected_devices_num(), 2);  // not in the ARP table
  // Now the address matches the ARP entry for bridge0, so the USB client is added: 2 + 1 = 3.
  Write("/var/usb_client_macaddr", "02:00:00:00:00:0a 0\n");
  EXPECT_EQ(kzr_wifi_get_connected_devices_num(), 3);

  // With the file gone, the third device can only come from the service's own list, which holds
  // one entry.
  std::filesystem::remove(kzr_root_path("/var/usb_client_macaddr"));
  ASSERT_EQ(kzr_qcmap_qmi_Init(), 0);
  int32_t err = -1;
  // Success is 1 here, unlike the 0 of the Init call above.
  ASSERT_EQ(kzr_qcmap_qmi_EnableMobileAP(&err), 1);
  Sim(R"({"cmd":"set","state":{"qcmap":{"devices":[)"
      R"({"mac":"02:00:00:00:00:0c","name":"laptop1","ip":"192.168.1.6","type":3}]}}})");
  EXPECT_EQ(kzr_wifi_get_connected_devices_num(), 3);
}

TEST_F(WifiStaNum, PowerLevelByBand) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  // Level 2 saves power with a lower limit that depends on the band, 900 in mode 0 and 800 in mode
  // 3; level 1 saves power at 10000; 0, 3 and -1 all switch saving off at 10000. Modes 0 and 2
  // store the level in AP 0, modes 1 and 3 in AP 1. Mode 5 runs and stores nothing, yet still
  // returns 0.
  struct {
    uint32_t mode;
    int level;
    Lines cmds;
    int ap;  // where the level is stored; -1 nowhere
  } cases[] = {
      {0, 2, {"iw dev wlan0 set power_save on", "iw dev wlan0 set txpower limit 900"}, 0},
      {2, 1, {"iw dev wlan0 set power_save on", "iw dev wlan0 set txpower limit 10000"}, 0},
      {3, 2, {"iw dev wlan0 set power_save on", "iw dev wlan0 set txpower limit 800"}, 1},
      {1, 0, {"iw dev wlan0 set power_save off", "iw dev wlan0 set txpower limit 10000"}, 1},
      {0, 3, {"iw dev wlan0 set power_save off", "iw dev wlan0 set txpower limit 10000"}, 0},
      {0, -1, {"iw dev wlan0 set power_save off", "iw dev wlan0 set txpower limit 10000"}, 0},
      {5, 2, {}, -1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.mode) + " " + std::to_string(k.level));
    info->APMode = k.mode;
    // 7 is a level no row sets, so a write to the wrong AP shows.
    info->ap[0].PowerLevel = info->ap[1].PowerLevel = 7;
    ClearCmdlog();
    EXPECT_EQ(kzr_wifi_config_set_power_level(k.level), 0);
    EXPECT_EQ(CmdLines(), k.cmds);
    // The level is stored unsigned and unchecked: -1 is kept as 4294967295.
    for (int ap : {0, 1})
      EXPECT_EQ(info->ap[ap].PowerLevel, ap == k.ap ? static_cast<uint32_t>(k.level) : 7u);
  }
}

TEST_F(WifiStaNum, LedStandbyIsAnnouncedForAVariantWithTheFeature) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  // Standby is 1 only with the no-client setting on and no station connected. One station makes it
  // 0, which is still announced; only a clear feature flag keeps the message back.
  struct {
    int32_t feature, no_client;
    int stations;
    Ids ids;
    int standby;
  } cases[] = {
      {0, 1, 0, {}, 0},
      {1, 1, 0, {KZR_WIFI_LED_STANDBY_IND}, 1},
      {1, 1, 1, {KZR_WIFI_LED_STANDBY_IND}, 0},
      {1, 0, 0, {KZR_WIFI_LED_STANDBY_IND}, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.feature << k.no_client << k.stations);
    c->LedOffFeature = k.feature;
    info->LedOffWithNoClient = k.no_client;
    Active("wlan0", k.stations);
    kzr_wifi_power_led_standby_handle();
    auto pubs = Pubs();
    EXPECT_EQ(IdsOf(pubs), k.ids);
    // The row without the feature publishes nothing, and a failed EXPECT does not stop the test,
    // so pubs[0] must be guarded.
    if (!pubs.empty()) {
      EXPECT_EQ(pubs[0].data.led_standby, k.standby);
    }
  }
}

}  // namespace
