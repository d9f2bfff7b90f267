/*
 * Checks which AP settings are accepted and what the setters then store and apply. The first tests
 * call the channel and AP checks directly, using a valid AP that each table case alters in one
 * respect. The fixture tests go through the configuration: they set a mode, a security block or an
 * SSID, read it back, and look in the command log for what reached the driver.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_test_scratch.h"
#include "wifi_test_root.h"

namespace {

using Lines = std::vector<std::string>;

// The baseline passes the check, so a case that fails does so because of its own change. The
// struct starts zeroed, which the memset cases rely on: 32 bytes of 's' in SSID are still followed
// by a zero byte.
kzr_wifi_ap_info Valid() {
  kzr_wifi_ap_info ap = {};
  strcpy(ap.SSID, "Home");
  strcpy(ap.CountryCode, "US");
  ap.PhyMode = 3;
  ap.SecurityMode = 3;
  ap.WPAMode = 1;
  strcpy(ap.WPAKey, "passphrase1");
  return ap;
}

// The 5 GHz band takes a fixed choice of channels, not a range: 36 and 44 pass while 40 between
// them fails. 0 passes on both bands.
TEST(WifiChannel, TheWritersChannelsOnly) {
  for (int32_t ch : {0, 1, 13}) EXPECT_TRUE(kzr_wifi_channel_ok(KZR_WIFI_AP_MAIN_2G, ch)) << ch;
  for (int32_t ch : {-1, 14, 36}) EXPECT_FALSE(kzr_wifi_channel_ok(KZR_WIFI_AP_MAIN_2G, ch)) << ch;
  for (int32_t ch : {0, 36, 44, 149, 157})
    EXPECT_TRUE(kzr_wifi_channel_ok(KZR_WIFI_AP_MAIN_5G, ch)) << ch;
  for (int32_t ch : {6, 40, 165}) EXPECT_FALSE(kzr_wifi_channel_ok(KZR_WIFI_AP_MAIN_5G, ch)) << ch;
}

TEST(WifiCheckApInfo, Table) {
  // Lengths are tested on both sides of each limit, for instance WPA keys of 7 and 8 characters or
  // station counts of 2007 and 2008. At 64 characters the content matters as well: 'a' is a hex
  // digit and passes, 'k' is not and fails.
  struct {
    const char* what;
    std::function<void(kzr_wifi_ap_info*)> change;
    int rc;
  } cases[] = {
      {"valid", nullptr, 0},
      {"SSID empty", [](auto* a) { a->SSID[0] = '\0'; }, -1},
      {"SSID 1", [](auto* a) { strcpy(a->SSID, "x"); }, 0},
      {"SSID 32", [](auto* a) { memset(a->SSID, 's', 32); }, 0},
      {"SSID 33, no terminator", [](auto* a) { memset(a->SSID, 's', 33); }, -1},
      {"SSID with a line feed", [](auto* a) { strcpy(a->SSID, "a\nb"); }, -1},
      {"hidden 2", [](auto* a) { a->HiddenSSID = 2; }, -1},
      {"hidden -1", [](auto* a) { a->HiddenSSID = -1; }, -1},
      {"country empty", [](auto* a) { a->CountryCode[0] = '\0'; }, -1},
      {"country of 1", [](auto* a) { strcpy(a->CountryCode, "U"); }, -1},
      {"country of lower-case letters", [](auto* a) { strcpy(a->CountryCode, "de"); }, 0},
      {"country with a digit", [](auto* a) { strcpy(a->CountryCode, "U1"); }, -1},
      {"country of signs", [](auto* a) { strcpy(a->CountryCode, "$$"); }, -1},
      {"country of a letter outside ASCII", [](auto* a) { strcpy(a->CountryCode, "\xc3\x89"); },
       -1},
      {"channel list of numbers", [](auto* a) { strcpy(a->ChannelList, "1 6 11"); }, 0},
      {"channel list with commas", [](auto* a) { strcpy(a->ChannelList, "1,6,11"); }, -1},
      {"phy mode 3", [](auto* a) { a->PhyMode = 3; }, 0},
      {"phy mode 4", [](auto* a) { a->PhyMode = 4; }, -1},
      {"bandwidth 2", [](auto* a) { a->Bandwidth = 2; }, 0},
      {"bandwidth 3", [](auto* a) { a->Bandwidth = 3; }, -1},
      {"phy mode 7", [](auto* a) { a->PhyMode = 7; }, -1},
      {"security -1", [](auto* a) { a->SecurityMode = static_cast<uint32_t>(-1); }, -1},
      {"security 5", [](auto* a) { a->SecurityMode = 5; }, -1},
      {"WEP 5", [](auto* a) { a->SecurityMode = 1, strcpy(a->WEPKey, "abcde"); }, 0},
      {"WEP 5 with a quote", [](auto* a) { a->SecurityMode = 1, strcpy(a->WEPKey, "ab\"cd"); }, -1},
      {"WEP 10 hex digits", [](auto* a) { a->SecurityMode = 1, strcpy(a->WEPKey, "0123456789"); },
       0},
      // 10 and 26 characters are the key in hex digits: the writers take no other.
      {"WEP 10, not hex", [](auto* a) { a->SecurityMode = 1, strcpy(a->WEPKey, "zzzzzzzzzz"); },
       -1},
      {"WEP 26, not hex", [](auto* a) { a->SecurityMode = 1, memset(a->WEPKey, 'z', 26); }, -1},
      {"WEP 13", [](auto* a) { a->SecurityMode = 1, strcpy(a->WEPKey, "abcdefghijklm"); }, 0},
      {"WEP 26", [](auto* a) { a->SecurityMode = 1, memset(a->WEPKey, 'a', 26); }, 0},
      {"WEP 6", [](auto* a) { a->SecurityMode = 1, strcpy(a->WEPKey, "abcdef"); }, -1},
      {"WEP 27", [](auto* a) { a->SecurityMode = 1, memset(a->WEPKey, 'a', 27); }, -1},
      {"WEP with a control", [](auto* a) { a->SecurityMode = 1, strcpy(a->WEPKey, "ab\ncd"); }, -1},
      {"WEP mode 2",
       [](auto* a) { a->SecurityMode = 1, strcpy(a->WEPKey, "abcde"), a->WEPMode = 2; }, -1},
      {"WEP with any WPA mode",
       [](auto* a) { a->SecurityMode = 1, strcpy(a->WEPKey, "abcde"), a->WPAMode = 9; }, 0},
      {"WPA 7", [](auto* a) { strcpy(a->WPAKey, "1234567"); }, -1},
      {"WPA 8", [](auto* a) { strcpy(a->WPAKey, "12345678"); }, 0},
      {"WPA 63", [](auto* a) { memset(a->WPAKey, 'k', 63); }, 0},
      {"WPA 64 hex digits", [](auto* a) { memset(a->WPAKey, 'a', 64); }, 0},
      {"WPA 64, not hex", [](auto* a) { memset(a->WPAKey, 'k', 64); }, -1},
      {"stations 0", [](auto* a) { a->MaxStaNum = 0; }, 0},
      {"stations 2007", [](auto* a) { a->MaxStaNum = 2007; }, 0},
      {"stations 2008", [](auto* a) { a->MaxStaNum = 2008; }, -1},
      {"stations -1", [](auto* a) { a->MaxStaNum = -1; }, -1},
      {"WPA with a carriage return", [](auto* a) { strcpy(a->WPAKey, "12345678\r"); }, -1},
      {"WPA mode 3", [](auto* a) { a->WPAMode = 3; }, -1},
      // The unused modes' keys are stored too, and taken once the mode changes.
      {"open with garbage keys",
       [](auto* a) {
         // The next case keeps WPAMode 9 and passes, so it is the keys that are refused here and
         // not the mode.
         a->SecurityMode = 0;
         strcpy(a->WPAKey, "x\n");
         strcpy(a->WEPKey, "1");
         a->WPAMode = 9;
       },
       -1},
      {"open with usable or empty keys",
       [](auto* a) {
         // An empty key counts as not set and is accepted, although neither key type takes a
         // length of 0 when its mode is in use.
         a->SecurityMode = 0;
         strcpy(a->WPAKey, "12345678");
         a->WEPKey[0] = '\0';
         a->WPAMode = 9;
       },
       0},
      {"WPA with a WEP key of 10 letters", [](auto* a) { strcpy(a->WEPKey, "abcdefghij"); }, -1},
      {"WPA with a WEP key of 10 hex digits", [](auto* a) { strcpy(a->WEPKey, "0123456789"); }, 0},
  };
  for (const auto& c : cases) {
    kzr_wifi_ap_info ap = Valid();
    // The "valid" case has an empty function, and calling an empty std::function throws.
    if (c.change) c.change(&ap);
    EXPECT_EQ(kzr_wifi_util_check_ap_info(ap), c.rc) << c.what;
  }
}

// Sends the log to a scratch file to read the messages back. A refused key may be reported by its
// length, but its text must not reach the log.
TEST(WifiCheckApInfo, MessagesNameTheLengthNotTheKey) {
  const std::string dir = kzr_test_mkdtemp("wifi_check");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/log";
  FILE* log = fopen(path.c_str(), "w");
  // exchange returns the level that was set before, which is put back below so that later tests
  // log as they did.
  int32_t level = kzr_oem_log_level.exchange(KZR_OEM_LOG_LOW);
  kzr_oem_log_set_file(log);
  kzr_wifi_ap_info ap = Valid();
  strcpy(ap.WPAKey, "Short1");
  EXPECT_EQ(kzr_wifi_util_check_ap_info(ap), -1);
  // Switches the check to the WEP key. "WepKey" has 6 characters, which is none of the accepted
  // lengths 5, 10, 13 and 26.
  ap.SecurityMode = 1;
  strcpy(ap.WEPKey, "WepKey");
  EXPECT_EQ(kzr_wifi_util_check_ap_info(ap), -1);
  // The logger must let go of the file before fclose, or a later message would write to a closed
  // stream. The fclose also flushes the text that is read next.
  kzr_oem_log_set_file(nullptr);
  kzr_oem_log_level.store(level);
  fclose(log);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::error_code ec;
  // The text is already in memory, so the directory can go before the checks that might fail.
  EXPECT_TRUE(kzr_test_remove_tree(dir, ec)) << ec.message();
  // "Short1" is 6 characters long, the number the message has to show.
  EXPECT_NE(text.find("wpa_passphrase too long or short, it's 6"), std::string::npos) << text;
  EXPECT_EQ(text.find("Short1"), std::string::npos);
  EXPECT_EQ(text.find("WepKey"), std::string::npos);
}

// Gives each AP its own SSID, ap0 to ap3. An SSID command in the log then tells which AP was
// applied, even where two APs share an interface, as AP 0 and AP 1 do on wlan0.
class WifiApSettings : public WifiRoot {
 protected:
  void SetUp() override {
    WifiRoot::SetUp();
    strcpy(wifi_mod_name, "rtl8192cd");
    for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
      kzr_wifi_ap_info& ap = kzr_wifi_config_get_wifi_info()->ap[i];
      ap = Valid();
      snprintf(ap.SSID, sizeof ap.SSID, "ap%d", i);
    }
  }
  // The SSID commands of the log: which APs were applied, in order.
  static Lines Applied() {
    // An apply sends many settings but a single SSID command, so keeping just these gives one line
    // per applied AP.
    Lines out;
    for (const auto& l : CmdLines()) {
      if (l.find(" set_mib ssid=") != std::string::npos) out.push_back(l);
    }
    return out;
  }
  static std::vector<uint32_t> Statuses() {
    std::vector<uint32_t> out;
    for (const auto& ap : kzr_wifi_config_get_wifi_info()->ap) out.push_back(ap.APStatus);
    return out;
  }
};

TEST_F(WifiApSettings, ModeSwitchesAndAppliesItsAps) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  // No case uses mode 9, so the first one, mode 0, counts as a change.
  info->APMode = 9;
  struct {
    uint32_t mode;
    std::vector<uint32_t> statuses;
    Lines applied;
  } cases[] = {
      {0, {1, 0, 0, 0}, {"iwpriv wlan0 set_mib ssid=ap0"}},
      {1, {0, 1, 0, 0}, {"iwpriv wlan0 set_mib ssid=ap1"}},
      {2, {1, 0, 1, 0}, {"iwpriv wlan0 set_mib ssid=ap0", "iwpriv wlan0-va1 set_mib ssid=ap2"}},
      {3, {0, 1, 0, 1}, {"iwpriv wlan0 set_mib ssid=ap1", "iwpriv wlan0-va1 set_mib ssid=ap3"}},
      {3, {0, 1, 0, 1}, {}},  // the same mode again: nothing
      {7, {0, 1, 0, 1}, {}},  // stored, nothing else
  };
  // The cases share one configuration and depend on their order. The second mode 3 finds that mode
  // already set and applies nothing, and mode 7 is stored while the statuses stay as mode 3 left
  // them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Without this the SSID commands of earlier cases would be counted again.
    ClearCmdlog();
    EXPECT_EQ(kzr_wifi_config_set_mode(c.mode), 0);
    EXPECT_EQ(kzr_wifi_config_get_mode(), static_cast<int32_t>(c.mode));
    EXPECT_EQ(Statuses(), c.statuses);
    EXPECT_EQ(Applied(), c.applied);
  }
}

TEST_F(WifiApSettings, SecurityIsStoredWholeOnlyAfterTheCheck) {
  kzr_wifi_security_info in = {};
  // Only the WEP key is unusable: the passphrase is long enough. The refusal must still keep the
  // mode and the passphrase out of the configuration, because the block is stored as a whole or
  // not at all.
  in.SecurityMode = 1;
  strcpy(in.WEPKey, "abcdef");  // 6 characters
  strcpy(in.WPAKey, "other-passphrase");
  EXPECT_EQ(kzr_wifi_config_set_security(0, &in), -1);
  EXPECT_TRUE(CmdLines().empty());
  kzr_wifi_security_info out = {};
  ASSERT_EQ(kzr_wifi_config_get_security(0, &out), 0);
  // These are still the values the fixture stored.
  EXPECT_EQ(out.SecurityMode, 3u);
  EXPECT_STREQ(out.WPAKey, "passphrase1");

  // Five characters make the same block acceptable, so mode, WEP key and passphrase are now all
  // replaced.
  strcpy(in.WEPKey, "abcde");
  ASSERT_EQ(kzr_wifi_config_set_security(0, &in), 0);
  ASSERT_EQ(kzr_wifi_config_get_security(0, &out), 0);
  EXPECT_EQ(out.SecurityMode, 1u);
  EXPECT_STREQ(out.WEPKey, "abcde");
  EXPECT_STREQ(out.WPAKey, "other-passphrase");  // the whole block
  Lines cmds = CmdLines();
  // The driver gets the key as hex: "abcde" is the bytes 61 62 63 64 65.
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "iwpriv wlan0 set_mib wepkey1=6162636465"),
            cmds.end());
  EXPECT_EQ(kzr_wifi_config_set_security(0, nullptr), -1);
  EXPECT_EQ(kzr_wifi_config_get_security(0, nullptr), -1);
}

TEST_F(WifiApSettings, SsidIsStoredAndApplied) {
  char ssid[KZR_WIFI_SSID_SIZE] = "New name";
  ASSERT_EQ(kzr_wifi_config_set_ssid(2, ssid), 0);
  char out[KZR_WIFI_SSID_SIZE] = {};
  ASSERT_EQ(kzr_wifi_config_get_ssid(2, out), 0);
  EXPECT_STREQ(out, "New name");
  // The blank in the name reaches the command unchanged, and AP 2 is addressed through wlan0-va1.
  EXPECT_EQ(Applied(), Lines{"iwpriv wlan0-va1 set_mib ssid=New name"});
  EXPECT_EQ(kzr_wifi_config_set_ssid(0, nullptr), -1);
  EXPECT_EQ(kzr_wifi_config_get_ssid(0, nullptr), -1);
}

}  // namespace
