// WPS starts, their end and cancel, the WPS daemon's file and the PIN helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "wifi_golden.h"
#include "wifi_hub.h"

namespace {

using Ids = std::vector<int32_t>;
using Lines = std::vector<std::string>;

constexpr const char* kPbc = "/usr/rtl8192_scripts/wps_pbc.sh";
constexpr const char* kPin = "/usr/rtl8192_scripts/wps_sta_pin.sh";

// A final line feed adds no empty last line, so the line counts compared below are those of the
// real lines.
Lines SplitLines(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Gives each test known AP records on top of the hub, plus readers for the commands that were run
// and for the daemon's file. The tests change the records through info, which points at the
// module's own data, so a change takes effect in the next call.
class WifiWps : public WifiHub {
 protected:
  void SetUp() override {
    WifiHub::SetUp();
    info = kzr_wifi_config_get_wifi_info();
    strcpy(info->MacAddress, "00:E0:4c:81:96:01");
    for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
      info->ap[i] = kzr_wifi_golden_ap();
      // Each record gets its own SSID, Home0, Home1 and so on, so a test can tell from the
      // daemon's file which record was used.
      snprintf(info->ap[i].SSID, sizeof info->ap[i].SSID, "Home%d", i);
      info->ap[i].BackupAPStatus = E_KZR_WIFI_STATUS_ON;
    }
    // With the second AP off, a start that succeeds in 5 GHz mode shows that this record's status
    // is not consulted.
    info->ap[1].APStatus = E_KZR_WIFI_STATUS_OFF;
    ClearCmdlog();
  }
  // Keeps only commands that begin with the script directory, so other commands of a start, and
  // the killall of a cancel, do not disturb the counts.
  static Lines Scripts() {
    Lines out;
    for (const auto& l : CmdLines())
      if (l.rfind("/usr/rtl8192_scripts/", 0) == 0) out.push_back(l);
    return out;
  }
  static std::string Wscd() { return Slurp("/var/wscd.conf"); }
  // Returns the text after the first "key = "; the 3 skips the space, equals sign and space. A
  // missing key and an empty value both give "".
  static std::string Value(const std::string& conf, const std::string& key) {
    for (const auto& l : SplitLines(conf))
      if (l.rfind(key + " = ", 0) == 0) return l.substr(key.size() + 3);
    return "";
  }
  // Puts the first AP back to on without going through the cancel under test. The timer has to be
  // stopped too, or an exchange from an earlier row would still count as running in the timer
  // checks and could end a later one. Pending indications and logged commands are dropped last.
  void Idle() {
    info->ap[0].APStatus = E_KZR_WIFI_STATUS_ON;
    kzr_timer_stop(&wps_overtime_timer);
    Pubs();
    ClearCmdlog();
  }
  kzr_wifi_info* info = nullptr;
};

// A PIN has to be exactly four or eight characters, all digits. The row "1;r4" has an allowed
// length but a character with a meaning to the shell, and the PIN ends up on a script's command
// line, so a refusal has to come before any command runs.
TEST_F(WifiWps, PinStartsOnlyForFourOrEightDigits) {
  struct {
    const char* pin;
    int rc;
  } cases[] = {{"1234", 0},     {"12345670", 0},   {"", -1},     {"123", -1},  {"12345", -1},
               {"1234567", -1}, {"123456789", -1}, {"12a4", -1}, {"1;r4", -1}, {"1234567 ", -1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.pin);
    Idle();
    EXPECT_EQ(kzr_wifi_config_wps_pin_set(k.pin), k.rc);
    if (k.rc != 0) {
      // A refusal leaves no trace: the status stays on, and neither a command nor an indication
      // goes out.
      EXPECT_EQ(info->ap[0].APStatus, 1u);
      EXPECT_TRUE(CmdLines().empty());
      EXPECT_TRUE(Pubs().empty());
      continue;
    }
    EXPECT_EQ(info->ap[0].APStatus, 2u);
    EXPECT_EQ(Scripts(), Lines{std::string(kPin) + " wlan0 " + k.pin});
    auto pubs = Pubs();
    ASSERT_EQ(IdsOf(pubs), Ids{KZR_WIFI_WPS_IND});
    EXPECT_EQ(pubs[0].data.wps_status, 0);
    EXPECT_EQ(kzr_timer_is_already_start(&wps_overtime_timer), 1);
  }
  EXPECT_EQ(kzr_wifi_config_wps_pin_set(nullptr), -1);
  // Running already.
  Idle();
  std::string log = Logged([] { EXPECT_EQ(kzr_wifi_config_wps_pin_set("87654325"), 0); });
  EXPECT_EQ(log.find("87654325"), std::string::npos);  // the PIN never reaches the log
  ClearCmdlog();
  // While an exchange runs, both kinds of start answer RUNNING, even for a valid PIN, and run no
  // command.
  EXPECT_EQ(kzr_wifi_config_wps_pin_set("1234"), KZR_WIFI_WPS_RUNNING);
  EXPECT_EQ(kzr_wifi_config_wps_pbc_set(), KZR_WIFI_WPS_RUNNING);
  EXPECT_TRUE(CmdLines().empty());
}

TEST_F(WifiWps, StartNeedsTheMain24GhzApOnWithSettingsThatAllowWps) {
  struct {
    const char* what;
    void (*setup)(kzr_wifi_ap_info* ap);
    int rc;
  } cases[] = {
      {"WEP", [](kzr_wifi_ap_info* ap) { ap->SecurityMode = 1; }, KZR_WIFI_WPS_NOT_ALLOWED},
      {"WPA-PSK alone", [](kzr_wifi_ap_info* ap) { ap->SecurityMode = 2; },
       KZR_WIFI_WPS_NOT_ALLOWED},
      {"TKIP alone, WPA2", [](kzr_wifi_ap_info* ap) { ap->WPAMode = 0; }, KZR_WIFI_WPS_NOT_ALLOWED},
      {"TKIP alone, mixed",
       [](kzr_wifi_ap_info* ap) {
         ap->SecurityMode = 4;
         ap->WPAMode = 0;
       },
       KZR_WIFI_WPS_NOT_ALLOWED},
      {"hidden SSID", [](kzr_wifi_ap_info* ap) { ap->HiddenSSID = 1; }, KZR_WIFI_WPS_NOT_ALLOWED},
      {"allow list", [](kzr_wifi_ap_info* ap) { ap->MACFilterStatus = 1; },
       KZR_WIFI_WPS_NOT_ALLOWED},
      {"AP 0 off", [](kzr_wifi_ap_info* ap) { ap->APStatus = 0; }, KZR_WIFI_WPS_AP_OFF},
      {"deny list, open",
       [](kzr_wifi_ap_info* ap) {
         ap->MACFilterStatus = 2;
         ap->SecurityMode = 0;
       },
       0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Idle();
    // The rows change single fields of the golden record, so each needs a fresh copy; otherwise
    // the WEP row's mode would still be there when the hidden SSID row runs.
    info->ap[0] = kzr_wifi_golden_ap();
    info->ap[1].APStatus = E_KZR_WIFI_STATUS_ON;  // the 5 GHz AP's state does not count
    k.setup(&info->ap[0]);
    // A file left by an earlier successful start would make the check below pass or fail for the
    // wrong reason.
    std::filesystem::remove(kzr_root_path("/var/wscd.conf"));
    EXPECT_EQ(kzr_wifi_config_wps_pbc_set(), k.rc);
    EXPECT_EQ(Scripts().size(), k.rc == 0 ? 1u : 0u);
    EXPECT_EQ(Exists("/var/wscd.conf"), k.rc == 0);
  }
}

// APMode picks the settings and the interface: in 5 GHz mode the SSID comes from record 1 and the
// script gets wlan1. The running state is still kept in the first record, which is why the guest
// rows look at ap[0].
TEST_F(WifiWps, TheBandChoosesTheRecordAndTheScript) {
  info->APMode = E_KZR_WIFI_MODE_5G;
  EXPECT_EQ(kzr_wifi_config_wps_pbc_set(), 0);
  EXPECT_EQ(Scripts(), Lines{std::string(kPbc) + " wlan1"});
  EXPECT_EQ(Value(Wscd(), "rf_band"), "2");
  EXPECT_EQ(Value(Wscd(), "ssid"), "\"Home1\"");

  // The guest modes have no script: nothing is started or marked.
  for (uint32_t mode : {E_KZR_WIFI_MODE_2G_GUEST, E_KZR_WIFI_MODE_5G_GUEST}) {
    SCOPED_TRACE(mode);
    Idle();
    info->APMode = mode;
    EXPECT_EQ(kzr_wifi_config_wps_pbc_set(), -1);
    EXPECT_EQ(info->ap[0].APStatus, 1u);
    EXPECT_TRUE(Scripts().empty());
    EXPECT_TRUE(Pubs().empty());
    EXPECT_EQ(kzr_timer_is_already_start(&wps_overtime_timer), 0);
  }
}

// The time-out puts the status back from 2 to 1 and reports the station count, here 4, in place of
// a WPS status. The clock is moved to 139 seconds and then by one more, so both sides of the limit
// are checked.
TEST_F(WifiWps, TimeOutEndsTheExchangeAfter140Seconds) {
  kzr_wifi_sta_count = 4;
  ASSERT_EQ(kzr_wifi_config_wps_pbc_set(), 0);
  Pubs();
  ASSERT_EQ(kzr_timer_test_advance(139, 0), 0);
  EXPECT_EQ(info->ap[0].APStatus, 2u);
  ASSERT_EQ(kzr_timer_test_advance(1, 0), 0);
  auto pubs = Pubs();
  ASSERT_EQ(IdsOf(pubs), Ids{KZR_WIFI_STA_NUM_IND});
  EXPECT_EQ(pubs[0].data.sta_num, 4);
  EXPECT_EQ(info->ap[0].APStatus, 1u);
}

// The result tells the cases apart: 0 when an exchange was ended, 2 when the AP is on with none
// running, 1 when the AP is off.
TEST_F(WifiWps, CancelEndsTheExchangeAndItsTimeOut) {
  EXPECT_EQ(kzr_wifi_config_wps_cancel(), 2);  // nothing runs
  ASSERT_EQ(kzr_wifi_config_wps_pbc_set(), 0);
  Pubs();
  ClearCmdlog();
  EXPECT_EQ(kzr_wifi_config_wps_cancel(), 0);
  EXPECT_EQ(CmdLines(), (Lines{"killall iwcontrol wscd", "killall iwcontrol wscd"}));
  EXPECT_EQ(IdsOf(Pubs()), Ids{KZR_WIFI_STA_NUM_IND});
  EXPECT_EQ(info->ap[0].APStatus, 1u);
  // A later exchange is not ended by the first one's time-out.
  ASSERT_EQ(kzr_timer_test_advance(100, 0), 0);
  ASSERT_EQ(kzr_wifi_config_wps_pbc_set(), 0);
  // By now 200 seconds have passed since the first start but only 100 since the second. Had the
  // cancel left the first timer running, it would have fired at 140 and put the status back to 1.
  ASSERT_EQ(kzr_timer_test_advance(100, 0), 0);
  EXPECT_EQ(info->ap[0].APStatus, 2u);
  info->ap[0].APStatus = E_KZR_WIFI_STATUS_OFF;
  EXPECT_EQ(kzr_wifi_config_wps_cancel(), 1);
}

// The status alone decides: off does nothing and still answers 0, on starts a push-button
// exchange, and running cancels it.
TEST_F(WifiWps, ToggleStartsOrCancelsByTheApStatus) {
  info->ap[0].APStatus = E_KZR_WIFI_STATUS_OFF;
  EXPECT_EQ(kzr_wifi_config_wps_active_or_cancel(), 0);
  EXPECT_TRUE(CmdLines().empty());
  info->ap[0].APStatus = E_KZR_WIFI_STATUS_ON;
  EXPECT_EQ(kzr_wifi_config_wps_active_or_cancel(), 0);
  EXPECT_EQ(info->ap[0].APStatus, 2u);
  EXPECT_EQ(Scripts().size(), 1u);
  EXPECT_NE(Scripts()[0].find("wps_pbc.sh"), std::string::npos);
  ClearCmdlog();
  EXPECT_EQ(kzr_wifi_config_wps_active_or_cancel(), 0);
  EXPECT_EQ(CmdLines(), (Lines{"killall iwcontrol wscd", "killall iwcontrol wscd"}));
  EXPECT_EQ(info->ap[0].APStatus, 1u);
  // The start's refusal is passed on; a status of no meaning does nothing.
  Idle();
  info->ap[0].SecurityMode = 1;
  EXPECT_EQ(kzr_wifi_config_wps_active_or_cancel(), KZR_WIFI_WPS_NOT_ALLOWED);
  info->ap[0].APStatus = 7;
  EXPECT_EQ(kzr_wifi_config_wps_active_or_cancel(), 0);
  EXPECT_TRUE(CmdLines().empty());
}

// The generated file must equal the golden one line by line, except for the PIN, which differs
// from run to run.
TEST_F(WifiWps, DaemonFileMatchesItsGoldenForm) {
  ASSERT_EQ(kzr_wifi_gen_wps_config(info, kzr_wifi_config_get_wifi_config_data(), 0), 0);
  Lines got = SplitLines(Wscd());
  std::ifstream golden(kzr_wifi_golden_dir() + "/wscd.conf");
  std::stringstream ss;
  ss << golden.rdbuf();
  Lines want = SplitLines(ss.str());
  // The sizes are asserted before the loop because it indexes got by the length of want.
  ASSERT_EQ(got.size(), 47u);
  ASSERT_EQ(want.size(), 47u);
  for (size_t i = 0; i < want.size(); i++) {
    if (want[i].rfind("pin_code = ", 0) == 0) {
      std::string pin = got[i].substr(strlen("pin_code = "));
      ASSERT_EQ(pin.size(), 8u) << got[i];
      // The eighth digit must be the checksum of the first seven; for 12345670 the helper gets
      // 1234567 and has to return 0.
      EXPECT_EQ(kzr_wifi_util_wps_pin_checksum(std::stoi(pin.substr(0, 7))), pin[7] - '0');
      continue;
    }
    EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
  }
}

// The mixed modes carry the sum of their parts: 34 is 2 plus 32 for authentication, and 12 is 4
// plus 8 for encryption. An open AP gets encryption 1 whatever its WPA mode, and so does WPA mode
// 3, which matches none of the other rows.
TEST_F(WifiWps, DaemonFileTypesBySecurity) {
  struct {
    uint32_t security, wpa_mode;
    const char* auth;
    const char* encrypt;
  } cases[] = {
      {0, 1, "1", "1"}, {2, 0, "2", "4"}, {3, 1, "32", "8"}, {4, 2, "34", "12"}, {3, 3, "32", "1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.security << "/" << k.wpa_mode);
    info->ap[0].SecurityMode = k.security;
    info->ap[0].WPAMode = k.wpa_mode;
    ASSERT_EQ(kzr_wifi_gen_wps_config(info, kzr_wifi_config_get_wifi_config_data(), 0), 0);
    EXPECT_EQ(Value(Wscd(), "auth_type"), k.auth);
    EXPECT_EQ(Value(Wscd(), "encrypt_type"), k.encrypt);
  }
  info->ap[0].HiddenSSID = 1;
  ASSERT_EQ(kzr_wifi_gen_wps_config(info, kzr_wifi_config_get_wifi_config_data(), 0), 0);
  EXPECT_EQ(Value(Wscd(), "disable_hidden_ap"), "0");

  // No WPS type for WEP or an unknown mode, and no line break into the daemon's file.
  struct {
    const char* what;
    void (*setup)(kzr_wifi_ap_info* ap);
  } refused[] = {
      {"WEP", [](kzr_wifi_ap_info* ap) { ap->SecurityMode = 1; }},
      {"mode 5", [](kzr_wifi_ap_info* ap) { ap->SecurityMode = 5; }},
      {"key with a line feed", [](kzr_wifi_ap_info* ap) { strcpy(ap->WPAKey, "pass\nword1"); }},
      {"SSID with a carriage return", [](kzr_wifi_ap_info* ap) { strcpy(ap->SSID, "Ho\rme"); }},
      {"SSID with a tab", [](kzr_wifi_ap_info* ap) { strcpy(ap->SSID, "Ho\tme"); }},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.what);
    info->ap[0] = kzr_wifi_golden_ap();
    k.setup(&info->ap[0]);
    EXPECT_EQ(kzr_wifi_gen_wps_config(info, kzr_wifi_config_get_wifi_config_data(), 0), -1);
    // A refused call still rewrites the file, leaving four lines of it, so only the return value
    // tells whether the file is complete.
    EXPECT_EQ(SplitLines(Wscd()).size(), 4u);
  }
}

TEST_F(WifiWps, EveryApPinPassesItsChecksum) {
  std::set<std::string> pins;
  for (int i = 0; i < 50; i++) {
    ASSERT_EQ(kzr_wifi_gen_wps_config(info, kzr_wifi_config_get_wifi_config_data(), 0), 0);
    std::string pin = Value(Wscd(), "pin_code");
    ASSERT_EQ(pin.size(), 8u);
    // A PIN with leading zeros still converts correctly, since stoi reads decimal: "0012345"
    // becomes 12345.
    EXPECT_EQ(kzr_wifi_util_wps_pin_checksum(std::stoi(pin.substr(0, 7))), pin[7] - '0') << pin;
    pins.insert(pin);
  }
  // Fifty draws from seven free digits hardly ever repeat, while the margin of ten keeps a chance
  // duplicate from failing the test.
  EXPECT_GT(pins.size(), 40u);  // random, not from the clock and the address
}

// From the right, digits weigh 3 and 1 in turn, and the checksum brings the sum up to a multiple
// of ten. For 2488 that is 24 + 8 + 12 + 2 = 46, so the digit is 4.
TEST(WifiWpsPin, ChecksumAndText) {
  struct {
    int n;
    int digit;
  } cases[] = {{1234567, 0}, {0, 0}, {1111111, 5}, {5555555, 5}, {9999999, 5}, {2488, 4}};
  for (const auto& k : cases) EXPECT_EQ(kzr_wifi_util_wps_pin_checksum(k.n), k.digit) << k.n;
  char text[9];
  kzr_wifi_util_wps_pin_to_text(1234, text);
  EXPECT_STREQ(text, "00001234");
  // Text is always eight digits: short numbers are padded with zeros, and a ninth digit is cut
  // from the front so that the nine-byte buffer is enough.
  kzr_wifi_util_wps_pin_to_text(123456789, text);
  EXPECT_STREQ(text, "23456789");
}

}  // namespace
