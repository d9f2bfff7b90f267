// The router's packet-filter rules in a real iptables, in the process's own network namespace:
// the root's iptables notes its command line and runs the real one, and the kernel's rule set is
// read back with iptables-save.
#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_log.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "kzr_modules/router/kzr_router_iptables.h"
#include "kzr_modules/router/tests/router_test.h"
#include "kzr_test_child.h"
#include "kzr_test_netns.h"

namespace {

using RuleSet = std::set<std::string>;

constexpr const char* kRealIptables = "/usr/sbin/iptables";
constexpr uint32_t kLan = 0xC0A8010A;  // 192.168.1.10
constexpr const char* kWanReplies =
    "filter -A INPUT -i rmnet_data0 -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT";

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
  // The same rules as a sorted list, so that a rule present twice shows.
  static std::vector<std::string> RuleLines() {
    std::vector<std::string> lines;
    FILE* p = popen("/usr/sbin/iptables-save 2>/dev/null", "r");
    char line[512];
    std::string table;
    while (p && fgets(line, sizeof line, p)) {
      std::string l(line);
      if (l.starts_with("*")) table = l.substr(1);
      if (l.starts_with("-A ")) lines.push_back(table + " " + l);
    }
    if (p) pclose(p);
    std::sort(lines.begin(), lines.end());
    return lines;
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
  // Moved from another host: the chain and its jump stay, once, with the last host's rules.
  ASSERT_EQ(kzr_sec_set_vpn_passthrough({1, "192.168.1.31"}), 0);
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
      kWanReplies,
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

// Serves a connection status on the router module's record, as its thread would.
void ConnectionStatus(int32_t status) {
  kzr_conn_status_ind_data payload = {status, 1, 0};
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_IND);
  auto* ind = static_cast<ind_data*>(item->data);
  *ind = {MODULE_CONNECTION, KZR_CONN_STATUS_IND, malloc(sizeof payload), sizeof payload};
  memcpy(ind->data, &payload, sizeof payload);
  EXPECT_EQ(kzr_oem_module_cmd_proc(const_cast<kzr_oem_module*>(kzr_router_module_record()), item),
            0);
}

// The machine's ip: the root's bin/ holds a stand-in of that name.
constexpr const char* kIp = "/usr/sbin/ip";

// Runs a shell command in the calling thread's network namespace; its output, errors included.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  char line[256];
  while (p && fgets(line, sizeof line, p)) out += line;
  if (p) pclose(p);
  return out;
}

// The WAN interface, as a veth link (the dummy type is missing from some kernels); its far end is
// rmnet_peer.
void AddWanLink() {
  Shell(std::string(kIp) + " link del rmnet_data0");
  EXPECT_EQ(Shell(std::string(kIp) + " link add rmnet_data0 type veth peer name rmnet_peer"), "");
}

TEST_F(RouterNetns, ConnectionChangesLeaveTheSameRulesOnce) {
  StartMobileAp();  // the start gives the modem the stored firewall switch
  AddWanLink();
  strcpy(cfg_->FWDropTCPPort, "21,23");
  strcpy(cfg_->FWDropUDPPort, "53");
  cfg_->MaxIPFilterNum = 16;
  cfg_->DMZConfig = 1;
  info_->ip_filter.status = 1;
  info_->port_fwding.status = 1;
  info_->dmz = {1, "192.168.1.20"};
  info_->DisableWanAccess = 1;
  Write("/kzr-resource/resource/router/ip_filter.conf",
        "header\n192.168.1.10 0 0.0.0.0 22 6 1\n192.168.1.11 0 8.8.8.8 0 253 1\n");
  Write("/kzr-resource/resource/router/port_fwding.conf",
        "header\ntotal_num=2\n192.168.1.10 81 8081 6 1\n192.168.1.12 8080 80 253 1\n");
  ASSERT_EQ(kzr_sec_firewall_init(), 0);
  const std::vector<std::string> before = RuleLines();
  ASSERT_EQ(before.size(), 14u);
  for (int32_t status : {E_WWAN_CONNECTED, E_WWAN_DISCONNECTED}) {
    ConnectionStatus(status);
    EXPECT_EQ(RuleLines(), before) << status;
  }
  // Rules the connection change took away come back.
  Real("-F INPUT");
  ConnectionStatus(E_WWAN_CONNECTED);
  EXPECT_EQ(RuleLines(), before);
}

// The far side of the WAN link: rmnet_peer moved into a network namespace of its own, 10.77.0.2,
// facing the device's rmnet_data0 at 10.77.0.1, so packets between them cross the WAN interface.
// Its sockets are made in that namespace and keep it alive; any thread may use them.
struct WanPeer {
  int udp = -1;           // bound to 10.77.0.2:53, the upstream name server
  int tcp[2] = {-1, -1};  // unconnected
  WanPeer() {
    AddWanLink();
    const std::string ip = kIp;
    EXPECT_EQ(
        Shell(ip + " addr add 10.77.0.1/24 dev rmnet_data0 && " + ip + " link set rmnet_data0 up"),
        "");
    std::promise<pid_t> tid;
    std::promise<void> moved;
    std::thread far([&] {
      if (unshare(CLONE_NEWNET) != 0) {
        tid.set_value(-1);
        return;
      }
      tid.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
      moved.get_future().wait();
      EXPECT_EQ(
          Shell(ip + " addr add 10.77.0.2/24 dev rmnet_peer && " + ip + " link set rmnet_peer up"),
          "");
      udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in at = Address("10.77.0.2", 53);
      EXPECT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
      for (int& fd : tcp) fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    });
    pid_t far_tid = tid.get_future().get();
    EXPECT_GT(far_tid, 0);
    if (far_tid > 0) {
      EXPECT_EQ(Shell(ip + " link set rmnet_peer netns " + std::to_string(far_tid)), "");
    }
    moved.set_value();
    far.join();
  }
  ~WanPeer() {
    for (int fd : {udp, tcp[0], tcp[1]})
      if (fd >= 0) close(fd);
    Shell(std::string(kIp) + " link del rmnet_data0");
  }
  static sockaddr_in Address(const char* ip, uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
  }
};

// True when fd becomes readable within two seconds.
bool Readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 2000) == 1;
}

// A query from the device to the upstream server and the server's answer back: true when the
// answer reaches the device.
bool DeviceQueryAnswered(const WanPeer& peer) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in server = WanPeer::Address("10.77.0.2", 53);
  const char query[] = "\x12\x34\x01\x00";
  sendto(fd, query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
  char buf[64];
  sockaddr_in from = {};
  socklen_t len = sizeof from;
  bool answered = false;
  if (Readable(peer.udp)) {
    ssize_t n = recvfrom(peer.udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    buf[2] |= 0x80;  // the answer bit
    sendto(peer.udp, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    answered = Readable(fd) && recv(fd, buf, sizeof buf, 0) == n;
  }
  close(fd);
  return answered;
}

// Packets the rule "-A INPUT -i rmnet_data0 -j DROP" has dropped.
long WanDrops() {
  std::istringstream rules(Shell(std::string(kRealIptables) + " -S INPUT -v"));
  for (std::string l; std::getline(rules, l);) {
    long packets = 0;
    if (sscanf(l.c_str(), "-A INPUT -i rmnet_data0 -c %ld", &packets) == 1 &&
        l.ends_with(" -j DROP") && l.find(" -p ") == std::string::npos)
      return packets;
  }
  return -1;
}

TEST_F(RouterNetns, WithWanAccessDisabledTheDeviceKeepsItsOwnTraffic) {
  WanPeer peer;
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in device = WanPeer::Address("10.77.0.1", 8080);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&device), sizeof device), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // Open: both ways work, so what follows is the rules' doing.
  EXPECT_TRUE(DeviceQueryAnswered(peer));
  connect(peer.tcp[0], reinterpret_cast<sockaddr*>(&device), sizeof device);
  ASSERT_TRUE(Readable(listener));
  int accepted = accept(listener, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  close(accepted);

  info_->DisableWanAccess = 1;
  ASSERT_EQ(kzr_fw_wan_access_init(0), 0);
  EXPECT_TRUE(DeviceQueryAnswered(peer));
  const long before = WanDrops();
  ASSERT_GE(before, 0);
  connect(peer.tcp[1], reinterpret_cast<sockaddr*>(&device), sizeof device);
  for (int i = 0; i < 200 && WanDrops() == before; i++) usleep(10 * 1000);
  EXPECT_GT(WanDrops(), before);
  // The connection request was dropped, not queued.
  EXPECT_EQ(accept(listener, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(listener);
  ASSERT_EQ(kzr_fw_wan_access_init(1), 0);
  EXPECT_EQ(Rules(), RuleSet{});
}

// One start-up case: the settings it starts from, the rules it must leave.
struct StartCase {
  const char* what;
  uint8_t offer;  // DMZConfig, VPN, UPNP, URLFilter
  const char* tcp_ports;
  bool ip_filter_file;
  RuleSet expected;
};

TEST_F(RouterNetns, SecurityStartUpInstallsTheConfiguredRules) {
  StartMobileAp();  // the start gives the modem the stored firewall switch
  const std::string web =
      "filter -A INPUT -i rmnet_data0 -p tcp -m multiport --dports 80,443 -j DROP";
  const std::string stamp = "filter -A INPUT -p icmp -m icmp --icmp-type 13 -j DROP";
  const std::string fwd =
      "nat -A PREROUTING -i rmnet_data0 -p tcp -m tcp --dport 8081 -j DNAT --to-destination "
      "192.168.1.10:81";
  const std::string filter =
      "filter -A FORWARD -s 192.168.1.10/32 -p tcp -m tcp --dport 22 -j DROP";
  const std::string dmz = "nat -A PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.1.20";
  const StartCase cases[] = {
      {"every feature 0", 0, "", true, {web, stamp, fwd, filter}},
      {"features offered (1)",
       1,
       "21,23",
       true,
       {web, stamp, fwd, filter, dmz,
        "filter -A INPUT -p tcp -m multiport --dports 21,23 -j DROP"}},
      {"features on (2)",
       2,
       "1000:2000",
       true,
       {web, stamp, fwd, filter, dmz, "filter -A INPUT -p tcp -m tcp --dport 1000:2000 -j DROP"}},
      {"TCP list 0", 2, "0", true, {web, stamp, fwd, filter, dmz}},
      {"IP-filter file missing", 2, "", false, {web, stamp, fwd, dmz}},
  };
  for (const StartCase& c : cases) {
    kzr_oem_router_records_clear();
    for (const char* table : {"filter", "nat"}) Real(std::string("-t ") + table + " -F");
    cfg_->MaxIPFilterNum = 16;
    cfg_->DMZConfig = cfg_->VPN = cfg_->UPNP = cfg_->URLFilter = c.offer;
    strcpy(cfg_->FWDropTCPPort, c.tcp_ports);
    info_->ip_filter.status = 1;
    info_->dmz = {1, "192.168.1.20"};
    info_->vpn = {1, ""};  // no host after a restart: no rules
    Write("/kzr-resource/resource/router/port_fwding.conf",
          "private ip   private port   global port   port protocol   status\n"
          "total_num=1\n192.168.1.10 81 8081 6 1\n");
    const std::string ipf = "/kzr-resource/resource/router/ip_filter.conf";
    if (c.ip_filter_file)
      Write(ipf, std::string("header\n192.168.1.10 0 0.0.0.0 22 6 1\n"));
    else
      std::remove(kzr_root_path(ipf).c_str());
    Commands();
    ASSERT_EQ(kzr_sec_firewall_init(), 0) << c.what;
    EXPECT_EQ(Rules(), c.expected) << c.what;
    EXPECT_EQ(Exists("/etc/miniupnpd/miniupnpd.conf"), c.offer != 0) << c.what;
    std::remove(kzr_root_path("/etc/miniupnpd/miniupnpd.conf").c_str());
    // Lists first, then DMZ, dropped ports, WAN access.
    std::vector<std::string> order = Commands();
    if (c.offer == 1) {
      ASSERT_EQ(order.size(), 6u) << c.what;
      EXPECT_TRUE(order[0].starts_with("iptables -A FORWARD")) << order[0];
      EXPECT_TRUE(order[1].starts_with("iptables -t nat -I PREROUTING")) << order[1];
      EXPECT_TRUE(order[2].starts_with("iptables -t nat -A PREROUTING")) << order[2];
      EXPECT_TRUE(order[3].starts_with("iptables -I INPUT 1 -p tcp")) << order[3];
      EXPECT_TRUE(order[4].starts_with("iptables -A INPUT -i rmnet_data0")) << order[4];
      EXPECT_TRUE(order[5].starts_with("iptables -A INPUT -p ICMP")) << order[5];
    }
  }
}

// A DNS query for name's A record on 127.0.0.1:port: the answer's address ("" for none) and the
// response code (-1 when nothing came back).
std::pair<std::string, int> Resolve(const std::string& name, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval tv = {2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string q("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  size_t start = 0;
  for (size_t dot; start <= name.size(); start = dot + 1) {
    dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q += static_cast<char>(dot - start);
    q += name.substr(start, dot - start);
  }
  q += std::string("\x00\x00\x01\x00\x01", 5);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  unsigned char buf[512];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  close(fd);
  if (n < 12) return {"", -1};
  std::string addr;
  int answers = buf[6] << 8 | buf[7];
  if (answers > 0 && n >= 4) {
    char text[16];
    snprintf(text, sizeof text, "%d.%d.%d.%d", buf[n - 4], buf[n - 3], buf[n - 2], buf[n - 1]);
    addr = text;
  }
  return {addr, buf[3] & 0x0F};
}

// Makes the root's stand-in for a program run the real one under its own name.
void RealProgram(const std::string& root, const char* name, const char* path) {
  const std::string wrapper = root + "/bin/" + name;
  unlink(wrapper.c_str());
  std::ofstream(wrapper) << "#!/bin/bash\nexec -a " << name << " " << path << " \"$@\"\n";
  chmod(wrapper.c_str(), 0755);
}

TEST_F(RouterNetns, UrlFilterRestartsTheRealDnsmasq) {
  if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed";
  RealProgram(root_, "dnsmasq", "/usr/sbin/dnsmasq");
  constexpr uint16_t kPort = 5353;
  auto deny = std::make_unique<kzr_router_urlfilter_info>();
  deny->urlfilter_state = 2;
  deny->url_num = 1;
  strcpy(deny->filter_url[0], "blocked.example");
  ASSERT_EQ(kzr_oem_set_urlfilter(deny.get()), 0);  // none runs yet: nothing to restart
  const std::string start =
      "dnsmasq --no-resolv --no-hosts -u root --group= -p " + std::to_string(kPort) +
      " --listen-address=127.0.0.1 --bind-interfaces --pid-file=" + root_ +
      "/var/run/dnsmasq.pid -C " + root_ + "/kzr-resource/resource/router/url_filter.conf";
  ASSERT_EQ(kzr_oem_system_run(start.c_str()), 0);
  EXPECT_EQ(Resolve("blocked.example", kPort), std::make_pair(std::string("127.0.0.1"), 0));
  EXPECT_EQ(Resolve("other.example", kPort).second, 5);  // refused: no upstream server
  const std::string first_pid = Slurp("/var/run/dnsmasq.pid");

  strcpy(deny->filter_url[1], "https-cut.example/path");
  deny->url_num = 2;
  ASSERT_EQ(kzr_oem_set_urlfilter(deny.get()), 0);
  EXPECT_NE(Slurp("/var/run/dnsmasq.pid"), first_pid);
  EXPECT_EQ(Resolve("https-cut.example", kPort), std::make_pair(std::string("127.0.0.1"), 0));
  EXPECT_EQ(Resolve("blocked.example", kPort).first, "127.0.0.1");
  long pid = strtol(Slurp("/var/run/dnsmasq.pid").c_str(), nullptr, 10);
  if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
}

TEST_F(RouterNetns, WebOperationsDriveTheRealComponents) {
  if (access("/usr/bin/ping", X_OK) != 0 || access("/usr/sbin/dnsmasq", X_OK) != 0)
    GTEST_SKIP() << "ping or dnsmasq is not installed";
  RealProgram(root_, "ping", "/usr/bin/ping");
  RealProgram(root_, "dnsmasq", "/usr/sbin/dnsmasq");
  ASSERT_EQ(kzr_oem_router_data_init(), 0);
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_PING, R"({"PingURL":"127.0.0.1"})").error, 0);
  EXPECT_EQ(RouterCall(ROUTER_ACT_SET_PING, R"({"PingURL":"192.0.2.1"})").error,
            KZR_ROUTER_ERR_PING);

  auto nat = [] {
    FILE* p = popen("/usr/sbin/iptables -t nat -S PREROUTING 2>/dev/null", "r");
    std::string out;
    char line[512];
    while (p && fgets(line, sizeof line, p)) out += line;
    if (p) pclose(p);
    return out;
  };
  ASSERT_EQ(
      RouterCall(ROUTER_ACT_SET_DMZ_INFO, R"({"dmz_status":1,"dmz_ip":"192.168.0.50"})").error, 0);
  EXPECT_EQ(nat(),
            "-P PREROUTING ACCEPT\n"
            "-A PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.0.50\n");
  ASSERT_EQ(RouterCall(ROUTER_ACT_SET_DMZ_INFO, R"({"dmz_status":0})").error, 0);
  EXPECT_EQ(nat(), "-P PREROUTING ACCEPT\n");

  for (int i = 0; i < 2; i++)
    ASSERT_EQ(RouterCall(ROUTER_ACT_SET_WAN_ACCESS, R"({"disableWanAcess":1})").error, 0);
  EXPECT_EQ(Rules(), (RuleSet{"filter -A INPUT -i rmnet_data0 -p icmp -j DROP", kWanReplies,
                              "filter -A INPUT -i rmnet_data0 -j DROP"}));
  EXPECT_EQ(RuleLines().size(), 3u);
  ASSERT_EQ(RouterCall(ROUTER_ACT_SET_WAN_ACCESS, R"({"disableWanAcess":0})").error, 0);
  EXPECT_EQ(Rules(), RuleSet{});

  constexpr uint16_t kPort = 5354;
  const std::string start =
      "dnsmasq --no-resolv --no-hosts -u root --group= -p " + std::to_string(kPort) +
      " --listen-address=127.0.0.1 --bind-interfaces --pid-file=" + root_ +
      "/var/run/dnsmasq.pid -C " + root_ + "/kzr-resource/resource/router/url_filter.conf";
  Write("/kzr-resource/resource/router/url_filter.conf", "#address=/example.com/127.0.0.1\n");
  ASSERT_EQ(kzr_oem_system_run(start.c_str()), 0);
  EXPECT_EQ(Resolve("host.example", kPort).second, 5);
  ASSERT_EQ(RouterCall(ROUTER_ACT_SET_URL_FILTER,
                       R"({"filter_policy":2,"UrlDenyList":["https://host.example/path"]})")
                .error,
            0);
  EXPECT_EQ(Resolve("host.example", kPort), std::make_pair(std::string("127.0.0.1"), 0));
  long pid = strtol(Slurp("/var/run/dnsmasq.pid").c_str(), nullptr, 10);
  if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
}

TEST_F(RouterNetns, MiniupnpdAcceptsTheGeneratedConfiguration) {
  if (access("/usr/sbin/miniupnpd", X_OK) != 0) GTEST_SKIP() << "miniupnpd is not installed";
  strcpy(info_->UpnpUuid, "2f5c1a7e-0b1d-4c2a-9e3f-1234567890ab");
  strcpy(cfg_->UpnpFriendlyName, "My Router");
  strcpy(cfg_->UpnpManufacturerUrl, "http://maker-site.example/a-b/");
  strcpy(cfg_->UpnpModelNumber, "7");
  ASSERT_EQ(kzr_sec_upnp_init(), 0);
  const std::string out = root_ + "/miniupnpd.out";
  // A pid file of the test's own: two runs at once would each find the other's under /var/run and
  // the later would leave at once. It parses its file before it says it starts, so it runs until
  // it says so or leaves, however slowly the machine lets it.
  const pid_t child =
      kzr_test_spawn("/usr/sbin/miniupnpd",
                     {"miniupnpd", "-f", kzr_root_path("/etc/miniupnpd/miniupnpd.conf"), "-P",
                      root_ + "/miniupnpd.pid", "-d"},
                     {}, out);
  ASSERT_GT(child, 0);
  int status = 0;
  bool gone = false;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    if (Slurp("/miniupnpd.out").find("starting") != std::string::npos) break;
    if ((gone = waitpid(child, &status, WNOHANG) == child)) break;
  }
  if (!gone) {
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
  }
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("starting"), std::string::npos) << text;
  EXPECT_EQ(text.find("invalid option in file"), std::string::npos) << text;
  EXPECT_EQ(text.find("Error reading configuration file"), std::string::npos) << text;
}

}  // namespace
