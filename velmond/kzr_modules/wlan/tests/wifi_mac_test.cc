/*
 * Checks how a stored MAC address reaches the interfaces, how it is kept and read back, and which
 * calibration values are written. Most tests compare the whole command log with an exact list, so
 * an extra, missing or reordered command fails. wifi_mod_name selects the chip's branch and is
 * changed within some tests, with ClearCmdlog() separating the steps. The address listed for wlan0
 * matters too, since kzr_wifi_rtl_check_mac_addr compares against it before setting anything.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "kzr_db.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "wifi_test_root.h"

namespace {

using Lines = std::vector<std::string>;

class WifiMac : public WifiRoot {
 protected:
  void SetUp() override {
    setenv("KZR_TIME_SCALE", "1000", 0);
    WifiRoot::SetUp();
    strcpy(wifi_mod_name, "rtl8192cd");
    // An address equal to this one counts as already set.
    Write("/var/standin/ifaces", "wlan0 down 00:e0:4c:00:00:01\n");
  }
};

TEST_F(WifiMac, GuestVariantDerivesThreeAddresses) {
  kzr_wifi_config_get_wifi_config_data()->GuestAP = 1;
  // The given address goes to wlan0-va0, plus 1 to wlan0-va1 and plus 2 to wlan0. Here fe + 2 is
  // 0x100, so the last byte becomes 00 and the carry turns 44 into 45.
  ASSERT_EQ(kzr_wifi_rtl_check_mac_addr("00:11:22:33:44:fe"), 0);
  EXPECT_EQ(CmdLines(),
            (Lines{"ifconfig -a wlan0", "iwpriv wlan0 set_mib func_off=1",
                   "iwpriv wlan0 set_mib vap_enable=1", "ifconfig wlan0 hw ether 00:11:22:33:45:00",
                   "ifconfig wlan0-va0 hw ether 00:11:22:33:44:fe",
                   "ifconfig wlan0-va1 hw ether 00:11:22:33:44:ff", "brctl addif bridge0 wlan0",
                   "brctl addif bridge0 wlan0-va0", "brctl addif bridge0 wlan0-va1"}));
}

TEST_F(WifiMac, OffsetsCarryIntoTheHigherBytes) {
  // The offset is added to the lower three bytes as one number: 33:ff:ff + 2 gives 34:00:01. A
  // carry out of them is dropped, so ff:ff:ff + 1 gives 00:00:00 and 00:11:22 stays. Offset 0 and
  // text after the address are refused.
  struct {
    const char* mac;
    int offset;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"00:11:22:33:ff:ff", 2, "00:11:22:34:00:01"}, {"00:11:22:ff:ff:ff", 1, "00:11:22:00:00:00"},
      {"00:11:22:33:44:fe", 1, "00:11:22:33:44:ff"}, {"00:11:22:33:44:55", 0, nullptr},
      {"00:11:22:33:44:55;id", 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mac);
    ClearCmdlog();
    EXPECT_EQ(kzr_wifi_rtl_set_vap_mac("wlan0", c.mac, c.offset), c.want ? 0 : -1);
    // A refused address must also leave the log empty, not just return -1.
    EXPECT_EQ(CmdLines(),
              c.want ? Lines{std::string("ifconfig wlan0 hw ether ") + c.want} : Lines{});
  }
}

TEST_F(WifiMac, AddressAlreadyOnTheInterfaceIsOnlyBridged) {
  kzr_wifi_config_get_wifi_config_data()->GuestAP = 1;
  // A match skips the guest interfaces as well, although GuestAP is set: no address is changed and
  // only wlan0 is bridged.
  ASSERT_EQ(kzr_wifi_rtl_check_mac_addr("00:e0:4c:00:00:01"), 0);
  EXPECT_EQ(CmdLines(), (Lines{"ifconfig -a wlan0", "brctl addif bridge0 wlan0"}));
  // A different letter case is a different text: set again.
  ClearCmdlog();
  // Without the guest variant, wlan0 takes the address itself with no offset.
  kzr_wifi_config_get_wifi_config_data()->GuestAP = 0;
  ASSERT_EQ(kzr_wifi_rtl_check_mac_addr("00:E0:4C:00:00:01"), 0);
  EXPECT_EQ(CmdLines(), (Lines{"ifconfig -a wlan0", "ifconfig wlan0 hw ether 00:E0:4C:00:00:01",
                               "brctl addif bridge0 wlan0"}));
  EXPECT_EQ(kzr_wifi_rtl_check_mac_addr(nullptr), -1);
}

TEST_F(WifiMac, Realtek8189BurnsTheAddressButNotThePlaceholder) {
  strcpy(wifi_mod_name, "8189es");
  // This address differs from the one on wlan0, yet it is neither set nor burned; the interface is
  // still bridged.
  ASSERT_EQ(kzr_wifi_rtl_check_mac_addr("08:97:58:00:00:00"), 0);
  EXPECT_EQ(CmdLines(), (Lines{"ifconfig -a wlan0", "brctl addif bridge0 wlan0"}));
  ClearCmdlog();
  // A real address is set and the interface brought up in one command, then burned without its
  // colons.
  ASSERT_EQ(kzr_wifi_rtl_check_mac_addr("00:11:22:aa:bb:cc"), 0);
  EXPECT_EQ(CmdLines(),
            (Lines{"ifconfig -a wlan0", "ifconfig wlan0 hw ether 00:11:22:aa:bb:cc up",
                   "iwpriv wlan0 efuse_set mac,001122aabbcc", "brctl addif bridge0 wlan0"}));
  // The Qualcomm chip sets the address and leaves the bridge to hostapd.
  ClearCmdlog();
  // Puts the old address back on wlan0; if it already had the one checked next, nothing would be
  // set.
  Write("/var/standin/ifaces", "wlan0 down 00:e0:4c:00:00:01\n");
  strcpy(wifi_mod_name, "wlan");
  ASSERT_EQ(kzr_wifi_rtl_check_mac_addr("00:11:22:aa:bb:cc"), 0);
  EXPECT_EQ(CmdLines(), (Lines{"ifconfig -a wlan0", "ifconfig wlan0 hw ether 00:11:22:aa:bb:cc"}));
}

TEST_F(WifiMac, CalibrationValuesOnThe8192Chip) {
  std::filesystem::remove(kzr_root_path("/kzr-resource/resource/led-cfg/led_proj_cust.ini"));
  EXPECT_EQ(kzr_wifi_rtl_set_efuse_data(), 0);  // no project file
  EXPECT_TRUE(CmdLines().empty());
  std::filesystem::create_directories(kzr_root_path("/kzr-resource/resource/led-cfg"));
  // With the project file in place the function returns 1 and sends all seven values; without it,
  // it returned 0 and sent none.
  Write("/kzr-resource/resource/led-cfg/led_proj_cust.ini", "proj_name=K7M2-a-very-long-project\n");
  EXPECT_EQ(kzr_wifi_rtl_set_efuse_data(), 1);
  const std::string t = "iwpriv wlan0 set_mib ";
  EXPECT_EQ(CmdLines(), (Lines{t + "pwrlevelCCK_A=2828282828282828282828282828",
                               t + "pwrlevelCCK_B=2828282828282828282828282828",
                               t + "pwrlevelHT40_1S_A=2828282828282828282828282828",
                               t + "pwrlevelHT40_1S_B=2828282828282828282828282828",
                               t + "pwrdiffHT40_2S=0000000000000000000000000000",
                               t + "pwrdiffHT20=0202020202020202020202020202",
                               t + "pwrdiffOFDM=0202020202020202020202020202"}));
  ClearCmdlog();
  // The project file is still there, so the chip name alone makes this call do nothing.
  strcpy(wifi_mod_name, "8189es");
  EXPECT_EQ(kzr_wifi_rtl_set_efuse_data(), 0);
  EXPECT_TRUE(CmdLines().empty());
}

TEST_F(WifiMac, StoredAddressesAreReadAndSet) {
  ASSERT_EQ(kzr_db_open(), 0);
  char mac[KZR_WIFI_MAC_TEXT_SIZE] = {};
  // The two indexes use different scripts, and reading uses other numbers than setting: what is
  // set under 0 is read under 4 here, and what is set under 4 is read under 2.
  ASSERT_EQ(kzr_wifi_config_set_mac_address(0, "00:11:22:33:44:55"), 0);
  ASSERT_EQ(kzr_wifi_config_set_mac_address(4, "66:77:88:99:aa:bb"), 0);
  EXPECT_EQ(CmdLines(), (Lines{"sh /kzr-resource/bin/custominfo_set mac_addr 00:11:22:33:44:55",
                               ". custominfo_set mac_wlan1_addr '66:77:88:99:aa:bb'"}));
  char stored[KZR_WIFI_MAC_TEXT_SIZE] = {};
  ASSERT_EQ(kzr_db_get_value("wifi_info", "MacAddress", stored, KZR_DB_TYPE_STRING, sizeof stored),
            0);
  EXPECT_STREQ(stored, "00:11:22:33:44:55");
  ASSERT_EQ(kzr_wifi_config_get_mac_address(4, mac), 0);
  EXPECT_STREQ(mac, "00:11:22:33:44:55");
  ASSERT_EQ(kzr_wifi_config_get_mac_address(2, mac), 0);
  EXPECT_STREQ(mac, "66:77:88:99:aa:bb");
  EXPECT_EQ(kzr_wifi_config_get_mac_address(0, nullptr), -1);

  ClearCmdlog();
  // Text after a valid address, five bytes instead of six, and no text at all: each is refused
  // before the script runs or the record changes.
  for (const char* bad : {"00:11:22:33:44:55'; reboot; '", "00:11:22:33:44", ""})
    EXPECT_EQ(kzr_wifi_config_set_mac_address(0, bad), -1) << bad;
  EXPECT_TRUE(CmdLines().empty());
  EXPECT_STREQ(kzr_wifi_config_get_wifi_info()->MacAddress, "00:11:22:33:44:55");
}

}  // namespace
