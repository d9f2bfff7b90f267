/*
 * Runs the apply, restart and interface functions for several driver names and compares the
 * commands they issue. wifi_mod_name selects the path: rtl8192cd is set up with iwpriv and
 * ifconfig, while wlan and 8189es go through a hostapd configuration file and a hostapd start. The
 * fixture fills all APs with usable settings, and Others() separates the many set_mib commands
 * from the few whose order matters. A started hostapd stays visible to later calls, so tests kill
 * it before they apply again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "wifi_test_root.h"

namespace {

using Lines = std::vector<std::string>;

class WifiApply : public WifiRoot {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a scale that the environment already sets.
    setenv("KZR_TIME_SCALE", "1000", 0);
    WifiRoot::SetUp();
    kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
    for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
      kzr_wifi_ap_info& ap = info->ap[i];
      ap.APStatus = E_KZR_WIFI_STATUS_ON;
      ap.Channel = 6;
      ap.MaxStaNum = 10;
      snprintf(ap.SSID, sizeof ap.SSID, "ap%d", i);
      strcpy(ap.CountryCode, "US");
    }
  }
  // The commands of the log that are not iwpriv settings, and the number of those.
  static Lines Others(size_t* set_mibs = nullptr) {
    // Splits the log in two. The set_mib commands are only counted, and the rest are returned in
    // order, including iwpriv commands that set no value.
    Lines out;
    size_t n = 0;
    for (const auto& l : CmdLines()) {
      // rfind with position 0 can match only at the start of the line, so this is a prefix test.
      if (l.rfind("iwpriv ", 0) == 0 && l.find(" set_mib ") != std::string::npos)
        n++;
      else
        out.push_back(l);
    }
    if (set_mibs) *set_mibs = n;
    return out;
  }
  static bool Has(const std::string& part) {
    for (const auto& l : CmdLines()) {
      // The whole line has to match, not a part of it.
      if (l == part) return true;
    }
    return false;
  }
};

TEST_F(WifiApply, OutOfRangeApRunsNothing) {
  strcpy(wifi_mod_name, "rtl8192cd");
  // 4 is one past the last AP id.
  std::string log = Logged([] { EXPECT_EQ(kzr_wifi_update_config(4, kzr_wifi_ap_info{}), -1); });
  EXPECT_NE(log.find("kzr_wifi_config_write_hostapd_conf ap id out of range"), std::string::npos);
  EXPECT_TRUE(CmdLines().empty());
  EXPECT_EQ(kzr_wifi_rtl_ifc_up(5), -1);
  EXPECT_EQ(kzr_wifi_rtl_ifc_down(-1), -1);
  EXPECT_TRUE(CmdLines().empty());
}

TEST_F(WifiApply, IwprivApplyEndsWithTheAccessControlValues) {
  strcpy(wifi_mod_name, "rtl8192cd");
  kzr_wifi_ap_info ap = kzr_wifi_config_get_wifi_info()->ap[0];
  ASSERT_EQ(kzr_wifi_update_config(0, ap), 0);
  Lines cmds = CmdLines();
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_EQ(cmds.front(), "iwpriv wlan0 set_mib ssid=ap0");
  // The access control values come after all other settings. No filter is set in this AP, so the
  // mode is 0 and the list is emptied.
  EXPECT_EQ(cmds[cmds.size() - 2], "iwpriv wlan0 set_mib aclmode=0");
  EXPECT_EQ(cmds.back(), "iwpriv wlan0 set_mib aclnum=0");
  EXPECT_TRUE(Others().empty());  // nothing taken down or brought up
}

TEST_F(WifiApply, HostapdApplyWritesTheFileAndStartsHostapd) {
  strcpy(wifi_mod_name, "wlan");
  kzr_wifi_ap_info ap = kzr_wifi_config_get_wifi_info()->ap[1];
  ASSERT_EQ(kzr_wifi_update_config(1, ap), 0);
  EXPECT_NE(Slurp(KZR_WIFI_HOSTAPD_CONF).find("ssid=ap1\n"), std::string::npos);
  std::string start = "hostapd " + root_ + "/tmp/hostapd.conf -B";
  EXPECT_EQ(CmdLines().back(), start);
  // The started hostapd is seen as running, which is what makes the next apply fail.
  EXPECT_EQ(kzr_wifi_util_check_app_running("hostapd"), 1);

  // hostapd still running: refused, the file left as it was.
  ClearCmdlog();
  std::string log = Logged([&] { EXPECT_EQ(kzr_wifi_update_config(0, ap), -1); });
  EXPECT_NE(log.find("Error hostapd have been started"), std::string::npos);
  EXPECT_NE(Slurp(KZR_WIFI_HOSTAPD_CONF).find("ssid=ap1\n"), std::string::npos);
  EXPECT_FALSE(Has(start));

  // A name of no family is applied through hostapd too, but never restarted.
  system("killall hostapd");
  strcpy(wifi_mod_name, "other");
  ASSERT_EQ(kzr_wifi_update_config(0, ap), 0);
  EXPECT_NE(Slurp(KZR_WIFI_HOSTAPD_CONF).find("driver=rtl871xdrv\n"), std::string::npos);
  // Killed before the log is cleared, so the restart finds no hostapd running and the kill leaves
  // no line behind. The empty log then comes from the name alone.
  system("killall hostapd");
  ClearCmdlog();
  EXPECT_EQ(kzr_wifi_restart(), 1);
  EXPECT_TRUE(CmdLines().empty());
}

TEST_F(WifiApply, RestartOfEachFamily) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  info->APMode = E_KZR_WIFI_MODE_5G;
  // Each row gives the driver name, AP 0's status and the commands expected. A status of off still
  // sends all 23 settings on rtl8192cd and leaves out just the "up". The wlan row has AP 0 off and
  // starts hostapd all the same, because 5 GHz mode uses AP 1.
  struct {
    const char* mod_name;
    uint32_t status0;
    Lines want;  // without the set_mib commands
    size_t set_mibs;
  } cases[] = {
      // Realtek: always the 2.4 GHz AP, on wlan0.
      {"rtl8192cd", E_KZR_WIFI_STATUS_ON, {"ifconfig wlan0 down", "ifconfig wlan0 up"}, 23},
      {"rtl8192cd", E_KZR_WIFI_STATUS_WPS, {"ifconfig wlan0 down", "ifconfig wlan0 up"}, 23},
      {"rtl8192cd", E_KZR_WIFI_STATUS_OFF, {"ifconfig wlan0 down"}, 23},
      // Qualcomm in 5 GHz mode: AP 1 through hostapd.
      {"wlan", E_KZR_WIFI_STATUS_OFF, {"ps -ef", "hostapd @/tmp/hostapd.conf -B"}, 0},
      // Realtek through hostapd: AP 0, only when it is on.
      {"8189es", E_KZR_WIFI_STATUS_ON, {"ps -ef", "hostapd @/tmp/hostapd.conf -B"}, 0},
      {"8189es", E_KZR_WIFI_STATUS_OFF, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mod_name) + " " + std::to_string(c.status0));
    strcpy(wifi_mod_name, c.mod_name);
    info->ap[0].APStatus = c.status0;
    // hostapd from the previous row would make this row's apply refuse to start another. The log
    // is cleared afterwards so that the kill is not compared.
    system("killall hostapd");
    ClearCmdlog();
    EXPECT_EQ(kzr_wifi_restart(), 1);
    Lines want = c.want;
    for (auto& l : want) {
      // '@' stands for the test's root directory, which is not known when the table is written:
      // "hostapd @/tmp/hostapd.conf -B" becomes "hostapd <root>/tmp/hostapd.conf -B" with the real
      // path.
      size_t at = l.find('@');
      if (at != std::string::npos) l.replace(at, 1, root_);
    }
    size_t set_mibs = 0;
    EXPECT_EQ(Others(&set_mibs), want);
    EXPECT_EQ(set_mibs, c.set_mibs);
    if (strcmp(c.mod_name, "wlan") == 0) {
      std::string conf = Slurp(KZR_WIFI_HOSTAPD_CONF);
      EXPECT_NE(conf.find("ssid=ap1\ncountry_code=US\nhw_mode=a\n"), std::string::npos);
    }
  }
}

TEST_F(WifiApply, GuestVariantRestart) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  kzr_wifi_config_get_wifi_config_data()->GuestAP = 1;
  strcpy(wifi_mod_name, "rtl8192cd");
  // The two virtual interfaces go down before wlan0, which carries them.
  const Lines downs = {"ifconfig wlan0-va0 down", "ifconfig wlan0-va1 down", "ifconfig wlan0 down"};

  // Both APs off (a power save, or their statuses) leaves the user's switch on.
  info->Switch = 1;
  // The guest variant works with APs 0 and 2, on wlan0-va0 and wlan0-va1. AP 1 and AP 3 stay on
  // and make no difference.
  info->ap[0].APStatus = E_KZR_WIFI_STATUS_OFF;
  info->ap[2].APStatus = E_KZR_WIFI_STATUS_OFF;
  std::string log = Logged([] { EXPECT_EQ(kzr_wifi_restart(), 1); });
  EXPECT_NE(log.find("wifi is all off, don't restart any wlan"), std::string::npos);
  EXPECT_EQ(Others(), downs);
  EXPECT_EQ(info->Switch, 1);
  // Both APs get their settings even though neither is brought up.
  EXPECT_TRUE(Has("iwpriv wlan0-va0 set_mib ssid=ap0"));
  EXPECT_TRUE(Has("iwpriv wlan0-va1 set_mib ssid=ap2"));

  ClearCmdlog();
  info->ap[2].APStatus = E_KZR_WIFI_STATUS_ON;
  EXPECT_EQ(kzr_wifi_restart(), 1);
  Lines want = downs;
  // wlan0 comes up first although only AP 2 is on. wlan0-va0 stays down because AP 0 is off.
  want.insert(want.end(), {"ifconfig wlan0 up", "ifconfig wlan0-va1 up"});
  EXPECT_EQ(Others(), want);
  EXPECT_EQ(info->Switch, 1);

  // hostapd chips have no guest AP.
  ClearCmdlog();
  strcpy(wifi_mod_name, "8189es");
  // 1 is returned although nothing was run.
  EXPECT_EQ(kzr_wifi_restart(), 1);
  EXPECT_TRUE(CmdLines().empty());
}

TEST_F(WifiApply, InterfaceUpAndDownAndTheUnusedHelpers) {
  strcpy(wifi_mod_name, "rtl8192cd");
  EXPECT_EQ(kzr_wifi_rtl_ifc_up(2), 0);
  EXPECT_EQ(kzr_wifi_rtl_ifc_down(0), 0);
  // With AP 2 off, the init call below takes wlan0-va1 down instead of up.
  kzr_wifi_config_get_wifi_info()->ap[2].APStatus = E_KZR_WIFI_STATUS_OFF;
  EXPECT_EQ(kzr_wifi_wlan0_va0_init(), 0);
  kzr_wifi_config_get_wifi_info()->APMode = 1;
  EXPECT_EQ(kzr_wifi_rtl_disable(), 1);
  // One command per call, in order: AP 2 up, AP 0 down, the init with AP 2 off, then the disable,
  // which takes down wlan0 in mode 1.
  EXPECT_EQ(Others(), (Lines{"ifconfig wlan0-va1 up", "ifconfig wlan0 down",
                             "ifconfig wlan0-va1 down", "ifconfig wlan0 down"}));
}

}  // namespace
