/*
 * Sends MAC filters through kzr_wifi_config_set_mac_filter and checks the places it reaches: the
 * AP record, the list files, the commands run and the log. The fixture turns AP 0 on with room for
 * two entries, and Deny() and Allow() wrap a list made by List() into a request. A request that is
 * refused leaves the list with the caller, which frees it; a stored list belongs to the AP record.
 * Chips driven by iwpriv get the filter as ACL commands, while the hostapd chip gets a rewritten
 * configuration and a restart.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "wifi_test_root.h"

namespace {

using Lines = std::vector<std::string>;

// A list of new entries, handed over to the filter it is stored in.
kzr_wifi_mac_node* List(const std::vector<std::pair<const char*, const char*>>& entries) {
  kzr_wifi_mac_node* head = nullptr;
  // link holds the address of the pointer to fill next, first head and then each node's next.
  // Entries are thus appended in order with no special case for the first, and an empty list gives
  // nullptr.
  kzr_wifi_mac_node** link = &head;
  for (const auto& [mac, name] : entries) {
    *link = new kzr_wifi_mac_node{};
    strcpy((*link)->mac, mac);
    strcpy((*link)->name, name);
    link = &(*link)->next;
  }
  return head;
}

Lines Macs(const kzr_wifi_mac_node* n, int32_t count) {
  Lines out;
  // Stops at count or at the end of the list, whichever comes first. Tests that pass 9 therefore
  // see every node of a short list, including one the stored count would leave out.
  for (int32_t i = 0; i < count && n; i++, n = n->next)
    out.push_back(std::string(n->mac) + (n->name[0] ? std::string(" ") + n->name : ""));
  return out;
}

class WifiMacFilter : public WifiRoot {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a value that is already set in the environment.
    setenv("KZR_TIME_SCALE", "1000", 0);
    WifiRoot::SetUp();
    // The chip name decides how a filter is applied: this one takes iwpriv commands, "wlan" takes
    // a hostapd restart.
    strcpy(wifi_mod_name, "rtl8192cd");
    kzr_wifi_ap_info& ap = Ap(0);
    ap.APStatus = E_KZR_WIFI_STATUS_ON;
    // Two is the highest count accepted, so a list of three is one too many.
    ap.MAXMacFilterNum = 2;
    strcpy(ap.SSID, "Home");
    strcpy(ap.CountryCode, "US");
  }
  static kzr_wifi_ap_info& Ap(int id) { return kzr_wifi_config_get_wifi_info()->ap[id]; }
  static kzr_wifi_mac_filter_info Deny(kzr_wifi_mac_node* list, int32_t count) {
    // Mode 2 denies the listed addresses and uses the first count and list; mode 1 in Allow() uses
    // the second pair. The unused pair stays 0 and null.
    return {2, 0, count, list, 0, nullptr};
  }
  static kzr_wifi_mac_filter_info Allow(kzr_wifi_mac_node* list, int32_t count) {
    return {1, 0, 0, nullptr, count, list};
  }
};

TEST_F(WifiMacFilter, StartUpReadsTheListFiles) {
  Write("/kzr-resource/resource/wlan/mac_filter_deny_ap0",
        "00:11:22:33:44:55 phone\nbad\n66:77:88:99:aa:bb\n");
  // Only the last of these lines survives. The first has a name of 33 characters, the second an
  // address of nine bytes, and the third keeps just the first word of its name. The suffix ap1_5g
  // belongs to AP index 3.
  Write("/kzr-resource/resource/wlan/mac_filter_deny_ap1_5g",
        "02:00:00:00:00:01 " + std::string(33, 'n') +
            "\n00:11:22:33:44:55:66:77:88\n"
            "02:00:00:00:00:02 laptop extra words\n");
  Write("/kzr-resource/resource/wlan/mac_filter_allow_ap1_5g", "02:00:00:00:00:03\n");
  // A missing device name file is only logged; the start still returns 0.
  std::string log = Logged([] { EXPECT_EQ(kzr_wifi_config_mac_filter_init(), 0); });
  EXPECT_NE(log.find("Could not open device name file"), std::string::npos);
  EXPECT_EQ(Macs(Ap(0).DenyList, 9), (Lines{"00:11:22:33:44:55 phone", "66:77:88:99:aa:bb"}));
  EXPECT_EQ(Ap(0).CurrentDenyNum, 2);
  EXPECT_EQ(Ap(0).AcceptList, nullptr);  // no allow file
  EXPECT_EQ(Macs(Ap(3).DenyList, 9), (Lines{"02:00:00:00:00:02 laptop"}));
  EXPECT_EQ(Macs(Ap(3).AcceptList, 9), (Lines{"02:00:00:00:00:03"}));
  EXPECT_EQ(Ap(3).CurrentAcceptNum, 1);
}

TEST_F(WifiMacFilter, EmptyAllowListIsRefusedEmptyDenyListApplied) {
  std::string log =
      Logged([] { EXPECT_EQ(kzr_wifi_config_set_mac_filter(0, Allow(nullptr, 0)), -1); });
  EXPECT_NE(log.find("kzr_wifi_config_set_mac_filter mac address white list NULL pointer"),
            std::string::npos);
  EXPECT_EQ(Ap(0).MACFilterStatus, 0u);
  EXPECT_TRUE(CmdLines().empty());
  ASSERT_EQ(kzr_wifi_config_set_mac_filter(0, Deny(nullptr, 0)), 0);
  EXPECT_EQ(Ap(0).MACFilterStatus, 2u);
  // With no entries, the mode is set and the table cleared, and no add_acl_table follows. The list
  // file is still written, but empty.
  EXPECT_EQ(CmdLines(), (Lines{"iwpriv wlan0 set_mib aclmode=2", "iwpriv wlan0 clear_acl_table"}));
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/mac_filter_deny_ap0"), "");
}

TEST_F(WifiMacFilter, TooManyEntriesChangeNothing) {
  kzr_wifi_mac_node* list =
      List({{"02:00:00:00:00:01", ""}, {"02:00:00:00:00:02", ""}, {"02:00:00:00:00:03", ""}});
  // The count is checked against MAXMacFilterNum before the list is stored or a file or command is
  // touched.
  std::string log =
      Logged([&] { EXPECT_EQ(kzr_wifi_config_set_mac_filter(0, Deny(list, 3)), -1); });
  EXPECT_NE(log.find("error: mac_num is error value, it's 3"), std::string::npos);
  EXPECT_NE(log.find("check mac filter failed"), std::string::npos);
  EXPECT_EQ(Ap(0).MACFilterStatus, 0u);
  EXPECT_EQ(Ap(0).DenyList, nullptr);
  EXPECT_TRUE(CmdLines().empty());
  kzr_wifi_free_mac_list(list);  // refused: still the caller's

  // The count of 1 is within the limit here, so it is the address text itself that gets refused.
  kzr_wifi_mac_node* bad = List({{"02:00:00:00:0;id", ""}});
  EXPECT_EQ(kzr_wifi_config_set_mac_filter(0, Deny(bad, 1)), -1);
  kzr_wifi_free_mac_list(bad);
  // Mode 3 is neither off, allow nor deny.
  kzr_wifi_mac_filter_info wrong = {3, 0, 0, nullptr, 0, nullptr};
  EXPECT_EQ(kzr_wifi_config_set_mac_filter(0, wrong), -1);
  EXPECT_EQ(kzr_wifi_config_check_mac_filter_info(nullptr), -1);
}

TEST_F(WifiMacFilter, UnnamedEntriesTakeTheirNameOrANumber) {
  ASSERT_EQ(kzr_wifi_config_device_name_init(), -1);  // no name file: an empty table
  kzr_wifi_connected_device d = {"tablet", "aa:bb:cc:dd:ee:01"};
  ASSERT_EQ(kzr_wifi_config_edit_connected_device(d), 0);
  kzr_wifi_connected_device e = {"phone", "aa:bb:cc:dd:ee:02"};
  ASSERT_EQ(kzr_wifi_config_edit_connected_device(e), 0);
  // A name already in the entry would be kept; these two are empty and get filled in. The number
  // is the position in the list counted from 0, so the second entry becomes device1 and a lone
  // entry becomes device0.
  ASSERT_EQ(kzr_wifi_config_set_mac_filter(
                0, Deny(List({{"aa:bb:cc:dd:ee:02", ""}, {"AA:BB:CC:DD:EE:01", ""}}), 2)),
            0);
  // The table compares as lower-case text: the upper-case address gets a number.
  EXPECT_EQ(Macs(Ap(0).DenyList, 2),
            (Lines{"aa:bb:cc:dd:ee:02 phone", "AA:BB:CC:DD:EE:01 device1"}));
  // The file gets the names that were filled in, so a later start reads them back.
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/mac_filter_deny_ap0"),
            "aa:bb:cc:dd:ee:02 phone\nAA:BB:CC:DD:EE:01 device1\n");
  // The colons are taken out for the driver, but the letter case stays as given.
  EXPECT_EQ(CmdLines().back(), "iwpriv wlan0 add_acl_table AABBCCDDEE01");
}

TEST_F(WifiMacFilter, EachListStaysWhileTheOtherIsInForce) {
  ASSERT_EQ(kzr_wifi_config_set_mac_filter(0, Deny(List({{"02:00:00:00:00:01", "a"}}), 1)), 0);
  // Switching to the allow list changes the mode only; the deny list and its count remain in the
  // record.
  ASSERT_EQ(kzr_wifi_config_set_mac_filter(0, Allow(List({{"02:00:00:00:00:02", "b"}}), 1)), 0);
  EXPECT_EQ(Ap(0).MACFilterStatus, 1u);
  EXPECT_EQ(Macs(Ap(0).DenyList, Ap(0).CurrentDenyNum), (Lines{"02:00:00:00:00:01 a"}));
  EXPECT_EQ(Macs(Ap(0).AcceptList, Ap(0).CurrentAcceptNum), (Lines{"02:00:00:00:00:02 b"}));
  // A new deny list replaces (and frees) the old one.
  ASSERT_EQ(kzr_wifi_config_set_mac_filter(0, Deny(List({{"02:00:00:00:00:03", "c"}}), 1)), 0);
  EXPECT_EQ(Macs(Ap(0).DenyList, Ap(0).CurrentDenyNum), (Lines{"02:00:00:00:00:03 c"}));
  // Empties the log so that the comparison below sees just the commands of turning the filter off.
  ClearCmdlog();
  // An empty request has mode 0. It turns the filter off without dropping either stored list.
  ASSERT_EQ(kzr_wifi_config_set_mac_filter(0, kzr_wifi_mac_filter_info{}), 0);
  EXPECT_EQ(Ap(0).MACFilterStatus, 0u);
  EXPECT_EQ(Ap(0).CurrentDenyNum, 1);
  EXPECT_EQ(Ap(0).CurrentAcceptNum, 1);
  EXPECT_EQ(CmdLines(), (Lines{"iwpriv wlan0 set_mib aclmode=0", "iwpriv wlan0 clear_acl_table"}));
}

TEST_F(WifiMacFilter, WpsRefusesAndAnApThatIsOffKeepsTheFilterForLater) {
  // While WPS runs the request is refused outright, so the list is still the test's to free.
  Ap(0).APStatus = E_KZR_WIFI_STATUS_WPS;
  kzr_wifi_mac_node* list = List({{"02:00:00:00:00:01", ""}});
  EXPECT_EQ(kzr_wifi_config_set_mac_filter(0, Deny(list, 1)), -1);
  kzr_wifi_free_mac_list(list);

  Ap(0).APStatus = E_KZR_WIFI_STATUS_OFF;
  ASSERT_EQ(kzr_wifi_config_set_mac_filter(0, Deny(List({{"02:00:00:00:00:01", ""}}), 1)), 0);
  // The second request replaces the stored list even though the first never reached the chip.
  ASSERT_EQ(kzr_wifi_config_set_mac_filter(0, Deny(List({{"02:00:00:00:00:02", ""}}), 1)), 0);
  EXPECT_EQ(Ap(0).MACFilterStatus, 2u);
  EXPECT_EQ(Macs(Ap(0).DenyList, 1), (Lines{"02:00:00:00:00:02 device0"}));
  EXPECT_TRUE(CmdLines().empty());  // nothing reached the chip
  ASSERT_EQ(kzr_wifi_config_set_mac_filter(0, kzr_wifi_mac_filter_info{}), 0);
  EXPECT_EQ(Ap(0).MACFilterStatus, 0u);
  EXPECT_TRUE(CmdLines().empty());
}

TEST_F(WifiMacFilter, HostapdChipsRestartHostapd) {
  strcpy(wifi_mod_name, "wlan");
  // The process listing shows hostapd as running; the filter looks there before it restarts
  // anything.
  Write("/var/standin/ps", "hostapd /tmp/hostapd.conf -B\n");
  ASSERT_EQ(kzr_wifi_config_set_mac_filter(0, Deny(List({{"02:00:00:00:00:01", "x"}}), 1)), 0);
  // The command line carries the path below the test root, while the deny_mac_file line in the
  // configuration keeps the path without it.
  std::string start = "hostapd " + root_ + "/tmp/hostapd.conf -B";
  // Whether hostapd runs, as the filter acts on what runs; then the restart.
  EXPECT_EQ(CmdLines(), (Lines{"ps -ef", "ps -ef", "killall -9 hostapd", "ps -ef",
                               "ifconfig wlan0 down", "ps -ef", start}));
  EXPECT_NE(Slurp(KZR_WIFI_HOSTAPD_CONF)
                .find("deny_mac_file=/kzr-resource/resource/wlan/"
                      "mac_filter_deny_ap0\n"),
            std::string::npos);
  // hostapd reads this file itself, so it holds the bare address without the name "x", unlike the
  // file written for the iwpriv chip.
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/mac_filter_deny_ap0"), "02:00:00:00:00:01\n");

  // hostapd that will not stop: the apply fails, the new filter stays stored.
  Write("/var/cmdfail", "1 killall *\n");
  std::string log = Logged([] {
    // This -1 comes after the list was stored, so the AP record owns it and the test must not free
    // it, unlike the refused lists above.
    EXPECT_EQ(kzr_wifi_config_set_mac_filter(0, Deny(List({{"02:00:00:00:00:02", ""}}), 1)), -1);
  });
  EXPECT_NE(log.find("kzr_wifi_update_config return failed"), std::string::npos);
  EXPECT_EQ(Macs(Ap(0).DenyList, 1), (Lines{"02:00:00:00:00:02 device0"}));
  // Turning off fails the same way and keeps the mode.
  EXPECT_EQ(kzr_wifi_config_set_mac_filter(0, kzr_wifi_mac_filter_info{}), -1);
  EXPECT_EQ(Ap(0).MACFilterStatus, 2u);
}

}  // namespace

// A filter put back brings back the AP's list files as they were: the apply of the old filter
// writes only the file of a list in force, and a start reads both.
TEST_F(WifiMacFilter, APutBackBringsBackTheListFiles) {
  const char* deny = "/kzr-resource/resource/wlan/mac_filter_deny_ap0";
  const char* allow = "/kzr-resource/resource/wlan/mac_filter_allow_ap0";
  // Written straight to disk with no start-up read, so the AP record knows nothing of this entry;
  // only the file's own content can bring it back.
  Write(allow, "02:00:00:00:00:09 kept\n");
  kzr_wifi_filter_before was = {};
  // The extra argument receives the state before the change, which the settle call below needs.
  ASSERT_EQ(kzr_wifi_config_set_mac_filter(0, Deny(List({{"02:00:00:00:00:01", "a"}}), 1), &was),
            0);
  // Without this check, the file's absence at the end would also pass if it had never been
  // written.
  ASSERT_TRUE(Exists(deny));
  // With true, the saved state is restored: mode 0, no deny entries, and no deny file, as there
  // was none before.
  kzr_wifi_config_settle_mac_filter(0, was, true);
  EXPECT_EQ(Ap(0).MACFilterStatus, 0u);
  EXPECT_EQ(Ap(0).CurrentDenyNum, 0);
  EXPECT_FALSE(Exists(deny));
  EXPECT_EQ(Slurp(allow), "02:00:00:00:00:09 kept\n");
}
