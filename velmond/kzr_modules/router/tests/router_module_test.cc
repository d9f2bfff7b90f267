// The router module: its records loaded from the database (first start, UPnP UUID), its start-up
// order, its dispatcher, the firewall re-application on connection changes and the reboot request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "kzr_common/kzr_oem_framework.h"
#include "kzr_common/kzr_oem_ind.h"
#include "kzr_db.h"
#include "kzr_modules/connection/kzr_connection_api.h"
#include "kzr_modules/router/kzr_router.h"
#include "kzr_modules/router/kzr_router_al.h"
#include "router_test.h"
#include "test_module.h"

namespace {

using Lines = std::vector<std::string>;

// Marker file that separates a first start from later ones: while it is absent,
// kzr_oem_router_data_init takes the settings offered in the config record, and afterwards the
// file exists.
constexpr const char* kStatusCover = "/kzr-resource/resource/router/status_cover";

class RouterModule : public RouterTest {
 protected:
  void TearDown() override {
    kzr_db_close_sqlite();
    RouterTest::TearDown();
  }
  // Changes stored columns of a table through its declaration.
  template <typename Record, typename Fn>
  static void Store(const kzr_settings_table* t, Fn change) {
    // The whole record is loaded before the change, so columns the caller leaves alone are written
    // back with the values they had.
    Record r = {};
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(kzr_settings_load(t, &r, -1), 0);
    change(&r);
    ASSERT_EQ(kzr_settings_save(t, &r, -1), 0);
  }
  // Reads the database rather than info_, so a test can tell a value that was saved from one only
  // held in memory.
  static kzr_router_info Stored() {
    kzr_router_info r;
    EXPECT_EQ(kzr_settings_load(&kzr_router_info_table, &r, -1), 0);
    return r;
  }
};

TEST_F(RouterModule, FirstStartTakesTheOffersOnce) {
  // The switch offers are not copied as they stand: 2 comes out as on (UPNP and IPFilter become 1)
  // and 1 as off (FirewallConfig gives FirewallStatus 0). DisableWanAccess is taken over
  // unchanged.
  Store<kzr_router_config>(&kzr_router_config_table, [](kzr_router_config* c) {
    c->UPNP = 2;
    c->FirewallConfig = 1;
    c->IPFilter = 2;
    c->DisableWanAccess = 1;
  });
  ASSERT_FALSE(Exists(kStatusCover));
  ASSERT_EQ(kzr_oem_router_data_init(), 0);
  EXPECT_EQ(info_->UPNP, 1);
  EXPECT_EQ(info_->FirewallStatus, 0);
  EXPECT_EQ(info_->ip_filter.status, 1);
  EXPECT_EQ(info_->DisableWanAccess, 1);
  EXPECT_EQ(info_->ip_filter.max_num, 16);
  EXPECT_EQ(cfg_->MaxPortFwdingNum, 16);
  EXPECT_EQ(Stored().UPNP, 1);
  EXPECT_TRUE(Exists(kStatusCover));
  // Later starts keep what was stored since, whatever the offers say.
  Store<kzr_router_info>(&kzr_router_info_table, [](kzr_router_info* i) {
    i->FirewallStatus = 1;
    i->UPNP = 0;
  });
  // The offers are still in the config table and would give FirewallStatus 0 and UPNP 1. The
  // stored values are the exact opposite, so a second take-over would show in both checks.
  ASSERT_EQ(kzr_oem_router_data_init(), 0);
  EXPECT_EQ(info_->FirewallStatus, 1);
  EXPECT_EQ(info_->UPNP, 0);
}

TEST_F(RouterModule, UpnpUuidIsMadeWhenEmptyOrBeginningWithZero) {
  // The 36 characters are 32 hex digits and 4 hyphens, without the newline. Comparing later
  // results with this one read needs a source that repeats itself; a live kernel would give a new
  // UUID at each read.
  std::string source = Slurp("/proc/sys/kernel/random/uuid").substr(0, 36);
  ASSERT_EQ(source.size(), 36u);
  // The first character decides: "0c2f-old" is replaced although more text follows its zero.
  for (const char* stored : {"", "0", "0c2f-old"}) {
    Store<kzr_router_info>(&kzr_router_info_table,
                           [&](kzr_router_info* i) { strcpy(i->UpnpUuid, stored); });
    ASSERT_EQ(kzr_oem_router_data_init(), 0);
    EXPECT_EQ(std::string(info_->UpnpUuid), source) << stored;
    EXPECT_EQ(std::string(Stored().UpnpUuid), source) << stored;
  }
  // This is not a well-formed UUID, yet it stays, because it is neither empty nor begins with a
  // zero.
  Store<kzr_router_info>(&kzr_router_info_table,
                         [](kzr_router_info* i) { strcpy(i->UpnpUuid, "kept-uuid"); });
  ASSERT_EQ(kzr_oem_router_data_init(), 0);
  EXPECT_STREQ(info_->UpnpUuid, "kept-uuid");
}

// Copies the code out, because the request that holds it is freed before the caller looks at the
// result.
void record_error(cmd_q_data* item, void* user) {
  *static_cast<int32_t*>(user) = static_cast<cmd_data*>(item->data)->error_code;
}

int32_t Answer(int32_t act) {
  // A start value that no test expects, so a request that is never answered cannot pass for one
  // answered with 0 or -1.
  int32_t error = 12345;
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->act_id = act;
  auto* req = static_cast<cmd_data*>(item->data);
  req->cb = record_error;
  req->user_data = &error;
  // The dispatcher returns 0 even for an unknown act; the refusal reaches the requester only
  // through the callback's error code.
  EXPECT_EQ(kzr_oem_module_cmd_proc(const_cast<kzr_oem_module*>(kzr_router_module_record()), item),
            0);
  kzr_free_cmd_q_data(item);
  return error;
}

// Serves a connection-status indication on the module record, as its thread would.
void Status(int32_t module_id, int32_t ind_id, int32_t status) {
  kzr_conn_status_ind_data payload = {status, 1, 0};
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_IND);
  auto* ind = static_cast<ind_data*>(item->data);
  ind->module_id = module_id;
  ind->ind_id = ind_id;
  // The payload needs its own heap block, since the dispatcher takes the indication over and frees
  // it. That is also why no free follows here, unlike in Answer.
  ind->data = malloc(sizeof payload);
  memcpy(ind->data, &payload, sizeof payload);
  ind->len = sizeof payload;
  EXPECT_EQ(kzr_oem_module_cmd_proc(const_cast<kzr_oem_module*>(kzr_router_module_record()), item),
            0);
}

TEST_F(RouterModule, DispatcherAnswersReservedAndUnknownActs) {
  // Reserved acts count as successes. The two refused ids lie just outside the range, one past its
  // end and one below zero.
  EXPECT_EQ(Answer(ROUTER_ACT_RESERVED_20), 0);
  EXPECT_EQ(Answer(ROUTER_ACT_RESERVED_21), 0);
  EXPECT_EQ(Answer(ROUTER_ACT_COUNT), -1);
  EXPECT_EQ(Answer(-1), -1);
  // Another indication is freed unhandled.
  Status(MODULE_NETWORK, 0, E_WWAN_CONNECTED);
  // The previous call had the wrong module, this one has the right module with the wrong
  // indication id: both must match before the firewall is touched.
  Status(MODULE_CONNECTION, 1, E_WWAN_CONNECTED);
  EXPECT_EQ(Commands(), Lines{});
}

TEST_F(RouterModule, ConnectionChangesReapplyTheFirewall) {
  // A port list becomes a single multiport rule, while "0" stands for no ports: the expected
  // commands hold no UDP line.
  strcpy(cfg_->FWDropTCPPort, "21,23");
  strcpy(cfg_->FWDropUDPPort, "0");
  cfg_->MaxIPFilterNum = 4;
  Write("/kzr-resource/resource/router/ip_filter.conf",
        "header\n192.168.1.10 0 0.0.0.0 22 6 1\n192.168.1.11 0 0.0.0.0 23 6 0\n");
  ASSERT_EQ(kzr_sec_ip_filter_init(), 0);
  // Set directly instead of through the setter, so the active entry's rule is still missing when
  // the first connection change arrives.
  info_->ip_filter.status = 1;
  info_->dmz = {1, "192.168.1.20"};
  info_->DisableWanAccess = 1;
  Commands();
  for (int32_t quiet : {E_WWAN_CONNECTING, E_WWAN_DISCONNECTING})
    Status(MODULE_CONNECTION, 0, quiet);
  EXPECT_EQ(Commands(), Lines{});
  // The comparison covers order too, and order matters: iptables stops at the first matching
  // verdict, so the ESTABLISHED,RELATED accept must precede the final drop on rmnet_data0.
  // Reversed, replies to the device's own connections would be lost. The second filter entry is
  // inactive and adds nothing.
  const Lines added = {
      "iptables -I INPUT 1 -p tcp -m multiport --dport 21,23 -j DROP",
      "iptables -A FORWARD -s 192.168.1.10 -p 6 --dport 22 -j DROP",
      "iptables -t nat -A PREROUTING -i rmnet_data0 -j DNAT --to-destination 192.168.1.20",
      "iptables -A INPUT -i rmnet_data0 -p tcp -m multiport --dport 80,443 -j DROP",
      "iptables -A INPUT -i rmnet_data0 -p icmp -j DROP",
      "iptables -A INPUT -p ICMP --icmp-type timestamp-request -j DROP",
      "iptables -A INPUT -i rmnet_data0 -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT",
      "iptables -A INPUT -i rmnet_data0 -j DROP",
  };
  // The first change puts in what is missing; from then on a rule in force is never taken out.
  Status(MODULE_CONNECTION, 0, E_WWAN_CONNECTED);
  EXPECT_EQ(Commands(), added);
  for (int32_t change : {E_WWAN_CONNECTED, E_WWAN_DISCONNECTED}) {
    Status(MODULE_CONNECTION, 0, change);
    EXPECT_EQ(Commands(), Lines{}) << change;
  }
  // What a change lost comes back.
  Write("/var/standin/iptables", "");
  // A disconnect restores all eight rules just as a connect does.
  Status(MODULE_CONNECTION, 0, E_WWAN_DISCONNECTED);
  EXPECT_EQ(Commands(), added);
  // Hostile stored values are refused by the rule builders and never run.
  strcpy(cfg_->FWDropTCPPort, "22;reboot");
  strcpy(cfg_->FWDropUDPPort, "");
  strcpy(info_->dmz.ip, "1.2.3.4;reboot");
  info_->ip_filter.status = 0;
  info_->DisableWanAccess = 0;
  // Status still expects 0 here, so a refused value does not make the indication itself fail.
  Status(MODULE_CONNECTION, 0, E_WWAN_CONNECTED);
  for (const std::string& cmd : Commands()) {
    EXPECT_EQ(cmd.find("reboot"), std::string::npos) << cmd;
    // Only INPUT may change: the IP filter's FORWARD rule and the DMZ host's nat rule already in
    // force are left alone.
    EXPECT_TRUE(cmd.starts_with("iptables -D INPUT") || cmd.starts_with("iptables -A INPUT"))
        << cmd;
  }
}

TEST_F(RouterModule, DisabledRouterStartsNothingAndIsAnsweredNotStarted) {
  kzr_thread_info_lock_init();
  kzr_thread_base_module_get(MODULE_ROUTER)->disabled = 1;
  // The kit's answers for a disabled module.
  EXPECT_EQ(kzr_oem_router_early_init(), -1);
  EXPECT_EQ(kzr_oem_router_init(), 0);
  EXPECT_EQ(Commands(), Lines{});
  int32_t error = 0;
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->dest_m_id = MODULE_ROUTER;
  item->act_id = ROUTER_ACT_RESERVED_20;
  auto* req = static_cast<cmd_data*>(item->data);
  req->cb = record_error;
  req->user_data = &error;
  kzr_oem_send_cmd(item);
  // Read straight after sending, with no wait: a disabled module's request is answered within the
  // send call.
  EXPECT_EQ(error, 111111111);
  kzr_free_cmd_q_data(item);
  // The flag outlives the fixture, and a later test in the same process starts the router. The
  // checks above are EXPECTs, so this line is reached even when one fails.
  kzr_thread_base_module_get(MODULE_ROUTER)->disabled = 0;
}

// Atomic because the handler runs on another thread while the test polls.
std::atomic<int> reboot_requests{0};
std::atomic<int> reboot_payload_bytes{-1};
int on_reboot(ind_data* ind, test_module_ctx*) {
  // Folds length and pointer into one number: 0 means no length and no data, while an empty but
  // non-null payload would give 1000. It is stored before the counter rises, so a test that sees
  // the count also sees this value.
  reboot_payload_bytes = static_cast<int>(ind->len) + (ind->data ? 1000 : 0);
  reboot_requests++;
  return 0;
}
const kzr_module_ind kRebootRow[] = {KZR_IND(MODULE_ROUTER, KZR_ROUTER_REBOOT_IND, on_reboot)};
const kzr_ind_cb_row kRebootSub = {MODULE_ROUTER, KZR_ROUTER_REBOOT_IND, nullptr};

TEST_F(RouterModule, StartsAfterItsRecordsAndFirewallAndPublishesTheRebootRequest) {
  StartMobileAp();
  kzr_thread_info_lock_init();
  cfg_->UPNP = 1;
  ASSERT_EQ(kzr_oem_router_early_init(), 0);
  // The data connection's publisher list, for the router's subscription and the test's status.
  KZR_IND_LIST(conn_publishers, MODULE_CONNECTION, KZR_CONN_IND_COUNT);
  // Must come before kzr_oem_router_init, which subscribes to this publisher's connection status.
  ASSERT_EQ(kzr_oem_register_ind(&conn_publishers), 0);
  test_module_register(MODULE_SYS, {.inds = kRebootRow});
  ASSERT_EQ(kzr_oem_register_ind_cb(&kRebootSub, MODULE_SYS), 0);
  ASSERT_EQ(kzr_oem_router_init(), 0);
  // By the time it is registered: records loaded, the modem's LAN read, rules and UPnP set up.
  EXPECT_STREQ(info_->DHCPGateway, "192.168.0.1");
  EXPECT_TRUE(Exists(kStatusCover));
  EXPECT_EQ(info_->port_fwding.max_num, 16);
  Lines start = Commands();
  ASSERT_FALSE(start.empty());
  // The last two commands show the order: the final firewall rule first, then the UPnP step.
  EXPECT_EQ(start.back(), "/etc/init.d/minidlna stop");
  EXPECT_EQ(start[start.size() - 2],
            "iptables -A INPUT -p ICMP --icmp-type timestamp-request -j DROP");
  // Its thread serves the connection status.
  kzr_conn_status_ind_data up = {E_WWAN_CONNECTED, 1, 0};
  ind_data ind = {MODULE_CONNECTION, KZR_CONN_STATUS_IND, &up, sizeof up};
  kzr_oem_ind(&ind);
  // Looks for the -C check rather than an -A, because start-up already added this rule and a
  // connection change only has to find it in place.
  EXPECT_TRUE(eventually(
      [&] { return Slurp("/var/cmdlog").find("iptables -C INPUT -p ICMP") != std::string::npos; }));
  kzr_oem_router_reboot_ind();
  EXPECT_TRUE(eventually([] { return reboot_requests.load() == 1; }));
  EXPECT_EQ(reboot_payload_bytes.load(), 0);
}

}  // namespace
