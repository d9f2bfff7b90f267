/*
 * Checks kzr_wifi_config_custominfo_implement, which fills the Wi-Fi columns of a device from its
 * variant settings, MAC address, IMEI and GPIO lines. One large table drives it: each row starts
 * from a fresh database, changes a few inputs through the fixture's helpers, runs the function and
 * compares stored columns as text. The inputs are files under the test root, database columns and
 * the simulated modem's state, so the loop clears them before each row. A second test covers a
 * variant table that can't be loaded, and the last one the MAC address check by itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kzr_db.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_qmi/kzr_qmi_dms.h"
#include "wifi_test_root.h"

namespace {

using Columns = std::vector<std::pair<const char*, std::string>>;

class WifiCustom : public WifiModemRoot {
 protected:
  void SetUp() override {
    WifiModemRoot::SetUp();
    // The IMEI is read through this service, so it has to be up before a case runs and is shut
    // down before the base class tears down.
    ASSERT_EQ(kzr_qmi_dms_init(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(kzr_qmi_dms_exit(), 0);
    WifiModemRoot::TearDown();
  }
  // A fresh database with the shipped defaults.
  static void FreshDatabase() {
    // Closed first, so the next access opens a new file built from the default tables instead of
    // going on with the old one.
    kzr_db_close_sqlite();
    std::filesystem::remove(kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3"));
  }
  static void Config(const char* column, int32_t v) {
    ASSERT_EQ(kzr_db_update_value("wifi_config", column, &v, KZR_DB_TYPE_INT32), 0) << column;
  }
  static void Info(const char* column, const std::string& text) {
    ASSERT_EQ(kzr_db_update_value("wifi_info", column, text.c_str(), KZR_DB_TYPE_STRING), 0);
  }
  // Integer columns are read as text too, which lets a row expect numbers and names in the same
  // way, such as 3 or K7M2_.
  static std::string Stored(const char* column) {
    char v[128] = {};
    EXPECT_EQ(kzr_db_get_value("wifi_info", column, v, KZR_DB_TYPE_STRING, sizeof v), 0) << column;
    return v;
  }
  static void Imei(const std::string& imei) {
    Sim(R"({"cmd":"set","state":{"dms":{"imei":")" + imei + "\"}}}");
  }
  // GPIO lines 30 (bit 0) to 27 (bit 3) holding the variant.
  static void Variant(int v) {
    // Bit 0 sits on the highest line. Variant 4 is binary 0100, so gpio28 reads 1 and gpio30,
    // gpio29 and gpio27 read 0.
    for (int bit = 0; bit < 4; bit++) {
      std::string dir = "/sys/class/gpio/gpio" + std::to_string(30 - bit);
      std::filesystem::create_directories(kzr_root_path(dir));
      Write(dir + "/value", std::to_string((v >> bit) & 1) + "\n");
    }
  }
  // The address stands between other lines, so it has to be found by its key and not by its
  // position.
  static void MacLine(const std::string& line) {
    Write("/cache/backup_conf/custom_info", "board=x\n" + line + "\nregion=eu\n");
  }
};

// setup changes the inputs after the loop has reset them; want names just the columns the row is
// about.
struct custom_case {
  const char* what;
  std::function<void()> setup;
  Columns want;
};

// Lengths around the 32-character limit: 26 plus an underscore and four digits is 31 and fits,
// while 27 plus five would be 32 and gets only the underscore.
const std::string k27(27, 's'), k26(26, 's'), k32(32, 's');

TEST_F(WifiCustom, DefaultSsidsKeysAndVariantValues) {
  auto mac = [] { MacLine("mac_addr=00:11:22:33:44:55"); };
  auto wpa2 = [](int32_t password_type) {
    Config("SecurityMode", 3);
    Config("PasswordType", password_type);
  };
  const custom_case cases[] = {
      {"address from the custom information, SSID type 1 on an empty SSID",
       [&] {
         // An empty SSID is replaced by a built-in name before the suffix is added. The suffix is
         // the last four MAC digits, 4455.
         mac();
         Config("SSID", 1);
         Info("2GSSID", "");
       },
       {{"MacAddress", "00:11:22:33:44:55"},
        {"2GSSID", "mdm9x07_4455"},
        {"5GSSID", "mdm9x07_4455"}}},
      {"lower-case digits become upper case",
       [&] {
         // Only the SSID suffix is put in upper case; the address is stored as it was written.
         MacLine("mac_addr=aa:bb:cc:dd:ee:0f");
         Config("SSID", 1);
       },
       {{"MacAddress", "aa:bb:cc:dd:ee:0f"}, {"2GSSID", "K7M2_EE0F"}}},
      {"an address with shell text is refused; the stored one is used",
       [&] {
         // The whole line is refused, not cut at the semicolon. The suffix 1234 therefore comes
         // from the address already in the table.
         MacLine("mac_addr=00:11:22:33:44:55;reboot");
         Info("MacAddress", "02:00:00:00:12:34");
         Config("SSID", 1);
       },
       {{"MacAddress", "02:00:00:00:12:34"}, {"2GSSID", "K7M2_1234"}}},
      {"27 characters stored: no suffix",
       [&] {
         mac();
         Config("SSID", 1);
         Info("2GSSID", k27);
       },
       {{"2GSSID", k27 + "_"}}},
      {"26 characters stored: 31 with the suffix",
       [&] {
         mac();
         Config("SSID", 1);
         Info("2GSSID", k26);
       },
       {{"2GSSID", k26 + "_4455"}}},
      {"32 characters stored: cut to make room for the underscore",
       [&] {
         // The underscore is part of the name even for a type without digits, so one of the 32
         // characters gives way to it.
         Config("SSID", 0);
         Info("2GSSID", k32);
       },
       {{"2GSSID", std::string(31, 's') + "_"}}},
      {"type 0", [&] { Config("SSID", 0); }, {{"2GSSID", "K7M2_"}}},
      {"type 7", [&] { Config("SSID", 7); }, {{"2GSSID", "K7M2_"}}},
      {"type 3: first MAC digits",
       [&] {
         mac();
         Config("SSID", 3);
       },
       {{"2GSSID", "K7M2_0011"}}},
      {"type 6, variant 4",
       [&] {
         // The variant picks the letters put between the name and the digits; variant 3 below is
         // the one without a second underscore.
         mac();
         Config("SSID", 6);
         Variant(4);
       },
       {{"2GSSID", "K7M2_PX_4455"}}},
      {"type 6, variant 3",
       [&] {
         mac();
         Config("SSID", 6);
         Variant(3);
       },
       {{"2GSSID", "K7M2_QK4455"}}},
      {"type 6, variant 2",
       [&] {
         mac();
         Config("SSID", 6);
         Variant(2);
       },
       {{"2GSSID", "K7M2_QK_4455"}}},
      {"type 6, GPIO unreadable",
       [&] {
         // The loop has removed the GPIO folder, so this row gets the letter used when no variant
         // can be read.
         mac();
         Config("SSID", 6);
       },
       {{"2GSSID", "K7M2_Q_4455"}}},
      {"type 2: last five IMEI digits", [&] { Config("SSID", 2); }, {{"2GSSID", "K7M2_43809"}}},
      {"type 4", [&] { Config("SSID", 4); }, {{"2GSSID", "K7M2_3809"}}},
      {"type 5", [&] { Config("SSID", 5); }, {{"2GSSID", "K7M2_3569"}}},
      {"type 8", [&] { Config("SSID", 8); }, {{"2GSSID", "K7M2_09"}}},
      {"type 2 with an empty IMEI",
       [&] {
         Config("SSID", 2);
         Imei("");
       },
       {{"2GSSID", "K7M2_"}}},
      {"type 2 with a short IMEI reads nothing past it",
       [&] {
         // Type 2 wants five digits and there are three, so it takes all of them.
         Config("SSID", 2);
         Imei("123");
       },
       {{"2GSSID", "K7M2_123"}}},
      {"type above 8: nothing but the address",
       [&] {
         // The address is saved before the type is looked at. After that nothing is done: the SSID
         // gets no underscore, and AutoOff is not carried over although it is 1.
         mac();
         Config("SSID", 9);
         Config("AutoOff", 1);
       },
       {{"MacAddress", "00:11:22:33:44:55"}, {"2GSSID", "K7M2"}, {"AutoOffEnable", "0"}}},
      {"password type 2",
       [&] {
         mac();
         wpa2(2);
       },
       {{"2GWPAKey", "60971520"},
        {"5GWPAKey", "60971520"},
        {"2GWEPKey", "66110"},
        {"5GWEPKey", "66110"},
        {"2GSecurityMode", "3"},
        {"2GWPAMode", "1"}}},
      {"password type 3: IMEI key",
       [&] { wpa2(3); },
       {{"2GWPAKey", "60971520"}, {"2GWEPKey", "43809"}}},
      {"password type 3 with a short IMEI: no WEP key",
       [&] {
         // Seven digits are too few for this type to give a WEP key, though it needs only the last
         // five of a full IMEI. The passphrase does not depend on the IMEI and is set all the
         // same.
         wpa2(3);
         Imei("1234567");
       },
       {{"2GWPAKey", "60971520"}, {"2GWEPKey", ""}}},
      {"password type 4",
       [&] {
         // The WEP key is the last five MAC digits, 34455. Without an address, as a later row
         // shows, the passphrase stays empty as well.
         mac();
         wpa2(4);
       },
       {{"2GWPAKey", "60971520"}, {"2GWEPKey", "34455"}}},
      {"password type 6",
       [&] {
         mac();
         wpa2(6);
       },
       {{"2GWEPKey", "ggbba"}}},
      {"password type 7",
       [&] {
         mac();
         wpa2(7);
       },
       {{"2GWEPKey", "GGBBA"}}},
      {"password type 2 without an address: no key",
       [&] { wpa2(2); },
       {{"2GWPAKey", ""}, {"2GWEPKey", ""}}},
      {"password type 4 without an address",
       [&] { wpa2(4); },
       {{"2GWPAKey", ""}, {"2GWEPKey", ""}}},
      {"password type 6 without an address", [&] { wpa2(6); }, {{"2GWPAKey", ""}}},
      {"password type 7 without an address", [&] { wpa2(7); }, {{"2GWPAKey", ""}}},
      {"the default passphrase is a setting",
       [&] {
         // This type needs neither address nor IMEI: it takes DefaultWPAKey and leaves the WEP key
         // empty.
         wpa2(5);
         ASSERT_EQ(
             kzr_db_update_value("wifi_config", "DefaultWPAKey", "other-key", KZR_DB_TYPE_STRING),
             0);
       },
       {{"2GWPAKey", "other-key"}, {"2GWEPKey", ""}}},
      {"security mode 1: modes, no key",
       [&] {
         // The modes are copied to the APs, but keys are made only for the WPA modes, so both keys
         // stay empty even with a password type and an address.
         mac();
         Config("SecurityMode", 1);
         Config("PasswordType", 4);
         Config("WPASecurity", 2);
       },
       {{"2GSecurityMode", "1"},
        {"5GSecurityMode", "1"},
        {"2GWPAMode", "2"},
        {"2GWPAKey", ""},
        {"2GWEPKey", ""}}},
      {"no guest APs: guest columns, statuses and mode alone",
       [&] {
         mac();
         wpa2(4);
         // 2 asks for both APs on. Without guest support only the main one goes on and APMode
         // stays 0; in the next row the same value gives 2.
         Config("DefaultAPStatus", 2);
       },
       {{"Guest2GSSID", ""},
        {"Guest5GSSID", ""},
        {"Guest2GWPAKey", ""},
        {"Guest2GSecurityMode", "3"},
        {"2GAPStatus", "1"},
        {"Guest2GAPStatus", "0"},
        {"APMode", "0"},
        {"Guest2GCountryCode", "US"}}},
      {"guest APs, both on",
       [&] {
         mac();
         wpa2(4);
         Config("GuestAP", 1);
         Config("DefaultAPStatus", 2);
         // Comes after wpa2, which sets 3, and replaces it. The guest columns must then show 2.
         Config("SecurityMode", 2);
       },
       {{"Guest2GSSID", "K7M2_4455-guest"},
        {"Guest5GSSID", "K7M2_4455_5G_GUEST_5G"},
        {"Guest2GWPAKey", "60971520"},
        {"Guest5GWEPKey", "34455"},
        {"Guest2GSecurityMode", "2"},
        {"2GAPStatus", "1"},
        {"Guest2GAPStatus", "1"},
        {"APMode", "2"}}},
      {"guest AP alone; a long SSID keeps the guest names within 32",
       [&] {
         // The main name becomes 27 characters. Adding -guest would make 33, so the guest name is
         // left without it; the 5 GHz one takes just _5G and ends at 30.
         Config("GuestAP", 1);
         Config("DefaultAPStatus", 1);
         Info("2GSSID", k26);
       },
       {{"2GSSID", k26 + "_"},
        {"Guest2GSSID", k26 + "_"},
        {"Guest5GSSID", k26 + "__5G"},
        {"2GAPStatus", "0"},
        {"Guest2GAPStatus", "1"},
        {"APMode", "0"}}},
      {"variant values",
       [&] {
         // An AutoOff of 4 counts as off, and only 1 is shown to turn it on. LedOffFeature works
         // the other way round: 0 gives LedOffWithNoClient 1. ConnOff sets both the switch and the
         // time, and MaxClient reaches the main APs but not the guest one.
         Config("AutoOff", 4);
         Config("LedOffFeature", 0);
         Config("ConnOff", 30);
         Config("MaxClient", 8);
         Config("PhyMode", 2);
         ASSERT_EQ(kzr_db_update_value("wifi_config", "DefaultCountry", "DE", KZR_DB_TYPE_STRING),
                   0);
       },
       {{"AutoOffEnable", "0"},
        {"LedOffWithNoClient", "1"},
        {"ConnectionOffEnable", "1"},
        {"ConnectionOffTime", "30"},
        {"2GMaxStaNum", "8"},
        {"5GMaxStaNum", "8"},
        {"Guest5GMaxStaNum", "15"},
        {"2GPhyMode", "2"},
        {"Guest5GCountryCode", "DE"}}},
      {"automatic switch-off on, LED feature 1",
       [&] {
         Config("AutoOff", 1);
         Config("LedOffFeature", 1);
       },
       {{"AutoOffEnable", "1"}, {"LedOffWithNoClient", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The database comes first because setup writes into it; a later reset would throw the row's
    // settings away.
    FreshDatabase();
    std::filesystem::remove(kzr_root_path("/cache/backup_conf/custom_info"));
    std::filesystem::remove_all(kzr_root_path("/sys/class/gpio"));
    // Set before setup so that a row can replace it. From this number type 2 takes the last five
    // digits 43809, type 4 the last four 3809, type 5 the first four 3569 and type 8 the last two
    // 09.
    Imei("356938035643809");
    c.setup();
    EXPECT_EQ(kzr_wifi_config_custominfo_implement(), 0);
    for (const auto& [column, value] : c.want) EXPECT_EQ(Stored(column), value) << column;
  }
}

TEST_F(WifiCustom, VariantRecordThatCannotBeLoadedWritesNothing) {
  // A good address is at hand, so the empty MacAddress at the end shows that the failure came
  // before any write.
  MacLine("mac_addr=00:11:22:33:44:55");
  kzr_db_close_sqlite();
  // Both files have to go: with the old database still there the variant table could be loaded
  // from it. The wifi_info defaults stay, so Stored can still read its column.
  std::filesystem::remove(kzr_root_path("/kzr-resource/resource/sqlite3/default/wifi_config.tbl"));
  std::filesystem::remove(kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3"));
  EXPECT_EQ(kzr_wifi_config_custominfo_implement(), -1);
  EXPECT_EQ(Stored("MacAddress"), "");
}

TEST(WifiMacCheck, SixGroupsOfHexAndNothingElse) {
  // Groups of one or two digits in either case pass. A group of three is refused even where the
  // text has the usual 17 characters, and so are an empty group, five or seven groups and a
  // trailing line break.
  struct {
    const char* text;
    int ok;
  } cases[] = {
      {"00:11:22:33:44:55", 1},
      {"0:1:2:3:4:5", 1},
      {"AA:bb:0C:dd:1e:F2", 1},
      {"00:11:22:33:44", 0},
      {"00-11-22-33-44-55", 0},
      {"0:1:2:3:4", 0},
      {"00:11:22:33:44:55\n", 0},
      {"0:1:2:3:4:5';reboot", 0},
      {"00:11:22:33:44:55:66", 0},
      {"000:11:22:33:44:5", 0},
      {"00:11:22:33:44:5g", 0},
      {"00::11:22:33:44", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kzr_wifi_util_check_mac_address(c.text), c.ok) << c.text;
  // Null is an accepted argument and counts as a bad address, so callers need no check of their
  // own.
  EXPECT_EQ(kzr_wifi_util_check_mac_address(nullptr), 0);
}

}  // namespace
