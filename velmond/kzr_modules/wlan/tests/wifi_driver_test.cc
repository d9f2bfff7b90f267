/*
 * Drives chip detection, module loading, AP start and stop, and module removal against a scratch
 * root, then checks which commands were run. Files under /var/standin and /var/cmdfail set how the
 * faked commands behave, and CmdLines returns the commands run since the last ClearCmdlog. The
 * global wifi_mod_name ties the steps together: detection or a test fills it in, and disable and
 * removal choose their commands by it. The wake lock is taken on enable and given back when the
 * driver fails to load or is removed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_time.h"
#include "wifi_test_root.h"

namespace {

using Lines = std::vector<std::string>;
constexpr const char* kDrivers = "/lib/modules/3.18.20/kernel/drivers/net/wireless";

class WifiDriver : public WifiRoot {
 protected:
  // The scale is set ahead of the base SetUp, before code there could read it. A value already in
  // the environment is kept, so the timing checks divide by kzr_time_scale() and not by a fixed
  // 1000.
  void SetUp() override {
    // The driver's 1- to 5-second waits, a thousand times shorter (read once per process).
    setenv("KZR_TIME_SCALE", "1000", 0);
    WifiRoot::SetUp();
  }
  // Clears the whole directory first, so modules from an earlier case cannot be found. An empty
  // list leaves no driver directory at all.
  static void Drivers(const std::vector<std::string>& files) {
    std::filesystem::remove_all(kzr_root_path(kDrivers));
    for (const auto& f : files) {
      std::string path = kzr_root_path(std::string(kDrivers) + "/" + f);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      Write(std::string(kDrivers) + "/" + f, "");
    }
  }
  static void Ship(const char* chip) {
    Write("/kzr-resource/resource/kzrcfg/config.xml",
          std::string("<config>\n  <Wifi_ship>") + chip + "</Wifi_ship>\n</config>\n");
  }
  // The search moves on by one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  }
};

TEST_F(WifiDriver, ChipComesFromTheConfigurationOrTheDriverDirectory) {
  struct {
    const char* what;
    const char* ship;
    // Decides whether extra/wlan.ko exists. A configured qca9377 chip gives "wlan" only with that
    // file; without it the driver directory decides, as it does in the third row, where the
    // configuration says rtl8192 and the result is 8189es.
    bool qca_module;
    std::vector<std::string> files;
    int rc;
    const char* name;
  } cases[] = {
      {"qca9377 with its module", "qca9377x", true, {"rtl8192cd/rtl8192cd.ko"}, 1, "wlan"},
      {"qca9377 without its module", "qca9377", false, {"rtl8192cd/rtl8192cd.ko"}, 1, "rtl8192cd"},
      {"one driver directory", "rtl8192", false, {"rtl8189es/8189es.ko"}, 1, "8189es"},
      {"several driver directories: the first module",
       "",
       false,
       {"rtl8192cd/rtl8192cd.ko", "rtl8189es/8189es.ko.gz"},
       1,
       "8189es"},
      {"a file name that is no module name is passed over",
       "",
       false,
       {"a/x;reboot.ko", "b/rtl8192cd.ko"},
       1,
       "rtl8192cd"},
      {"no driver directory", "", false, {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A name left from the previous case could otherwise pass for a fresh result, most clearly in
    // the last row, which expects an empty one.
    memset(wifi_mod_name, 0, sizeof wifi_mod_name);
    Ship(c.ship);
    // Takes away the wlan.ko of the first row, which would make the second row find the module.
    std::filesystem::remove_all(kzr_root_path("/lib/modules/3.18.20/extra"));
    if (c.qca_module) {
      std::filesystem::create_directories(kzr_root_path("/lib/modules/3.18.20/extra"));
      Write("/lib/modules/3.18.20/extra/wlan.ko", "");
    }
    Drivers(c.files);
    EXPECT_EQ(kzr_wifi_rtl_get_mod_name(), c.rc);
    EXPECT_STREQ(wifi_mod_name, c.name);
  }
  // The chip record follows the current wifi_mod_name, so overwriting the name is enough to switch
  // chips.
  strcpy(wifi_mod_name, "rtl8192cd");
  EXPECT_TRUE(kzr_wifi_chip_now()->iwpriv);
  strcpy(wifi_mod_name, "8189es");
  EXPECT_TRUE(kzr_wifi_chip_now()->efuse_mac);
  strcpy(wifi_mod_name, "wlan");
  EXPECT_TRUE(kzr_wifi_chip_now()->nl80211);
}

TEST_F(WifiDriver, LoadRetriesTwiceWithItsWaits) {
  // The driver appears at the third modprobe: two failures are logged and three modprobe calls are
  // recorded.
  Write("/var/standin/modprobe_loads_at", "3\n");
  ClearCmdlog();
  // The waits add up to 2 + 5 + 5 = 12 s, or 12 ms at a scale of 1000. Only a lower bound is
  // checked, since a busy machine may take longer.
  auto start = std::chrono::steady_clock::now();
  std::string log = Logged([] { EXPECT_EQ(kzr_wifi_rtl_load_mod("00:e0:4c:00:00:01"), 0); });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Count(log, "insmod wifi driver failed, try again"), 2u);
  EXPECT_STREQ(wifi_mod_name, "rtl8192cd");  // the scratch root's driver
  Lines cmds = CmdLines();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "modprobe rtl8192cd"), 3);
  // 2 s after the first load and 5 s after each retry.
  EXPECT_GE(took, std::chrono::microseconds(static_cast<int64_t>(12e6 / kzr_time_scale())));
  // Loaded and running are separate states: the driver is in, but no AP has been started.
  EXPECT_EQ(kzr_wifi_is_loading(), 1);
  EXPECT_EQ(kzr_wifi_is_running(), 0);

  // Loaded already: no modprobe; the address check and the calibration run.
  ClearCmdlog();
  EXPECT_EQ(kzr_wifi_rtl_load_mod("00:e0:4c:00:00:01"), 0);
  cmds = CmdLines();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "modprobe rtl8192cd"), 0);
  // The iterator range below reaches three elements in, which is undefined for a shorter vector,
  // so the test has to stop here in that case.
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_EQ(Lines(cmds.begin(), cmds.begin() + 3),
            (Lines{"ifconfig -a wlan0", "ifconfig -a wlan0", "brctl addif bridge0 wlan0"}));
  // The root's LED configuration names the project, so the chip is calibrated.
  EXPECT_EQ(
      std::count_if(cmds.begin() + 3, cmds.end(),
                    [](const std::string& c) { return c.starts_with("iwpriv wlan0 set_mib "); }),
      7);
  // The three commands above plus seven set_mib calls make ten, so nothing else was run.
  EXPECT_EQ(cmds.size(), 10u);
}

TEST_F(WifiDriver, HostapdChipPausesBeforeTheAddressCheck) {
  Drivers({"rtl8189es/8189es.ko"});
  ClearCmdlog();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kzr_wifi_rtl_load_mod("00:e0:4c:00:00:01"), 0);
  // The pause is 5 s before scaling, so 5 ms at a scale of 1000.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::microseconds(static_cast<int64_t>(5e6 / kzr_time_scale())));
  Lines cmds = CmdLines();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "modprobe 8189es"), 1);
  // Calling back() on an empty vector is undefined, hence the fatal check.
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back(), "brctl addif bridge0 wlan0");  // the address was already the driver's
}

TEST_F(WifiDriver, WakeLockIsReleasedWhenTheDriverDoesNotComeUp) {
  Write("/var/standin/modprobe_loads_at", "0\n");
  // Enable and disable return 1 for success and 0 for failure, whereas load and remove return 0
  // for success.
  EXPECT_EQ(kzr_wifi_enable(), 0);
  EXPECT_EQ(Slurp("/sys/power/wake_lock"), "wifi_wakelock");
  // Lock and unlock are two separate files under the scratch root, so a release shows as a second
  // write and the first file keeps its text.
  EXPECT_EQ(Slurp("/sys/power/wake_unlock"), "wifi_wakelock");
  Lines cmds = CmdLines();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "modprobe rtl8192cd"), 3);
}

TEST_F(WifiDriver, EnableLoadsAndStartsTheAp) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  // Clears whatever the root's configuration put into the first AP, so only the fields set here
  // matter.
  info->ap[0] = {};
  info->ap[0].APStatus = E_KZR_WIFI_STATUS_ON;
  strcpy(info->ap[0].SSID, "Home");
  strcpy(info->MacAddress, "00:e0:4c:00:00:01");
  EXPECT_EQ(kzr_wifi_enable(), 1);
  EXPECT_EQ(Slurp("/sys/power/wake_lock"), "wifi_wakelock");
  // The lock stays held while the AP runs; no release has been written yet.
  EXPECT_FALSE(Exists("/sys/power/wake_unlock"));
  EXPECT_EQ(kzr_wifi_is_running(), 1);

  // Off: the interfaces go down; the driver goes with its wake lock.
  ClearCmdlog();
  // The virtual interfaces are taken down before wlan0, the one they sit on. The module stays
  // loaded until the separate remove call.
  EXPECT_EQ(kzr_wifi_disable(), 1);
  EXPECT_EQ(CmdLines(),
            (Lines{"ifconfig wlan0-va1 down", "ifconfig wlan0-va0 down", "ifconfig wlan0 down"}));
  EXPECT_EQ(kzr_wifi_is_running(), 0);
  ClearCmdlog();
  EXPECT_EQ(kzr_wifi_rtl_remove_mod(), 0);
  EXPECT_EQ(CmdLines(), Lines{"modprobe -r rtl8192cd"});
  EXPECT_EQ(Slurp("/sys/power/wake_unlock"), "wifi_wakelock");
  EXPECT_EQ(kzr_wifi_is_loading(), 0);
}

TEST_F(WifiDriver, HostapdIsKilledAtMostThreeTimes) {
  strcpy(wifi_mod_name, "wlan");
  Write("/var/standin/ps", "hostapd /tmp/hostapd.conf -B\n");
  EXPECT_EQ(kzr_wifi_disable(), 1);
  // The second ps confirms that hostapd is gone before the interface is taken down.
  EXPECT_EQ(CmdLines(), (Lines{"ps -ef", "killall -9 hostapd", "ps -ef", "ifconfig wlan0 down"}));

  // A hostapd that will not die keeps serving on its interface: the disable fails.
  ClearCmdlog();
  Write("/var/standin/ps", "hostapd /tmp/hostapd.conf -B\n");
  // With killall failing, the process stays in the ps list. Disable tries three times, then gives
  // up and leaves the interface alone.
  Write("/var/cmdfail", "1 killall *\n");
  EXPECT_EQ(kzr_wifi_disable(), 0);
  Lines cmds = CmdLines();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "killall -9 hostapd"), 3);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "ifconfig wlan0 down"), 0);

  // ps that cannot run cannot tell whether it stopped: nothing is killed or taken down.
  ClearCmdlog();
  // 127 is the shell's status for a command that was not found.
  Write("/var/cmdfail", "127 ps *\n");
  EXPECT_EQ(kzr_wifi_disable(), 0);
  EXPECT_EQ(CmdLines(), (Lines{"ps -ef"}));
  Write("/var/cmdfail", "");
  Write("/var/standin/ps", "");

  // No hostapd is listed now, so the failing ifconfig alone makes the disable fail.
  Write("/var/cmdfail", "127 ifconfig *\n");
  EXPECT_EQ(kzr_wifi_disable(), 0);

  // A module name with no known chip leaves nothing to take down, which counts as success.
  strcpy(wifi_mod_name, "other");
  ClearCmdlog();
  EXPECT_EQ(kzr_wifi_disable(), 1);
  EXPECT_TRUE(CmdLines().empty());
}

TEST_F(WifiDriver, RemovalNeedsAModuleName) {
  EXPECT_EQ(kzr_wifi_rtl_remove_mod(), -1);
  EXPECT_TRUE(CmdLines().empty());
  strcpy(wifi_mod_name, "rtl8192cd");
  // If modprobe -r fails the driver may still be in use, so the wake lock must not be released.
  Write("/var/cmdfail", "127 modprobe -r *\n");
  EXPECT_EQ(kzr_wifi_rtl_remove_mod(), -1);
  EXPECT_FALSE(Exists("/sys/power/wake_unlock"));
}

}  // namespace
