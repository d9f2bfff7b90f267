// One rule for the network name and key: the settings check and every writer (hostapd's file,
// the driver's iwpriv values, the WPS daemon's file) accept and refuse the same values on every
// chip, and a refused value leaves what runs as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wifi_golden.h"
#include "wifi_test_root.h"

namespace {

using WifiSsidKey = WifiRoot;

// One row of the shared table. The single verdict in ok is what the settings check and each writer
// must return for the row, so no row can pass in one place and be refused in another. The value of
// security also picks the field that key is copied into.
struct key_case {
  const char* what;
  uint32_t security;  // 1 WEP, 3 WPA2
  const char* ssid;
  const char* key;
  bool ok;
};

// These strings must stay above kCases, which keeps their c_str() pointers: objects of one file
// are initialised in order, and the strings must never change afterwards.
const std::string k63(63, 'p');
// 32 digits in lower case, then the same 32 in upper case, so both cases must count as hex.
const std::string kHex64 = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
const std::string kText64(64, 'k');

// A refused row should break one rule only, or it proves nothing about that rule. "ab\tde" has the
// valid length of five, so only the tab can refuse it; "12345678\nwpa=0" has 14 characters, within
// 8 to 63, so only the line feed can, which would otherwise start a line of its own in a
// configuration file.
const key_case kCases[] = {
    {"WEP 5 characters", 1, "Home", "abcde", true},
    {"WEP 5 characters with a quote", 1, "Home", "ab\"cd", false},
    {"WEP 13 characters", 1, "Home", "abcdefghijklm", true},
    {"WEP 13 characters with a quote", 1, "Home", "abcdef\"hijklm", false},
    {"WEP 10 hex digits", 1, "Home", "0123456789", true},
    {"WEP 10 characters, not hex", 1, "Home", "abcdefghij", false},
    {"WEP 26 hex digits", 1, "Home", "0123456789abcdef0123456789", true},
    {"WEP 26 characters, not hex", 1, "Home", "abcdefghijklmnopqrstuvwxyz", false},
    {"WEP 6 characters", 1, "Home", "abcdef", false},
    {"WEP empty", 1, "Home", "", false},
    {"WEP with a tab", 1, "Home", "ab\tde", false},
    {"WPA 7 characters", 3, "Home", "1234567", false},
    {"WPA 8 characters", 3, "Home", "12345678", true},
    {"WPA 63 characters", 3, "Home", k63.c_str(), true},
    {"WPA 64 hex digits", 3, "Home", kHex64.c_str(), true},
    {"WPA 64 characters, not hex", 3, "Home", kText64.c_str(), false},
    {"WPA with quotes", 3, "Home", "pass\"word'1", true},
    {"WPA empty", 3, "Home", "", false},
    {"WPA with a line feed", 3, "Home", "12345678\nwpa=0", false},
    {"SSID empty", 3, "", "12345678", false},
    {"SSID of 32 characters", 3, "12345678901234567890123456789012", "12345678", true},
    {"SSID with quotes", 3, "it's \"home\"", "12345678", true},
    {"SSID with a line feed", 3, "a\nwpa=0", "12345678", false},
};

// Starts from the golden AP so that only the security mode, name and key vary; the other key field
// keeps its golden value. strcpy checks no length, so a new row must fit its field with the
// terminator.
kzr_wifi_ap_info ApOf(const key_case& c) {
  kzr_wifi_ap_info ap = kzr_wifi_golden_ap();
  ap.SecurityMode = c.security;
  strcpy(ap.SSID, c.ssid);
  strcpy(c.security == 1 ? ap.WEPKey : ap.WPAKey, c.key);
  return ap;
}

TEST_F(WifiSsidKey, CheckAndHostapdFileAgree) {
  for (const char* chip : {"wlan", "8189es"}) {
    for (const key_case& c : kCases) {
      SCOPED_TRACE(std::string(chip) + ": " + c.what);
      kzr_wifi_config_test_reset();
      strcpy(wifi_mod_name, chip);
      kzr_wifi_ap_info ap = ApOf(c);
      EXPECT_EQ(kzr_wifi_util_check_ap_info(ap) == 0, c.ok);
      // The marker stands for the file of a running AP: a refusal must leave these exact bytes,
      // while an accepted value must replace them.
      Write(KZR_WIFI_HOSTAPD_CONF, "running\n");
      EXPECT_EQ(kzr_wifi_hostapd_conf_setting(0, ap) == 0, c.ok);
      EXPECT_EQ(Slurp(KZR_WIFI_HOSTAPD_CONF) != "running\n", c.ok);
      // The restart check reads the stored configuration rather than an argument, so the row's AP
      // has to be put there first.
      kzr_wifi_config_get_wifi_info()->ap[0] = ap;
      EXPECT_EQ(kzr_wifi_check_restart(kzr_wifi_config_get_wifi_info()) == 0, c.ok);
    }
  }
}

TEST_F(WifiSsidKey, CheckAndDriverValuesAgree) {
  for (const key_case& c : kCases) {
    SCOPED_TRACE(c.what);
    kzr_wifi_config_test_reset();
    strcpy(wifi_mod_name, "rtl8192es");
    // Without this, commands of an accepted row would still be in the log when the next, refused
    // row expects it empty.
    ClearCmdlog();
    kzr_wifi_ap_info ap = ApOf(c);
    EXPECT_EQ(kzr_wifi_util_check_ap_info(ap) == 0, c.ok);
    EXPECT_EQ(kzr_wifi_update_config(0, ap) == 0, c.ok);
    EXPECT_EQ(CmdLines().empty(), !c.ok);  // nothing of a refused AP reaches the driver
    kzr_wifi_config_get_wifi_info()->ap[0] = ap;
    EXPECT_EQ(kzr_wifi_check_restart(kzr_wifi_config_get_wifi_info()) == 0, c.ok);
  }
}

// WPS runs on WPA2 only: the rows of that mode.
TEST_F(WifiSsidKey, CheckAndWpsFileAgree) {
  strcpy(wifi_mod_name, "rtl8192es");
  for (const key_case& c : kCases) {
    if (c.security != 3) continue;
    SCOPED_TRACE(c.what);
    kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
    info->ap[0] = ApOf(c);
    EXPECT_EQ(kzr_wifi_util_check_ap_info(info->ap[0]) == 0, c.ok);
    EXPECT_EQ(kzr_wifi_gen_wps_config(info, kzr_wifi_config_get_wifi_config_data(), 0) == 0, c.ok);
  }
}

}  // namespace
