/*
 * Applies MAC filters to an access point and compares the resulting list file and the logged
 * iwpriv commands with exact text. The fixture builds linked lists of nodes, Ap() packs a list
 * head and its count into a kzr_wifi_ap_info, and a test hands that to kzr_wifi_acl_setting or
 * kzr_wifi_acl_setting2. The first fills the driver's table with add_acl_table, the second sends
 * acladdr values. Both write the same kind of list file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kzr_modules/wlan/kzr_wifi.h"
#include "wifi_test_root.h"

namespace {

using Lines = std::vector<std::string>;

class WifiAcl : public WifiRoot {
 protected:
  void SetUp() override {
    WifiRoot::SetUp();
    strcpy(wifi_mod_name, "rtl8192cd");
    Add(&deny_, "00:11:22:33:44:55", "phone");
    Add(&deny_, "66:77:88:99:aa:bb", "");
  }
  // nodes_ owns every node that Add made. deny_ and allow_ hold the same pointers, so deleting
  // through them as well would free a node twice.
  void TearDown() override {
    for (auto* n : nodes_) delete n;
    WifiRoot::TearDown();
  }
  // Links the previous tail to the new node, so the next chain and the vector keep the same order.
  void Add(std::vector<kzr_wifi_mac_node*>* list, const char* mac, const char* name) {
    auto* n = new kzr_wifi_mac_node{};
    strcpy(n->mac, mac);
    strcpy(n->name, name);
    if (!list->empty()) list->back()->next = n;
    list->push_back(n);
    nodes_.push_back(n);
  }
  // Takes the head and count as they are now, so entries must be added before the call. An empty
  // list gives a null head and a count of 0.
  kzr_wifi_ap_info Ap(uint32_t status) {
    kzr_wifi_ap_info ap = {};
    ap.MACFilterStatus = status;
    ap.DenyList = deny_.empty() ? nullptr : deny_.front();
    ap.CurrentDenyNum = static_cast<int32_t>(deny_.size());
    ap.AcceptList = allow_.empty() ? nullptr : allow_.front();
    ap.CurrentAcceptNum = static_cast<int32_t>(allow_.size());
    return ap;
  }
  std::vector<kzr_wifi_mac_node*> deny_, allow_, nodes_;
};

TEST_F(WifiAcl, DenyListThroughTheAccessControlTable) {
  ASSERT_EQ(kzr_wifi_acl_setting(0, Ap(2)), 0);
  // An entry without a name is written as the bare address, with no blank after it.
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/mac_filter_deny_ap0"),
            "00:11:22:33:44:55 phone\n66:77:88:99:aa:bb\n");
  EXPECT_EQ(CmdLines(), (Lines{"iwpriv wlan0 set_mib aclmode=2", "iwpriv wlan0 clear_acl_table",
                               "iwpriv wlan0 add_acl_table 001122334455",
                               "iwpriv wlan0 add_acl_table 66778899aabb"}));
}

TEST_F(WifiAcl, DenyListThroughMibValues) {
  // With the guest AP on, AP 1's commands go to wlan0-va0 instead of wlan0.
  kzr_wifi_config_get_wifi_config_data()->GuestAP = 1;
  ASSERT_EQ(kzr_wifi_acl_setting2(1, Ap(2)), 0);
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/mac_filter_deny_ap0_5g"),
            "00:11:22:33:44:55 phone\n66:77:88:99:aa:bb\n");
  EXPECT_EQ(CmdLines(),
            (Lines{"iwpriv wlan0-va0 set_mib aclmode=2", "iwpriv wlan0-va0 set_mib aclnum=0",
                   "iwpriv wlan0-va0 set_mib acladdr=001122334455",
                   "iwpriv wlan0-va0 set_mib acladdr=66778899aabb"}));
}

TEST_F(WifiAcl, EmptyAllowListEmptiesItsFile) {
  // Old content shows that an empty list still rewrites its file.
  Write("/kzr-resource/resource/wlan/mac_filter_allow_ap1", "old\n");
  ASSERT_EQ(kzr_wifi_acl_setting(2, Ap(1)), 0);
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/mac_filter_allow_ap1"), "");
  EXPECT_EQ(CmdLines(),
            (Lines{"iwpriv wlan0-va1 set_mib aclmode=1", "iwpriv wlan0-va1 clear_acl_table"}));
}

TEST_F(WifiAcl, NoFilterTouchesNoFile) {
  Write("/kzr-resource/resource/wlan/mac_filter_deny_ap1_5g", "keep\n");
  // 0 and 3 both end as aclmode=0.
  for (uint32_t status : {0u, 3u}) {
    ClearCmdlog();
    ASSERT_EQ(kzr_wifi_acl_setting(3, Ap(status)), 0);
    EXPECT_EQ(CmdLines(),
              (Lines{"iwpriv wlan0-va1 set_mib aclmode=0", "iwpriv wlan0-va1 clear_acl_table"}));
    ClearCmdlog();
    ASSERT_EQ(kzr_wifi_acl_setting2(3, Ap(status)), 0);
    EXPECT_EQ(CmdLines(),
              (Lines{"iwpriv wlan0-va1 set_mib aclmode=0", "iwpriv wlan0-va1 set_mib aclnum=0"}));
  }
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/mac_filter_deny_ap1_5g"), "keep\n");
  EXPECT_EQ(kzr_wifi_acl_setting(4, Ap(2)), -1);
}

TEST_F(WifiAcl, EntriesTheFilesReaderCannotTakeAreLeftOut) {
  // A malformed address drops the whole entry, while a name with a blank loses just the name.
  Add(&deny_, "aa:bb:cc:dd:ee:ff';reboot;'", "x");
  Add(&deny_, "02:00:00:00:00:01", "my phone");  // a blank would cut the name at the next read
  kzr_wifi_ap_info ap = Ap(2);
  ap.CurrentDenyNum = 9;  // beyond the chain: the extra steps do nothing
  ASSERT_EQ(kzr_wifi_acl_setting(0, ap), 0);
  EXPECT_EQ(Slurp("/kzr-resource/resource/wlan/mac_filter_deny_ap0"),
            "00:11:22:33:44:55 phone\n66:77:88:99:aa:bb\n02:00:00:00:00:01\n");
  Lines cmds = CmdLines();
  // One mode command, one clear and three accepted addresses.
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_EQ(cmds.back(), "iwpriv wlan0 add_acl_table 020000000001");
}

}  // namespace
