// The connection module's mobile-AP adapter against the modem simulator: the service's status
// indications arriving on the module's queue as {4,2} and {4,3}, the back-haul requests and
// their results, the WWAN configuration and status, and the restart of the mobile AP.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_modules/connection/kzr_connection.h"
#include "modem_test.h"
#include "qcmap_msgr_v01.h"
#include "sim_model.h"
#include "test_module.h"

namespace {

// Drives the connection module's adapter from both ends and checks what comes out. Commands to the
// simulator raise indications, which the adapter turns into records on the module's queue; there
// on_wwan and on_ap copy them into two collectors that the tests wait on. In the other direction
// the tests call the back-haul, address and status functions and judge them by return value,
// simulator state and the requests logged. The collectors are shared by the tests and are not
// destroyed at exit, so a late delivery still finds them.
Seen<kzr_conn_wwan_status_ind_data>& wwan_seen = *new Seen<kzr_conn_wwan_status_ind_data>;
Seen<uint8_t>& ap_seen = *new Seen<uint8_t>;

int on_wwan(ind_data* ind, test_module_ctx*) {
  kzr_conn_wwan_status_ind_data d;
  EXPECT_EQ(ind->len, sizeof d);
  memcpy(&d, ind->data, sizeof d);
  wwan_seen.Add(d);
  return 0;
}

int on_ap(ind_data* ind, test_module_ctx*) {
  EXPECT_EQ(ind->len, 1u);
  ap_seen.Add(*static_cast<uint8_t*>(ind->data));
  return 0;
}

const kzr_module_ind kRows[] = {
    KZR_IND(MODULE_CONNECTION, KZR_CONN_WWAN_STATUS_IND, on_wwan),
    KZR_IND(MODULE_CONNECTION, KZR_CONN_MOBILE_AP_STATUS_IND, on_ap),
};

// Compares field by field rather than with memcmp, so padding bytes in the copied payload cannot
// make equal records differ.
bool operator==(const kzr_conn_wwan_status_ind_data& a, const kzr_conn_wwan_status_ind_data& b) {
  return a.v4_conn_status == b.v4_conn_status && a.v6_conn_status == b.v6_conn_status &&
         a.is_end_reason_valid == b.is_end_reason_valid && a.call_end_type == b.call_end_type &&
         a.wwan_call_end_reason_code == b.wwan_call_end_reason_code;
}

// The image of a WWAN indication as the control socket's "ind" takes it.
std::string wwan_ind_hex(int32_t status, uint8_t valid, int32_t type, int32_t code) {
  // Zeroed first, so a field not set below goes out as 0.
  qcmap_msgr_wwan_ind_msg_v01 ind = {};
  ind.mobile_ap_handle = 1;
  ind.wwan_status = status;
  ind.call_end_reason_valid = valid;
  ind.call_end_type = type;
  ind.wwan_call_end_reason_code = code;
  return sim_hex(reinterpret_cast<const uint8_t*>(&ind), sizeof ind);
}

// The module's early init (publisher list, adapter callbacks, receiver) with a stand-in for the
// module's own thread, and the mobile-AP client started and enabled as start-up does it.
class ConnAdapter : public ModemTest {
 protected:
  // The order matters: early init creates the publisher list that the subscriptions need, and the
  // subscriptions stand before the mobile AP is enabled, so its first reports already have a
  // receiver.
  void SetUp() override {
    ModemTest::SetUp();
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_oem_connection_early_init(), 0);
    test_module_register(MODULE_CONNECTION, {.inds = kRows});
    for (const auto& row : kRows) {
      const kzr_ind_cb_row sub = {row.module_id, row.ind_id, nullptr};
      ASSERT_EQ(kzr_oem_register_ind_cb(&sub, MODULE_CONNECTION), 0);
    }
    ASSERT_EQ(kzr_qcmap_qmi_Init(), 0);
    int32_t err = 0;
    // These client calls return 1 for success, unlike the 0 of the init functions around them.
    ASSERT_EQ(kzr_qcmap_qmi_EnableMobileAP(&err), 1);
    // Reading the request log also empties it, so the start-up requests do not show up in a test's
    // own checks.
    Requests();
  }
  void TearDown() override {
    // The receiver is taken off before the base fixture is torn down.
    kzr_qcmap_qmi_set_ind_receiver(nullptr);
    ModemTest::TearDown();
  }
  static void Ctl(const std::string& cmd) { ASSERT_EQ(SimSocket(cmd), R"({"ok":true})") << cmd; }
  static kzr_conn_wwan_status_ind_data Next() {
    // Start values that no case expects, so a wait that times out also shows as a mismatch.
    kzr_conn_wwan_status_ind_data d = {-1, -1, 0xff, -1, -1};
    EXPECT_TRUE(wwan_seen.WaitFor([](const auto&) { return true; }, &d));
    // The predicate above takes whatever record comes, so the collector is emptied here or the
    // next case would match this one's.
    wwan_seen.Clear();
    return d;
  }
};

// One service status number names both the family and its state, so each record carries news of
// one family at most. The other family reads 4, since 0 already means disconnected: status 7 gives
// {4, 1}, IPv6 connecting and nothing said of IPv4.
TEST_F(ConnAdapter, StatusIndicationsBecomeTheModulesWwanRecord) {
  struct Case {
    const char* what;
    std::string cmd;
    kzr_conn_wwan_status_ind_data want;
  };
  // Numbers outside 1 to 12 are still posted, with 4 for both families. An end reason is copied
  // only under its valid flag, so type 3 and code 27 with the flag clear arrive as 0 and 0.
  const Case cases[] = {
      {"IPv6 connecting", R"({"cmd":"wwan","status":7})", {4, 1, 0, 0, 0}},
      // Connecting is connecting for IPv4 too, or the call's own report would knock it back.
      {"IPv4 connecting as a bring-up result",
       R"({"cmd":"wwan","status":1,"msg_id":34})",
       {1, 4, 0, 0, 0}},
      {"IPv4 disconnecting failed as a tear-down result",
       R"({"cmd":"wwan","status":5,"msg_id":35})",
       {2, 4, 0, 0, 0}},
      {"IPv6 dropped with a reason",
       R"({"cmd":"wwan","status":12,"end_type":6,"end_code":50})",
       {4, 0, 1, 6, 50}},
      {"status 0",
       R"({"cmd":"ind","service":"qcmap","msg_id":37,"hex":")" + wwan_ind_hex(0, 0, 0, 0) + R"("})",
       {4, 4, 0, 0, 0}},
      {"status 13",
       R"({"cmd":"ind","service":"qcmap","msg_id":37,"hex":")" + wwan_ind_hex(13, 0, 0, 0) +
           R"("})",
       {4, 4, 0, 0, 0}},
      {"a reason whose flag is clear",
       R"({"cmd":"ind","service":"qcmap","msg_id":37,"hex":")" + wwan_ind_hex(3, 0, 3, 27) +
           R"("})",
       {2, 4, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ctl(c.cmd);
    kzr_conn_wwan_status_ind_data got = Next();
    EXPECT_TRUE(got == c.want) << got.v4_conn_status << " " << got.v6_conn_status << " "
                               << int(got.is_end_reason_valid) << " " << got.call_end_type << " "
                               << got.wwan_call_end_reason_code;
  }
}

TEST_F(ConnAdapter, OnlyStatusIndicationsArePosted) {
  // Indications the adapter does not fan out, then a mobile-AP status as a marker: delivery is in
  // order, so when the marker is seen the others were handled.
  Ctl(R"({"cmd":"ind","service":"qcmap","msg_id":36,"exact":true,"hex":")" +
      wwan_ind_hex(3, 0, 0, 0) + R"("})");
  // The image carries status 3, which would be recorded as IPv4 connected if this message were
  // passed on.
  Ctl(R"({"cmd":"ind","service":"qcmap","msg_id":40,"exact":true,"hex":")" +
      wwan_ind_hex(3, 0, 0, 0) + R"("})");
  Ctl(R"({"cmd":"ind","service":"qcmap","msg_id":41,"hex":"0100000002000000"})");
  // 9 is neither up nor down, so the 0 checked below must come from the indication.
  uint8_t up = 9;
  ASSERT_TRUE(ap_seen.WaitFor([](uint8_t) { return true; }, &up));
  EXPECT_EQ(up, 0);
  // Lets whatever was queued behind the marker be handled before the counts are read.
  ASSERT_TRUE(test_module_barrier(MODULE_CONNECTION));
  EXPECT_EQ(wwan_seen.Count(), 0u);
  EXPECT_EQ(ap_seen.Count(), 1u);
}

TEST_F(ConnAdapter, BackHaulRequestsAndTheirResults) {
  EXPECT_EQ(kzr_connect_back_haul(KZR_CONN_IP_V4), KZR_BACKHAUL_OK);
  EXPECT_EQ(State("qcmap", "v4_status"), "3");
  // The injected failure hits one request: the IPv6 connect fails with error 9, reported as an
  // invalid handle, and the same call then succeeds.
  Sim(R"({"cmd":"fail","service":"qcmap","msg_id":34,"error":9})");
  EXPECT_EQ(kzr_connect_back_haul(KZR_CONN_IP_V6), KZR_BACKHAUL_INVALID_HANDLE);
  EXPECT_EQ(kzr_connect_back_haul(KZR_CONN_IP_V6), KZR_BACKHAUL_OK);
  EXPECT_EQ(kzr_connect_back_haul(KZR_CONN_IP_V4), KZR_BACKHAUL_FAILED);  // already up: 26
  // Empties the log, so the check below proves that a bad IP type is refused before a request is
  // sent. Dual stack is refused too, as a request brings up one family.
  Requests();
  EXPECT_EQ(kzr_connect_back_haul(KZR_CONN_IP_V4V6), KZR_BACKHAUL_BAD_IP_TYPE);
  EXPECT_EQ(kzr_disconnect_back_haul(1), KZR_BACKHAUL_BAD_IP_TYPE);
  EXPECT_TRUE(Requests("qcmap").empty());

  Sim(R"({"cmd":"fail","service":"qcmap","msg_id":35,"error":9})");
  EXPECT_EQ(kzr_disconnect_back_haul(KZR_CONN_IP_V4), KZR_BACKHAUL_INVALID_HANDLE);
  EXPECT_EQ(kzr_disconnect_back_haul(KZR_CONN_IP_V4), KZR_BACKHAUL_OK);
  EXPECT_EQ(State("qcmap", "v4_status"), "6");
  // The call is already down, and a second tear-down is reported as a failure rather than as done.
  EXPECT_EQ(kzr_disconnect_back_haul(KZR_CONN_IP_V4), KZR_BACKHAUL_FAILED);
  EXPECT_EQ(kzr_disconnect_back_haul(KZR_CONN_IP_V6), KZR_BACKHAUL_OK);
}

TEST_F(ConnAdapter, NetworkConfigurationOfEachFamily) {
  // The sevens show whether a refused call wrote to its outputs.
  uint32_t addr = 7, dns1 = 7, dns2 = 7;
  EXPECT_EQ(kzr_get_ip_v4_nw_info(&addr, &dns1, &dns2), -1);  // no call: refused, kept
  EXPECT_EQ(addr, 7u);
  Sim(R"({"cmd":"set","state":{"qcmap":{"v4_addr":"10.1.2.3","v4_dns":["10.0.0.1","10.0.0.2"],
          "v6_addr":"2001:db8::9","v6_dns":["2001:db8::53","2001:db8::54"]}}})");
  ASSERT_EQ(kzr_connect_back_haul(KZR_CONN_IP_V4), KZR_BACKHAUL_OK);
  ASSERT_EQ(kzr_get_ip_v4_nw_info(&addr, &dns1, &dns2), 0);
  EXPECT_EQ(addr, 0x0A010203u);  // host order
  EXPECT_EQ(dns1, 0x0A000001u);
  EXPECT_EQ(dns2, 0x0A000002u);
  ASSERT_EQ(kzr_connect_back_haul(KZR_CONN_IP_V6), KZR_BACKHAUL_OK);
  uint8_t a6[16] = {}, d1[16] = {}, d2[16] = {}, want[16];
  ASSERT_EQ(kzr_get_ip_v6_nw_info(a6, d1, d2), 0);
  // IPv6 addresses are returned as 16 bytes in network order, the form inet_pton writes, while the
  // IPv4 ones above are integers.
  inet_pton(AF_INET6, "2001:db8::9", want);
  EXPECT_EQ(memcmp(a6, want, 16), 0);
  // The second server differs from the first in its last byte, so swapped outputs would be caught.
  inet_pton(AF_INET6, "2001:db8::54", want);
  EXPECT_EQ(memcmp(d2, want, 16), 0);
}

TEST_F(ConnAdapter, PolledWwanStatusAndMobileApState) {
  kzr_wwan_status s = E_WWAN_DISCONNECTING;
  ASSERT_EQ(kzr_get_v4_wwan_status(&s), 0);
  EXPECT_EQ(s, E_WWAN_DISCONNECTED);
  Sim(R"({"cmd":"wwan","status":1})");
  ASSERT_EQ(kzr_get_v4_wwan_status(&s), 0);
  EXPECT_EQ(s, E_WWAN_CONNECTING);
  Sim(R"({"cmd":"wwan","status":9})");
  ASSERT_EQ(kzr_get_v6_wwan_status(&s), 0);
  EXPECT_EQ(s, E_WWAN_CONNECTED);
  Sim(R"({"cmd":"fail","service":"qcmap","msg_id":66})");
  // Set to a value the last good answer did not give, so the check after the failed query shows
  // that the output was left alone.
  s = E_WWAN_DISCONNECTING;
  EXPECT_EQ(kzr_get_v6_wwan_status(&s), -1);
  EXPECT_EQ(s, E_WWAN_DISCONNECTING);

  EXPECT_EQ(kzr_judge_mobile_ap_ready(), 1);
  // A status query that fails counts as not ready; the caller gets 0, the same answer as for a
  // disabled mobile AP.
  Sim(R"({"cmd":"fail","service":"qcmap","msg_id":65})");
  EXPECT_EQ(kzr_judge_mobile_ap_ready(), 0);
  int32_t err = 0;
  ASSERT_EQ(kzr_qcmap_qmi_DisableMobileAP(&err), 1);
  EXPECT_EQ(kzr_judge_mobile_ap_ready(), 0);
}

TEST_F(ConnAdapter, ReenableStartsANewSessionAndReportsTheMobileApUp) {
  // Gives the old session a call to lose; the simulator's status 6 below shows that it ended with
  // that session.
  ASSERT_EQ(kzr_connect_back_haul(KZR_CONN_IP_V4), KZR_BACKHAUL_OK);
  std::string old_handle = State("qcmap", "handle");
  // Drops reports from the enabling in SetUp, which would otherwise satisfy the wait for 1.
  ap_seen.Clear();
  Requests();
  kzr_oem_connection_reenable_mobile_ap();
  // The old session went with its client; the new one is up and said so.
  uint8_t up = 0;
  ASSERT_TRUE(ap_seen.WaitFor([](uint8_t v) { return v == 1; }, &up));
  EXPECT_NE(State("qcmap", "handle"), old_handle);
  EXPECT_EQ(State("qcmap", "v4_status"), "6");
  std::vector<int> ids = RequestIds("qcmap");
  ASSERT_FALSE(ids.empty());
  // The log was emptied before the restart, so its first entry is the new client's first request:
  // the enable must come before the others.
  EXPECT_EQ(ids.front(), QMI_QCMAP_MSGR_MOBILE_AP_ENABLE_REQ_V01);
  EXPECT_EQ(kzr_connect_back_haul(KZR_CONN_IP_V4), KZR_BACKHAUL_OK);  // the new handle works
}

}  // namespace
