/*
 * Checks how the Wi-Fi settings move between the database tables and the module's global records:
 * loading, saving one column or all, first start, defaults, status backup and key repair. Most
 * tests ship the tables, change some columns, run kzr_wifi_config_database_init and then compare
 * the record in memory with the stored columns. The load runs once per process state, so a test
 * that wants a second one calls kzr_wifi_config_test_reset first. The marker file decides whether
 * the load also does its first-start step, and tests that don't study that step make the marker
 * beforehand. APs are indexed 0 to 3 as 2.4 GHz, 5 GHz, guest 2.4 GHz and guest 5 GHz.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kzr_db.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_test_dirs.h"
#include "test_root.h"

namespace {

constexpr const char* kMarker = "/kzr-resource/resource/wlan/param_cover";

// A root with the shipped settings tables, or none when a test wants the load to fail.
class WifiStore : public TestRoot {
 protected:
  // The records are globals that outlive a test, so they are reset on both sides: here against
  // what an earlier test left, and in TearDown for the one after.
  void SetUp() override {
    TestRoot::SetUp();
    kzr_wifi_config_test_reset();
  }
  // The database lies inside the test root, so it is closed before the base class takes the root
  // down.
  void TearDown() override {
    kzr_db_close_sqlite();
    kzr_wifi_config_test_reset();
    TestRoot::TearDown();
  }
  // Must run before the database is opened, because the tables are created at the open; see the
  // WifiSupport test, which has to close it again.
  static void ShipTables() {
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    for (const char* t : {"wifi_info", "wifi_config"})
      std::filesystem::copy(kzr_test_source_dir() + "/resources/db/" + t + ".tbl",
                            defaults + "/" + t + ".tbl");
  }
  static void MakeMarker() {
    std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource/wlan"));
    Write(kMarker, "");
  }
  // The start value of -99 is one no test expects, so a failed read cannot pass for a stored 0.
  static int32_t StoredInt(const char* table, const char* column) {
    int32_t v = -99;
    EXPECT_EQ(kzr_db_get_value(table, column, &v, KZR_DB_TYPE_INT32, sizeof v), 0) << column;
    return v;
  }
  // ASSERT leaves only this helper, not the test that called it; the failure is still recorded.
  static void StoreInt(const char* table, const char* column, int32_t v) {
    ASSERT_EQ(kzr_db_update_value(table, column, &v, KZR_DB_TYPE_INT32), 0) << column;
  }
};

TEST_F(WifiStore, LoadsEveryColumnOnceAndSavesATextWhole) {
  ShipTables();
  MakeMarker();
  // 64 characters plus the terminator need 65 bytes, so a field or a copy one byte short would
  // lose the last character.
  std::string list(64, '1');
  ASSERT_EQ(kzr_db_update_value("wifi_info", "2GChannelList", list.c_str(), KZR_DB_TYPE_STRING), 0);
  StoreInt("wifi_info", "Guest5GMaxStaNum", 9);
  StoreInt("wifi_config", "ChannelLimitHigh", 13);
  ASSERT_EQ(kzr_wifi_config_database_init(), 0);
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  EXPECT_EQ(info->ap[0].ChannelList, list);
  EXPECT_STREQ(info->ap[0].SSID, "K7M2");
  EXPECT_EQ(info->ap[3].MaxStaNum, 9);
  EXPECT_EQ(kzr_wifi_config_get_wifi_config_data()->ChannelLimitHigh, 13);

  // A second start of the configuration reads nothing.
  StoreInt("wifi_info", "Guest5GMaxStaNum", 4);
  EXPECT_EQ(kzr_wifi_config_database_init(), 0);
  EXPECT_EQ(info->ap[3].MaxStaNum, 9);

  std::string other(64, '7');
  memcpy(info->ap[0].ChannelList, other.c_str(), 65);
  // Id 90 is the 2GChannelList column, as the read below shows.
  EXPECT_EQ(kzr_wifi_config_save_wifi_info(90), 0);
  // Larger than the 65 bytes needed, so a cut text would be the module's doing and not this
  // buffer's.
  char stored[80] = {};
  ASSERT_EQ(
      kzr_db_get_value("wifi_info", "2GChannelList", stored, KZR_DB_TYPE_STRING, sizeof stored), 0);
  EXPECT_EQ(std::string(stored), other);
}

TEST_F(WifiStore, SavingOneColumnWritesThatFieldAlone) {
  ShipTables();
  MakeMarker();
  ASSERT_EQ(kzr_wifi_config_database_init(), 0);
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  // Each field of each AP gets its own number, so a save that takes the wrong field or the wrong
  // AP shows. For example 22 can only be CurrentDenyNum of AP 2.
  for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
    info->ap[i].Bandwidth = 10 + i;
    info->ap[i].CurrentDenyNum = 20 + i;
    info->ap[i].CurrentAcceptNum = 30 + i;
  }
  // The ids don't follow the AP order: 86 is AP 1, 87 is AP 0, 88 is AP 3 and 89 is AP 2. The
  // values pin that order down.
  struct {
    int32_t id;
    const char* column;
    int32_t value;
  } cases[] = {
      {26, "2GCurrentDenyNum", 20},      {27, "2GCurrentAcceptNum", 30},
      {64, "Guest2GCurrentDenyNum", 22}, {86, "5GBandwidth", 11},
      {87, "2GBandwidth", 10},           {88, "Bandwidth5gGuest", 13},
      {89, "Bandwidth2gGuest", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // Still 0 before its own save, which proves that no earlier save in the loop wrote this column
    // too.
    EXPECT_EQ(StoredInt("wifi_info", c.column), 0);
    EXPECT_EQ(kzr_wifi_config_save_wifi_info(c.id), 0);
    EXPECT_EQ(StoredInt("wifi_info", c.column), c.value);
  }
  // Columns not named stay as stored.
  EXPECT_EQ(StoredInt("wifi_info", "5GCurrentDenyNum"), 0);
  EXPECT_EQ(StoredInt("wifi_info", "Guest5GCurrentAcceptNum"), 0);

  kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  c->Bandwidth = 2;
  c->Band = 1;
  // Both fields have changed in memory. The save of one column leaves Band at 0 in the table, and
  // the later save with -1 writes the whole record and brings it to 1.
  EXPECT_EQ(kzr_wifi_config_save_wifi_config(WIFI_CONFIG_COL_BANDWIDTH), 0);
  EXPECT_EQ(StoredInt("wifi_config", "Bandwidth"), 2);
  EXPECT_EQ(StoredInt("wifi_config", "Band"), 0);
  EXPECT_EQ(kzr_wifi_config_save_wifi_config(-1), 0);
  EXPECT_EQ(StoredInt("wifi_config", "Band"), 1);
}

TEST_F(WifiStore, FirstStartGivesTheVariantBandwidthToThe24GhzApsAndLeavesAMarker) {
  ShipTables();
  // The variant says 2 and the four APs say 1, so each AP that ends with 2 took the variant's
  // value. No marker is made here, which is what makes this a first start.
  StoreInt("wifi_config", "Bandwidth", 2);
  for (const char* col : {"2GBandwidth", "5GBandwidth", "Bandwidth2gGuest", "Bandwidth5gGuest"})
    StoreInt("wifi_info", col, 1);
  ASSERT_EQ(kzr_wifi_config_database_init(), 0);
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  EXPECT_EQ(info->ap[0].Bandwidth, 2);
  EXPECT_EQ(info->ap[1].Bandwidth, 1);
  EXPECT_EQ(info->ap[2].Bandwidth, 2);
  EXPECT_EQ(info->ap[3].Bandwidth, 1);
  // The copied value is stored as well, not just held in memory; the 5 GHz column keeps its 1.
  EXPECT_EQ(StoredInt("wifi_info", "2GBandwidth"), 2);
  EXPECT_EQ(StoredInt("wifi_info", "Bandwidth2gGuest"), 2);
  EXPECT_EQ(StoredInt("wifi_info", "5GBandwidth"), 1);
  EXPECT_TRUE(Exists(kMarker));

  // The next start keeps what is stored.
  kzr_wifi_config_test_reset();
  // Differs from the variant's 2 on purpose: if the first-start step ran again, the load would
  // give 2 and the user's choice would be lost at each start.
  StoreInt("wifi_info", "2GBandwidth", 1);
  ASSERT_EQ(kzr_wifi_config_database_init(), 0);
  EXPECT_EQ(info->ap[0].Bandwidth, 1);
}

TEST_F(WifiStore, MarkerThatCannotBeMadeFailsTheStartAndIsTriedAgain) {
  ShipTables();
  StoreInt("wifi_config", "Bandwidth", 2);
  // A plain file in the folder's place makes it impossible to create the marker inside it.
  Write("/kzr-resource/resource/wlan", "a file where the folder should be");
  EXPECT_EQ(kzr_wifi_config_database_init(), -1);
  EXPECT_EQ(StoredInt("wifi_info", "2GBandwidth"), 2);  // the copy was saved
  // With the file out of the way the folder and the marker can be made, so the same call now
  // succeeds.
  std::filesystem::remove(kzr_root_path("/kzr-resource/resource/wlan"));
  EXPECT_EQ(kzr_wifi_config_database_init(), 0);  // not marked as loaded: runs again
  EXPECT_TRUE(Exists(kMarker));
}

TEST_F(WifiStore, UnreadableSettingsGiveTheBuiltInDefaults) {
  // No table files: the database holds neither table.
  EXPECT_EQ(kzr_wifi_config_database_init(), -1);
  // Works without a database, which is why it can follow a failed load.
  EXPECT_EQ(kzr_wifi_config_database_default(), 0);
  const kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  EXPECT_EQ(info->Switch, 1);
  EXPECT_EQ(info->RealStatus, 0);
  EXPECT_EQ(info->APMode, 0u);
  EXPECT_STREQ(info->MacAddress, "");
  const kzr_wifi_ap_info& ap0 = info->ap[0];
  EXPECT_EQ(ap0.APStatus, E_KZR_WIFI_STATUS_ON);
  EXPECT_STREQ(ap0.SSID, "K7M2");
  EXPECT_STREQ(ap0.CountryCode, "US");
  EXPECT_EQ(ap0.MaxStaNum, 15);
  EXPECT_EQ(ap0.Channel, 0);
  EXPECT_EQ(ap0.SecurityMode, 0u);
  EXPECT_STREQ(ap0.WPAKey, "");
  // Only AP 0 gets usable values; the others are off, unnamed and allow no station.
  for (int i = 1; i < KZR_WIFI_AP_COUNT; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info->ap[i].APStatus, E_KZR_WIFI_STATUS_OFF);
    EXPECT_STREQ(info->ap[i].SSID, "");
    EXPECT_EQ(info->ap[i].MaxStaNum, 0);
  }
  EXPECT_EQ(kzr_wifi_config_is_guest_ap_support(), 0);
  // A failed load must not count as the first start, or the bandwidth step would be skipped once
  // the tables can be read.
  EXPECT_FALSE(Exists(kMarker));
}

TEST_F(WifiStore, BackupAndRestoreOfTheApStatusesTouchNoTable) {
  ShipTables();
  MakeMarker();
  ASSERT_EQ(kzr_wifi_config_database_init(), 0);
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  const uint32_t before[] = {1, 2, 0, 1};
  const uint32_t after[] = {1, 1, 0, 1};  // a WPS exchange is backed up as the AP on
  for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) info->ap[i].APStatus = before[i];
  kzr_wifi_config_backup_ap_status();
  // Clears what is live, so the values compared below can only come from the backup.
  for (auto& ap : info->ap) ap.APStatus = 0;
  kzr_wifi_config_restore_ap_status();
  for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) EXPECT_EQ(info->ap[i].APStatus, after[i]) << i;
  // Memory holds 1 for the 5 GHz AP by now, while its column still has 0: neither call saved
  // anything.
  EXPECT_EQ(StoredInt("wifi_info", "5GAPStatus"), 0);
  EXPECT_EQ(StoredInt("wifi_info", "2GAPStatus"), 1);
}

// The mark of a WPS exchange lasts while it runs only: once stored, a restart would bring it back
// and refuse WPS, the settings and the block list for good.
TEST_F(WifiStore, TheWpsMarkIsNeverStoredBackedUpOrLoaded) {
  ShipTables();
  MakeMarker();
  ASSERT_EQ(kzr_wifi_config_database_init(), 0);
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  info->ap[0].APStatus = E_KZR_WIFI_STATUS_WPS;
  info->ap[1].APStatus = E_KZR_WIFI_STATUS_OFF;
  // -1 saves all columns and the other value just the first AP status. Both ways have to turn the
  // mark 2 into 1.
  for (int32_t column : {-1, static_cast<int32_t>(WIFI_INFO_COL_AP_FIRST)}) {
    SCOPED_TRACE(column);
    // Put back to 0 each round, so the 1 read afterwards was written by this save.
    StoreInt("wifi_info", "2GAPStatus", 0);
    ASSERT_EQ(kzr_wifi_config_save_wifi_info(column), 0);
    EXPECT_EQ(StoredInt("wifi_info", "2GAPStatus"), 1);
  }
  EXPECT_EQ(StoredInt("wifi_info", "5GAPStatus"), 0);
  EXPECT_EQ(info->ap[0].APStatus, 2u);  // the exchange in progress keeps its mark
  kzr_wifi_config_backup_ap_status();
  EXPECT_EQ(info->ap[0].BackupAPStatus, 1u);

  // A database stored with the mark by an earlier program.
  StoreInt("wifi_info", "2GAPStatus", 2);
  // Closing and resetting imitates a restart; without the reset the load would do nothing and the
  // stored 2 would never be read.
  kzr_db_close_sqlite();
  kzr_wifi_config_test_reset();
  ASSERT_EQ(kzr_wifi_config_database_init(), 0);
  EXPECT_EQ(kzr_wifi_config_get_wifi_info()->ap[0].APStatus, 1u);
}

// A fresh device's table gives WPA2 without a key, which hostapd refuses.
TEST_F(WifiStore, WpaApsWithoutAUsableKeyTakeTheDefaultOne) {
  ShipTables();
  MakeMarker();
  ASSERT_EQ(kzr_wifi_config_database_init(), 0);
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  // The expected keys below are written out, so they hold only while the shipped table has this
  // default.
  ASSERT_STREQ(c->DefaultWPAKey, "60971520");
  EXPECT_STREQ(info->ap[0].WPAKey, "");
  // APs 0 and 1 are repaired with or without guests. AP 2 is a guest AP, so its short key is
  // replaced only once guests are on. AP 3 uses WEP, so its empty WPA key stays empty.
  struct {
    uint32_t security;
    const char* key;
    const char* without_guests;
    const char* with_guests;
  } aps[KZR_WIFI_AP_COUNT] = {
      {3, "", "60971520", "60971520"},
      {4, "my-own-key", "my-own-key", "my-own-key"},
      {2, "short", "short", "60971520"},
      {1, "", "", ""},  // WEP with a usable key: its WPA key is not used
  };
  // Run before each round because the repair changes these fields. The WEP key of five characters
  // is a usable one, so AP 3 is left as it is.
  auto set = [&] {
    for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
      info->ap[i].SecurityMode = aps[i].security;
      strcpy(info->ap[i].WEPKey, "abcde");
      strcpy(info->ap[i].WPAKey, aps[i].key);
      snprintf(info->ap[i].SSID, sizeof info->ap[i].SSID, "Net%d", i);
    }
  };
  for (uint8_t guests : {0, 1}) {
    SCOPED_TRACE(guests);
    set();
    c->GuestAP = guests;
    ASSERT_EQ(kzr_wifi_config_default_keys(), 0);
    for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
      EXPECT_STREQ(info->ap[i].WPAKey, guests ? aps[i].with_guests : aps[i].without_guests) << i;
      EXPECT_EQ(info->ap[i].SSID, "Net" + std::to_string(i));
    }
    // The repaired key must reach the table too, or the next load would bring the empty one back.
    char stored[KZR_WIFI_KEY_SIZE] = {};
    ASSERT_EQ(kzr_db_get_value("wifi_info", "2GWPAKey", stored, KZR_DB_TYPE_STRING, sizeof stored),
              0);
    EXPECT_STREQ(stored, "60971520");
  }
  // A default no writer can carry is given to nobody.
  set();
  // Seven characters, one below the eight a WPA passphrase needs. The call fails and AP 0 keeps
  // its empty key.
  strcpy(c->DefaultWPAKey, "1234567");
  EXPECT_EQ(kzr_wifi_config_default_keys(), -1);
  EXPECT_STREQ(info->ap[0].WPAKey, "");
}

// A WEP key stored before the check refused it: the AP takes the security a factory reset gives
// it, stored, with its SSID; a usable WEP key stays.
TEST_F(WifiStore, WepApsWithARefusedKeyTakeTheDefaultSecurity) {
  ShipTables();
  MakeMarker();
  ASSERT_EQ(kzr_wifi_config_database_init(), 0);
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  kzr_wifi_config_data* c = kzr_wifi_config_get_wifi_config_data();
  // A repaired AP takes this mode, so the 3 expected below depends on it.
  ASSERT_EQ(c->SecurityMode, 3);
  // Ten characters are read as hex digits: g to j make the first key unusable, while the second is
  // all digits. The first AP also loses its own WPA key to the default, and the second keeps
  // everything.
  const struct {
    const char* wep;
    uint32_t security;  // after the repair
    const char* wpa;
  } aps[] = {{"abcdefghij", 3, "60971520"}, {"0123456789", 1, "own-wpa-key"}};
  for (int i = 0; i < 2; i++) {
    info->ap[i].SecurityMode = 1;
    info->ap[i].WPAMode = 0;
    strcpy(info->ap[i].WEPKey, aps[i].wep);
    strcpy(info->ap[i].WPAKey, "own-wpa-key");
    snprintf(info->ap[i].SSID, sizeof info->ap[i].SSID, "Net%d", i);
  }
  ASSERT_EQ(kzr_wifi_config_default_keys(), 0);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(aps[i].wep);
    EXPECT_EQ(info->ap[i].SecurityMode, aps[i].security);
    EXPECT_STREQ(info->ap[i].WPAKey, aps[i].wpa);
    EXPECT_EQ(info->ap[i].SSID, "Net" + std::to_string(i));
  }
  EXPECT_EQ(info->ap[0].WPAMode, static_cast<uint32_t>(c->WPASecurity));
  // The refused key is not kept for a later switch back to WEP; the usable one is.
  EXPECT_STREQ(info->ap[0].WEPKey, "");
  EXPECT_STREQ(info->ap[1].WEPKey, "0123456789");
  // The mode, the WPA mode and the key are all stored, so the repair outlasts a restart.
  EXPECT_EQ(StoredInt("wifi_info", "2GSecurityMode"), 3);
  EXPECT_EQ(StoredInt("wifi_info", "2GWPAMode"), c->WPASecurity);
  char stored[KZR_WIFI_KEY_SIZE] = {};
  ASSERT_EQ(kzr_db_get_value("wifi_info", "2GWPAKey", stored, KZR_DB_TYPE_STRING, sizeof stored),
            0);
  EXPECT_STREQ(stored, "60971520");
}

TEST_F(WifiStore, WifiSupportIsReadOnceAndRetriedWhileUnreadable) {
  // A failed read is not remembered, otherwise the value could not be read further down.
  EXPECT_EQ(kzr_wifi_config_get_wifi_support(), -1);  // no table yet
  ShipTables();
  kzr_db_close_sqlite();  // the next open creates the tables
  StoreInt("wifi_config", "WifiSupport", 0);
  EXPECT_EQ(kzr_wifi_config_get_wifi_support(), 0);
  // The table changes to 1 but the answer stays 0: after one good read the table is not asked
  // again.
  StoreInt("wifi_config", "WifiSupport", 1);
  EXPECT_EQ(kzr_wifi_config_get_wifi_support(), 0);  // kept
}

// A key of the mode an AP does not use is stored as well and taken once the mode changes: one the
// setter would refuse is dropped at start, so every stored key is one the AP can use; a usable one
// stays.
TEST_F(WifiStore, UnusedKeysTheSetterRefusesAreDropped) {
  ShipTables();
  MakeMarker();
  ASSERT_EQ(kzr_wifi_config_database_init(), 0);
  kzr_wifi_info* info = kzr_wifi_config_get_wifi_info();
  // Each row pairs a WEP and a WPA key with the mode in use. The first and third WEP keys have ten
  // characters that are not all hex, and the second WPA key is too short, so these three are
  // emptied. The third row uses neither key and still loses its bad one. The mode itself never
  // changes.
  const struct {
    uint32_t security;
    const char* wep;
    const char* wpa;
    const char* wep_after;
    const char* wpa_after;
  } aps[] = {
      {3, "abcdefghij", "own-wpa-key", "", "own-wpa-key"},
      {1, "abcde", "short", "abcde", ""},
      {0, "zzzzzzzzzz", "own-wpa-key", "", "own-wpa-key"},
      {3, "0123456789", "own-wpa-key", "0123456789", "own-wpa-key"},
  };
  for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
    info->ap[i].SecurityMode = aps[i].security;
    strcpy(info->ap[i].WEPKey, aps[i].wep);
    strcpy(info->ap[i].WPAKey, aps[i].wpa);
  }
  ASSERT_EQ(kzr_wifi_config_default_keys(), 0);
  // Both lists are in AP order, so the loop index picks the columns that belong to info->ap[i].
  const char* kWepCols[] = {"2GWEPKey", "5GWEPKey", "Guest2GWEPKey", "Guest5GWEPKey"};
  const char* kWpaCols[] = {"2GWPAKey", "5GWPAKey", "Guest2GWPAKey", "Guest5GWPAKey"};
  for (int i = 0; i < KZR_WIFI_AP_COUNT; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info->ap[i].SecurityMode, aps[i].security);
    EXPECT_STREQ(info->ap[i].WEPKey, aps[i].wep_after);
    EXPECT_STREQ(info->ap[i].WPAKey, aps[i].wpa_after);
    char stored[KZR_WIFI_KEY_SIZE] = {};
    ASSERT_EQ(kzr_db_get_value("wifi_info", kWepCols[i], stored, KZR_DB_TYPE_STRING, sizeof stored),
              0);
    EXPECT_STREQ(stored, aps[i].wep_after);
    ASSERT_EQ(kzr_db_get_value("wifi_info", kWpaCols[i], stored, KZR_DB_TYPE_STRING, sizeof stored),
              0);
    EXPECT_STREQ(stored, aps[i].wpa_after);
  }
}

}  // namespace
