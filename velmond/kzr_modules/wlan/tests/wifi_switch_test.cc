// The configuration start-up, and Wi-Fi on, off and restart, on the real hub and timer library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kzr_db.h"
#include "wifi_hub.h"

namespace {

using Ids = std::vector<int32_t>;
using Lines = std::vector<std::string>;

constexpr const char* kImprove = "/kzr-resource/resource/wlan/shell/wifi_improve_tp";
constexpr const char* kNotRunning = "Wifi isn't running, check it every 2 seconds!";

class WifiSwitch : public WifiHub {
 protected:
  void SetUp() override {
    WifiHub::SetUp();
    ASSERT_EQ(kzr_wifi_config_database_init(), 0);
    info = kzr_wifi_config_get_wifi_info();
    c = kzr_wifi_config_get_wifi_config_data();
    // APs the writer takes: a refused one is never brought up.
    for (auto& ap : info->ap) {
      ap.APStatus = E_KZR_WIFI_STATUS_OFF;
      strcpy(ap.SSID, "Net");
      strcpy(ap.WPAKey, "passphrase1");
    }
    info->ap[KZR_WIFI_AP_MAIN_2G].APStatus = E_KZR_WIFI_STATUS_ON;
    c->GuestAP = 0;
    c->PowerLevel = 0;
    c->LedOffFeature = 0;
    Pubs();
    ClearCmdlog();
  }
  static int32_t StoredSwitch() {
    int32_t v = -1;
    EXPECT_EQ(kzr_db_get_value("wifi_info", "Switch", &v, KZR_DB_TYPE_INT, sizeof v), 0);
    return v;
  }
  static size_t Count(const Lines& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  }
  // The script runs in the background: waits until it noted its n-th start.
  static bool ImproveRan(size_t n) {
    for (int i = 0; i < 3000; i++) {
      if (Count(CmdLines(), kImprove) >= n) return Count(CmdLines(), kImprove) == n;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static bool Loaded(const Lines& cmds) {
    return std::any_of(cmds.begin(), cmds.end(),
                       [](const std::string& l) { return l.rfind("modprobe", 0) == 0; });
  }
  kzr_wifi_info* info = nullptr;
  kzr_wifi_config_data* c = nullptr;
};

TEST_F(WifiSwitch, StartUpWithTheSwitchClear) {
  struct {
    const char* what;
    uint8_t guest;
    uint32_t ap0, ap1, ap2;
    int32_t switch_after;
  } cases[] = {
      {"no guest APs", 0, 1, 0, 1, 0},
      {"guest variant, AP 2 in WPS: repaired", 1, 0, 0, 2, 1},
      {"guest variant, only the 5 GHz AP on", 1, 0, 1, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    info->Switch = 0;
    ASSERT_EQ(kzr_wifi_config_save_wifi_info(-1), 0);
    c->GuestAP = k.guest;
    c->LedOffFeature = 1;
    info->ap[0].APStatus = k.ap0;
    info->ap[1].APStatus = k.ap1;
    info->ap[2].APStatus = k.ap2;
    ClearCmdlog();
    std::string log = Logged([] { kzr_wifi_config_init(); });
    EXPECT_EQ(info->Switch, k.switch_after);
    EXPECT_EQ(StoredSwitch(), k.switch_after);
    // Started only with the switch on; with it off nothing is loaded, applied or polled.
    EXPECT_EQ(Count(CmdLines(), "ifconfig wlan0 up"), k.switch_after == 1 ? 1u : 0u);
    if (k.switch_after == 0) {
      EXPECT_FALSE(Loaded(CmdLines()));
      EXPECT_EQ(Count(log, kNotRunning), 0u);
    }
    auto ids = IdsOf(Pubs());
    // The LED standby step runs whatever the switch.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), KZR_WIFI_LED_STANDBY_IND), 1);
    if (k.switch_after == 0) {
      EXPECT_EQ(ids, Ids{KZR_WIFI_LED_STANDBY_IND});
    }
  }
}

TEST_F(WifiSwitch, StartUpWithTheApAlreadyUpCountsWithoutLoading) {
  info->Switch = 1;
  Write("/var/standin/ifaces", "wlan0 up 00:e0:4c:00:00:01\n");
  std::filesystem::create_directories(kzr_root_path("/proc/wlan0"));
  Write("/proc/wlan0/sta_info", "-- STA info table -- (active: 40)\n");
  kzr_wifi_config_init();
  EXPECT_EQ(kzr_wifi_sta_count.load(), 32);
  EXPECT_FALSE(Loaded(CmdLines()));
  auto pubs = Pubs();
  ASSERT_EQ(IdsOf(pubs), (Ids{KZR_WIFI_STA_NUM_IND, KZR_WIFI_STATUS_IND}));
  EXPECT_EQ(pubs[0].data.sta_num, 40);
  EXPECT_EQ(pubs[1].data.wifi_status, 1);
  EXPECT_EQ(info->RealStatus, 1);
  EXPECT_TRUE(ImproveRan(1));
}

TEST_F(WifiSwitch, StartUpPollsUntilTheInterfacesComeUp) {
  info->Switch = 1;
  // The interfaces stay down whatever the apply does.
  Write("/var/cmdfail", "1 ifconfig * up\n");
  std::string log = Logged([] { kzr_wifi_config_init(); });
  EXPECT_EQ(Count(log, kNotRunning), 1u);
  ASSERT_EQ(kzr_timer_test_advance(2, 0), 0);
  EXPECT_TRUE(Pubs().empty());
  Write("/var/cmdfail", "");
  Write("/var/standin/ifaces", "wlan0 up 00:e0:4c:00:00:01\n");
  ASSERT_EQ(kzr_timer_test_advance(2, 0), 0);
  EXPECT_EQ(IdsOf(Pubs()), (Ids{KZR_WIFI_STA_NUM_IND, KZR_WIFI_STATUS_IND}));
  // The poll has stopped.
  ASSERT_EQ(kzr_timer_test_advance(10, 0), 0);
  EXPECT_TRUE(Pubs().empty());
  EXPECT_TRUE(ImproveRan(1));
}

// Switched off while the poll waits: interfaces seen up later announce nothing and put no status
// of before back over the off.
TEST_F(WifiSwitch, ThePollEndsOnceEveryApIsOff) {
  info->Switch = 1;
  info->ap[0].BackupAPStatus = E_KZR_WIFI_STATUS_ON;
  kzr_wifi_config_check_wlan_start();
  ASSERT_EQ(kzr_timer_is_already_start(&check_wlan_timer), 1);
  for (auto& ap : info->ap) ap.APStatus = E_KZR_WIFI_STATUS_OFF;
  Write("/var/standin/ifaces", "wlan0 up 00:e0:4c:00:00:01\n");
  ASSERT_EQ(kzr_timer_test_advance(2, 0), 0);
  EXPECT_TRUE(Pubs().empty());
  EXPECT_EQ(kzr_timer_is_already_start(&check_wlan_timer), 0);
  EXPECT_EQ(info->ap[0].APStatus, E_KZR_WIFI_STATUS_OFF);
}

TEST_F(WifiSwitch, StartUpAppliesThePowerLevelOfTheMainAp) {
  info->Switch = 1;
  Write("/var/standin/ifaces", "wlan0 up 00:e0:4c:00:00:01\n");
  for (uint32_t level : {2u, 1u}) {
    SCOPED_TRACE(level);
    c->PowerLevel = 1;
    info->ap[0].PowerLevel = level;
    ClearCmdlog();
    kzr_wifi_config_init();
    EXPECT_EQ(Count(CmdLines(), "iw dev wlan0 set txpower limit 900"), level == 2 ? 1u : 0u);
  }
  EXPECT_EQ(kzr_wifi_config_apply_power_level(0), 0);
  // (The background script may note itself after it.)
  EXPECT_EQ(Count(CmdLines(), "iw dev wlan0 set power_save off"), 1u);
}

TEST_F(WifiSwitch, TurnOnAnnouncesTwiceAndSavesOnlyWhenAsked) {
  info->Switch = 0;
  ASSERT_EQ(kzr_wifi_config_save_wifi_info(-1), 0);
  info->ap[0].BackupAPStatus = E_KZR_WIFI_STATUS_ON;
  ASSERT_EQ(kzr_wifi_config_wlan_turn_on(1), 0);
  EXPECT_EQ(info->Switch, 1);
  EXPECT_EQ(StoredSwitch(), 0);
  auto pubs = Pubs();
  ASSERT_EQ(IdsOf(pubs), (Ids{KZR_WIFI_STA_NUM_IND, KZR_WIFI_STATUS_IND, KZR_WIFI_STATUS_IND}));
  EXPECT_EQ(pubs[2].data.wifi_status, 1);

  ASSERT_EQ(kzr_wifi_config_wlan_turn_on(0), 0);
  EXPECT_EQ(StoredSwitch(), 1);
  EXPECT_EQ(IdsOf(Pubs()), (Ids{KZR_WIFI_STA_NUM_IND, KZR_WIFI_STATUS_IND, KZR_WIFI_STATUS_IND}));
}

// A switch-on leaves the AP serving: a hostapd that runs over an interface that is down is
// stopped and started again rather than taken for an AP that serves.
TEST_F(WifiSwitch, TurnOnStartsAgainAHostapdWhoseInterfaceIsDown) {
  strcpy(wifi_mod_name, "8189es");
  Write("/var/standin/ps", "hostapd /tmp/hostapd.conf -B\n");
  Write("/var/standin/ifaces", "wlan0 down 00:e0:4c:00:00:01\n");
  ASSERT_EQ(kzr_wifi_config_wlan_turn_on(1), 0);
  EXPECT_EQ(Count(CmdLines(), "killall -9 hostapd"), 1u);
  EXPECT_EQ(Slurp("/var/standin/ifaces"), "wlan0 up 00:e0:4c:00:00:01\n");
  EXPECT_EQ(Count(Slurp("/var/standin/ps"), " -B\n"), 1u);
}

TEST_F(WifiSwitch, TurnOffClearsTheStatusesAndKeepsTheSwitch) {
  info->Switch = 1;
  ASSERT_EQ(kzr_wifi_config_save_wifi_info(-1), 0);
  for (auto& ap : info->ap) ap.APStatus = E_KZR_WIFI_STATUS_ON;
  kzr_wifi_sta_count = 3;
  ASSERT_EQ(kzr_wifi_config_wlan_turn_off(1), 0);
  for (const auto& ap : info->ap) EXPECT_EQ(ap.APStatus, 0u);
  EXPECT_EQ(kzr_wifi_sta_count.load(), 0);
  EXPECT_EQ(info->Switch, 1);
  int32_t stored = -1;
  ASSERT_EQ(kzr_db_get_value("wifi_info", "2GAPStatus", &stored, KZR_DB_TYPE_INT, sizeof stored),
            0);
  EXPECT_EQ(stored, 1);  // mode 1 saves nothing
  auto pubs = Pubs();
  ASSERT_EQ(IdsOf(pubs), Ids{KZR_WIFI_STATUS_IND});
  EXPECT_EQ(pubs[0].data.wifi_status, 0);

  // Mode 2 whose driver removal fails: a failure, nothing more done.
  info->ap[0].APStatus = E_KZR_WIFI_STATUS_ON;
  Write("/var/cmdfail", "127 modprobe -r *\n");
  EXPECT_EQ(kzr_wifi_config_wlan_turn_off(2), -1);
  EXPECT_EQ(info->ap[0].APStatus, 1u);
  EXPECT_TRUE(Pubs().empty());
  Write("/var/cmdfail", "");
  EXPECT_EQ(kzr_wifi_config_wlan_turn_off(2), 0);
  EXPECT_EQ(kzr_wifi_is_loading(), 0);
  EXPECT_EQ(Slurp("/sys/power/wake_unlock"), "wifi_wakelock");
  EXPECT_EQ(IdsOf(Pubs()), Ids{KZR_WIFI_STATUS_IND});

  // Interfaces that cannot be taken down.
  Write("/var/cmdfail", "127 ifconfig wlan0 down\n");
  EXPECT_EQ(kzr_wifi_config_wlan_turn_off(0), -1);
  EXPECT_TRUE(Pubs().empty());
}

TEST_F(WifiSwitch, RestartStopsNowAndAppliesOnTheModulesThreadLater) {
  strcpy(info->ap[0].SSID, "Home");
  info->ap[2].APStatus = E_KZR_WIFI_STATUS_ON;
  Write("/var/standin/ifaces", "wlan0 up 00:e0:4c:00:00:01\n");
  // The Realtek driver runs no hostapd: nothing to stop but the interface.
  ASSERT_EQ(kzr_wifi_config_restart_wifi(5), 0);
  EXPECT_EQ(CmdLines(), (Lines{"ifconfig wlan0 down"}));
  auto pubs = Pubs();
  ASSERT_EQ(IdsOf(pubs), Ids{KZR_WIFI_STATUS_IND});
  EXPECT_EQ(pubs[0].data.wifi_status, 0);
  // A WPS exchange started meanwhile keeps its mark: only its own end takes it back. The other
  // statuses the first stage backed up come back.
  info->ap[0].APStatus = E_KZR_WIFI_STATUS_WPS;
  ClearCmdlog();
  ASSERT_EQ(kzr_timer_test_advance(5, 0), 0);
  ASSERT_TRUE(WaitFor(KZR_WIFI_RESTART_IND));
  WifiBarrier();
  EXPECT_EQ(IdsOf(Pubs()), (Ids{KZR_WIFI_RESTART_IND, KZR_WIFI_STA_NUM_IND, KZR_WIFI_STATUS_IND}));
  EXPECT_EQ(info->ap[0].APStatus, 2u);
  EXPECT_EQ(info->ap[2].APStatus, 1u);
  EXPECT_EQ(info->RealStatus, 1);
  EXPECT_EQ(Count(CmdLines(), "ifconfig wlan0 up"), 1u);
}

TEST_F(WifiSwitch, WakeUpTurnsOnAfterAnAutomaticSwitchOffOnly) {
  struct {
    const char* what;
    int32_t auto_off;
    uint8_t on;
    bool up;
    bool woken;
  } cases[] = {
      {"switched off without stations", 1, 1, false, true},
      {"variant 3", 3, 1, false, true},
      {"variant 4", 4, 1, false, true},
      {"connection variant", 2, 1, false, false},
      {"no automatic switch-off", 0, 1, false, false},
      {"switch off", 1, 0, false, false},
      {"already running", 1, 1, true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    c->AutoOff = k.auto_off;
    info->Switch = k.on;
    info->ap[0].APStatus = E_KZR_WIFI_STATUS_OFF;
    info->ap[0].BackupAPStatus = E_KZR_WIFI_STATUS_ON;
    ASSERT_EQ(kzr_wifi_config_save_wifi_info(-1), 0);
    Write("/var/standin/ifaces", k.up ? "wlan0 up 00:e0:4c:00:00:01\n" : "");
    Pubs();
    ClearCmdlog();
    EXPECT_EQ(kzr_wifi_config_wakeup_wifi(), 0);
    EXPECT_EQ(info->ap[0].APStatus, k.woken ? 1u : 0u);
    EXPECT_EQ(Count(CmdLines(), "ifconfig wlan0 up"), k.woken ? 1u : 0u);
    auto ids = IdsOf(Pubs());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), KZR_WIFI_STATUS_IND), k.woken ? 2 : 0);
    // Turned on without a save: the table keeps the AP off.
    int32_t stored = -1;
    ASSERT_EQ(kzr_db_get_value("wifi_info", "2GAPStatus", &stored, KZR_DB_TYPE_INT, sizeof stored),
              0);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(info->Switch, k.on);
  }
}

TEST_F(WifiSwitch, RestartIsRefusedWhileWpsRuns) {
  info->ap[0].APStatus = E_KZR_WIFI_STATUS_WPS;
  info->ap[0].BackupAPStatus = E_KZR_WIFI_STATUS_ON;
  EXPECT_EQ(kzr_wifi_config_restart_wifi(5), -1);
  EXPECT_TRUE(CmdLines().empty());
  EXPECT_EQ(info->ap[0].BackupAPStatus, 1u);
  ASSERT_EQ(kzr_timer_test_advance(10, 0), 0);
  EXPECT_TRUE(Pubs().empty());
}

// Without the timer library the restart cannot be scheduled: it runs at once rather than leave the
// access point down.
class WifiNoTimer : public WifiSwitch {
 protected:
  WifiNoTimer() { start_timers_ = false; }
};

TEST_F(WifiNoTimer, RestartWhoseTimerFailsRestartsAtOnce) {
  if (kzr_timer_test_advance(0, 0) == 0) GTEST_SKIP() << "the timer library runs already";
  strcpy(info->ap[0].SSID, "Home");
  info->ap[0].BackupAPStatus = E_KZR_WIFI_STATUS_ON;
  EXPECT_EQ(kzr_wifi_config_restart_wifi(5), 0);
  ASSERT_TRUE(WaitFor(KZR_WIFI_RESTART_IND));
  WifiBarrier();
  EXPECT_EQ(IdsOf(Pubs()), (Ids{KZR_WIFI_STATUS_IND, KZR_WIFI_RESTART_IND, KZR_WIFI_STA_NUM_IND,
                                KZR_WIFI_STATUS_IND}));
  EXPECT_EQ(kzr_wifi_is_running(), 1);
}

TEST_F(WifiSwitch, StatusIsTheBandsMainAp) {
  struct {
    uint32_t mode, ap0, ap1, want;
  } cases[] = {{0, 1, 0, 1}, {3, 0, 1, 1}, {1, 1, 0, 0}, {2, 2, 1, 2}};
  for (const auto& k : cases) {
    info->APMode = k.mode;
    info->ap[0].APStatus = k.ap0;
    info->ap[1].APStatus = k.ap1;
    EXPECT_EQ(kzr_wifi_config_get_wifi_status(), k.want) << k.mode;
  }
  // Setting the status puts the other APs back from their backups but leaves a WPS exchange's
  // mark; the exchange's end takes it back, once.
  info->ap[0].APStatus = E_KZR_WIFI_STATUS_WPS;
  info->ap[0].BackupAPStatus = E_KZR_WIFI_STATUS_OFF;
  info->ap[1].BackupAPStatus = E_KZR_WIFI_STATUS_ON;
  kzr_wifi_config_set_wifi_status(1);
  EXPECT_EQ(info->ap[0].APStatus, 2u);
  EXPECT_EQ(info->ap[1].APStatus, 1u);
  EXPECT_EQ(info->RealStatus, 1);
  info->RealStatus = 0;
  EXPECT_TRUE(kzr_wifi_wps_end(0));
  EXPECT_EQ(info->ap[0].APStatus, 1u);  // on, as when the exchange began
  EXPECT_EQ(info->RealStatus, 1);
  EXPECT_FALSE(kzr_wifi_wps_end(0));
}

TEST_F(WifiSwitch, CurrentChannelFromTheDriver) {
  std::filesystem::create_directories(kzr_root_path("/var/standin/mib"));
  Write("/var/standin/mib/channel", "   11\n");
  int32_t channel = -1;
  EXPECT_EQ(kzr_wifi_info_get_current_channel(&channel), 0);
  EXPECT_EQ(channel, 11);
  std::filesystem::create_directories(kzr_root_path("/var/cmdout"));
  Write("/var/cmdout/iwpriv", "");
  channel = -1;
  EXPECT_EQ(kzr_wifi_info_get_current_channel(&channel), -1);
  EXPECT_EQ(channel, -1);
}

}  // namespace
