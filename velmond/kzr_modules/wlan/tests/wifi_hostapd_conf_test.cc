/*
 * Checks how AP settings become a hostapd configuration file. The file tests set wifi_mod_name,
 * which selects the form of the output, take the baseline AP from the golden header, change some
 * fields, call kzr_wifi_hostapd_conf_setting and read the result back from the scratch root.
 * Accepted settings are compared with golden files or with single lines, while refused ones must
 * return -1 and leave no file. The country code check is also tested on its own, without a file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "kzr_modules/wlan/kzr_wifi.h"
#include "wifi_golden.h"
#include "wifi_test_root.h"

namespace {

using WifiHostapdConf = WifiRoot;

// Puts a new node in front of next, so nested calls read in list order. The caller owns the chain
// and releases it with FreeList.
kzr_wifi_mac_node* Node(const char* mac, const char* name, kzr_wifi_mac_node* next = nullptr) {
  auto* n = new kzr_wifi_mac_node{};
  strcpy(n->mac, mac);
  strcpy(n->name, name);
  n->next = next;
  return n;
}

void FreeList(kzr_wifi_mac_node* n) {
  while (n) {
    // The link is read before the node is deleted, as it is gone afterwards.
    kzr_wifi_mac_node* next = n->next;
    delete n;
    n = next;
  }
}

TEST_F(WifiHostapdConf, FilesAreTheGoldenOnes) {
  for (const auto& c : kzr_wifi_golden_cases()) {
    SCOPED_TRACE(c.file);
    kzr_wifi_config_test_reset();
    strcpy(wifi_mod_name, c.mod_name);
    kzr_wifi_ap_info ap = kzr_wifi_golden_ap();
    if (c.setup) c.setup(&ap);
    // Both lists are filled in each case; MACFilterStatus decides which one applies, 1 for the
    // accept list and 2 for the deny list.
    ap.DenyList = Node("00:11:22:33:44:55", "phone", Node("66:77:88:99:aa:bb", ""));
    ap.CurrentDenyNum = 2;
    ap.AcceptList = Node("02:00:00:00:00:01", "");
    ap.CurrentAcceptNum = 1;
    EXPECT_EQ(kzr_wifi_hostapd_conf_setting(c.ap_id, ap), 0);
    FreeList(ap.DenyList);
    FreeList(ap.AcceptList);
    std::string path = kzr_wifi_golden_dir() + "/" + c.file;
    std::string got = Slurp(KZR_WIFI_HOSTAPD_CONF);
    // With the variable set, the output becomes the new golden file and the comparison below
    // passes. The temporary stream closes at the end of the statement, so the text is on disk
    // before it is read again.
    if (getenv("KZR_UPDATE_GOLDEN")) std::ofstream(path) << got;
    std::ifstream in(path);
    std::stringstream want;
    want << in.rdbuf();
    // A file that cannot be opened sets the fail bit, which makes both tests false and reports the
    // path.
    EXPECT_TRUE(in.good() || in.eof()) << path;
    EXPECT_EQ(got, want.str());
  }
}

TEST_F(WifiHostapdConf, FilterFilesHoldAddressesOnly) {
  strcpy(wifi_mod_name, "wlan");
  kzr_wifi_ap_info ap = kzr_wifi_golden_ap();
  ap.MACFilterStatus = 2;
  ap.DenyList = Node("00:11:22:33:44:55", "phone", Node("66:77:88:99:aa:bb", ""));
  ap.CurrentDenyNum = 3;  // one step more than the chain: it does nothing
  ASSERT_EQ(kzr_wifi_hostapd_conf_setting(1, ap), 0);
  // AP 1 uses the suffix ap0_5g, while AP 0 further down uses plain ap0. The name "phone" is not
  // written, only the address.
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/mac_filter_deny_ap0_5g"),
            "00:11:22:33:44:55\n66:77:88:99:aa:bb\n");
  FreeList(ap.DenyList);
  // The struct is used again with CurrentDenyNum still 3, so a pointer to the freed nodes could be
  // followed.
  ap.DenyList = nullptr;
  // No filter: no file is touched.
  Write("/kzr-resource/resource/wlan/mac_filter_allow_ap0", "keep\n");
  Write("/kzr-resource/resource/wlan/mac_filter_deny_ap0", "keep\n");
  ap.MACFilterStatus = 0;
  ASSERT_EQ(kzr_wifi_hostapd_conf_setting(0, ap), 0);
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/mac_filter_allow_ap0"), "keep\n");
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/mac_filter_deny_ap0"), "keep\n");
}

TEST_F(WifiHostapdConf, ControlCharactersAndBadKeysWriteNoFile) {
  strcpy(wifi_mod_name, "wlan");
  struct {
    const char* what;
    // Each change spoils one setting of a valid baseline. A line feed in the SSID would end its
    // line, and "wpa=0" would then be read as a setting of its own.
    std::function<void(kzr_wifi_ap_info*)> change;
  } cases[] = {
      {"SSID with a line feed", [](kzr_wifi_ap_info* ap) { strcpy(ap->SSID, "a\nwpa=0"); }},
      {"SSID with a carriage return", [](kzr_wifi_ap_info* ap) { strcpy(ap->SSID, "a\rb"); }},
      {"passphrase with a tab", [](kzr_wifi_ap_info* ap) { strcpy(ap->WPAKey, "12345678\t"); }},
      {"country with a control", [](kzr_wifi_ap_info* ap) { strcpy(ap->CountryCode, "U\x01"); }},
      {"country with a digit", [](kzr_wifi_ap_info* ap) { strcpy(ap->CountryCode, "u1"); }},
      {"country of one letter", [](kzr_wifi_ap_info* ap) { strcpy(ap->CountryCode, "U"); }},
      {"WEP key of 6 characters",
       [](kzr_wifi_ap_info* ap) {
         ap->SecurityMode = 1;
         // Six characters match none of the WEP key lengths: 5 or 13 as text, 10 or 26 as hex.
         strcpy(ap->WEPKey, "abcdef");
       }},
      {"WPA key of 64 characters that are not hex",
       [](kzr_wifi_ap_info* ap) { memset(ap->WPAKey, 'k', 64); }},
      {"WEP key of 10 characters that are not hex",
       [](kzr_wifi_ap_info* ap) {
         ap->SecurityMode = 1;
         // Ten characters is a hex key length, but g to j are not hex digits.
         strcpy(ap->WEPKey, "abcdefghij");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file first makes the check below speak for this call alone.
    std::filesystem::remove(kzr_root_path(KZR_WIFI_HOSTAPD_CONF));
    kzr_wifi_ap_info ap = kzr_wifi_golden_ap();
    c.change(&ap);
    EXPECT_EQ(kzr_wifi_hostapd_conf_setting(0, ap), -1);
    EXPECT_FALSE(Exists(KZR_WIFI_HOSTAPD_CONF));
  }
  // The AP itself is valid, so the refusal is due to the index: 0 to 3 are the ones in use.
  EXPECT_EQ(kzr_wifi_hostapd_conf_setting(4, kzr_wifi_golden_ap()), -1);
}

// hostapd refuses its whole file for a lower-case code: the code goes out in upper case, and a
// restored file is taken only in that form.
TEST_F(WifiHostapdConf, CountryCodeIsWrittenInUpperCase) {
  strcpy(wifi_mod_name, "wlan");
  kzr_wifi_ap_info ap = kzr_wifi_golden_ap();
  strcpy(ap.CountryCode, "us");
  ASSERT_EQ(kzr_wifi_hostapd_conf_setting(0, ap), 0);
  std::string conf = Slurp(KZR_WIFI_HOSTAPD_CONF);
  // The line feeds on both sides make this match a whole line and not part of a longer one.
  EXPECT_NE(conf.find("\ncountry_code=US\n"), std::string::npos) << conf;
  EXPECT_TRUE(kzr_wifi_hostapd_line_valid("country_code=US"));
  for (const char* line : {"country_code=us", "country_code=U1", "country_code=USA",
                           "country_code=", "country_code=\xc3\x89S"})
    EXPECT_FALSE(kzr_wifi_hostapd_line_valid(line)) << line;
}

TEST(WifiCountryCode, TwoAsciiLettersKeptInUpperCase) {
  struct {
    // A string_view carries its length, so "U" followed by a zero byte is tested as two
    // characters. The row with \xc3\x89 is also two bytes long, but they encode one non-ASCII
    // letter.
    std::string_view text;
    const char* code;  // nullptr: refused
  } cases[] = {
      {"US", "US"},
      {"us", "US"},
      {"gB", "GB"},
      {"U1", nullptr},
      {"u", nullptr},
      {"USA", nullptr},
      {"", nullptr},
      {"$$", nullptr},
      {"U ", nullptr},
      {"\xc3\x89", nullptr},
      {std::string_view("U\0", 2), nullptr},
  };
  for (const auto& c : cases) {
    // Room for two letters and the terminator. After a refusal the content is not checked.
    char code[3] = "--";
    EXPECT_EQ(kzr_wifi_country_code(c.text, code), c.code != nullptr) << c.text;
    if (c.code) {
      EXPECT_STREQ(code, c.code) << c.text;
    }
  }
}

// hostapd takes a passphrase of 8 to 63 characters: 64 hex digits go as the key itself.
TEST_F(WifiHostapdConf, SixtyFourHexDigitsAreTheKeyItself) {
  // 64 hex digits are the 32 bytes of a WPA key. The upper-case tail shows that the digits are
  // written as given, with no change of case.
  const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  for (const char* mod : {"wlan", "8189es"}) {
    SCOPED_TRACE(mod);
    strcpy(wifi_mod_name, mod);
    kzr_wifi_ap_info ap = kzr_wifi_golden_ap();
    strcpy(ap.WPAKey, hex.c_str());
    ASSERT_EQ(kzr_wifi_hostapd_conf_setting(0, ap), 0);
    std::string conf = Slurp(KZR_WIFI_HOSTAPD_CONF);
    EXPECT_NE(conf.find("\nwpa_psk=" + hex + "\n"), std::string::npos) << conf;
    // The key must appear in one form only, so no passphrase line may stand beside wpa_psk.
    EXPECT_EQ(conf.find("wpa_passphrase"), std::string::npos) << conf;
  }
}

}  // namespace
