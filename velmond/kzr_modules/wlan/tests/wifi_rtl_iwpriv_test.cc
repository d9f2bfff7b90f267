/*
 * Checks which iwpriv set_mib commands an AP record turns into. Most of it is a table: each row of
 * kCases prepares the shared configuration and an AP record, runs one operation and lists the
 * commands expected, and a single test walks all rows, resetting the configuration before each.
 * The other tests cover what a list of commands cannot show: values saved to the database, refused
 * input, special characters passed through unchanged, and keys kept out of the log. The two text
 * helpers are tested at the end without a root.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "wifi_golden.h"
#include "wifi_test_root.h"

namespace {

using Lines = std::vector<std::string>;

// The golden files' AP on 11n.
kzr_wifi_ap_info Ap() {
  kzr_wifi_ap_info ap = kzr_wifi_golden_ap();
  ap.PhyMode = 3;
  return ap;
}

struct iwpriv_case {
  const char* what;
  // May be null when the defaults will do. The third pointer is the record handed to op by value,
  // not an entry of info->ap.
  std::function<void(kzr_wifi_info*, kzr_wifi_config_data*, kzr_wifi_ap_info*)> setup;
  int32_t ap_id;
  int (*op)(int32_t, kzr_wifi_ap_info);
  std::set<std::string> only;  // the MIB names compared; empty: every command
  Lines want;                  // "<ifc> <mib>=<value>"
};

// Gives the multi-SSID function the signature of op. It ignores the record, as that function works
// from the shared configuration; its rows therefore fill info->ap instead.
int Multi(int32_t ap_id, kzr_wifi_ap_info) { return kzr_wifi_mutiSsid_config_wlan0(ap_id); }

void Guest(kzr_wifi_info*, kzr_wifi_config_data* c, kzr_wifi_ap_info*) { c->GuestAP = 1; }

auto Country(const char* code, int32_t low = 1, int32_t high = 11) {
  // Captures by value, since the returned function runs long after Country() has returned. The
  // code must outlive it too, which a string literal does.
  return [=](kzr_wifi_info*, kzr_wifi_config_data* c, kzr_wifi_ap_info* ap) {
    strcpy(ap->CountryCode, code);
    c->ChannelLimitLow = low;
    c->ChannelLimitHigh = high;
  };
}

// SecurityMode 1 is WEP, and WEPMode is sent as authtype. The key length picks encmode: 5
// characters or 10 hex digits give 1, 13 characters or 26 hex digits give 5. Characters are sent
// as hex, so "abcde" becomes 6162636465, while a key of hex digits goes out as it is.
auto Wep(const char* key, uint32_t mode = 0) {
  return [=](kzr_wifi_info*, kzr_wifi_config_data*, kzr_wifi_ap_info* ap) {
    ap->SecurityMode = 1;
    ap->WEPMode = mode;
    strcpy(ap->WEPKey, key);
  };
}

// SecurityMode 2, 3 and 4 become psk_enable 1, 2 and 3. WPAMode picks the cipher value: 0 gives 2
// for TKIP, 1 gives 8 for AES, and 2 gives 10, which is both added up. With mode 3 neither the
// ciphers nor encmode are sent.
auto Wpa(uint32_t security, uint32_t mode) {
  return [=](kzr_wifi_info*, kzr_wifi_config_data*, kzr_wifi_ap_info* ap) {
    ap->SecurityMode = security;
    ap->WPAMode = mode;
  };
}

// The four commands that close the base setting in the rows comparing every command, on the AP's
// own interface.
const Lines kTail(const char* ifc) {
  std::string i = ifc;
  return {i + " ampdu=1", i + " amsdu=1", i + " shortGI20M=1", i + " shortGI40M=1"};
}

Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Narrow sets keep a row about one value from failing when an unrelated command changes. The order
// of the remaining commands still counts.
const std::set<std::string> kRegdomain = {"regdomain"};
const std::set<std::string> kLimits = {"ch_low", "ch_hi"};
const std::set<std::string> kWepKey = {"encmode", "wepkey1"};

// Values meant for the radio go to wlan0 even when AP 0 itself sits on wlan0-va0, and AP 2 sends
// none of them. On AP 0, PhyMode 1, 2 and 3 give band 1, 3 and 11. Bandwidth sets coexist and
// use40M together: 0 gives 1 and 1, 1 gives 0 and 0, 2 gives 0 and 1. Country codes are compared
// by two letters in either case, and an unknown one gets regdomain 13.
const iwpriv_case kCases[] = {
    {"guest variant: AP 0 on wlan0-va0, radio-wide values on wlan0",
     Guest,
     0,
     kzr_wifi_base_setting,
     {},
     Join({"wlan0-va0 ssid=Home", "wlan0-va0 countrycode=1", "wlan0-va0 adaptivity_enable=2",
           "wlan0 powerpercent=100", "wlan0 regdomain=1", "wlan0 ch_low=0", "wlan0 ch_hi=0",
           "wlan0-va0 hiddenAP=0", "wlan0-va0 block_relay=0", "wlan0-va0 stanum=10",
           "wlan0-va0 coexist=1", "wlan0-va0 use40M=1", "wlan0-va0 band=11", "wlan0 channel=6"},
          kTail("wlan0-va0"))},
    {"IN sets only the limits that are not 0",
     Country("IN", 0, 13),
     0,
     kzr_wifi_base_setting,
     kLimits,
     {"wlan0 ch_hi=13"}},
    {"DE sets both limits, also 0",
     Country("DE", 0, 0),
     0,
     kzr_wifi_base_setting,
     kLimits,
     {"wlan0 ch_low=0", "wlan0 ch_hi=0"}},
    {"unknown country",
     Country("XX"),
     0,
     kzr_wifi_base_setting,
     kRegdomain,
     {"wlan0 regdomain=13"}},
    {"JP", Country("JP"), 0, kzr_wifi_base_setting, kRegdomain, {"wlan0 regdomain=6"}},
    {"us as US", Country("us"), 0, kzr_wifi_base_setting, kRegdomain, {"wlan0 regdomain=1"}},
    {"u1 is no country",
     Country("u1"),
     0,
     kzr_wifi_base_setting,
     kRegdomain,
     {"wlan0 regdomain=13"}},
    {"TW", Country("TW"), 0, kzr_wifi_base_setting, kRegdomain, {"wlan0 regdomain=11"}},
    {"USA compares two letters",
     Country("USA"),
     0,
     kzr_wifi_base_setting,
     kRegdomain,
     {"wlan0 regdomain=1"}},
    {"power level 2",
     [](auto, auto, kzr_wifi_ap_info* ap) { ap->PowerLevel = 2; },
     0,
     kzr_wifi_base_setting,
     {"powerpercent"},
     {"wlan0 powerpercent=30"}},
    {"PhyMode 3, Bandwidth 0 on AP 2: no channel, no radio-wide values",
     nullptr,
     2,
     kzr_wifi_base_setting,
     {},
     Join({"wlan0-va1 ssid=Home", "wlan0-va1 countrycode=1", "wlan0-va1 adaptivity_enable=2",
           "wlan0-va1 hiddenAP=0", "wlan0-va1 block_relay=0", "wlan0-va1 stanum=10",
           "wlan0-va1 coexist=1", "wlan0-va1 use40M=1", "wlan0-va1 band=11"},
          kTail("wlan0-va1"))},
    {"PhyMode 5: no band, no channel",
     [](auto, auto, kzr_wifi_ap_info* ap) { ap->PhyMode = 5; },
     2,
     kzr_wifi_base_setting,
     {},
     Join({"wlan0-va1 ssid=Home", "wlan0-va1 countrycode=1", "wlan0-va1 adaptivity_enable=2",
           "wlan0-va1 hiddenAP=0", "wlan0-va1 block_relay=0", "wlan0-va1 stanum=10"},
          kTail("wlan0-va1"))},
    {"PhyMode 1 on AP 0",
     [](auto, auto, kzr_wifi_ap_info* ap) { ap->PhyMode = 1; },
     0,
     kzr_wifi_base_setting,
     {"band", "channel", "coexist", "use40M"},
     {"wlan0 band=1", "wlan0 channel=6"}},
    {"PhyMode 2 on AP 0",
     [](auto, auto, kzr_wifi_ap_info* ap) { ap->PhyMode = 2; },
     0,
     kzr_wifi_base_setting,
     {"band", "channel"},
     {"wlan0 band=3", "wlan0 channel=6"}},
    {"Bandwidth 2 on AP 0",
     [](auto, auto, kzr_wifi_ap_info* ap) { ap->Bandwidth = 2; },
     0,
     kzr_wifi_base_setting,
     {"band", "channel", "coexist", "use40M"},
     {"wlan0 band=11", "wlan0 channel=6", "wlan0 coexist=0", "wlan0 use40M=1"}},
    {"Bandwidth 1 on AP 0",
     [](auto, auto, kzr_wifi_ap_info* ap) { ap->Bandwidth = 1; },
     0,
     kzr_wifi_base_setting,
     {"coexist", "use40M"},
     {"wlan0 coexist=0", "wlan0 use40M=0"}},
    {"multi-SSID rewrites AP 2's bandwidth, then the shared values",
     [](kzr_wifi_info* info, kzr_wifi_config_data* c, auto) {
       c->GuestAP = 1;
       // The shared bandwidth of 1 wins over the 2 of AP 2, hence use40M=0 and coexist=0. coexist
       // is sent to all three interfaces, band and use40M to wlan0 alone.
       c->Bandwidth = 1;
       info->ap[0].Bandwidth = 1;
       info->ap[0].PhyMode = 1;
       info->ap[2].Bandwidth = 2;
       info->ap[2].PhyMode = 2;
     },
     0,
     Multi,
     {},
     {"wlan0 band=3", "wlan0 use40M=0", "wlan0 coexist=0", "wlan0-va0 coexist=0",
      "wlan0-va1 coexist=0"}},
    {"multi-SSID with bandwidth 0",
     [](kzr_wifi_info* info, kzr_wifi_config_data* c, auto) {
       // The bandwidths stay as the reset left them, at 0, so use40M and coexist are both 1. AP 1
       // counts as a main AP and triggers the same commands as AP 0.
       c->GuestAP = 1;
       info->ap[0].PhyMode = 3;
     },
     1,
     Multi,
     {},
     {"wlan0 band=11", "wlan0 use40M=1", "wlan0 coexist=1", "wlan0-va0 coexist=1",
      "wlan0-va1 coexist=1"}},
    {"multi-SSID only for the main APs", Guest, 2, Multi, {}, {}},
    {"multi-SSID only with the guest variant", nullptr, 0, Multi, {}, {}},
    {"WEP of 5 characters",
     Wep("abcde", 1),
     0,
     kzr_wifi_rtl_security_setting,
     {},
     {"wlan0 authtype=1", "wlan0 encmode=1", "wlan0 wpa_cipher=0", "wlan0 wpa2_cipher=0",
      "wlan0 802_1x=0", "wlan0 psk_enable=3", "wlan0 wepkey1=6162636465",
      "wlan0 wepkey2=6162636465", "wlan0 wepkey3=6162636465", "wlan0 wepkey4=6162636465",
      "wlan0 wepdkeyid=0"}},
    {"WEP of 13 characters",
     Wep("abcdefghijklm"),
     0,
     kzr_wifi_rtl_security_setting,
     kWepKey,
     {"wlan0 encmode=5", "wlan0 wepkey1=6162636465666768696a6b6c6d"}},
    {"WEP of 10 hex digits unchanged",
     Wep("0123456789"),
     0,
     kzr_wifi_rtl_security_setting,
     kWepKey,
     {"wlan0 encmode=1", "wlan0 wepkey1=0123456789"}},
    {"WEP of 26 hex digits unchanged",
     Wep("0123456789abcdef0123456789"),
     0,
     kzr_wifi_rtl_security_setting,
     kWepKey,
     {"wlan0 encmode=5", "wlan0 wepkey1=0123456789abcdef0123456789"}},
    {"WPA2, TKIP",
     Wpa(3, 0),
     0,
     kzr_wifi_rtl_security_setting,
     {},
     {"wlan0 authtype=2", "wlan0 802_1x=0", "wlan0 psk_enable=2", "wlan0 encmode=2",
      "wlan0 wpa_cipher=2", "wlan0 wpa2_cipher=2", "wlan0 passphrase=passphrase1"}},
    {"WPA, AES",
     Wpa(2, 1),
     0,
     kzr_wifi_rtl_security_setting,
     {"psk_enable", "encmode", "wpa_cipher", "wpa2_cipher"},
     {"wlan0 psk_enable=1", "wlan0 encmode=4", "wlan0 wpa_cipher=8", "wlan0 wpa2_cipher=8"}},
    {"mixed, TKIP and AES",
     Wpa(4, 2),
     2,
     kzr_wifi_rtl_security_setting,
     {"psk_enable", "encmode", "wpa_cipher", "wpa2_cipher"},
     {"wlan0-va1 psk_enable=3", "wlan0-va1 encmode=4", "wlan0-va1 wpa_cipher=10",
      "wlan0-va1 wpa2_cipher=10"}},
    {"WPA mode without ciphers",
     Wpa(3, 3),
     0,
     kzr_wifi_rtl_security_setting,
     {},
     {"wlan0 authtype=2", "wlan0 802_1x=0", "wlan0 psk_enable=2", "wlan0 passphrase=passphrase1"}},
    {"open",
     Wpa(0, 1),
     0,
     kzr_wifi_rtl_security_setting,
     {},
     {"wlan0 encmode=0", "wlan0 authtype=0", "wlan0 802_1x=0"}},
};

class WifiIwpriv : public WifiRoot {
 protected:
  // The set_mib commands of the log as "<ifc> <mib>=<value>", those of `only` if it is not empty.
  static Lines MibLines(const std::set<std::string>& only) {
    Lines out;
    for (const std::string& l : CmdLines()) {
      char ifc[32], assign[256];
      // The widths leave one byte for the terminator. Reading up to the line end keeps spaces
      // inside a value, as an SSID may have them.
      if (sscanf(l.c_str(), "iwpriv %31s set_mib %255[^\n]", ifc, assign) != 2) {
        // Reported before the filter is applied, so a foreign command fails even a row that
        // compares a single MIB.
        ADD_FAILURE() << "not a set_mib command: " << l;
        continue;
      }
      std::string a = assign;
      // Compares the name in front of the first '=', so an '=' inside a value does no harm.
      if (!only.empty() && !only.count(a.substr(0, a.find('=')))) continue;
      out.push_back(std::string(ifc) + " " + a);
    }
    return out;
  }
};

TEST_F(WifiIwpriv, ApRecordsBecomeTheseCommands) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Has to come before setup: GuestAP or channel limits left by one row would change the
    // commands of the next.
    kzr_wifi_config_test_reset();
    ClearCmdlog();
    kzr_wifi_ap_info ap = Ap();
    if (c.setup)
      c.setup(kzr_wifi_config_get_wifi_info(), kzr_wifi_config_get_wifi_config_data(), &ap);
    // op gets its own copy of the record, so what it changes there is not seen here.
    EXPECT_EQ(c.op(c.ap_id, ap), 0);
    EXPECT_EQ(MibLines(c.only), c.want);
  }
}

TEST_F(WifiIwpriv, MultiSsidSavesTheRewrittenBandwidth) {
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  c->GuestAP = 1;
  c->Bandwidth = 1;
  info->ap[0].Bandwidth = 1;
  // Differs from the shared bandwidth, so the rewrite to 1 must show both in memory and in the
  // guest column of the database.
  info->ap[2].Bandwidth = 2;
  ASSERT_EQ(kzr_wifi_mutiSsid_config_wlan0(0), 0);
  EXPECT_EQ(info->ap[2].Bandwidth, 1);
  int32_t stored = -1;
  ASSERT_EQ(
      kzr_db_get_value("wifi_info", "Bandwidth2gGuest", &stored, KZR_DB_TYPE_INT32, sizeof stored),
      0);
  EXPECT_EQ(stored, 1);
}

TEST_F(WifiIwpriv, ApWithoutInterfaceRunsNothing) {
  // Neither 4 nor -1 has an interface, so both operations fail before a command is built.
  EXPECT_EQ(kzr_wifi_rtl_get_ifc(4), nullptr);
  EXPECT_EQ(kzr_wifi_base_setting(4, Ap()), -1);
  EXPECT_EQ(kzr_wifi_rtl_security_setting(-1, Ap()), -1);
  EXPECT_TRUE(CmdLines().empty());
}

TEST_F(WifiIwpriv, ShellCharactersReachTheDriverAsText) {
  kzr_wifi_ap_info ap = Ap();
  // Quotes, a command substitution and backticks would mean something to a shell. The driver has
  // to receive them as plain characters of one value.
  strcpy(ap.SSID, "it's $(reboot); `id`");
  strcpy(ap.WPAKey, "a'b\"c $HOME;x");
  EXPECT_EQ(kzr_wifi_base_setting(0, ap), 0);
  EXPECT_EQ(kzr_wifi_rtl_security_setting(0, ap), 0);
  Lines lines = CmdLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "iwpriv wlan0 set_mib ssid=it's $(reboot); `id`");
  EXPECT_EQ(lines.back(), "iwpriv wlan0 set_mib passphrase=a'b\"c $HOME;x");
  // A piece of the text run as a command of its own would appear as a line with another beginning.
  for (const auto& l : lines) EXPECT_EQ(l.rfind("iwpriv ", 0), 0u) << l;
  // The reboot named in the SSID has left no trace of being carried out.
  EXPECT_FALSE(Exists("/var/host_actions"));
}

TEST_F(WifiIwpriv, ControlCharactersAreRefused) {
  struct {
    const char* what;
    void (*change)(kzr_wifi_ap_info*);
    int (*op)(int32_t, kzr_wifi_ap_info);
    // Text that must not occur in the command log: the refused value's command is left out, though
    // others may have run before it.
    const char* absent;
  } cases[] = {
      {"SSID", [](kzr_wifi_ap_info* ap) { strcpy(ap->SSID, "a\nb"); }, kzr_wifi_base_setting,
       "ssid="},
      {"passphrase", [](kzr_wifi_ap_info* ap) { strcpy(ap->WPAKey, "12345678\r"); },
       kzr_wifi_rtl_security_setting, "passphrase="},
      {"WEP key",
       [](kzr_wifi_ap_info* ap) {
         ap->SecurityMode = 1;
         // Five characters is a valid key length, so it is the tab that gets this key refused.
         strcpy(ap->WEPKey, "ab\tde");
       },
       kzr_wifi_rtl_security_setting, "wepkey"},
      {"WEP key too long",
       [](kzr_wifi_ap_info* ap) {
         ap->SecurityMode = 1;
         // 27 characters, one more than the longest key accepted.
         strcpy(ap->WEPKey, "0123456789abcdef0123456789a");
       },
       kzr_wifi_rtl_security_setting, "wepkey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearCmdlog();
    kzr_wifi_ap_info ap = Ap();
    c.change(&ap);
    EXPECT_EQ(c.op(0, ap), -1);
    EXPECT_EQ(Slurp("/var/cmdlog").find(c.absent), std::string::npos);
  }
}

TEST_F(WifiIwpriv, KeysNeverReachTheLog) {
  std::string text = Logged([] {
    kzr_wifi_ap_info ap = Ap();
    strcpy(ap.WPAKey, "Wpa-Secret-4711");
    EXPECT_EQ(kzr_wifi_rtl_security_setting(0, ap), 0);
    ap.SecurityMode = 1;
    strcpy(ap.WEPKey, "WepSk");
    EXPECT_EQ(kzr_wifi_rtl_security_setting(0, ap), 0);
    // A refused key counts too: the message about the failure must not quote it.
    strcpy(ap.WPAKey, "Bad\nSecret-4711");
    ap.SecurityMode = 3;
    EXPECT_EQ(kzr_wifi_rtl_security_setting(0, ap), -1);
  });
  EXPECT_NE(text.find("passphrase=***"), std::string::npos);
  // 576570536b is WepSk in hex, the form in which it goes to the driver. "Secret-4711" also
  // catches the part of the refused key after its line break.
  for (const char* secret : {"Wpa-Secret-4711", "WepSk", "576570536b", "Secret-4711"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // Only the printed text is masked; the command itself carries the real passphrase.
  EXPECT_NE(Slurp("/var/cmdlog").find("passphrase=Wpa-Secret-4711"), std::string::npos);
}

TEST(WifiText, HexFormIsTwoDigitsPerByteAndBounded) {
  char out[27];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(kzr_wifi_rtl_str_to_hex("", out, sizeof out), 0);
  EXPECT_EQ(out[0], 'x');  // untouched
  // The result is the number of characters converted, not of digits written. 0x80 and 0xff must
  // give two digits each and not be widened as negative values, which would print as ffffff80.
  EXPECT_EQ(kzr_wifi_rtl_str_to_hex("A\x7f\x80\xff", out, sizeof out), 4);
  EXPECT_STREQ(out, "417f80ff");
  // Five bytes hold two pairs and the terminator. The third character no longer fits, so the
  // result is 2 and the text ends after "62".
  char small[5];
  EXPECT_EQ(kzr_wifi_rtl_str_to_hex("abc", small, sizeof small), 2);
  EXPECT_STREQ(small, "6162");
}

TEST(WifiText, MacColonsAreRemovedAndTheOutputTerminated) {
  // Twelve digits and the terminator. Filling it with 'x' first makes a missing terminator show up
  // in the comparisons.
  char out[13];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(kzr_wifi_util_remove_mac_colon("00:11:22:aa:bb:cc", out, sizeof out), 0);
  EXPECT_STREQ(out, "001122aabbcc");
  memset(out, 'x', sizeof out);
  // Empty input succeeds and gives an empty string, unlike the hex form above, which leaves its
  // buffer as it was.
  EXPECT_EQ(kzr_wifi_util_remove_mac_colon("", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // Seven bytes need 14 digits. The call fails, yet the buffer still ends up with 12 characters
  // and a terminator.
  EXPECT_EQ(kzr_wifi_util_remove_mac_colon("00:11:22:aa:bb:cc:dd", out, sizeof out), -1);
  EXPECT_EQ(strlen(out), 12u);
}

}  // namespace
