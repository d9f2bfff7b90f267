/*
 * Runs the client for the modem's mobile-AP service against a simulated modem, which the tests
 * steer with JSON commands that set state, prepare answers, refuse requests or send indications.
 * Calls are judged by their return value and error slot, by the requests the modem recorded, and
 * by its state afterwards. The operations return 1 for success and 0 for failure, whereas Init
 * returns 0 for success. Indications arrive on another thread, where a receiver copies them into a
 * list that the tests wait on. Most operations need the session that enabling mobile AP creates,
 * so tests normally begin with Start.
 */
#include "kzr_qmi/kzr_qcmap_qmi.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "kzr_main/kzr_oem_modules.h"
#include "kzr_qmi/kzr_qmi_nas.h"
#include "kzr_qmi/kzr_qmi_wds.h"
#include "modem_test.h"

namespace {

// Holds the indication by value, so it can be examined after the callback has returned, together
// with the thread that delivered it.
struct Ind {
  uint32_t msg_id;
  kzr_qcmap_ind_data data;
  std::thread::id thread;
};
// The receiver is a plain function with no context argument, so it finds the running test's list
// through this pointer.
Seen<Ind>* g_inds;

void Receiver(uint32_t msg_id, kzr_qcmap_ind_data* ind) {
  g_inds->Add({msg_id, *ind, std::this_thread::get_id()});
}

class Qcmap : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    // Set before the receiver is installed, because Receiver uses the pointer without checking it.
    g_inds = &inds_;
    kzr_qcmap_qmi_set_ind_receiver(Receiver);
  }
  void TearDown() override {
    // Taken out first, so that no late indication is added to the list of a fixture that is going
    // away.
    kzr_qcmap_qmi_set_ind_receiver(nullptr);
    ModemTest::TearDown();
    // These handles are globals and would otherwise carry over into the next test.
    kzr_qcmap_client_handle = nullptr;
    kzr_qmi_nas_handle = nullptr;
    wds_qmi_handle = nullptr;
  }
  // Creates the client and then the session. The closing Requests call takes the recorded start-up
  // messages away, so a test that follows sees only its own.
  void Start() {
    ASSERT_EQ(kzr_qcmap_qmi_Init(), 0);
    int32_t err = -1;
    ASSERT_EQ(kzr_qcmap_qmi_EnableMobileAP(&err), 1);
    Requests("qcmap");
  }
  // Waits for an indication matching both id and status; others that arrive in between don't end
  // the wait. The match is copied to out when one is given.
  bool WaitInd(uint32_t msg_id, int32_t status, Ind* out = nullptr) {
    return inds_.WaitFor(
        [&](const Ind& i) { return i.msg_id == msg_id && i.data.wwan_status == status; }, out);
  }
  Seen<Ind> inds_;
};

TEST_F(Qcmap, StartUpEnablesMobileApAndRegistersForItsIndications) {
  // Goes through the full modem start-up rather than Start, since the order of the clients is part
  // of what is checked.
  kzr_oem_qmi_init();
  EXPECT_EQ(kzr_qcmap_enabled.load(), 1);
  EXPECT_NE(kzr_mobile_ap_handle.load(), 0u);
  EXPECT_EQ(State({"qcmap", "enabled"}), "true");
  // State returns JSON text, so a number is compared as its decimal string, and string values
  // elsewhere include their quotes.
  EXPECT_EQ(State({"qcmap", "handle"}), std::to_string(kzr_mobile_ap_handle.load()));
  for (const char* reg : {"wwan_ind", "mobile_ap_ind", "station_mode_ind"}) {
    EXPECT_EQ(State({"qcmap", reg}), "true") << reg;
  }
  // The data and network clients follow it, in that order.
  EXPECT_NE(wds_qmi_get_handle(), nullptr);
  EXPECT_NE(kzr_qmi_nas_handle, nullptr);
  // 0x20 is the enable request and the other three are the registrations, sent after it.
  EXPECT_EQ(RequestIds("qcmap"), (std::vector<int>{0x20, 0x24, 0x28, 0x5D}));
}

TEST_F(Qcmap, BackhaulUpAndDownReachTheDataConnectionOnTheFrameworkThread) {
  Start();
  int32_t err = -1;
  // A result of 1 says only that the request was accepted. Whether the call came up is told later
  // by an indication, so each connect is followed by a wait.
  ASSERT_EQ(kzr_qcmap_qmi_ConnectBackHaul(QCMAP_MSGR_WWAN_CALL_TYPE_V4_V01, &err), 1);
  Ind ind;
  // In this test status 3 means IPv4 is up, 9 that IPv6 is up and 6 that IPv4 is down.
  ASSERT_TRUE(WaitInd(QMI_QCMAP_MSGR_BRING_UP_WWAN_IND_V01, 3, &ind));
  EXPECT_EQ(ind.data.mobile_ap_handle, kzr_mobile_ap_handle.load());
  // Delivery must not happen on the thread that made the request.
  EXPECT_NE(ind.thread, std::this_thread::get_id());
  ASSERT_TRUE(WaitInd(QMI_QCMAP_MSGR_WWAN_STATUS_IND_V01, 3));

  int32_t status = 0;
  EXPECT_EQ(kzr_qcmap_qmi_GetV4WWANStatus(&status, &err), 1);
  EXPECT_EQ(status, 3);
  uint32_t addr = 0, dns1 = 0, dns2 = 0;
  ASSERT_EQ(kzr_qcmap_qmi_GetIPv4NetworkConfiguration(&addr, &dns1, &dns2, &err), 1);
  // Addresses are integers with the first octet in the top byte: 0x0A400C07 is 10.64.12.7.
  EXPECT_EQ(addr, 0x0A400C07u);
  EXPECT_EQ(dns1, 0x0A400001u);
  EXPECT_EQ(dns2, 0x0A400002u);
  EXPECT_EQ(State({"wds", "connected"}), "true");

  ASSERT_EQ(kzr_qcmap_qmi_ConnectBackHaul(QCMAP_MSGR_WWAN_CALL_TYPE_V6_V01, &err), 1);
  ASSERT_TRUE(WaitInd(QMI_QCMAP_MSGR_BRING_UP_WWAN_IND_V01, 9));
  // IPv6 addresses are 16 raw bytes in network order, the form inet_ntop takes.
  uint8_t v6[16] = {}, dns[16] = {};
  // Outputs not given are skipped.
  ASSERT_EQ(kzr_qcmap_qmi_GetIPv6NetworkConfiguration(v6, nullptr, dns, &err), 1);
  char text[INET6_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET6, v6, text, sizeof text), "2001:db8:5a::7");
  EXPECT_STREQ(inet_ntop(AF_INET6, dns, text, sizeof text), "2001:db8:5a::54");

  ASSERT_EQ(kzr_qcmap_qmi_DisconnectBackHaul(QCMAP_MSGR_WWAN_CALL_TYPE_V4_V01, &err), 1);
  ASSERT_TRUE(WaitInd(QMI_QCMAP_MSGR_TEAR_DOWN_WWAN_IND_V01, 6));
  ASSERT_TRUE(WaitInd(QMI_QCMAP_MSGR_WWAN_STATUS_IND_V01, 6));
  // Bringing down what is down is refused, with the service's error in the slot.
  EXPECT_EQ(kzr_qcmap_qmi_DisconnectBackHaul(QCMAP_MSGR_WWAN_CALL_TYPE_V4_V01, &err), 0);
  EXPECT_EQ(err, static_cast<int32_t>(QMI_ERR_NO_EFFECT_V01));
}

TEST_F(Qcmap, FailuresAndNetworkDropsCarryTheirReasons) {
  Start();
  // Makes the next IPv4 calls fail with a given reason. The connect request itself still returns
  // 1, and the failure shows up as status 2 in the indication.
  Sim(R"({"cmd":"set","state":{"qcmap":{"v4":{"fail":true,"end_type":3,"end_code":33}}}})");
  int32_t err = -1;
  ASSERT_EQ(kzr_qcmap_qmi_ConnectBackHaul(QCMAP_MSGR_WWAN_CALL_TYPE_V4_V01, &err), 1);
  Ind ind;
  ASSERT_TRUE(WaitInd(QMI_QCMAP_MSGR_BRING_UP_WWAN_IND_V01, 2, &ind));
  EXPECT_EQ(ind.data.call_end_reason_valid, 1);
  EXPECT_EQ(ind.data.call_end_type, 3);
  EXPECT_EQ(ind.data.wwan_call_end_reason_code, 33);

  // The failure setting lasts until it is cleared, unlike the "fail" command, which is used up by
  // one request.
  Sim(R"({"cmd":"set","state":{"qcmap":{"v4":{"fail":false}}}})");
  ASSERT_EQ(kzr_qcmap_qmi_ConnectBackHaul(QCMAP_MSGR_WWAN_CALL_TYPE_V4_V01, &err), 1);
  ASSERT_TRUE(WaitInd(QMI_QCMAP_MSGR_BRING_UP_WWAN_IND_V01, 3));
  // The drop comes from the network side with no request from the client, so it arrives as a
  // status indication and not as a tear-down result.
  Sim(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":36})");
  ASSERT_TRUE(WaitInd(QMI_QCMAP_MSGR_WWAN_STATUS_IND_V01, 6, &ind));
  EXPECT_EQ(ind.data.wwan_call_end_reason_code, 36);
  EXPECT_EQ(State({"wds", "connected"}), "false");
}

TEST_F(Qcmap, StatusIndicationsOtherSessionsAndStationMode) {
  Start();
  // Mobile-AP status: only the handle and the status are decoded.
  Sim(R"({"cmd":"ind","service":"qcmap","msg_id":41,"hex":"0100000002000000"})");
  Ind ind;
  // The hex is little-endian: 01000000 is handle 1 and 02000000 is status 2.
  ASSERT_TRUE(WaitInd(QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_V01, 2, &ind));
  EXPECT_EQ(ind.data.mobile_ap_handle, 1u);
  EXPECT_EQ(ind.data.call_end_reason_valid, 0);
  // A bring-up result of another session is still handed on.
  Sim(R"({"cmd":"ind","service":"qcmap","msg_id":34,"hex":"ffff000003000000"})");
  // The handle here is 0xffff, not this client's session, and the receiver still gets the
  // indication.
  ASSERT_TRUE(WaitInd(QMI_QCMAP_MSGR_BRING_UP_WWAN_IND_V01, 3));
  // Station mode, an unknown id and an undecodable one never reach the data connection.
  Sim(R"({"cmd":"ind","service":"qcmap","msg_id":94,"hex":"0100000001000000"})");
  Sim(R"({"cmd":"ind","service":"qcmap","msg_id":37,"hex":"0100","exact":true})");
  Sim(R"({"cmd":"ind","service":"qcmap","msg_id":41,"hex":"0100000001000000"})");
  // Sent last, so its arrival shows that those before it have been dealt with. The count of three
  // then proves that the two in between were dropped: waiting alone could not show that something
  // didn't come.
  ASSERT_TRUE(WaitInd(QMI_QCMAP_MSGR_MOBILE_AP_STATUS_IND_V01, 1));
  EXPECT_EQ(inds_.Count(), 3u);
}

TEST_F(Qcmap, EnableEdgeCases) {
  ASSERT_EQ(kzr_qcmap_qmi_Init(), 0);
  // A value that no answer in this test carries, so an untouched error slot can be recognised.
  int32_t err = -7;
  // No session before an enable: disable sends nothing.
  EXPECT_EQ(kzr_qcmap_qmi_DisableMobileAP(&err), 0);
  EXPECT_TRUE(Requests("qcmap").empty());

  // An answer with handle 0 leaves the state and the error slot.
  Sim(R"({"cmd":"answer","service":"qcmap","msg_id":32,"hex":"00000000000000000100000000000000"})");
  // Message 32 is the enable request. It is answered, but without a usable handle the call fails
  // and no session is recorded.
  EXPECT_EQ(kzr_qcmap_qmi_EnableMobileAP(&err), 0);
  EXPECT_EQ(err, -7);
  EXPECT_EQ(kzr_qcmap_enabled.load(), 0);

  // A failed registration stops the later ones; mobile AP stays enabled.
  Requests("qcmap");
  // Message 40 is 0x28, the second of the three registrations, so 0x5D must be absent from the
  // requests below.
  Sim(R"({"cmd":"fail","service":"qcmap","msg_id":40,"error":52})");
  EXPECT_EQ(kzr_qcmap_qmi_EnableMobileAP(&err), 0);
  EXPECT_EQ(err, -7);
  // The return value alone is not enough to tell the state: the call failed, yet the session
  // exists and can be disabled.
  EXPECT_EQ(kzr_qcmap_enabled.load(), 1);
  EXPECT_NE(kzr_mobile_ap_handle.load(), 0u);
  EXPECT_EQ(RequestIds("qcmap"), (std::vector<int>{0x20, 0x24, 0x28}));

  // A refused request passes the service's error back.
  Sim(R"({"cmd":"fail","service":"qcmap","msg_id":33,"error":52})");
  EXPECT_EQ(kzr_qcmap_qmi_DisableMobileAP(&err), 0);
  EXPECT_EQ(err, 52);
  // The refusal applied to one request only. The session outlived it, so the same call can be
  // repeated and now succeeds.
  EXPECT_EQ(kzr_qcmap_qmi_DisableMobileAP(&err), 1);
  EXPECT_EQ(kzr_qcmap_enabled.load(), 0);
  EXPECT_EQ(State({"qcmap", "enabled"}), "false");
}

TEST_F(Qcmap, LanConfigurationFirewallAndGatewayUrl) {
  Start();
  int32_t err = 0;
  // An all-zero configuration counts as no change and succeeds without a message.
  EXPECT_EQ(kzr_qcmap_qmi_SetLANConfig({}, &err), 1);  // nothing to change: nothing sent
  EXPECT_TRUE(Requests("qcmap").empty());

  qcmap_msgr_lan_config_v01 lan = {0xC0A80801, 0xFFFFFF00, 1, 0xC0A80814, 0xC0A80832, 7200};
  ASSERT_EQ(kzr_qcmap_qmi_SetLANConfig(lan, &err), 1);
  qcmap_msgr_lan_config_v01 got = {};
  ASSERT_EQ(kzr_qcmap_qmi_GetLANConfig(&got, &err), 1);
  EXPECT_EQ(got.gw_ip, lan.gw_ip);
  EXPECT_EQ(got.enable_dhcp, 1);
  EXPECT_EQ(got.dhcp_end_ip, lan.dhcp_end_ip);
  EXPECT_EQ(got.lease_time, 7200u);
  qcmap_msgr_lan_config_v01 outside = lan;
  outside.dhcp_end_ip = 0xC0A80932;
  EXPECT_EQ(kzr_qcmap_qmi_SetLANConfig(outside, &err), 0);
  EXPECT_EQ(err, static_cast<int32_t>(QMI_ERR_INVALID_ARG_V01));

  // Clears away the LAN messages, so that the two firewall requests are the only ones counted.
  Requests("qcmap");
  ASSERT_EQ(kzr_qcmap_qmi_SetFirewall(0, 1, &err), 1);
  ASSERT_EQ(kzr_qcmap_qmi_SetFirewall(1, 1, &err), 1);
  auto reqs = Requests("qcmap");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].bytes[5], 0);  // turning it off sends no packets-allowed field
  EXPECT_EQ(reqs[1].bytes[5], 1);
  EXPECT_EQ(State({"qcmap", "firewall"}), "true");

  // One character over the limit of 300. The client refuses it by itself with error 26, and the
  // empty request list shows that nothing was sent.
  std::string url(301, 'a');
  err = 0;
  EXPECT_EQ(kzr_qcmap_qmi_SetGatewayUrl(url.data(), 301, &err), 0);
  EXPECT_EQ(err, 26);
  EXPECT_TRUE(Requests("qcmap").empty());
  // The same buffer with the length given as 300 is accepted: the length argument counts, not a
  // terminator.
  EXPECT_EQ(kzr_qcmap_qmi_SetGatewayUrl(url.data(), 300, &err), 1);
  EXPECT_EQ(State({"qcmap", "gateway_url"}), "\"" + url.substr(0, 300) + "\"");
}

std::string Devices(int n) {
  std::string list;
  for (int i = 0; i < n; i++) {
    // Enough for one entry: even with i = 40 the text stays under 70 characters.
    char e[128];
    snprintf(e, sizeof e, R"(%s{"mac":"02:00:00:00:00:%02x","name":"dev%d","ip":"192.168.0.%d"})",
             i ? "," : "", i, i, 100 + i);
    list += e;
  }
  return R"({"cmd":"set","state":{"qcmap":{"devices":[)" + list + "]}}}";
}

TEST_F(Qcmap, DeviceListNeverCountsMoreThanItHolds) {
  Start();
  // A count of -3 can't come from an answer, so it shows whether the output was written.
  int32_t count = -3, err = 0;
  std::vector<qcmap_msgr_connected_device_info_v01> devices(QCMAP_MSGR_MAX_CONNECTED_DEVICES_V01);
  EXPECT_EQ(kzr_qcmap_qmi_GetConnectedDevicesInfo(devices.data(), &count, &err), 0);
  EXPECT_EQ(count, -3);  // no list: the count is left

  Sim(Devices(2));
  ASSERT_EQ(kzr_qcmap_qmi_GetConnectedDevicesInfo(devices.data(), &count, &err), 1);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(devices[1].host_name, "dev1");
  EXPECT_EQ(devices[1].ipv4_addr, 0xC0A80065u);

  // One more device than the list reports: the count stops at 40, and the last entry is dev39 at
  // index 39.
  Sim(Devices(41));
  ASSERT_EQ(kzr_qcmap_qmi_GetConnectedDevicesInfo(devices.data(), &count, &err), 1);
  EXPECT_EQ(count, 40);
  EXPECT_STREQ(devices[39].host_name, "dev39");
}

TEST_F(Qcmap, StaticNatEntries) {
  Start();
  int32_t count = -1, err = 0;
  std::vector<qcmap_msgr_snat_entry_config_v01> entries(QCMAP_MSGR_MAX_SNAT_ENTRIES_V01);
  // An empty list is reported as a failure, as with the connected devices.
  EXPECT_EQ(kzr_qcmap_qmi_GetStaticNatConfig(entries.data(), &count, &err), 0);
  qcmap_msgr_snat_entry_config_v01 e = {0xC0A8000A, 80, 8080, 6, {}};
  ASSERT_EQ(kzr_qcmap_qmi_AddStaticNatEntry(&e, &err), 1);
  // Entries are told apart by global port, so a second one for 8080 is refused.
  EXPECT_EQ(kzr_qcmap_qmi_AddStaticNatEntry(&e, &err), 0);  // the same global port again
  ASSERT_EQ(kzr_qcmap_qmi_GetStaticNatConfig(entries.data(), &count, &err), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(entries[0].private_ip_addr, 0xC0A8000Au);
  EXPECT_EQ(entries[0].global_port, 8080);
  ASSERT_EQ(kzr_qcmap_qmi_DeleteStaticNatEntry(&e, &err), 1);

  // A list longer than the answer can hold is a failure with an error, and nothing is copied.
  std::string list;
  // Gives each entry its own global port, from 1000 to 1050, since a port may be used only once.
  for (int i = 0; i < 51; i++) {
    list += (i ? "," : "") +
            std::string(R"({"ip":"192.168.0.10","private_port":80,"global_port":)") +
            std::to_string(1000 + i) + "}";
  }
  Sim(R"({"cmd":"set","state":{"qcmap":{"snat":[)" + list + "]}}}");
  // The earlier read left 8080 in the first entry; clearing it lets the last check show that
  // nothing was copied.
  entries.assign(entries.size(), {});
  count = -1;
  err = 0;
  EXPECT_EQ(kzr_qcmap_qmi_GetStaticNatConfig(entries.data(), &count, &err), 0);
  EXPECT_NE(err, 0);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(entries[0].global_port, 0);
}

TEST_F(Qcmap, SettingsRoundTrip) {
  Start();
  int32_t err = 0, v = -1;
  uint8_t flag = 0;
  EXPECT_EQ(kzr_qcmap_qmi_SetNatType(1, &err), 1);
  EXPECT_EQ(kzr_qcmap_qmi_GetNatType(&v, &err), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(kzr_qcmap_qmi_SetRoaming(1, &err), 1);
  EXPECT_EQ(kzr_qcmap_qmi_GetRoaming(&flag, &err), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(kzr_qcmap_qmi_EnableUPNP(&err), 1);
  EXPECT_EQ(kzr_qcmap_qmi_GetUPNPStatus(&v, &err), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(kzr_qcmap_qmi_AddDMZ(0xC0A80005, &err), 1);
  EXPECT_EQ(State({"qcmap", "dmz"}), "\"192.168.0.5\"");
  EXPECT_EQ(kzr_qcmap_qmi_DeleteDMZ(&err), 1);
  // The notify interval never set is absent: error 26.
  err = 0;
  EXPECT_EQ(kzr_qcmap_qmi_GetDLNANotifyInterval(&v, &err), 0);
  // The setter must run before the getter can succeed; until then error 26 comes back and not a
  // default interval.
  EXPECT_EQ(err, 26);
  EXPECT_EQ(kzr_qcmap_qmi_SetDLNANotifyInterval(30, &err), 1);
  EXPECT_EQ(kzr_qcmap_qmi_GetDLNANotifyInterval(&v, &err), 1);
  EXPECT_EQ(v, 30);
  EXPECT_EQ(kzr_qcmap_qmi_GetMobileAPStatus(&v, &err), 1);
  EXPECT_EQ(v, 1);
  // A WWAN-status answer without the status fails and leaves the slot; the mobile-AP status
  // answer without it succeeds and leaves the output.
  Sim(R"({"cmd":"answer","service":"qcmap","msg_id":66,"hex":"00000000"})");
  // Both slots get values that the prepared answers can't produce. v still holds 1 from the reads
  // above, which would hide a stray write of the same value.
  err = -9;
  v = -1;
  EXPECT_EQ(kzr_qcmap_qmi_GetV4WWANStatus(&v, &err), 0);
  EXPECT_EQ(err, -9);
  // Message 65 is the mobile-AP status request and 66 above is the WWAN one. The two getters treat
  // the same empty answer differently, so callers of this one must set their output beforehand.
  Sim(R"({"cmd":"answer","service":"qcmap","msg_id":65,"hex":"00000000"})");
  EXPECT_EQ(kzr_qcmap_qmi_GetMobileAPStatus(&v, &err), 1);
  EXPECT_EQ(v, -1);
}

// Three threads keep reading the status while the client is released and created again twenty
// times. A read that falls into a gap may fail, but it must still return an ordinary 0.
TEST_F(Qcmap, RestartWaitsForRequestsInFlight) {
  Start();
  std::atomic<bool> stop{false};
  // Counted in an atomic and checked after the join, which keeps the assertions on the test's own
  // thread.
  std::atomic<int> odd{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; t++) {
    readers.emplace_back([&] {
      while (!stop) {
        int32_t status = 0, err = 0;
        int rc = kzr_qcmap_qmi_GetMobileAPStatus(&status, &err);
        if (rc != 0 && rc != 1) odd++;
      }
    });
  }
  for (int i = 0; i < 20; i++) {
    kzr_qcmap_qmi_Release();
    ASSERT_EQ(kzr_qcmap_qmi_Init(), 0);
    int32_t err = 0;
    // A new client has no session, so mobile AP has to be enabled in each round.
    ASSERT_EQ(kzr_qcmap_qmi_EnableMobileAP(&err), 1);
  }
  stop = true;
  // The readers use stop and odd by reference, so they must finish before the test returns.
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd, 0);
  int32_t status = 0, err = 0;
  // After the last restart the client must work fully, not merely fail in an orderly way.
  EXPECT_EQ(kzr_qcmap_qmi_GetMobileAPStatus(&status, &err), 1);
  EXPECT_EQ(status, 1);
}

}  // namespace

namespace {

// Operations with no output to check: each sends its message, succeeds, and passes a refusal's
// error back.
struct Op {
  const char* name;
  // Used twice: to check which message was sent, and to tell the modem which request to refuse.
  int msg_id;
  // A plain function pointer. Operations with further arguments are wrapped in lambdas without
  // captures, which convert to it.
  int (*run)(int32_t* qmi_err);
};
const Op kOps[] = {
    {"ActivateLAN", 0x65, kzr_qcmap_qmi_ActivateLAN},
    {"EnableWLAN", 0x26, kzr_qcmap_qmi_EnableWLAN},
    {"DisableWLAN", 0x27, kzr_qcmap_qmi_DisableWLAN},
    {"ActivateWLAN", 0x47, kzr_qcmap_qmi_ActivateWLAN},
    {"ActivateHostapdConfig", 0x73,
     [](int32_t* e) { return kzr_qcmap_qmi_ActivateHostapdConfig(1, 2, e); }},
    {"SetWLANConfig", 0x64,
     [](int32_t* e) { return kzr_qcmap_qmi_SetWLANConfig(2, -2147483647, {}, e); }},
    {"EnableIPV4", 0x67, kzr_qcmap_qmi_EnableIPV4},
    {"DisableIPV4", 0x68, kzr_qcmap_qmi_DisableIPV4},
    {"EnableIPV6", 0x4B, kzr_qcmap_qmi_EnableIPV6},
    {"DisableIPV6", 0x4C, kzr_qcmap_qmi_DisableIPV6},
    {"ResetWWANStatistics", 0x31,
     [](int32_t* e) { return kzr_qcmap_qmi_ResetWWANStatistics(4, e); }},
    {"SetAutoconnect", 0x3A, [](int32_t* e) { return kzr_qcmap_qmi_SetAutoconnect(1, e); }},
    {"EnableDLNA", 0x54, kzr_qcmap_qmi_EnableDLNA},
    {"DisableDLNA", 0x55, kzr_qcmap_qmi_DisableDLNA},
    {"SetDLNAMediaDir", 0x62,
     [](int32_t* e) { return kzr_qcmap_qmi_SetDLNAMediaDir("/media", e); }},
    {"DisableUPNP", 0x53, kzr_qcmap_qmi_DisableUPNP},
};

// Each operation runs three times: accepted, refused by the service, and left without an answer. A
// new operation needs only a row in the table, provided it sends exactly one message.
TEST_F(Qcmap, EveryOperationSendsItsMessageAndPassesRefusalsBack) {
  Start();
  for (const Op& op : kOps) {
    SCOPED_TRACE(op.name);
    int32_t err = -1;
    EXPECT_EQ(op.run(&err), 1);
    // Success leaves the error slot as the caller set it, so a caller should look at the return
    // value first.
    EXPECT_EQ(err, -1);
    EXPECT_EQ(RequestIds("qcmap"), std::vector<int>{op.msg_id});
    Sim(R"({"cmd":"fail","service":"qcmap","msg_id":)" + std::to_string(op.msg_id) +
        R"(,"error":52})");
    EXPECT_EQ(op.run(&err), 0);
    EXPECT_EQ(err, 52);
    Sim(R"({"cmd":"fail","service":"qcmap","msg_id":)" + std::to_string(op.msg_id) +
        R"(,"transport":true})");
    EXPECT_EQ(op.run(&err), 0);
    // The slot held 52 from the refusal, so 0 here shows that the call itself reset it.
    EXPECT_EQ(err, 0);  // no answer: the cleared error
    // Removes the messages of the two failed runs; the next operation expects to find only its
    // own.
    Requests("qcmap");
  }
}

TEST_F(Qcmap, ReadsOfStatisticsRatesAndWlan) {
  Start();
  int32_t err = 0;
  // The statistics read below belong to the IPv4 connection, so it is brought up first.
  ASSERT_EQ(kzr_qcmap_qmi_ConnectBackHaul(QCMAP_MSGR_WWAN_CALL_TYPE_V4_V01, &err), 1);
  Sim(R"({"cmd":"set","state":{"wds":{"tx_bytes":1000,"rx_bytes":5000}}})");
  qcmap_msgr_wwan_statistics_type_v01 stats = {};
  // The first argument is the IP family, 4 here; 5 is refused further down as an invalid argument.
  ASSERT_EQ(kzr_qcmap_qmi_GetWWANStatistics(4, &stats, &err), 1);
  EXPECT_EQ(stats.bytes_rx, 5000u);
  EXPECT_EQ(stats.bytes_tx, 1000u);
  ASSERT_EQ(kzr_qcmap_qmi_ResetWWANStatistics(4, &err), 1);
  // Read again into the same struct, where 5000 would remain if the reset had done nothing.
  ASSERT_EQ(kzr_qcmap_qmi_GetWWANStatistics(4, &stats, &err), 1);
  EXPECT_EQ(stats.bytes_rx, 0u);
  EXPECT_EQ(kzr_qcmap_qmi_GetWWANStatistics(5, &stats, &err), 0);
  EXPECT_EQ(err, static_cast<int32_t>(QMI_ERR_INVALID_ARG_V01));

  qcmap_msgr_data_rate_v01 rate = {};
  ASSERT_EQ(kzr_qcmap_qmi_GetDataRate(&rate, &err), 1);
  EXPECT_EQ(rate.max_rx_rate, 150000000u);

  qcmap_msgr_station_mode_config_v01 sta = {2, 0x0A000002, 0x0A000001, 0xFFFFFF00, 0x08080808, 0};
  ASSERT_EQ(kzr_qcmap_qmi_SetWLANConfig(3, 1, sta, &err), 1);
  int32_t mode = 0, guest = 0;
  qcmap_msgr_station_mode_config_v01 got = {};
  ASSERT_EQ(kzr_qcmap_qmi_GetWLANConfig(&mode, &guest, &got, &err), 1);
  EXPECT_EQ(mode, 3);
  EXPECT_EQ(guest, 1);
  EXPECT_EQ(got.public_ip, 0x0A000002u);
  ASSERT_EQ(kzr_qcmap_qmi_EnableWLAN(&err), 1);
  ASSERT_EQ(kzr_qcmap_qmi_GetWLANStatus(&mode, &err), 1);
  // Once WLAN is enabled, its status reports the mode configured above.
  EXPECT_EQ(mode, 3);
  int32_t sta_status = 0;
  ASSERT_EQ(kzr_qcmap_qmi_GetStationModeStatus(&sta_status, &err), 1);
  EXPECT_EQ(sta_status, 2);

  uint8_t flag = 0;
  ASSERT_EQ(kzr_qcmap_qmi_SetAutoconnect(1, &err), 1);
  ASSERT_EQ(kzr_qcmap_qmi_GetAutoconnect(&flag, &err), 1);
  EXPECT_EQ(flag, 1);
  // The getter takes no size, so the buffer has the service's maximum length.
  char dir[QCMAP_MSGR_MAX_DLNA_DIR_LEN_V01] = {};
  ASSERT_EQ(kzr_qcmap_qmi_SetDLNAMediaDir("/media/sd", &err), 1);
  ASSERT_EQ(kzr_qcmap_qmi_GetDLNAMediaDir(dir, &err), 1);
  EXPECT_STREQ(dir, "/media/sd");
  int32_t status = 0;
  ASSERT_EQ(kzr_qcmap_qmi_EnableDLNA(&err), 1);
  ASSERT_EQ(kzr_qcmap_qmi_GetDLNAStatus(&status, &err), 1);
  EXPECT_EQ(status, 1);
}

}  // namespace
