/*
 * Blocks and unblocks single devices and follows the change from the stored deny list to the
 * driver commands. The AP mode decides which AP is changed: AP 0 in mode 0, AP 1 in 5 GHz mode. A
 * block switches that AP's filter to deny mode, adds or renames the entry and applies the list,
 * with iwpriv for rtl8192cd or by starting hostapd again for 8189es. The tests put nodes straight
 * into the configuration where they need a list that already exists.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_modules/wlan/kzr_wifi.h"
#include "wifi_test_root.h"

namespace {

using Lines = std::vector<std::string>;

kzr_wifi_mac_node Dev(const char* mac, const char* name = "") {
  kzr_wifi_mac_node d = {};
  strcpy(d.mac, mac);
  strcpy(d.name, name);
  return d;
}

class WifiBlock : public WifiRoot {
 protected:
  void SetUp() override {
    setenv("KZR_TIME_SCALE", "1000", 0);
    WifiRoot::SetUp();
    strcpy(wifi_mod_name, "rtl8192cd");
    // Only APs 0 and 1 are set up. The filter maximum is 1 so that a second block goes beyond it.
    for (int i = 0; i < 2; i++) {
      Ap(i).APStatus = E_KZR_WIFI_STATUS_ON;
      Ap(i).MAXMacFilterNum = 1;
      strcpy(Ap(i).SSID, "Home");
      strcpy(Ap(i).CountryCode, "US");
    }
  }
  static kzr_wifi_ap_info& Ap(int id) { return kzr_wifi_config_get_wifi_info()->ap[id]; }
  // Stops at the count or at the end of the chain, whichever comes first. A device without a name
  // still gets the blank, hence the expected lines that end in one.
  static Lines Deny(int id) {
    Lines out;
    const kzr_wifi_mac_node* n = Ap(id).DenyList;
    for (int32_t i = 0; i < Ap(id).CurrentDenyNum && n; i++, n = n->next)
      out.push_back(std::string(n->mac) + " " + n->name);
    return out;
  }
};

TEST_F(WifiBlock, BlockingTurnsTheDenyListOnAndMovesTheAllowListAside) {
  // The configuration takes over this node and the block frees it, so the test must not delete it.
  kzr_wifi_mac_node* allow = new kzr_wifi_mac_node{};
  strcpy(allow->mac, "02:00:00:00:00:09");
  Ap(0).AcceptList = allow;
  Ap(0).CurrentAcceptNum = 1;
  Ap(0).MACFilterStatus = 1;
  ASSERT_EQ(kzr_wifi_config_add_block_device(Dev("00:11:22:33:44:55", "phone")), 0);
  EXPECT_EQ(Ap(0).MACFilterStatus, 2u);
  EXPECT_EQ(Ap(0).CurrentAcceptNum, 0);
  EXPECT_EQ(Ap(0).AcceptList, nullptr);  // freed, not left linked
  EXPECT_EQ(Deny(0), Lines{"00:11:22:33:44:55 phone"});
  // On this band the access control commands alone are sent, and the AP's other settings are not
  // applied again.
  EXPECT_EQ(CmdLines(), (Lines{"iwpriv wlan0 set_mib aclmode=2", "iwpriv wlan0 clear_acl_table",
                               "iwpriv wlan0 add_acl_table 001122334455"}));

  // More than MAXMacFilterNum is fine; the same text again renames every match.
  ASSERT_EQ(kzr_wifi_config_add_block_device(Dev("66:77:88:99:aa:bb")), 0);
  // Blocking the same address twice never makes a second entry, so the duplicate is linked by
  // hand. The count must be raised too, or the list would end after two entries.
  kzr_wifi_mac_node* third = new kzr_wifi_mac_node{};
  strcpy(third->mac, "00:11:22:33:44:55");
  Ap(0).DenyList->next->next = third;
  Ap(0).CurrentDenyNum = 3;
  // Both entries with this address take the new name, the first and the third, and the count stays
  // 3.
  ASSERT_EQ(kzr_wifi_config_add_block_device(Dev("00:11:22:33:44:55", "tablet")), 0);
  EXPECT_EQ(Deny(0),
            (Lines{"00:11:22:33:44:55 tablet", "66:77:88:99:aa:bb ", "00:11:22:33:44:55 tablet"}));
  // The same address in the other letter case is the same device: renamed, not added.
  ASSERT_EQ(kzr_wifi_config_add_block_device(Dev("66:77:88:99:AA:BB", "tv")), 0);
  EXPECT_EQ(Ap(0).CurrentDenyNum, 3);
  EXPECT_EQ(Deny(0), (Lines{"00:11:22:33:44:55 tablet", "66:77:88:99:aa:bb tv",
                            "00:11:22:33:44:55 tablet"}));
}

TEST_F(WifiBlock, BlockingWithTheFilterOffKeepsEarlierEntries) {
  // An entry left from before, while the status is still 0. The block must turn the filter on and
  // put its device behind this one.
  kzr_wifi_mac_node* old = new kzr_wifi_mac_node{};
  strcpy(old->mac, "02:00:00:00:00:01");
  Ap(0).DenyList = old;
  Ap(0).CurrentDenyNum = 1;
  ASSERT_EQ(kzr_wifi_config_add_block_device(Dev("02:00:00:00:00:02")), 0);
  EXPECT_EQ(Ap(0).MACFilterStatus, 2u);
  EXPECT_EQ(Deny(0), (Lines{"02:00:00:00:00:01 ", "02:00:00:00:00:02 "}));
}

TEST_F(WifiBlock, UnblockingKeepsTheDenyMode) {
  ClearCmdlog();
  EXPECT_EQ(kzr_wifi_config_delete_block_device(Dev("00:11:22:33:44:55")), 0);
  EXPECT_TRUE(CmdLines().empty());  // empty list: nothing applied
  ASSERT_EQ(kzr_wifi_config_add_block_device(Dev("00:11:22:33:44:55")), 0);
  ClearCmdlog();
  // The list has one entry that does not match. It stays, and the list is sent to the driver
  // again.
  EXPECT_EQ(kzr_wifi_config_delete_block_device(Dev("02:00:00:00:00:07")), 0);
  EXPECT_FALSE(CmdLines().empty());  // an unlisted device applies anyway
  EXPECT_EQ(Ap(0).CurrentDenyNum, 1);
  ClearCmdlog();
  // Removing the last entry leaves a null head and a count of 0, but the filter stays in deny
  // mode. The driver gets the clear with no address after it.
  EXPECT_EQ(kzr_wifi_config_delete_block_device(Dev("00:11:22:33:44:55")), 0);
  EXPECT_EQ(Ap(0).CurrentDenyNum, 0);
  EXPECT_EQ(Ap(0).DenyList, nullptr);
  EXPECT_EQ(Ap(0).MACFilterStatus, 2u);
  EXPECT_EQ(CmdLines(), (Lines{"iwpriv wlan0 set_mib aclmode=2", "iwpriv wlan0 clear_acl_table"}));
}

TEST_F(WifiBlock, FiveGhzBandAppliesApOneThenDisassociates) {
  kzr_wifi_config_get_wifi_info()->APMode = E_KZR_WIFI_MODE_5G;
  ASSERT_EQ(kzr_wifi_config_add_block_device(Dev("00:11:22:33:44:55")), 0);
  Lines cmds = CmdLines();
  // The address is passed as six separate bytes. Three steps are expected in order: AP 1's
  // settings, this command, then the access control list with the new entry.
  auto at = std::find(cmds.begin(), cmds.end(),
                      "iwpriv wlan0 disassoc_sta 0x00 0x11 0x22 0x33 0x44 0x55");
  ASSERT_NE(at, cmds.end());
  EXPECT_EQ(cmds.front(), "iwpriv wlan0 set_mib ssid=Home");  // AP 1 applied first
  EXPECT_EQ(*(at + 1), "iwpriv wlan0 set_mib aclmode=2");
  EXPECT_EQ(cmds.back(), "iwpriv wlan0 add_acl_table 001122334455");
  EXPECT_EQ(Deny(1), Lines{"00:11:22:33:44:55 "});
  EXPECT_EQ(Ap(0).DenyList, nullptr);
}

// A refusal must leave no trace: the filter status stays 0, the list stays null and the log stays
// empty through all cases.
TEST_F(WifiBlock, RefusedWithoutAnApOrAnAddress) {
  struct {
    const char* what;
    uint32_t mode, status;
    const char* mac;
  } cases[] = {
      {"AP off", 0, E_KZR_WIFI_STATUS_OFF, "00:11:22:33:44:55"},
      {"WPS running", 0, E_KZR_WIFI_STATUS_WPS, "00:11:22:33:44:55"},
      {"guest mode", 2, E_KZR_WIFI_STATUS_ON, "00:11:22:33:44:55"},
      {"not an address", 0, E_KZR_WIFI_STATUS_ON, "00:11:22:33:44:5;id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kzr_wifi_config_get_wifi_info()->APMode = c.mode;
    Ap(0).APStatus = c.status;
    EXPECT_EQ(kzr_wifi_config_add_block_device(Dev(c.mac)), -1);
    EXPECT_EQ(Ap(0).MACFilterStatus, 0u);
    EXPECT_EQ(Ap(0).DenyList, nullptr);
    // The first three cases fail because of the AP's state, so unblocking is refused as well. The
    // malformed address is tried with the block alone.
    if (strcmp(c.what, "not an address") != 0) {
      EXPECT_EQ(kzr_wifi_config_delete_block_device(Dev(c.mac)), -1);
    }
  }
  EXPECT_TRUE(CmdLines().empty());
}

TEST_F(WifiBlock, HostapdChipsRestartAndReportAFailedApply) {
  strcpy(wifi_mod_name, "8189es");
  // The AP runs: a block acts on what runs.
  Write("/var/standin/ps", "hostapd /tmp/hostapd.conf -B\n");
  ASSERT_EQ(kzr_wifi_config_add_block_device(Dev("00:11:22:33:44:55")), 0);
  // The new list takes effect by starting hostapd again, so that is the last command.
  EXPECT_EQ(CmdLines().back(), "hostapd " + root_ + "/tmp/hostapd.conf -B");
  // Makes killall fail, so the running hostapd cannot be stopped and the apply fails.
  Write("/var/cmdfail", "1 killall *\n");
  EXPECT_EQ(kzr_wifi_config_add_block_device(Dev("02:00:00:00:00:02")), -1);
  EXPECT_EQ(Ap(0).CurrentDenyNum, 2);  // the change stays
  // The removal also reports the failed apply and still takes the entry out of the list.
  EXPECT_EQ(kzr_wifi_config_delete_block_device(Dev("02:00:00:00:00:02")), -1);
  EXPECT_EQ(Ap(0).CurrentDenyNum, 1);
}

TEST_F(WifiBlock, DisconnectNamesTheBandsInterfaces) {
  // Band value 3 addresses wlan0 and then wlan1, while 1 addresses wlan0 alone.
  EXPECT_EQ(kzr_wifi_util_disconnect_device(3, "00:11:22:aa:bb:cc"), 0);
  // Single digits are accepted and padded to two, so "5" is sent as 0x05.
  EXPECT_EQ(kzr_wifi_util_disconnect_device(1, "0:1:2:3:4:5"), 0);
  // Five bytes are not an address. This call and the null one add no line to the log.
  EXPECT_EQ(kzr_wifi_util_disconnect_device(0, "00:11:22:aa:bb"), -1);
  EXPECT_EQ(kzr_wifi_util_disconnect_device(0, nullptr), -1);
  EXPECT_EQ(CmdLines(), (Lines{"iwpriv wlan0 disassoc_sta 0x00 0x11 0x22 0xaa 0xbb 0xcc",
                               "iwpriv wlan1 disassoc_sta 0x00 0x11 0x22 0xaa 0xbb 0xcc",
                               "iwpriv wlan0 disassoc_sta 0x00 0x01 0x02 0x03 0x04 0x05"}));
}

}  // namespace
