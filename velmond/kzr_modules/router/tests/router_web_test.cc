// The router's web acts, served on its record as JSON-RPC steps: LAN and DNS, switches, DMZ, ping,
// WAN access, UPnP, VPN passthrough, the IP-filter, port-forwarding and URL-filter lists.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_db.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_root.h"
#include "kzr_test_child.h"
#include "router_test.h"
#include "test_module.h"

namespace {

using Lines = std::vector<std::string>;

// Lives as long as the test process, and the fixture does not reset it, so a test that runs after
// another reboot has to compare with the count it found at its start. Atomic because the handler
// may run on another thread than the test that reads it.
std::atomic<int> reboots{0};
int on_reboot(ind_data*, test_module_ctx*) {
  reboots++;
  return 0;
}
// Holds the handler that test_module_register gives to MODULE_SYS; kRebootSub below then
// subscribes that module to the same indication. ListenForReboots needs both, one to ask for the
// indication and one to count it.
const kzr_module_ind kRebootRow[] = {KZR_IND(MODULE_ROUTER, KZR_ROUTER_REBOOT_IND, on_reboot)};
const kzr_ind_cb_row kRebootSub = {MODULE_ROUTER, KZR_ROUTER_REBOOT_IND, nullptr};

// Records loaded from the shipped tables, the lists built, the simulator's mobile AP running.
class RouterWeb : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    StartMobileAp();
    ASSERT_EQ(kzr_oem_router_data_init(), 0);
    ASSERT_EQ(kzr_router_dhcp_init(), 0);
    ASSERT_EQ(kzr_sec_ip_filter_init(), 0);
    ASSERT_EQ(kzr_sec_port_fwding_init(), 0);
    // Reading the log also empties it, so the commands run by the init calls are dropped and a
    // test's first Commands() holds just what its own acts ran.
    Commands();
  }
  void TearDown() override {
    kzr_db_close_sqlite();
    RouterTest::TearDown();
  }
  // Called by the LAN tests alone, before their first act, as an indication sent before the
  // subscription would not be counted. A failed ASSERT in here ends this helper and not the
  // calling test, though the test is still marked as failed.
  static void ListenForReboots() {
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_oem_router_early_init(), 0);
    test_module_register(MODULE_SYS, {.inds = kRebootRow});
    ASSERT_EQ(kzr_oem_register_ind_cb(&kRebootSub, MODULE_SYS), 0);
  }
  // Reads the database and not the record in memory, so a test can tell what was saved from what
  // info_ holds. The -1 stands where stored_dns_mode gives a column, and loads the record as a
  // whole.
  static kzr_router_info StoredInfo() {
    kzr_router_info r;
    EXPECT_EQ(kzr_settings_load(&kzr_router_info_table, &r, -1), 0);
    return r;
  }
};

TEST_F(RouterWeb, LanSettingsAnswerInOrder) {
  RouterAnswer a = RouterCall(ROUTER_ACT_GET_ROUTER_INFO);
  EXPECT_EQ(a.error, 0);
  // Compared as plain text, so the order of the members and their types count too: the lease is
  // the text "24h" here, while the record holds the number 24.
  EXPECT_EQ(a.json,
            R"({"DNSMode":0,"DNSAddress1":"","DNSAddress2":"","IPv4IPAddress":"192.168.0.1",)"
            R"("host_name":"mobile.router","SubnetMask":"255.255.255.0","DHCPServerStatus":1,)"
            R"("StartIPAddress":"192.168.0.100","EndIPAddress":"192.168.0.200",)"
            R"("DHCPLeaseTime":"24h"})");
  // Manual servers come back without their line ends.
  ASSERT_EQ(RouterCall(ROUTER_ACT_SET_DNS_INFO,
                       R"({"DNSMode":1,"DNSAddress1":"8.8.8.8","DNSAddress2":"1.1.1.1"})")
                .error,
            0);
  EXPECT_EQ(Slurp("/kzr-resource/resource/router/resolv.conf"),
            "nameserver 8.8.8.8\nnameserver 1.1.1.1\n");
  EXPECT_EQ(RouterCall(ROUTER_ACT_GET_DNS_INFO).json,
            R"({"DNSMode":1,"DNSAddress1":"8.8.8.8","DNSAddress2":"1.1.1.1"})");
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_DNS_INFO, R"({"DNSMode":0})").error, 0);
  // Mode 0 must remove the file of manual servers, not leave it empty. That also prepares the next
  // step: a file found after the refused address could only come from that request.
  EXPECT_FALSE(Exists("/kzr-resource/resource/router/resolv.conf"));
  EXPECT_EQ(
      RouterCall(ROUTER_ACT_SET_DNS_INFO, R"({"DNSMode":1,"DNSAddress1":"8.8.8.8;reboot"})").error,
      KZR_ROUTER_ERR_DNS_SET);
  EXPECT_FALSE(Exists("/kzr-resource/resource/router/resolv.conf"));
}

TEST_F(RouterWeb, SetLanSettingsChangesOnlyWhatIsGiven) {
  ListenForReboots();
  RouterAnswer a = RouterCall(ROUTER_ACT_SET_ROUTER_INFO, R"({"IPv4IPAddress":"192.168.0.2"})");
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(State({"qcmap", "lan", "gw"}), "\"192.168.0.2\"");
  EXPECT_EQ(State({"qcmap", "lan", "start"}), "\"192.168.0.100\"");
  // The modem counts the lease in seconds: the 24 hours of the record are 24 * 3600 = 86400. Start
  // address and lease were not in the request, so they must reach the modem unchanged beside the
  // new gateway.
  EXPECT_EQ(State({"qcmap", "lan", "lease"}), "86400");
  EXPECT_STREQ(StoredInfo().DHCPGateway, "192.168.0.2");
  EXPECT_STREQ(StoredInfo().DHCPNetMask, "255.255.255.0");
  // Polled for, because the answer may come before the indication has been handled.
  EXPECT_TRUE(eventually([] { return reboots.load() == 1; }));
  // Refused by the modem, or not an address: nothing saved, no reboot.
  Sim(R"({"cmd":"fail","service":"qcmap","msg_id":69,"error":52})");
  // The failure set up above serves one request: the lease changes at the end of this test are
  // expected to pass without anything lifting it.
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_ROUTER_INFO, R"({"IPv4IPAddress":"192.168.0.3"})").error, -1);
  // Takes the requests made so far out of the simulator's log, so that the empty list expected
  // after the loop speaks for the bad values alone.
  Requests("qcmap");
  // The lease has to be one of a fixed set and not just within a range: 3 is refused although 2
  // and 6 are taken, and 48 although it is a whole number of days. Zero is refused as well.
  for (const char* bad :
       {R"({"IPv4IPAddress":"192.168.0.3;reboot"})", R"({"StartIPAddress":"300.1.1.1"})",
        R"({"DNSMode":1,"DNSAddress1":"x y"})", R"({"DHCPLeaseTime":0})",
        R"({"DHCPLeaseTime":"3h"})", R"({"DHCPLeaseTime":3})", R"({"DHCPLeaseTime":48})"})
    EXPECT_EQ(RouterCall(ROUTER_ACT_SET_ROUTER_INFO, bad).error, -1) << bad;
  // No request at all means the values are checked before the modem is asked; a later check would
  // leave the modem with settings that the database does not have.
  EXPECT_EQ(RequestIds("qcmap"), std::vector<int>{});
  EXPECT_STREQ(StoredInfo().DHCPGateway, "192.168.0.2");
  EXPECT_STREQ(info_->DHCPGateway, "192.168.0.2");
  EXPECT_EQ(StoredInfo().DHCPLeaseTime, 24u);
  EXPECT_EQ(reboots.load(), 1);
  // A lease the web offers, by its text or its number of hours.
  for (const char* lease : {R"({"DHCPLeaseTime":"12h"})", R"({"DHCPLeaseTime":2})"})
    EXPECT_EQ(RouterCall(ROUTER_ACT_SET_ROUTER_INFO, lease).error, 0) << lease;
  // The loop's last lease stands: 2 hours, 2 * 3600 = 7200 seconds at the modem and the plain
  // number 2 in the database.
  EXPECT_EQ(State({"qcmap", "lan", "lease"}), "7200");
  EXPECT_EQ(StoredInfo().DHCPLeaseTime, 2u);
}

// The LAN settings go to two tables, one store each: whichever store the database refuses, both
// tables keep what they held. The record in memory has the modem's LAN, which the database never
// had before a LAN change was stored, so a put-back that stored the record would show.
TEST_F(RouterWeb, SetLanSettingsRefusedByEitherStoreLeavesTheDatabase) {
  ListenForReboots();
  // Earlier tests in the same process may have raised the counter, so the end of this test
  // compares with this value and not with zero.
  const int reboots_was = reboots.load();
  const std::string db = kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3");
  // Opens a connection of its own and closes it after the statement, so the trigger comes from
  // outside the router's handle and no lock is left to disturb the act under test.
  auto sql = [&](const std::string& text) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << text;
    sqlite3_close(h);
  };
  auto stored_dns_mode = [] {
    kzr_router_config c = {};
    EXPECT_EQ(kzr_settings_load(&kzr_router_config_table, &c, ROUTER_COL_DNS_MODE), 0);
    return c.DnsMode;
  };
  const kzr_router_info was = StoredInfo();
  // Guards the premise of the test: with equal gateways, a put-back that wrote the record from
  // memory would look just like an untouched row.
  ASSERT_STRNE(was.DHCPGateway, info_->DHCPGateway);
  const auto mode_was = stored_dns_mode();
  for (const char* table : {"router_info", "router_config"}) {
    SCOPED_TRACE(table);
    // RAISE(ABORT) makes an UPDATE of this one table fail while reads and the other table go on
    // working. With both tables tried in turn, one of the passes has the first store succeed and
    // the second fail, whatever their order, and so needs the first one undone.
    sql(std::string("CREATE TRIGGER held BEFORE UPDATE ON ") + table +
        " BEGIN SELECT RAISE(ABORT, 'held'); END");
    // Carries a value for each table, the lease for router_info and the DNS mode for
    // router_config, so that both stores have work to do and either trigger can fire.
    EXPECT_EQ(RouterCall(ROUTER_ACT_SET_ROUTER_INFO,
                         R"({"DNSMode":1,"DNSAddress1":"192.0.2.1","DNSAddress2":"198.51.100.1",)"
                         R"("DHCPLeaseTime":"6h"})")
                  .error,
              -1);
    // Dropped within the pass, since the next one creates a trigger of the same name and SQLite
    // refuses a duplicate.
    sql("DROP TRIGGER held");
    const kzr_router_info now = StoredInfo();
    EXPECT_STREQ(now.DHCPGateway, was.DHCPGateway);
    EXPECT_STREQ(now.DHCPStartIP, was.DHCPStartIP);
    EXPECT_EQ(now.DHCPLeaseTime, was.DHCPLeaseTime);
    EXPECT_EQ(stored_dns_mode(), mode_was);
    EXPECT_EQ(info_->DHCPLeaseTime, 24u);
    // The modem must hold the old lease as well: 6 hours would show as 21600.
    EXPECT_EQ(State({"qcmap", "lan", "lease"}), "86400");
    EXPECT_FALSE(Exists("/kzr-resource/resource/router/resolv.conf"));
  }
  EXPECT_EQ(reboots.load(), reboots_was);
}

TEST_F(RouterWeb, DmzAndTheSwitchesAllOrNone) {
  EXPECT_EQ(
      RouterCall(ROUTER_ACT_SET_DMZ_INFO, R"({"dmz_status":1,"dmz_ip":"192.168.0.50"})").error, 0);
  EXPECT_EQ(RouterCall(ROUTER_ACT_GET_DMZ_INFO).json,
            R"({"dmz_status":1,"dmz_ip":"192.168.0.50"})");
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_DMZ_INFO, R"({"dmz_status":0})").error, 0);
  // The request that switches the DMZ off gives no address, so the one in the delete has to come
  // from the record. iptables -D removes a rule by matching its whole text, hence the same
  // arguments as in the -A line.
  EXPECT_EQ(Commands(), (Lines{"iptables -t nat -A PREROUTING -i rmnet_data0 -j DNAT "
                               "--to-destination 192.168.0.50",
                               "iptables -t nat -D PREROUTING -i rmnet_data0 -j DNAT "
                               "--to-destination 192.168.0.50"}));
  EXPECT_EQ(StoredInfo().dmz.status, 0);
  for (const char* bad : {R"({"dmz_status":1,"dmz_ip":"1.2.3.4;reboot"})",
                          R"({"dmz_status":1,"dmz_ip":"192.168.100.1000"})"})
    EXPECT_EQ(RouterCall(ROUTER_ACT_SET_DMZ_INFO, bad).error, -1) << bad;
  EXPECT_EQ(Commands(), Lines{});

  // The firewall refused: the IP filter given beside it is not switched either.
  info_->FirewallStatus = 0;
  Sim(R"({"cmd":"fail","service":"qcmap","msg_id":86,"error":52})");
  const char* both = R"({"firewall_status":1,"ipflt_status":1})";
  // The refusal set up above is used up by this request, which is why the very same one passes a
  // few lines below.
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_FIREWALL_STATUS, both).error, -1);
  EXPECT_EQ(info_->FirewallStatus, 0);
  EXPECT_EQ(info_->ip_filter.status, 0);
  EXPECT_EQ(StoredInfo().ip_filter.status, 0);
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_FIREWALL_STATUS, both).error, 0);
  EXPECT_EQ(State({"qcmap", "firewall"}), "true");
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_FIREWALL_STATUS, R"({"wan_ping_status":1})").error, 0);
  EXPECT_EQ(
      RouterCall(ROUTER_ACT_GET_FIREWALL_STATUS).json,
      R"({"firewall_status":1,"ipflt_status":1,"wan_ping_status":0,"port_forward_status":0})");
}

TEST_F(RouterWeb, IpFilterList) {
  EXPECT_EQ(RouterCall(ROUTER_ACT_GET_IP_FILTER).json, R"({"ipFilter_list":[],"total_num":0})");
  const char* entry = R"({"lan_ip":"192.168.0.10","lan_port":0,"wan_ip":"8.8.8.8","wan_port":53,)"
                      R"("ip_protocol":17,"ip_status":1})";
  EXPECT_EQ(RouterCall(ROUTER_ACT_ADD_IP_FILTER, entry).error, -1);  // firewall off
  // Set in the record directly and not through the switch act, so that the log checked next holds
  // the new entry's rule and nothing from switching.
  info_->FirewallStatus = 1;
  info_->ip_filter.status = 1;
  EXPECT_EQ(RouterCall(ROUTER_ACT_ADD_IP_FILTER, entry).error, 0);
  // A port of 0 stands for no port: lan_port 0 puts no source port into the rule, while wan_port
  // 53 becomes --dport 53.
  EXPECT_EQ(Commands(),
            Lines{"iptables -A FORWARD -s 192.168.0.10 -d 8.8.8.8 -p 17 --dport 53 -j DROP"});
  EXPECT_EQ(RouterCall(ROUTER_ACT_GET_IP_FILTER).json,
            R"({"ipFilter_list":[{"list_id":0,"lan_ip":"192.168.0.10","lan_port":0,)"
            R"("wan_ip":"8.8.8.8","wan_port":53,"ip_protocol":17,"ip_status":1}],"total_num":1})");
  EXPECT_EQ(RouterCall(ROUTER_ACT_EDIT_IP_FILTER,
                       R"({"list_id":0,"lan_ip":"192.168.0.11","ip_protocol":1,"ip_status":1})")
                .error,
            0);
  EXPECT_EQ(Commands(),
            (Lines{"iptables -A FORWARD -p icmp -s 192.168.0.11 -d 0.0.0.0 -j DROP",
                   "iptables -D FORWARD -s 192.168.0.10 -d 8.8.8.8 -p 17 --dport 53 -j DROP"}));
  for (const char* bad :
       {R"({"lan_ip":"1.2.3.4;reboot","ip_status":1})", R"({"lan_ip":"10.0.0.1","lan_port":70000})",
        R"({"lan_ip":"10.0.0.1","ip_protocol":47})", R"({"lan_ip":"10.0.0.1","wan_port":-1})"})
    EXPECT_EQ(RouterCall(ROUTER_ACT_ADD_IP_FILTER, bad).error, -1) << bad;
  // Cut to eight bits, 256 would be 0 and hit the existing entry. The empty command list on the
  // next line shows that entry 0 kept its rule.
  EXPECT_EQ(RouterCall(ROUTER_ACT_DELETE_IP_FILTER, R"({"ip_id":256})").error, -1);
  EXPECT_EQ(Commands(), Lines{});
  EXPECT_EQ(RouterCall(ROUTER_ACT_DELETE_IP_FILTER, R"({"ip_id":0})").error, 0);
  EXPECT_EQ(info_->ip_filter.current_num, 0);
}

TEST_F(RouterWeb, PortForwardingList) {
  const char* add = R"({"private_ip":"192.168.0.10","private_port":"8080","global_port":"80",)"
                    R"("fwding_protocol":253})";
  EXPECT_EQ(RouterCall(ROUTER_ACT_ADD_PORT_FWDING, add).error, 0);
  const std::string dnat = "iptables -t nat -I PREROUTING -i rmnet_data0 -p ";
  // Protocol 253 makes one entry in the list but two rules, one for TCP (6) and one for UDP (17).
  EXPECT_EQ(Commands(), (Lines{dnat + "6 --dport 80 -j DNAT --to-destination 192.168.0.10:8080",
                               dnat + "17 --dport 80 -j DNAT --to-destination 192.168.0.10:8080"}));
  EXPECT_EQ(RouterCall(ROUTER_ACT_GET_PORT_FWDING).json,
            R"({"total_num":1,"portfwd_list":[{"private_ip":"192.168.0.10","private_port":"8080",)"
            R"("global_port":"80","fwding_protocol":253,"port_forward_status":1}]})");
  // Another protocol finds nothing: nothing run, nothing changed.
  EXPECT_EQ(RouterCall(ROUTER_ACT_DELETE_PORT_FWDING,
                       R"({"private_ip":"192.168.0.10","private_port":"8080","global_port":"80",)"
                       R"("fwding_protocol":6})")
                .error,
            -1);
  EXPECT_EQ(Commands(), Lines{});
  // Edit without a new protocol keeps the stored one.
  EXPECT_EQ(RouterCall(ROUTER_ACT_EDIT_PORT_FWDING,
                       R"({"old_private_ip":"192.168.0.10","old_private_port":"8080",)"
                       R"("old_global_port":"80","new_private_ip":"192.168.0.11",)"
                       R"("new_private_port":"8081","new_global_port":"81"})")
                .error,
            0);
  EXPECT_EQ(info_->port_fwding.entries[0].protocol, 253);
  // Two new rules in and two old ones out, as the kept protocol 253 counts double on both sides.
  EXPECT_EQ(Commands().size(), 4u);
  EXPECT_EQ(Slurp("/kzr-resource/resource/router/port_fwding.conf"),
            "private ip   private port   global port   port protocol   status\n"
            "total_num=1\n192.168.0.11 8081 81 253 1\n");
  // Ports arrive as text, so "22;ls" has to be refused as a whole and not read as 22 up to the
  // first odd character. Port 0 and protocol 1, ICMP, which has no ports, are refused too.
  for (const char* bad : {R"({"private_ip":"1.2.3.4;reboot","private_port":"1","global_port":"2",)"
                          R"("fwding_protocol":6})",
                          R"({"private_ip":"10.0.0.1","private_port":"0","global_port":"2",)"
                          R"("fwding_protocol":6})",
                          R"({"private_ip":"10.0.0.1","private_port":"22;ls","global_port":"2",)"
                          R"("fwding_protocol":6})",
                          R"({"private_ip":"10.0.0.1","private_port":"1","global_port":"2",)"
                          R"("fwding_protocol":1})"})
    EXPECT_EQ(RouterCall(ROUTER_ACT_ADD_PORT_FWDING, bad).error, -1) << bad;
  // A full list refuses before any rule goes in.
  info_->port_fwding.max_num = 1;
  // The maximum was just lowered to 1 and the edited entry fills it, so a valid request meets a
  // full list without sixteen adds.
  EXPECT_EQ(RouterCall(ROUTER_ACT_ADD_PORT_FWDING, add).error, -1);
  EXPECT_EQ(Commands(), Lines{});
  info_->port_fwding.max_num = 16;
  // A failed file write takes the entry and its rule back.
  FailCommands("iptables -t nat -I *--dport 9*");
  // Here it is the iptables insert that exits with 1, as the pattern matches --dport 9; the file
  // can still be written. The entry must not stay in the list without its rule.
  EXPECT_EQ(RouterCall(ROUTER_ACT_ADD_PORT_FWDING,
                       R"({"private_ip":"192.168.0.12","private_port":"90","global_port":"9",)"
                       R"("fwding_protocol":6})")
                .error,
            -1);
  EXPECT_EQ(info_->port_fwding.current_num, 1);
  // A file that cannot be written takes the entry and its rule back.
  Write("/var/cmdfail", "");
  Commands();
  const std::string file = kzr_root_path("/kzr-resource/resource/router/port_fwding.conf");
  // A directory in the file's place makes the write fail even for root, whom file permissions
  // would not stop.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(RouterCall(ROUTER_ACT_ADD_PORT_FWDING,
                       R"({"private_ip":"192.168.0.12","private_port":"90","global_port":"9",)"
                       R"("fwding_protocol":6})")
                .error,
            -1);
  EXPECT_EQ(info_->port_fwding.current_num, 1);
  // The rule is put in before the file is written, so the failed write has to be followed by a
  // delete with the same arguments.
  EXPECT_EQ(Commands(), (Lines{dnat + "6 --dport 9 -j DNAT --to-destination 192.168.0.12:90",
                               "iptables -t nat -D PREROUTING -i rmnet_data0 -p 6 --dport 9 -j "
                               "DNAT --to-destination 192.168.0.12:90"}));
  // The directory has to go, or the replacement of the list below could not write its file either.
  std::filesystem::remove(file);
  // The whole list replaced (act 11), then emptied.
  Write("/var/cmdfail", "");
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_PORT_FWDING,
                       R"({"total_num":1,"portfwd_list":[{"private_ip":"192.168.0.20",)"
                       R"("private_port":"22","global_port":"2222","fwding_protocol":6,)"
                       R"("fwding_status":1}]})")
                .error,
            0);
  EXPECT_EQ(info_->port_fwding.entries[0].global_port, 2222);
  // One more than max_num, which was put back to 16. The list itself is empty, so the refusal has
  // to rest on total_num.
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_PORT_FWDING, R"({"total_num":17,"portfwd_list":[]})").error,
            -1);
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_PORT_FWDING,
                       R"({"total_num":1,"portfwd_list":[{"private_ip":"x","private_port":"1",)"
                       R"("global_port":"1","fwding_protocol":6,"fwding_status":1}]})")
                .error,
            -1);
  // Still the entry from the accepted replacement: a refused list must leave the old one whole and
  // not cleared or half filled.
  EXPECT_EQ(info_->port_fwding.entries[0].global_port, 2222);
}

TEST_F(RouterWeb, UrlFilter) {
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_URL_FILTER,
                       R"({"filter_policy":2,"UrlDenyList":["https://host.example/path"]})")
                .error,
            0);
  // In dnsmasq's syntax this line answers the name with the loopback address, which blocks it.
  // Scheme and path of the given URL are gone, as dnsmasq matches names only.
  EXPECT_NE(Slurp("/kzr-resource/resource/router/url_filter.conf")
                .find("address=/host.example/127.0.0.1\n"),
            std::string::npos);
  EXPECT_EQ(RouterCall(ROUTER_ACT_GET_URL_FILTER).json,
            R"({"UrlDenyList":["host.example"],"UrlAllowList":[],"filter_policy":2})");
  const std::string before = Slurp("/kzr-resource/resource/router/url_filter.conf");
  std::string many = R"({"filter_policy":1,"UrlAllowList":[)";
  for (int i = 0; i < 17; i++)
    many += std::string(i ? "," : "") + "\"s" + std::to_string(i) + ".x\"";
  // The long entry has 34 characters, though just the 12 of host.example would remain without its
  // path, so the length is judged before the path is cut off. The last one is the list of 17
  // names, s0.x to s16.x, built above.
  for (const std::string& bad :
       {std::string(R"({"filter_policy":2,"UrlDenyList":["HTTPS://host.example"]})"),
        std::string(R"({"filter_policy":2,"UrlDenyList":["a'b"]})"),
        std::string(R"({"filter_policy":2,"UrlDenyList":["host.example/a-path-longer-than-31"]})"),
        many + "]}"})
    EXPECT_EQ(RouterCall(ROUTER_ACT_SET_URL_FILTER, bad.c_str()).error,
              KZR_ROUTER_ERR_URL_FILTER_SET)
        << bad;
  EXPECT_EQ(Slurp("/kzr-resource/resource/router/url_filter.conf"), before);
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_URL_FILTER, R"({"filter_policy":0})").error, 0);
  EXPECT_EQ(RouterCall(ROUTER_ACT_GET_URL_FILTER).json,
            R"({"UrlDenyList":[],"UrlAllowList":[],"filter_policy":0})");
}

// A dnsmasq of the root's that does nothing: a process named dnsmasq whose arguments name the
// root's pid file (tail following it), started as "dnsmasq", so its restart runs the stand-in.
pid_t StartIdleDnsmasq(const std::string& root) {
  // Linux takes a process's comm name from the last part of the path it was started by, so the
  // link's name makes tail show up as dnsmasq.
  const std::string link = root + "/var/dnsmasq";
  std::filesystem::create_symlink("/usr/bin/tail", link);
  const std::string pid_file = root + "/var/run/dnsmasq.pid";
  std::ofstream{pid_file};  // there for tail to follow, however soon it runs
  const pid_t pid = kzr_test_spawn(link, {"dnsmasq", "-f", pid_file}, {});
  EXPECT_GT(pid, 0);
  // The temporary stream is closed at the end of the statement, so the pid is in the file before
  // the wait below begins.
  std::ofstream(pid_file) << pid << "\n";
  // Until the child has run the program, the router takes it for some other process.
  for (int i = 0; i < 3000 && pid > 0; i++) {
    // Opened anew on each turn, because the name changes when the child runs the program. With
    // 3000 turns of 10 ms the wait ends after about 30 seconds, and the pid is returned even if
    // the name was not seen.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "dnsmasq") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

TEST_F(RouterWeb, UrlFilterStaysAsItWasWhenDnsmasqDoesNotRestart) {
  const std::string list = "/kzr-resource/resource/router/url_filter.conf";
  const std::string marker = "/kzr-resource/resource/router/url_filter_white";
  ASSERT_EQ(
      RouterCall(ROUTER_ACT_SET_URL_FILTER, R"({"filter_policy":2,"UrlDenyList":["host.example"]})")
          .error,
      0);
  const std::string before = Slurp(list);
  const pid_t dnsmasq = StartIdleDnsmasq(root_);
  ASSERT_GT(dnsmasq, 0);
  FailCommands("dnsmasq *");
  Commands();
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_URL_FILTER,
                       R"({"filter_policy":1,"UrlAllowList":["other.example"]})")
                .error,
            KZR_ROUTER_ERR_URL_FILTER_SET);
  // Started on the new list, refused; started again on the old one.
  const std::string start = "dnsmasq -f " + root_ + "/var/run/dnsmasq.pid";
  // Both starts have the same command line, so the log cannot tell which list they ran on; the
  // checks of the file, the marker, the record and the database below do that.
  EXPECT_EQ(Commands(), (Lines{start, start}));
  EXPECT_EQ(Slurp(list), before);
  EXPECT_FALSE(Exists(marker));
  EXPECT_EQ(cfg_->urlfilter_state, 2);
  kzr_router_config stored;
  ASSERT_EQ(kzr_settings_load(&kzr_router_config_table, &stored, -1), 0);
  EXPECT_EQ(stored.urlfilter_state, 2);
  EXPECT_EQ(RouterCall(ROUTER_ACT_GET_URL_FILTER).json,
            R"({"UrlDenyList":["host.example"],"UrlAllowList":[],"filter_policy":2})");
  // Waits for the idle process to end, which the router's restart must have brought about, since
  // tail -f does not stop by itself.
  waitpid(dnsmasq, nullptr, 0);
}

TEST_F(RouterWeb, PingWanAccessUpnpAndVpn) {
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_PING, R"({"PingURL":"127.0.0.1"})").error, 0);
  EXPECT_EQ(Commands(), Lines{"ping -c 1 -W 2 127.0.0.1"});
  // Stays in force to the end of the test but matches ping lines alone, so the iptables and init
  // script commands below still succeed.
  FailCommands("ping *");
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_PING, R"({"PingURL":"192.0.2.1"})").error,
            KZR_ROUTER_ERR_PING);
  const std::string long_host(52, 'a');
  // The value "-f" would be taken by ping as an option and not as a host. The last one is made of
  // valid letters, so its 52 characters are the reason for its refusal. These give -1, unlike a
  // ping that ran and failed.
  for (const std::string& bad :
       {std::string("{}"), std::string(R"({"PingURL":"a;reboot"})"),
        std::string(R"({"PingURL":"-f"})"), std::string(R"({"PingURL":""})"),
        "{\"PingURL\":\"" + long_host + "\"}"})
    EXPECT_EQ(RouterCall(ROUTER_ACT_SET_PING, bad.c_str()).error, -1) << bad;
  // Drops the line of the failed ping, which would otherwise stand before the firewall rules
  // expected next.
  Commands();
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_WAN_ACCESS, R"({"disableWanAcess":1})").error, 0);
  const std::string replies =
      " INPUT -i rmnet_data0 -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT";
  const std::string ping = " INPUT -i rmnet_data0 -p icmp -j DROP";
  // The order matters, as iptables takes the first rule that matches. Pings are dropped before
  // anything is accepted, and replies to the router's own connections are let in before the last
  // rule drops the rest; with that rule earlier, the replies would be lost.
  EXPECT_EQ(Commands(), (Lines{"iptables -A" + ping, "iptables -A" + replies,
                               "iptables -A INPUT -i rmnet_data0 -j DROP"}));
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_WAN_ACCESS, R"({"disableWanAcess":1})").error, 0);
  // Commands() leaves out the -C and -S lookups, so an empty list means that no rule was added
  // twice, not that nothing was looked up.
  EXPECT_EQ(Commands(), Lines{});  // already there
  EXPECT_EQ(RouterCall(ROUTER_ACT_GET_WAN_ACCESS).json, R"({"disableWanAcess":1})");
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_WAN_ACCESS, R"({"disableWanAcess":0})").error, 0);
  EXPECT_EQ(Commands(), (Lines{"iptables -D" + ping, "iptables -D" + replies,
                               "iptables -D INPUT -i rmnet_data0 -j DROP"}));
  EXPECT_EQ(StoredInfo().DisableWanAccess, 0);

  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_UPNP_SWITCH, R"({"upnp_switch":1})").error, 0);
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_UPNP_SWITCH, R"({"upnp_switch":0})").error, 0);
  EXPECT_EQ(Commands(), (Lines{"/etc/init.d/miniupnpd start", "/etc/init.d/miniupnpd stop"}));
  EXPECT_EQ(RouterCall(ROUTER_ACT_GET_UPNP_SWITCH).json, R"({"upnp_switch":0})");

  EXPECT_EQ(
      RouterCall(ROUTER_ACT_SET_VPN_PASSTHROUGH, R"({"vpn_status":1,"vpn_ip":"192.168.0.30"})")
          .error,
      0);
  EXPECT_EQ(Commands().size(), 6u);
  EXPECT_EQ(RouterCall(ROUTER_ACT_GET_VPN_PASSTHROUGH).json,
            R"({"vpn_status":1,"vpn_ip":"192.168.0.30"})");
  EXPECT_EQ(
      RouterCall(ROUTER_ACT_SET_VPN_PASSTHROUGH, R"({"vpn_status":1,"vpn_ip":"1.2.3.4;x"})").error,
      -1);
  EXPECT_EQ(Commands(), Lines{});
}

}  // namespace
