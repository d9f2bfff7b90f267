// The router's packet-filter rules in a real iptables, in the process's own network namespace:
// the root's iptables notes its command line and runs the real one, and the kernel's rule set is
// read back with iptables-save.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"
#include "kzr_modules/router/tests/router_test.h"
#include "kzr_test_netns.h"

namespace {

using RuleSet = std::set<std::string>;

constexpr const char* kRealIptables = "/usr/sbin/iptables";
constexpr uint32_t kLan = 0xC0A8010A;  // 192.168.1.10

class RouterNetns : public RouterTest {
 protected:
  void SetUp() override {
    if (!kzr_test_netns_error.empty())
      GTEST_SKIP() << "no private network namespace: " << kzr_test_netns_error;
    if (access(kRealIptables, X_OK) != 0) GTEST_SKIP() << kRealIptables << " is not installed";
    RouterTest::SetUp();
    ready_ = true;
    // In this root iptables is the real one, behind a line in var/cmdlog.
    const std::string wrapper = root_ + "/bin/iptables";
    unlink(wrapper.c_str());
    std::ofstream(wrapper) << "#!/bin/sh\nprintf '%s\\n' \"iptables${*:+ $*}\" >>'" << root_
                           << "/var/cmdlog'\nexec " << kRealIptables << " \"$@\"\n";
    chmod(wrapper.c_str(), 0755);
    for (const char* table : {"filter", "nat"}) {
      Real(std::string("-t ") + table + " -F");
      Real(std::string("-t ") + table + " -X");
    }
    ASSERT_EQ(Rules(), RuleSet{});
  }
  void TearDown() override {
    if (ready_) RouterTest::TearDown();
  }
  static void Real(const std::string& args) {
    std::string cmd = std::string(kRealIptables) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p) pclose(p);
  }
  // The rules and user chains of the filter and nat tables, as iptables-save writes them.
  static RuleSet Rules() {
    RuleSet rules;
    std::string table;
    FILE* p = popen("/usr/sbin/iptables-save 2>/dev/null", "r");
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
      std::string l(line);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      if (l.starts_with("*")) table = l.substr(1);
      if (l.starts_with("-A ") || l.starts_with(":ipsec")) rules.insert(table + " " + l);
    }
    if (p) pclose(p);
    return rules;
  }
  static std::string PreroutingOrder() {
    std::string out;
    FILE* p = popen("/usr/sbin/iptables -t nat -S PREROUTING 2>/dev/null", "r");
    char line[512];
    while (p && fgets(line, sizeof line, p)) out += line;
    if (p) pclose(p);
    return out;
  }
  bool ready_ = false;
};

TEST_F(RouterNetns, ScriptedChangesLeaveTheExpectedRuleSet) {
  cfg_->MaxIPFilterNum = 16;
  cfg_->MaxPortFwdingNum = 0;
  Write("/kzr-resource/resource/router/port_fwding.conf",
        "private ip   private port   global port   port protocol   status\n"
        "total_num=1\n192.168.1.11 8080 80 253 1\n");
  ASSERT_EQ(kzr_sec_ip_filter_init(), 0);
  ASSERT_EQ(kzr_sec_port_fwding_init(), 0);
  info_->FirewallStatus = 1;
  // Switched on twice: one copy of each rule.
  ASSERT_EQ(kzr_sec_set_ip_filter_status(1, 0), 0);
  ASSERT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0x08080808, 53, 253, 1}), 0);
  ASSERT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, 0, 1, 1}), 0);
  ASSERT_EQ(kzr_sec_add_ip_filter({0, 1000, 0, 0, 6, 1}), 0);
  ASSERT_EQ(kzr_sec_set_ip_filter_status(1, 0), 0);
  ASSERT_EQ(kzr_sec_edit_ip_filter(2, {0, 1001, 0, 0, 17, 1}), 0);
  ASSERT_EQ(kzr_sec_delete_ip_filter(1), 0);
  ASSERT_EQ(kzr_sec_set_dmz_info({1, "192.168.1.20"}), 0);
  kzr_port_fwding_list fresh = {1, 1, 16, nullptr};
  fresh.entries = static_cast<kzr_port_fwding_entry*>(calloc(16, sizeof(kzr_port_fwding_entry)));
  fresh.entries[0] = {kLan, 81, 8081, 6, 1};
  ASSERT_EQ(kzr_sec_set_port_fwding_entries(&fresh), 0);
  ASSERT_EQ(kzr_sec_set_vpn_passthrough({1, "192.168.1.30"}), 0);
  ASSERT_EQ(kzr_fw_drop_tcp_ports("21,23", 0), 0);
  ASSERT_EQ(kzr_fw_drop_udp_ports("1000:2000", 0), 0);
  info_->DisableWanAccess = 1;
  ASSERT_EQ(kzr_fw_wan_access_init(0), 0);

  const RuleSet expected = {
      "filter -A INPUT -p tcp -m multiport --dports 21,23 -j DROP",
      "filter -A INPUT -p udp -m udp --dport 1000:2000 -j DROP",
      "filter -A INPUT -i rmnet_data0 -p tcp -m multiport --dports 80,443 -j DROP",
      "filter -A INPUT -i rmnet_data0 -p icmp -j DROP",
      "filter -A INPUT -p icmp -m icmp --icmp-type 13 -j DROP",
      "filter -A INPUT -i rmnet_data0 -j DROP",
      "filter -A FORWARD -s 192.168.1.10/32 -d 8.8.8.8/32 -p tcp -m tcp --dport 53 -j DROP",
      "filter -A FORWARD -s 192.168.1.10/32 -d 8.8.8.8/32 -p udp -m udp --dport 53 -j DROP",
      "filter -A FORWARD -p udp -m udp --sport 1001 -j DROP",
      "nat :ipsec - [0:0]",
      "nat -A PREROUTING -i rmnet_data0 -p tcp -m tcp --dport 8081 -j DNAT --to-destination "
      "192.168.1.10:81",
      "nat -A PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.1.20",
      "nat -A PREROUTING -i rndis0 -j ipsec",
      "nat -A ipsec -p tcp -m tcp --dport 500 -j DNAT --to-destination 192.168.1.30:500",
      "nat -A ipsec -p tcp -m tcp --dport 4500 -j DNAT --to-destination 192.168.1.30:4500",
      "nat -A ipsec -p esp -j DNAT --to-destination 192.168.1.30",
      "nat -A ipsec -p ah -j DNAT --to-destination 192.168.1.30",
  };
  EXPECT_EQ(Rules(), expected);
  // Forwarded ports take precedence over the DMZ host.
  std::string order = PreroutingOrder();
  EXPECT_LT(order.find("--dport 8081"), order.find("192.168.1.20")) << order;

  // Taking everything out again leaves nothing behind.
  ASSERT_EQ(kzr_sec_set_ip_filter_status(0, 0), 0);
  ASSERT_EQ(kzr_sec_set_port_fwding_status(0), 0);
  ASSERT_EQ(kzr_sec_set_dmz_info({0, ""}), 0);
  ASSERT_EQ(kzr_sec_set_vpn_passthrough({0, ""}), 0);
  ASSERT_EQ(kzr_fw_drop_tcp_ports("21,23", 1), 0);
  ASSERT_EQ(kzr_fw_drop_udp_ports("1000:2000", 1), 0);
  info_->DisableWanAccess = 0;
  ASSERT_EQ(kzr_fw_wan_access_init(1), 0);
  EXPECT_EQ(Rules(), RuleSet{});
}

TEST_F(RouterNetns, ARuleTheKernelRefusesFailsTheAddAndLeavesNoHalfChain) {
  // The chain exists already: the kernel refuses to create it again.
  ASSERT_EQ(kzr_iptables_add_vpn_passthrough("192.168.1.30"), 0);
  EXPECT_EQ(kzr_iptables_add_vpn_passthrough("192.168.1.31"), -1);
  EXPECT_EQ(Rules(), RuleSet{});
  // Deleting what is not there is only logged.
  const kzr_ip_filter_entry e = {kLan, 0, 0, 22, 6, 1};
  EXPECT_EQ(kzr_iptables_delete_ipfilter(&e), 0);
}

}  // namespace
