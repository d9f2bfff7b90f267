/*
 * Checks the Wi-Fi helpers that look up processes, stations and addresses, set station limits and
 * format IPs. Most tests write the input a helper will read, such as a process list, call the
 * helper, then compare its result or the commands logged in CmdLines. The text test at the end
 * uses no fixture, since its helpers work on arguments alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "kzr_modules/wlan/kzr_wifi.h"
#include "wifi_test_root.h"

namespace {

using WifiUtil = WifiRoot;

TEST_F(WifiUtil, ProcessTestSeesTheRootsProcessesOnly) {
  struct {
    const char* processes;
    const char* name;
    int running;
  } cases[] = {
      {"", "hostapd", 0},
      {"hostapd /tmp/hostapd.conf -B\n", "hostapd", 1},
      {"hostapd_cli -a /usr/bin/wps_event\n", "hostapd", 1},  // a substring counts
      {"hostapd_cli -a /usr/bin/wps_event\n", "wscd", 0},
      {"wscd -start -c /var/wscd.conf\n", "wscd.conf", 1},  // arguments count too
      {"hostapd /tmp/hostapd.conf -B\n", "it's", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.processes) + " / " + c.name);
    // Each row replaces the whole process list, so no row sees the processes of the one before.
    Write("/var/standin/ps", c.processes);
    EXPECT_EQ(kzr_wifi_util_check_app_running(c.name), c.running);
  }
  EXPECT_FALSE(Exists("/var/kzr_check_app_running"));
}

TEST_F(WifiUtil, HostapdRunsFromItsStartUntilKilled) {
  EXPECT_EQ(kzr_wifi_util_check_app_running("hostapd"), 0);
  system("hostapd /tmp/hostapd.conf -B");
  EXPECT_EQ(kzr_wifi_util_check_app_running("hostapd"), 1);
  system("killall -9 hostapd");
  EXPECT_EQ(kzr_wifi_util_check_app_running("hostapd"), 0);
}

TEST_F(WifiUtil, ConnectedTimeComesFromHostapd) {
  Write("/var/standin/stations", "00:11:22:33:44:55 120\naa:bb:cc:dd:ee:ff 7\n");
  int seconds = -1;
  EXPECT_EQ(kzr_wifi_util_get_connected_time_from_hostapd(1, &seconds, "aa:bb:cc:dd:ee:ff"), 1);
  EXPECT_EQ(seconds, 7);
  EXPECT_EQ(CmdLines().back(), "hostapd_cli -i wlan0 sta aa:bb:cc:dd:ee:ff");
  // The return value does not tell whether the station is known: an absent one also gives 1, with
  // seconds set to 0 over the earlier 7.
  EXPECT_EQ(kzr_wifi_util_get_connected_time_from_hostapd(2, &seconds, "11:11:11:11:11:11"), 1);
  EXPECT_EQ(seconds, 0);
}

TEST_F(WifiUtil, IpOfAMacFromTheArpTable) {
  std::filesystem::create_directories(kzr_root_path("/proc/net"));
  Write("/proc/net/arp",
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.0.100 0x1 0x2 aa:bb:cc:dd:ee:ff * bridge0\n");
  // The buffer is both input and output: the MAC text goes in and the IP text overwrites it.
  char buf[KZR_WIFI_MAC_TEXT_SIZE] = "aa:bb:cc:dd:ee:ff";
  int other = 0;
  EXPECT_EQ(kzr_wifi_util_get_ip_by_mac(buf, &other), 0);
  EXPECT_STREQ(buf, "192.168.0.100");
  char missing[KZR_WIFI_MAC_TEXT_SIZE] = "00:00:00:00:00:01";
  EXPECT_EQ(kzr_wifi_util_get_ip_by_mac(missing, &other), -1);
  EXPECT_EQ(kzr_wifi_util_get_ip_by_mac(missing, nullptr), -1);
}

TEST_F(WifiUtil, MaxAssocGoesToTheBandsInterface) {
  EXPECT_EQ(kzr_wifi_util_set_max_assoc(2, 5), 0);
  EXPECT_EQ(kzr_wifi_util_set_max_assoc(0, 8), 0);
  EXPECT_EQ(CmdLines(),
            (std::vector<std::string>{"iwpriv wlan1 setMaxAssoc 5", "iwpriv wlan0 setMaxAssoc 8"}));
}

TEST(WifiUtilText, IpToText) {
  char out[16];
  // The top byte comes first: C0, A8, 00, 01 reads as 192, 168, 0, 1.
  kzr_wifi_util_ip_to_text(0xC0A80001u, out);
  EXPECT_STREQ(out, "192.168.0.1");
  kzr_wifi_util_ip_to_text(0xFFFFFFFFu, out);
  EXPECT_STREQ(out, "255.255.255.255");
  EXPECT_EQ(kzr_wifi_util_get_ap_id(7, 9), 0);
}

}  // namespace
