// The IP-filter and port-forwarding lists: their files, start-up, switches, single-entry changes
// and list replacement; the DMZ and VPN setters; the firewall switch through the mobile-AP
// service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_modules/router/kzr_router_al.h"
#include "router_test.h"

namespace {

using Lines = std::vector<std::string>;

constexpr const char* kIpFile = "/kzr-resource/resource/router/ip_filter.conf";
constexpr const char* kFwdFile = "/kzr-resource/resource/router/port_fwding.conf";
constexpr const char* kIpHeader =
    "LAN IP             LAN Port    WAN IP             WAN Port   Protocol   Status\n";
constexpr const char* kFwdHeader =
    "private ip   private port   global port   port protocol   status\n";
constexpr uint32_t kLan = 0xC0A8010A;  // 192.168.1.10

class RouterLists : public RouterTest {
 protected:
  // Firewall and IP filter on, a list of `max` entries.
  void FilterReady(uint8_t max = 16) {
    cfg_->MaxIPFilterNum = max;
    ASSERT_EQ(kzr_sec_ip_filter_init(), 0);
    info_->FirewallStatus = 1;
    info_->ip_filter.status = 1;
    Commands();
  }
  kzr_router_dmz_info Dmz(uint8_t status, const char* ip) {
    kzr_router_dmz_info d = {status, {}};
    strncpy(d.ip, ip, sizeof d.ip - 1);
    return d;
  }
  kzr_router_vpn_info Vpn(uint8_t status, const char* ip) {
    kzr_router_vpn_info v = {status, {}};
    strncpy(v.ip, ip, sizeof v.ip - 1);
    return v;
  }
};

TEST_F(RouterLists, IpFilterFileIsByteExactAndReadsBack) {
  FilterReady();
  ASSERT_EQ(kzr_sec_add_ip_filter({kLan, 1000, 0, 80, 6, 1}), 0);
  ASSERT_EQ(kzr_sec_add_ip_filter({0, 0, 0x08080808, 0, 1, 0}), 0);
  EXPECT_EQ(Commands(), Lines{"iptables -A FORWARD -s 192.168.1.10 -p 6 --sport 1000 --dport 80 "
                              "-j DROP"});
  EXPECT_EQ(std::string(kIpHeader).size(), 79u);
  EXPECT_EQ(Slurp(kIpFile), std::string(kIpHeader) +
                                "192.168.1.10      1000        0.0.0.0     80       6         1\n"
                                "0.0.0.0      0        8.8.8.8     0       1         0\n");
  // Read back at the next start: the active entry's rule is still in force, and not added again.
  kzr_oem_router_records_clear();
  cfg_->MaxIPFilterNum = 16;
  info_->ip_filter.status = 1;
  ASSERT_EQ(kzr_sec_ip_filter_init(), 0);
  ASSERT_EQ(info_->ip_filter.current_num, 2);
  EXPECT_EQ(info_->ip_filter.entries[0].src_ip, kLan);
  EXPECT_EQ(info_->ip_filter.entries[0].dst_ip, 0u);
  EXPECT_EQ(info_->ip_filter.entries[1].src_ip, 0u);
  EXPECT_EQ(info_->ip_filter.entries[1].protocol, 1);
  EXPECT_EQ(Commands(), Lines{});
}

TEST_F(RouterLists, IpFilterReaderSkipsBadLinesAndStopsAtCapacity) {
  Write(kIpFile, std::string(kIpHeader) +
                     "1.2.3.4;reboot 0 0.0.0.0 80 6 1\n"
                     "10.0.0.1 0 0.0.0.0 80 6 0\n"
                     "10.0.0.300 0 0.0.0.0 80 6 0\n"
                     "this-address-is-far-too-long-for-any-field 0 0.0.0.0 80 6 0\n"
                     "10.0.0.2 0 0.0.0.0 99999 6 0\n"
                     "10.0.0.3   5    10.0.0.4   81   17   0\n"
                     "10.0.0.5 0 0.0.0.0 82 6 0\n");
  cfg_->MaxIPFilterNum = 2;
  ASSERT_EQ(kzr_sec_ip_filter_init(), 0);
  ASSERT_EQ(info_->ip_filter.current_num, 2);
  EXPECT_EQ(info_->ip_filter.entries[0].src_ip, 0x0A000001u);
  EXPECT_EQ(info_->ip_filter.entries[1].src_ip, 0x0A000003u);
  EXPECT_EQ(info_->ip_filter.entries[1].dst_port, 81);
  EXPECT_EQ(Commands(), Lines{});
}

TEST_F(RouterLists, IpFilterMissingOrHeaderOnlyFileGivesAnEmptyList) {
  ASSERT_EQ(kzr_sec_ip_filter_init(), 0);
  EXPECT_EQ(info_->ip_filter.current_num, 0);
  Write(kIpFile, kIpHeader);
  ASSERT_EQ(kzr_sec_ip_filter_init(), 0);
  EXPECT_EQ(info_->ip_filter.current_num, 0);
}

TEST_F(RouterLists, IpFilterSwitchAddsActiveRulesOnce) {
  FilterReady();
  ASSERT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, 22, 6, 1}), 0);
  ASSERT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, 23, 6, 0}), 0);
  Commands();
  const std::string rule = "FORWARD -s 192.168.1.10 -p 6 --dport 22 -j DROP";
  EXPECT_EQ(kzr_sec_set_ip_filter_status(0, 0), 0);
  EXPECT_EQ(Commands(), Lines{"iptables -D " + rule});
  EXPECT_EQ(kzr_sec_set_ip_filter_status(0, 0), 0);
  EXPECT_EQ(kzr_sec_set_ip_filter_status(1, 0), 0);
  EXPECT_EQ(kzr_sec_set_ip_filter_status(1, 0), 0);
  EXPECT_EQ(Commands(), Lines{"iptables -A " + rule});
  EXPECT_EQ(info_->ip_filter.status, 1);
  // A refused rule leaves the switch off and no rule behind.
  ASSERT_EQ(kzr_sec_set_ip_filter_status(0, 0), 0);
  FailCommands("iptables -A *");
  Commands();
  EXPECT_EQ(kzr_sec_set_ip_filter_status(1, 0), -1);
  EXPECT_EQ(info_->ip_filter.status, 0);
}

// A start puts every active rule in force again, and finds those an earlier run left: a rule it
// cannot add takes back nothing that was in force before it.
TEST_F(RouterLists, IpFilterStartThatCannotAddARuleLeavesTheRulesInForce) {
  FilterReady();
  for (uint16_t port : {21, 22}) ASSERT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, port, 6, 1}), 0);
  Write(kIpFile, Slurp(kIpFile) + "192.168.1.10 0 0.0.0.0 23 6 1\n");
  kzr_oem_router_records_clear();
  cfg_->MaxIPFilterNum = 16;
  info_->ip_filter.status = 1;
  FailCommands("iptables -A FORWARD*--dport 23*");
  Commands();
  EXPECT_EQ(kzr_sec_ip_filter_init(), -1);
  EXPECT_EQ(Commands(), Lines{"iptables -A FORWARD -s 192.168.1.10 -p 6 --dport 23 -j DROP"});
  // Switching on from off in the same state takes back only what it added.
  Write("/var/cmdfail", "");
  ASSERT_EQ(kzr_sec_set_ip_filter_status(0, 0), 0);
  ASSERT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, 20, 6, 1}), -1);
  Commands();
  FailCommands("iptables -A FORWARD*--dport 22*");
  EXPECT_EQ(kzr_sec_set_ip_filter_status(1, 0), -1);
  EXPECT_EQ(Commands(), (Lines{"iptables -A FORWARD -s 192.168.1.10 -p 6 --dport 21 -j DROP",
                               "iptables -A FORWARD -s 192.168.1.10 -p 6 --dport 22 -j DROP",
                               "iptables -D FORWARD -s 192.168.1.10 -p 6 --dport 21 -j DROP"}));
}

TEST_F(RouterLists, IpFilterDeleteAndEditKeepOrderAndFile) {
  FilterReady();
  for (uint16_t port : {21, 22, 23}) ASSERT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, port, 6, 1}), 0);
  Commands();
  ASSERT_EQ(kzr_sec_delete_ip_filter(0), 0);
  EXPECT_EQ(Commands(), Lines{"iptables -D FORWARD -s 192.168.1.10 -p 6 --dport 21 -j DROP"});
  ASSERT_EQ(info_->ip_filter.current_num, 2);
  EXPECT_EQ(info_->ip_filter.entries[0].dst_port, 22);
  EXPECT_EQ(info_->ip_filter.entries[1].dst_port, 23);
  EXPECT_EQ(Slurp(kIpFile), std::string(kIpHeader) +
                                "192.168.1.10      0        0.0.0.0     22       6         1\n"
                                "192.168.1.10      0        0.0.0.0     23       6         1\n");
  EXPECT_EQ(kzr_sec_delete_ip_filter(2), -1);
  // Active into inactive: the rules go, none come.
  ASSERT_EQ(kzr_sec_edit_ip_filter(1, {kLan, 0, 0, 24, 6, 0}), 0);
  EXPECT_EQ(Commands(), Lines{"iptables -D FORWARD -s 192.168.1.10 -p 6 --dport 23 -j DROP"});
  EXPECT_EQ(kzr_sec_edit_ip_filter(2, {kLan, 0, 0, 25, 6, 1}), -1);
  // A refused new rule comes before the old one goes: the old rule and the list stay.
  const std::string before = Slurp(kIpFile);
  FailCommands("iptables -A FORWARD*--dport 26*");
  Commands();
  EXPECT_EQ(kzr_sec_edit_ip_filter(0, {kLan, 0, 0, 26, 6, 1}), -1);
  EXPECT_EQ(Commands(), Lines{"iptables -A FORWARD -s 192.168.1.10 -p 6 --dport 26 -j DROP"});
  EXPECT_EQ(info_->ip_filter.entries[0].dst_port, 22);
  EXPECT_EQ(Slurp(kIpFile), before);
}

TEST_F(RouterLists, IpFilterRefusals) {
  FilterReady(2);
  ASSERT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, 21, 6, 1}), 0);
  Commands();
  const std::string file = Slurp(kIpFile);
  // Refused: an entry matching everything, a rule iptables refuses, a full list, and anything
  // while the firewall or the filter is off.
  EXPECT_EQ(kzr_sec_add_ip_filter({0, 0, 0, 0, 0, 1}), -1);
  EXPECT_EQ(kzr_sec_add_ip_filter({0, 0, 0, 0, 0, 0}), -1);
  EXPECT_EQ(kzr_sec_edit_ip_filter(0, {0, 0, 0, 0, 0, 1}), -1);
  FailCommands("iptables -A *");
  EXPECT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, 22, 6, 1}), -1);
  Write("/var/cmdfail", "");
  ASSERT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, 22, 6, 0}), 0);
  const std::string full = Slurp(kIpFile);
  EXPECT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, 23, 6, 0}), -1);
  info_->FirewallStatus = 0;
  EXPECT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, 24, 6, 1}), -1);
  EXPECT_EQ(kzr_sec_delete_ip_filter(0), -1);
  EXPECT_EQ(kzr_sec_edit_ip_filter(0, {kLan, 0, 0, 24, 6, 1}), -1);
  info_->FirewallStatus = 1;
  info_->ip_filter.status = 0;
  EXPECT_EQ(kzr_sec_add_ip_filter({kLan, 0, 0, 24, 6, 1}), -1);
  EXPECT_EQ(kzr_sec_delete_ip_filter(0), -1);
  EXPECT_EQ(info_->ip_filter.current_num, 2);
  EXPECT_EQ(Slurp(kIpFile), full);
  Lines cmds = Commands();
  EXPECT_EQ(cmds, Lines{"iptables -A FORWARD -s 192.168.1.10 -p 6 --dport 22 -j DROP"});
  EXPECT_NE(file, full);
}

TEST_F(RouterLists, PortFwdingFileAndStartUp) {
  cfg_->MaxPortFwdingNum = 0;
  Write(kFwdFile, std::string(kFwdHeader) +
                      "total_num=3\n"
                      "192.168.1.10 81 80 6 1\n"
                      "192.168.1.11 8080 8000 253 0\n");
  ASSERT_EQ(kzr_sec_port_fwding_init(), 0);
  EXPECT_EQ(info_->port_fwding.max_num, 16);
  // The count names a third entry the file does not hold: the list is what the file holds.
  ASSERT_EQ(info_->port_fwding.current_num, 2);
  EXPECT_EQ(info_->port_fwding.entries[1].private_ip, 0xC0A8010Bu);
  EXPECT_EQ(info_->port_fwding.entries[2].global_port, 0);
  // The switch is off, yet the active entry has its rule.
  EXPECT_EQ(info_->port_fwding.status, 0);
  EXPECT_EQ(Commands(), Lines{"iptables -t nat -I PREROUTING -i rmnet_data0 -p 6 --dport 80 -j "
                              "DNAT --to-destination 192.168.1.10:81"});
  ASSERT_EQ(kzr_sec_port_fwding_config_write(&info_->port_fwding), 0);
  EXPECT_EQ(std::string(kFwdHeader).size(), 65u);
  EXPECT_EQ(Slurp(kFwdFile), std::string(kFwdHeader) +
                                 "total_num=2\n"
                                 "192.168.1.10 81 80 6 1\n"
                                 "192.168.1.11 8080 8000 253 0\n");
}

TEST_F(RouterLists, PortFwdingReaderBoundsItsInput) {
  cfg_->MaxPortFwdingNum = 2;
  // No file (a device that never stored a list): an empty list that still takes entries.
  EXPECT_EQ(kzr_sec_port_fwding_init(), 0);
  EXPECT_EQ(info_->port_fwding.max_num, 2);
  EXPECT_EQ(info_->port_fwding.current_num, 0);
  // A count line that cannot be read: left out with what follows it, the start goes on.
  Write(kFwdFile, std::string(kFwdHeader) + "count=1\n192.168.1.10 81 80 6 1\n");
  EXPECT_EQ(kzr_sec_port_fwding_init(), 0);
  EXPECT_EQ(info_->port_fwding.current_num, 0);
  Write(kFwdFile, std::string(kFwdHeader) +
                      "total_num=200\n"
                      "1.2.3.4;reboot 81 80 6 1\n"
                      "a-very-long-text-that-overflows-any-address 1 1 6 1\n"
                      "192.168.1.10 81 80 6 0\n"
                      "192.168.1.12 81 80 6 0\n"
                      "192.168.1.13 81 80 6 0\n");
  ASSERT_EQ(kzr_sec_port_fwding_init(), 0);
  ASSERT_EQ(info_->port_fwding.current_num, 2);
  EXPECT_EQ(info_->port_fwding.entries[0].private_ip, kLan);
  EXPECT_EQ(info_->port_fwding.entries[1].private_ip, 0xC0A8010Cu);
  EXPECT_EQ(Commands(), Lines{});
}

TEST_F(RouterLists, PortFwdingSwitchAndReplacement) {
  cfg_->MaxPortFwdingNum = 4;
  Write(kFwdFile, std::string(kFwdHeader) + "total_num=2\n192.168.1.10 81 80 6 1\n" +
                      "192.168.1.10 82 0 6 0\n");
  ASSERT_EQ(kzr_sec_port_fwding_init(), 0);
  Commands();
  const std::string rule =
      " PREROUTING -i rmnet_data0 -p 6 --dport 80 -j DNAT --to-destination 192.168.1.10:81";
  // In force since the start: switching on adds no second copy.
  EXPECT_EQ(kzr_sec_set_port_fwding_status(1), 0);
  EXPECT_EQ(kzr_sec_set_port_fwding_status(1), 0);
  EXPECT_EQ(kzr_sec_set_port_fwding_status(0), 0);
  EXPECT_EQ(Commands(), Lines{"iptables -t nat -D" + rule});

  // A replacement whose rule iptables refuses keeps the live list, its rules and its file.
  const std::string file = Slurp(kFwdFile);
  kzr_port_fwding_list fresh = {1, 1, 4, nullptr};
  fresh.entries = static_cast<kzr_port_fwding_entry*>(calloc(4, sizeof(kzr_port_fwding_entry)));
  fresh.entries[0] = {kLan, 443, 8443, 17, 1};
  FailCommands("iptables -t nat -I *8443*");
  EXPECT_EQ(kzr_sec_set_port_fwding_entries(&fresh), -1);
  EXPECT_EQ(Commands(), Lines{"iptables -t nat -I PREROUTING -i rmnet_data0 -p 17 --dport 8443 "
                              "-j DNAT --to-destination 192.168.1.10:443"});
  EXPECT_EQ(info_->port_fwding.entries[0].private_port, 81);
  EXPECT_EQ(Slurp(kFwdFile), file);
  // Accepted: the live list takes the caller's array (the old one is freed).
  Write("/var/cmdfail", "");
  ASSERT_EQ(kzr_sec_set_port_fwding_entries(&fresh), 0);
  EXPECT_EQ(info_->port_fwding.entries, fresh.entries);
  EXPECT_EQ(info_->port_fwding.status, 1);
  EXPECT_EQ(Slurp(kFwdFile), std::string(kFwdHeader) + "total_num=1\n192.168.1.10 443 8443 17 1\n");
  kzr_port_fwding_list bad = {0, 5, 4, nullptr};
  EXPECT_EQ(kzr_sec_set_port_fwding_entries(&bad), -1);
}

TEST_F(RouterLists, DmzAndVpnSetters) {
  const std::string add = "iptables -t nat -A PREROUTING -i rmnet_data0 -j DNAT --to-destination ";
  const std::string del = "iptables -t nat -D PREROUTING -i rmnet_data0 -j DNAT --to-destination ";
  EXPECT_EQ(kzr_sec_set_dmz_info(Dmz(1, "192.168.1.20")), 0);
  EXPECT_EQ(kzr_sec_set_dmz_info(Dmz(1, "192.168.1.21")), 0);
  EXPECT_EQ(Commands(), (Lines{add + "192.168.1.20", add + "192.168.1.21", del + "192.168.1.20"}));
  // Off deletes the stored host's rule, whatever address the request carries (or none).
  EXPECT_EQ(kzr_sec_set_dmz_info(Dmz(0, "1.2.3.4;reboot")), 0);
  EXPECT_EQ(Commands(), Lines{del + "192.168.1.21"});
  EXPECT_EQ(info_->dmz.status, 0);
  EXPECT_EQ(kzr_sec_set_dmz_info(Dmz(0, "")), 0);
  EXPECT_EQ(kzr_sec_set_dmz_info(Dmz(2, "192.168.1.22")), 0);
  EXPECT_EQ(Commands(), Lines{});
  // A refused rule comes before the old host's goes: it stays in force.
  ASSERT_EQ(kzr_sec_set_dmz_info(Dmz(1, "192.168.1.20")), 0);
  FailCommands("iptables -t nat -A *192.168.1.23");
  Commands();
  EXPECT_EQ(kzr_sec_set_dmz_info(Dmz(1, "192.168.1.23")), -1);
  EXPECT_EQ(Commands(), Lines{add + "192.168.1.23"});
  EXPECT_STREQ(info_->dmz.ip, "192.168.1.20");

  EXPECT_EQ(kzr_sec_set_vpn_passthrough(Vpn(1, "192.168.1.30")), 0);
  EXPECT_EQ(Commands().size(), 6u);
  // Moved, the chain and the jump to it stay: the new host's lines go in before the old host's go.
  EXPECT_EQ(kzr_sec_set_vpn_passthrough(Vpn(1, "192.168.1.31")), 0);
  Lines again = Commands();
  ASSERT_EQ(again.size(), 8u);
  EXPECT_EQ(again[0], "iptables -t nat -A ipsec -p tcp --dport 500 -j DNAT --to 192.168.1.31:500");
  EXPECT_EQ(again[4], "iptables -t nat -D ipsec -p tcp --dport 500 -j DNAT --to 192.168.1.30:500");
  EXPECT_EQ(kzr_sec_set_vpn_passthrough(Vpn(0, "")), 0);
  EXPECT_EQ(Commands().size(), 7u);
  EXPECT_EQ(info_->vpn.status, 0);
  EXPECT_EQ(kzr_sec_set_vpn_passthrough(Vpn(0, "")), 0);
  EXPECT_EQ(Commands(), Lines{});
}

TEST_F(RouterLists, DmzAndVpnStartUp) {
  info_->dmz = Dmz(1, "192.168.1.20");
  info_->vpn = Vpn(1, "");
  EXPECT_EQ(kzr_sec_dmz_init(), 0);
  // The VPN host is not stored, so after a restart there is none: no rules.
  EXPECT_EQ(kzr_sec_vpn_init(), 0);
  EXPECT_EQ(Commands(), Lines{"iptables -t nat -A PREROUTING -i rmnet_data0 -j DNAT "
                              "--to-destination 192.168.1.20"});
  // A hostile stored host is refused, not run.
  info_->dmz = Dmz(1, "1.2.3.4;reboot");
  EXPECT_EQ(kzr_sec_dmz_init(), -1);
  EXPECT_EQ(Commands(), Lines{});
}

TEST_F(RouterLists, BadHostsChangeNothing) {
  ASSERT_EQ(kzr_sec_set_dmz_info(Dmz(1, "192.168.1.20")), 0);
  ASSERT_EQ(kzr_sec_set_vpn_passthrough(Vpn(1, "192.168.1.30")), 0);
  Commands();
  for (const char* host : {"1.2.3.4;reboot", "1.2.3.4 ", "", "1.2.3.4\n", "x"}) {
    EXPECT_EQ(kzr_sec_set_dmz_info(Dmz(1, host)), -1) << host;
    EXPECT_EQ(kzr_sec_set_vpn_passthrough(Vpn(1, host)), -1) << host;
  }
  EXPECT_EQ(Commands(), Lines{});
  EXPECT_STREQ(info_->dmz.ip, "192.168.1.20");
  EXPECT_STREQ(info_->vpn.ip, "192.168.1.30");
}

TEST_F(RouterLists, FirewallSwitchGoesToTheMobileAp) {
  StartMobileAp();
  EXPECT_EQ(kzr_sec_set_firewall_status(1), 0);
  EXPECT_EQ(State({"qcmap", "firewall"}), "true");
  EXPECT_EQ(State({"qcmap", "pkts_allowed"}), "false");
  EXPECT_EQ(info_->FirewallStatus, 1);
  EXPECT_EQ(kzr_sec_set_firewall_status(0), 0);
  EXPECT_EQ(State({"qcmap", "firewall"}), "false");
  EXPECT_EQ(info_->FirewallStatus, 0);
  Requests("qcmap");
  Sim(R"({"cmd":"fail","service":"qcmap","msg_id":86,"error":52})");
  EXPECT_EQ(kzr_sec_set_firewall_status(1), -1);
  EXPECT_EQ(info_->FirewallStatus, 0);
  EXPECT_EQ(RequestIds("qcmap"), std::vector<int>{0x56});
  EXPECT_EQ(Commands(), Lines{});
}

}  // namespace
