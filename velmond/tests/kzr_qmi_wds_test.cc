/*
 * Drives the data session and profile calls against the simulated modem and checks their return
 * values, the requests they send and the state the modem ends up in. Wds installs UsageCb before a
 * client starts, and UsageCb puts each indication into the fixture's reports_ through g_reports,
 * where a test waits for one that matches a predicate. Start() comes before any call that has to
 * reach the modem, and it drops the start-up requests so that later counts hold only what the test
 * caused. WdsProfile adds a second profile, the attach profile, on top of that.
 */
#include "kzr_qmi/kzr_qmi_wds.h"

#include <cstring>
#include <thread>

#include "kzr_common/kzr_oem_log.h"
#include "kzr_qmi/kzr_qmi_profile.h"
#include "kzr_timer.h"
#include "modem_test.h"

namespace {

struct Report {
  unsigned msg_id;
  // Stays zeroed unless msg_id is the event report, so a predicate on a counter does not match
  // other indications by chance.
  wds_event_report_ind_msg_v01 ind;
};
Seen<Report>* g_reports;

void UsageCb(qmi_client_type handle, unsigned msg_id, void* buf, unsigned len, void*) {
  Report r{msg_id, {}};
  if (msg_id == QMI_WDS_EVENT_REPORT_IND_V01) {
    // A failed ASSERT returns from this function, so a report that does not decode is never added
    // and the waiting test fails as well.
    ASSERT_EQ(qmi_client_message_decode(handle, QMI_IDL_INDICATION, msg_id, buf, len, &r.ind,
                                        sizeof r.ind),
              QMI_NO_ERR);
  }
  g_reports->Add(r);
}

class Wds : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    g_reports = &reports_;
    wds_qmi_set_indication_cb(UsageCb);
  }
  void TearDown() override {
    // The callback goes first, so that an indication during the modem's teardown is not sent to a
    // reports_ that is about to be destroyed.
    wds_qmi_set_indication_cb(nullptr);
    ModemTest::TearDown();
    // The handle is a global. Left set, it would make the client look started in the next test,
    // and NothingIsSentBeforeTheClientStarts relies on it being null.
    wds_qmi_handle = nullptr;
  }
  void Start() {
    ASSERT_EQ(wds_qmi_init(), 0);
    Requests("wds");
  }
  Seen<Report> reports_;
};

TEST_F(Wds, NothingIsSentBeforeTheClientStarts) {
  uint64_t duration = 9;
  uint32_t rx = 0, tx = 0;
  EXPECT_NE(wds_set_event_report(), 0);
  EXPECT_NE(wds_qmi_get_call_duration(&duration), 0);
  EXPECT_NE(wds_qmi_get_cur_channel_rate(&rx, &tx), 0);
  EXPECT_NE(wds_qmi_go_dormant(3), 0);
  // This call returns nothing, so the empty request list below is the only sign that it held back.
  wds_qmi_bind_mux_data_port();
  kzr_profile_info p = {};
  EXPECT_EQ(kzr_qmi_get_profile_setting(1, &p), -1);
  EXPECT_EQ(kzr_qmi_modify_profile(&p), -1);
  EXPECT_TRUE(Requests("wds").empty());
  EXPECT_EQ(wds_qmi_get_handle(), nullptr);
}

TEST_F(Wds, BindsToTheDataEndpointOfRmnet0) {
  Start();
  wds_qmi_bind_mux_data_port();  // no endpoint file: no endpoint, mux id 1 all the same
  auto reqs = Requests("wds");
  ASSERT_EQ(reqs.size(), 1u);
  // Byte 0 is the flag for the endpoint, clear here. Byte 12 is the flag for the mux id and byte
  // 13 the id itself.
  EXPECT_EQ(reqs[0].bytes[0], 0);
  EXPECT_EQ(reqs[0].bytes[12], 1);
  EXPECT_EQ(reqs[0].bytes[13], 1);
  // The line for rmnet0 comes second on purpose: taking the first line would give interface 9
  // instead of 5.
  Write("/etc/ds_epid.conf", "rmnet1 2 9\nrmnet0 2 5\n");
  wds_qmi_bind_mux_data_port();
  EXPECT_EQ(State({"wds", "ep_type"}), "2");
  EXPECT_EQ(State({"wds", "iface_id"}), "5");
  EXPECT_EQ(State({"wds", "mux_id"}), "1");
}

TEST_F(Wds, TrafficCountersArriveEveryPeriodOnceTheReportIsOn) {
  Start();
  Sim(R"({"cmd":"set","state":{"wds":{"connected":true,"tx_rate":100,"rx_rate":400}}})");
  ASSERT_EQ(wds_set_event_report(), 0);
  EXPECT_EQ(State({"wds", "stats_period"}), "5");
  EXPECT_EQ(State({"wds", "stats_mask"}), "192");
  // The clock is moved by hand, so nothing sleeps. Five seconds at 100 and 400 bytes a second make
  // 500 sent and 2000 received.
  ASSERT_EQ(kzr_timer_test_advance(5, 0), 0);
  Report r;
  ASSERT_TRUE(reports_.WaitFor(
      [](const Report& x) { return x.msg_id == QMI_WDS_EVENT_REPORT_IND_V01; }, &r));
  EXPECT_EQ(r.ind.tx_ok_bytes_count_valid, 1);
  EXPECT_EQ(r.ind.tx_ok_bytes_count, 500u);
  EXPECT_EQ(r.ind.rx_ok_bytes_count, 2000u);
  // The clock now stands at 15 seconds, and 15 times 400 is 6000. The report at 10 seconds, with
  // 4000, arrives as well and is passed over by the predicate.
  ASSERT_EQ(kzr_timer_test_advance(10, 0), 0);
  EXPECT_TRUE(reports_.WaitFor([](const Report& x) { return x.ind.rx_ok_bytes_count == 6000; }));

  // The connection status change is indicated too.
  Sim(R"({"cmd":"set","state":{"wds":{"connected":false}}})");
  EXPECT_TRUE(reports_.WaitFor(
      [](const Report& x) { return x.msg_id == QMI_WDS_PKT_SRVC_STATUS_IND_V01; }));

  Sim(R"({"cmd":"fail","service":"wds","msg_id":1,"error":48})");
  EXPECT_EQ(wds_set_event_report(), 1);  // the refusal's result
}

// The model's own count of what the calls carried goes on whatever the counters are set to, as a
// modem that restarts its count would; a new call starts its own count.
TEST_F(Wds, TheModelCountsWhatEachCallCarriedWhateverTheCounters) {
  Start();
  Sim(R"({"cmd":"set","state":{"wds":{"connected":true,"tx_rate":100,"rx_rate":400}}})");
  ASSERT_EQ(wds_set_event_report(), 0);
  ASSERT_EQ(kzr_timer_test_advance(10, 0), 0);
  // The counters are zeroed in the same step that ends the call, after 10 seconds that carried
  // 1000 and 4000 bytes. The call's own figures must keep those values.
  Sim(R"({"cmd":"set","state":{"wds":{"tx_bytes":0,"rx_bytes":0,"connected":false}}})");
  ASSERT_EQ(kzr_timer_test_advance(5, 0), 0);  // between calls: nothing carried
  EXPECT_EQ(State({"wds", "call_tx"}), "1000");
  EXPECT_EQ(State({"wds", "call_rx"}), "4000");
  Sim(R"({"cmd":"set","state":{"wds":{"connected":true}}})");
  ASSERT_EQ(kzr_timer_test_advance(5, 0), 0);
  // The second call ran for 5 seconds, so its own figures are 500 and 2000, while the carried
  // totals add the first call: 1000 + 500 and 4000 + 2000. Reports went on between the calls too:
  // 20 seconds at one every 5 make 4.
  const std::pair<const char*, const char*> kExpected[] = {
      {"tx_bytes", "500"},    {"rx_bytes", "2000"},   {"call_tx", "500"}, {"call_rx", "2000"},
      {"carried_tx", "1500"}, {"carried_rx", "6000"}, {"reports", "4"},   {"calls", "2"},
  };
  for (const auto& [member, value] : kExpected) EXPECT_EQ(State({"wds", member}), value) << member;
}

TEST_F(Wds, ReadsAndRefusals) {
  Start();
  EXPECT_EQ(wds_qmi_get_call_duration(nullptr), -1);
  EXPECT_EQ(wds_qmi_get_cur_channel_rate(nullptr, nullptr), -1);
  EXPECT_TRUE(Requests("wds").empty());

  // Starts at 7 so that the 0 checked below must have been written by the call.
  uint64_t duration = 7;
  Sim(R"({"cmd":"fail","service":"wds","msg_id":53,"error":15})");
  EXPECT_EQ(wds_qmi_get_call_duration(&duration), 0);  // a refusal reads as no duration
  EXPECT_EQ(duration, 0u);
  Sim(R"({"cmd":"set","state":{"wds":{"call_duration":120000}}})");
  EXPECT_EQ(wds_qmi_get_call_duration(&duration), 0);
  EXPECT_EQ(duration, 120000u);

  // The status reads 1 without a connection and 2 with one.
  EXPECT_EQ(wds_qmi_get_pkt_srvc_status(), 1);
  Sim(R"({"cmd":"set","state":{"wds":{"connected":true,"tx_bytes":11,"rx_bytes":22}}})");
  EXPECT_EQ(wds_qmi_get_pkt_srvc_status(), 2);
  uint32_t rx = 0, tx = 0;
  EXPECT_EQ(wds_qmi_get_cur_channel_rate(&rx, &tx), 0);
  EXPECT_EQ(rx, 150000000u);
  EXPECT_EQ(tx, 50000000u);
  uint64_t sent = 0, received = 0;
  // The argument order differs between the two calls: the rate call takes receive first, this one
  // takes sent first.
  EXPECT_EQ(wds_qmi_get_statistics(&sent, &received), 0);
  EXPECT_EQ(sent, 11u);
  EXPECT_EQ(received, 22u);
  EXPECT_EQ(wds_qmi_go_dormant(5), 0);
  EXPECT_EQ(State({"wds", "dormancy_timer"}), "5");

  // Refusals are failures, not answers.
  Sim(R"({"cmd":"fail","service":"wds","error":3,"count":3})");
  EXPECT_EQ(wds_qmi_get_pkt_srvc_status(), -1);
  EXPECT_EQ(wds_qmi_get_statistics(&sent, &received), -1);
  EXPECT_EQ(wds_qmi_go_dormant(5), -1);
  Sim(R"({"cmd":"fail","service":"wds","msg_id":36,"transport":true})");
  // When the transport fails, the caller gets the client library's own error and not the -1 of a
  // refusal. The outputs do not keep old values either: sent held 11 before.
  EXPECT_EQ(wds_qmi_get_statistics(&sent, &received), QMI_TIMEOUT_ERR);
  EXPECT_EQ(sent, 0u);
}

TEST_F(Wds, ReleaseEndsTheClient) {
  Start();
  EXPECT_EQ(wds_qmi_release(), QMI_NO_ERR);
  EXPECT_EQ(wds_qmi_get_handle(), nullptr);
}

class WdsProfile : public Wds {
 protected:
  void SetUp() override {
    Wds::SetUp();
    Start();
    ASSERT_EQ(kzr_qmi_create_attach_profile(), 0);
    Requests("wds");
  }
  // The modem stores protocol as auth and ip as pdp_type. sec_v6_dns and addr stay empty, so the
  // tests can also check that unset fields are left out.
  static kzr_profile_info Record() {
    kzr_profile_info p = {};
    p.id = 1;
    std::strcpy(p.name, "profile1");
    std::strcpy(p.apn, "web.example");
    std::strcpy(p.user, "alice");
    std::strcpy(p.psw, "s3cret-pass");
    p.protocol = 2;
    p.ip = 0;
    std::strcpy(p.pri_v4_dns, "8.8.8.8");
    std::strcpy(p.sec_v4_dns, "9.9.9.9");
    std::strcpy(p.pri_v6_dns, "2001:db8::53");
    return p;
  }
};

TEST_F(WdsProfile, ModifyWritesTheProfileTheAttachProfileAndTheDnsFile) {
  kzr_profile_info p = Record();
  ASSERT_EQ(kzr_qmi_modify_profile(&p), 0);
  // One modify request goes to profile 1 and one to the attach profile, 2.
  EXPECT_EQ(RequestIds("wds"), (std::vector<int>{0x28, 0x28}));
  EXPECT_EQ(State({"wds", "profiles", "1"}),
            R"({"name":"profile1","apn":"web.example","username":"alice","password":"s3cret-pass",)"
            R"("pdp_type":0,"auth":2,"dns1":"8.8.8.8","dns2":"9.9.9.9","dns1_v6":"2001:db8::53"})");
  // The attach profile takes over just the pdp_type, 0 in place of the 3 it is created with. The
  // apn, the user and the password stay with profile 1.
  EXPECT_EQ(State({"wds", "profiles", "2"}), R"({"name":"profile2","apn":"","pdp_type":0})");
  // Only the IPv4 servers are written, the primary one first.
  EXPECT_EQ(Slurp("/etc/resolv_manual.conf"), "nameserver 8.8.8.8\nnameserver 9.9.9.9\n");

  kzr_profile_info back = {};
  ASSERT_EQ(kzr_qmi_get_profile_setting(1, &back), 0);
  EXPECT_EQ(back.id, 1);
  EXPECT_STREQ(back.apn, "web.example");
  EXPECT_STREQ(back.psw, "s3cret-pass");
  EXPECT_EQ(back.protocol, 2);
  EXPECT_STREQ(back.sec_v4_dns, "9.9.9.9");
  EXPECT_STREQ(back.pri_v6_dns, "2001:db8::53");
  EXPECT_STREQ(back.addr, "");
}

TEST_F(WdsProfile, EmptyNameAndOutOfRangeValuesLeaveTheModemsValues) {
  kzr_profile_info p = Record();
  p.name[0] = '\0';
  p.protocol = 7;
  p.ip = 9;
  ASSERT_EQ(kzr_qmi_modify_profile(&p), 0);
  auto reqs = Requests("wds");
  ASSERT_EQ(reqs.size(), 2u);
  wds_modify_profile_settings_req_msg_v01 req;
  for (const auto& r : reqs) {
    // The simulator records the request as the bytes of the C struct, so once the size matches it
    // can be copied back and read by field.
    ASSERT_EQ(r.bytes.size(), sizeof req);
    std::memcpy(&req, r.bytes.data(), sizeof req);
    EXPECT_EQ(req.profile_name_valid, 0);
    EXPECT_EQ(req.pdp_type_valid, 0);
  }
  // req still holds the last request of the loop, which shows that the attach profile is written
  // after the profile itself.
  EXPECT_EQ(req.profile.profile_index, 2);
  EXPECT_EQ(State({"wds", "profiles", "1", "name"}), "\"profile1\"");
  // 3 and 0 are the values the modem had before, so neither the 9 nor the 7 got through.
  EXPECT_EQ(State({"wds", "profiles", "1", "pdp_type"}), "3");
  EXPECT_EQ(State({"wds", "profiles", "1", "auth"}), "0");
}

TEST_F(WdsProfile, AddressTextsThatDoNotParseAreRefused) {
  // One octet missing, text after a valid address, an octet above 255, and a host name, which is
  // not looked up.
  for (const char* bad : {"8.8.8", "1.1.1.1; reboot", "256.1.1.1", "example.com"}) {
    SCOPED_TRACE(bad);
    kzr_profile_info p = Record();
    std::strcpy(p.pri_v4_dns, bad);
    EXPECT_EQ(kzr_qmi_modify_profile(&p), -1);
    // The good server is put back so that the next refusal can only come from addr.
    std::strcpy(p.pri_v4_dns, "8.8.8.8");
    std::strcpy(p.addr, bad);
    EXPECT_EQ(kzr_qmi_modify_profile(&p), -1);
  }
  kzr_profile_info p = Record();
  std::strcpy(p.sec_v6_dns, "2001:db8::zz");
  EXPECT_EQ(kzr_qmi_modify_profile(&p), -1);
  // All addresses are checked before anything is written, so a bad one leaves both the modem and
  // the file untouched.
  EXPECT_TRUE(Requests("wds").empty());
  EXPECT_FALSE(Exists("/etc/resolv_manual.conf"));
}

TEST_F(WdsProfile, CredentialsNeverReachTheLog) {
  std::string path = kzr_root_path("/data/velmond.log");
  FILE* f = fopen(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  kzr_oem_log_set_file(f);
  int32_t level = kzr_oem_log_level.exchange(KZR_OEM_LOG_LOW);
  kzr_profile_info p = Record();
  int rc = kzr_qmi_modify_profile(&p);
  // Level and log file are global, so they are put back before the first check that could end the
  // test.
  kzr_oem_log_level = level;
  kzr_oem_log_set_file(nullptr);
  fclose(f);
  ASSERT_EQ(rc, 0);
  std::string log = Slurp("/data/velmond.log");
  // Finding the apn proves that the profile was logged at all. Without it, the two absences below
  // would mean nothing.
  EXPECT_NE(log.find("apn=web.example"), std::string::npos);
  EXPECT_EQ(log.find("s3cret-pass"), std::string::npos);
  EXPECT_EQ(log.find("alice"), std::string::npos);
}

TEST_F(WdsProfile, ListCreateDeleteAndDefaults) {
  int32_t indexes[8];
  uint32_t count = 0;
  ASSERT_EQ(kzr_qmi_get_profile_list(&count, indexes, 8), 0);
  EXPECT_EQ(count, 2u);
  kzr_profile_info p = Record();
  // The new profile gets index 3, the one deleted below.
  ASSERT_EQ(kzr_qmi_create_profile(&p), 0);
  ASSERT_EQ(kzr_qmi_get_profile_list(&count, indexes, 2), 0);
  EXPECT_EQ(count, 2u);  // cut to the capacity
  // No room is a failure, not an empty list.
  EXPECT_EQ(kzr_qmi_get_profile_list(&count, indexes, 0), -1);
  ASSERT_EQ(kzr_qmi_delete_profile(3), 0);
  EXPECT_EQ(kzr_qmi_delete_profile(3), -1);

  int32_t index = 0;
  ASSERT_EQ(kzr_qmi_set_default_profile_index(2), 0);
  ASSERT_EQ(kzr_qmi_get_default_profile_index(&index), 0);
  EXPECT_EQ(index, 2);
  kzr_profile_info d = {};
  // Reads the profile that the default index points to, here 2 as set above.
  ASSERT_EQ(kzr_qmi_get_default_setting(&d), 0);
  EXPECT_STREQ(d.name, "profile2");
  EXPECT_EQ(d.ip, 3);

  // A profile whose fields are all absent reads as a zeroed record with its index.
  Sim(R"({"cmd":"set","state":{"wds":{"profiles":{"5":{}}}}})");
  // Filled beforehand, so that the byte comparison fails if any old field survives the read.
  kzr_profile_info empty = Record();
  ASSERT_EQ(kzr_qmi_get_profile_setting(5, &empty), 0);
  kzr_profile_info expect = {};
  expect.id = 5;
  EXPECT_EQ(std::memcmp(&empty, &expect, sizeof expect), 0);
  // A failed read leaves the record alone.
  kzr_profile_info kept = Record();
  EXPECT_EQ(kzr_qmi_get_profile_setting(9, &kept), -1);
  EXPECT_STREQ(kept.apn, "web.example");
}

TEST_F(WdsProfile, LteAttachApnFitsTheBufferOrFails) {
  char apn[16];
  ASSERT_EQ(kzr_qmi_get_lte_attach_apn(apn, sizeof apn), 0);
  EXPECT_STREQ(apn, "internet");
  // Fifteen characters and the terminator fill the 16 bytes exactly. One more character is
  // refused, not cut, since a shortened apn would name another network.
  Sim(R"({"cmd":"set","state":{"wds":{"lte_attach_apn":"abcdefghijklmno"}}})");  // 15
  EXPECT_EQ(kzr_qmi_get_lte_attach_apn(apn, sizeof apn), 0);
  Sim(R"({"cmd":"set","state":{"wds":{"lte_attach_apn":"abcdefghijklmnop"}}})");  // 16
  EXPECT_EQ(kzr_qmi_get_lte_attach_apn(apn, sizeof apn), -1);
  EXPECT_EQ(kzr_qmi_get_lte_attach_apn(apn, 0), -1);
}

}  // namespace
