// The connection module's state: the status mapping and combined status, the end-reason tests,
// the temp status file, the publication of {4,0} and its push to web clients, and start-up.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_db.h"
#include "kzr_main/sock_srv.h"
#include "kzr_modules/connection/kzr_connection.h"
#include "kzr_test_dirs.h"
#include "modem_test.h"
#include "test_module.h"
#include "test_root.h"
#include "web_client.h"

namespace {

// Checks how the connection module keeps and reports its state, from single functions up to its
// running thread. Tests write the family statuses into the shared record that status() reaches,
// let kzr_oem_update_wwan_status combine them and kzr_oem_conn_status_ind send the result to
// subscribers and web clients. Others save the user's wish to a file and read it back, or start
// the module on a copy of the shipped settings. The record outlives a single test, so tests that
// depend on its fields set them first. Early init has to come before subscribing or starting the
// thread.
kzr_conn_status& status() { return kzr_oem_connection_get_info()->conn_status; }

TEST(ConnStatus, ServiceStatusesMapToFamilyStatuses) {
  struct Case {
    int32_t in;
    bool v6;
    kzr_wwan_status out;
  };
  // 5 is a tear-down that failed, which leaves the call up, so it maps to connected; 11 is its
  // IPv6 counterpart.
  const Case cases[] = {
      {1, false, E_WWAN_CONNECTING},  // as IPv6's: a call coming up is not down
      {2, false, E_WWAN_DISCONNECTED},  {3, false, E_WWAN_CONNECTED},
      {4, false, E_WWAN_DISCONNECTING}, {5, false, E_WWAN_CONNECTED},
      {6, false, E_WWAN_DISCONNECTED},  {7, true, E_WWAN_CONNECTING},
      {8, true, E_WWAN_DISCONNECTED},   {11, true, E_WWAN_CONNECTED},
      {12, true, E_WWAN_DISCONNECTED},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so the function has to write it to pass.
    bool v6 = !c.v6;
    kzr_wwan_status out = E_WWAN_DISCONNECTING;
    ASSERT_TRUE(kzr_qcmap_status_to_wwan_status(c.in, &v6, &out)) << c.in;
    EXPECT_EQ(v6, c.v6) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  // 0 and 13 lie just outside the valid range of 1 to 12. A refused status must leave the caller's
  // value as it was.
  for (int32_t bad : {0, 13, -1}) {
    kzr_wwan_status out = E_WWAN_DISCONNECTING;
    bool v6 = false;
    EXPECT_FALSE(kzr_qcmap_status_to_wwan_status(bad, &v6, &out));
    EXPECT_EQ(out, E_WWAN_DISCONNECTING);
  }
}

// A single-family type takes that family's status and ignores the other. With dual stack the more
// active family wins, whichever side it is on: connecting over disconnecting, and both connected
// and disconnecting over disconnected, so 3 and 1 give 1 and 0 and 3 give 3.
TEST(ConnStatus, CombinedStatusFollowsTheIpType) {
  struct Case {
    int32_t ip_type;
    int32_t v4, v6, before, after;
  };
  // One status out of range blocks the whole update: with 5 for IPv4 the result stays at 1,
  // although IPv6 is connected. This matters because the adapter's records use 4 for a family
  // without news.
  const Case cases[] = {
      {KZR_CONN_IP_V4, 2, 0, 0, 2},   {KZR_CONN_IP_V6, 2, 1, 0, 1},
      {KZR_CONN_IP_V4V6, 3, 1, 0, 1}, {KZR_CONN_IP_V4V6, 0, 3, 0, 3},
      {KZR_CONN_IP_V4V6, 2, 0, 0, 2}, {KZR_CONN_IP_V4V6, 3, 0, 0, 3},
      {KZR_CONN_IP_V4V6, 1, 3, 0, 1}, {1, 2, 2, 3, 3},  // no family: unchanged
      {KZR_CONN_IP_V4V6, 5, 2, 1, 1},                   // a status out of range: unchanged
      {KZR_CONN_IP_V4V6, 0, 4, 3, 3},
  };
  kzr_conn_info* info = kzr_oem_connection_get_info();
  for (const Case& c : cases) {
    info->conn_conf.wwan_conn_ip_type = c.ip_type;
    status().v4_status = static_cast<kzr_wwan_status>(c.v4);
    status().v6_status = static_cast<kzr_wwan_status>(c.v6);
    // Preset so that the rows expecting no change can tell an untouched status from one recomputed
    // as 0.
    status().wwan_status = static_cast<kzr_wwan_status>(c.before);
    kzr_oem_update_wwan_status();
    EXPECT_EQ(status().wwan_status, c.after) << c.ip_type << " " << c.v4 << " " << c.v6;
  }
}

TEST(ConnStatus, EndReasonTests) {
  struct Case {
    int32_t ip_type;
    kzr_conn_end_reason v4, v6;
    int blacklist, profile_error;
  };
  // Each reason is a type and a code, and the two count together: code 27 is blacklisted under
  // type 6 but not under type 3, yet is a profile error under both. Type 6 with code 50 is
  // blacklisted for an IPv6 call and not for IPv4 or dual stack. The two tests are independent, so
  // {6, 33} passes both.
  const Case cases[] = {
      {KZR_CONN_IP_V4, {3, 27}, {0, 0}, 0, 1},
      {KZR_CONN_IP_V4, {6, 27}, {0, 0}, 1, 1},
      {KZR_CONN_IP_V6, {0, 0}, {6, 50}, 1, 0},
      {KZR_CONN_IP_V4, {6, 50}, {6, 50}, 0, 0},
      {KZR_CONN_IP_V6, {6, 50}, {0, 0}, 0, 0},  // IPv6 looks at its own reason only
      {KZR_CONN_IP_V4V6, {6, 50}, {6, 50}, 0, 0},
      {KZR_CONN_IP_V4V6, {0, 0}, {6, 27}, 0, 0},  // dual stack looks at IPv4's
      {KZR_CONN_IP_V4, {1, 2500}, {0, 0}, 1, 0},
      {KZR_CONN_IP_V6, {0, 0}, {9, 2500}, 1, 0},
      {KZR_CONN_IP_V4, {6, 33}, {0, 0}, 1, 1},
      {KZR_CONN_IP_V4, {2, 1037}, {0, 0}, 0, 1},
      {KZR_CONN_IP_V4, {2, 36}, {0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ip_type << " " << c.v4.wwan_call_end_reason_code << " "
                                    << c.v6.wwan_call_end_reason_code);
    EXPECT_EQ(kzr_oem_connection_in_call_end_reason_blacklist(c.ip_type, c.v4, c.v6), c.blacklist);
    EXPECT_EQ(kzr_oem_connection_is_profile_error(c.ip_type, c.v4, c.v6), c.profile_error);
  }
  // 2000 marks an end that was asked for. A drop with 36 was not, which is why its reconnection is
  // announced as one.
  EXPECT_EQ(kzr_oem_connection_is_requested_end(2000), 1);
  EXPECT_EQ(kzr_oem_connection_is_requested_end(36), 0);
}

TEST(ConnStatus, CallbackListsHoldEightEach) {
  // Static because the callback is registered as a plain function and cannot capture a local
  // counter.
  static int calls = 0;
  auto cb = [](uint8_t) { calls++; };
  // The same callback fills every slot and is then called eight times, so duplicates are kept, not
  // merged. The list must be empty at the start, so nothing earlier in the process may have
  // registered.
  for (int i = 0; i < KZR_CONN_CB_SLOTS; i++) EXPECT_EQ(kzr_register_mobile_ap_status_cb(cb), 0);
  EXPECT_EQ(kzr_register_mobile_ap_status_cb(cb), -1);
  // The other list is untouched by the refusal.
  static int wwan_calls = 0;
  EXPECT_EQ(kzr_register_wwan_status_cb([](const kzr_conn_wwan_status_ind_data*) { wwan_calls++; }),
            0);
  kzr_qcmap_ind_data ap = {1, 1, 0, 0, 0};
  // Feeds the indication in directly, without a service. Callbacks run before this returns, so the
  // counter can be read at once.
  kzr_qcmap_ind_cb(0x29, &ap);
  EXPECT_EQ(calls, KZR_CONN_CB_SLOTS);
  kzr_qcmap_ind_data wwan = {1, 3, 0, 0, 0};
  kzr_qcmap_ind_cb(0x25, &wwan);
  EXPECT_EQ(wwan_calls, 1);
}

class ConnTempStatus : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    std::filesystem::create_directories(root_ + "/kzr-resource/bin");
  }
  // Sets the three fields that the file keeps.
  static void Fields(int32_t intend, uint8_t no_client, int32_t user_act) {
    status().intend_connect = intend;
    status().disconnected_for_no_client = no_client;
    status().user_act = user_act;
  }
  static std::vector<int32_t> Fields() {
    return {status().intend_connect, status().disconnected_for_no_client, status().user_act};
  }
};

// The file holds one decimal number: bit 0 is the wish to connect, bit 1 the disconnect for want
// of clients, and bits 2 and 3 the user's act. So {1, 1, 2} is 1 + 2 + 8 = 11, and {0, 0, 1} is 4.
TEST_F(ConnTempStatus, WrittenAndReadBack) {
  struct Case {
    int32_t intend;
    uint8_t no_client;
    int32_t user_act;
    const char* text;
  };
  const Case cases[] = {{1, 1, 2, "11"}, {1, 0, 2, "9"}, {0, 0, 0, "0"}, {0, 0, 1, "4"}};
  for (const Case& c : cases) {
    Fields(c.intend, c.no_client, c.user_act);
    ASSERT_EQ(kzr_oem_conn_write_temp_status(), 0);
    EXPECT_EQ(Slurp(KZR_CONN_TEMP_STATUS_FILE), c.text);
    // Overwrites the fields before reading; no case has a 3, so a wish or act that was not read
    // back shows up.
    Fields(3, 0, 3);
    ASSERT_EQ(kzr_oem_conn_read_temp_status(), 0);
    EXPECT_EQ(Fields(), (std::vector<int32_t>{c.intend, c.no_client, c.user_act})) << c.text;
  }
  // Setting the wish also writes the file. The last case left {0, 0, 1}, and clearing the wish
  // again must keep the user's act, so the text is still 4.
  ASSERT_EQ(kzr_oem_conn_set_intend_connect(0), 0);
  EXPECT_EQ(Slurp(KZR_CONN_TEMP_STATUS_FILE), "4");
}

TEST_F(ConnTempStatus, ForeignContents) {
  // Text that is not a number reads as 0 and succeeds, clearing the fields, whereas the empty text
  // further down is an error.
  Write(KZR_CONN_TEMP_STATUS_FILE, "x");
  Fields(1, 1, 2);
  EXPECT_EQ(kzr_oem_conn_read_temp_status(), 0);
  EXPECT_EQ(Fields(), (std::vector<int32_t>{0, 0, 0}));
  // 29 less 16 is 13, that is 1 + 0 + 12: wish 1, no-client 0, user act 3.
  Write(KZR_CONN_TEMP_STATUS_FILE, "29");  // above 15: the low four bits
  EXPECT_EQ(kzr_oem_conn_read_temp_status(), 0);
  EXPECT_EQ(Fields(), (std::vector<int32_t>{1, 0, 3}));
  // What fails leaves the fields alone.
  for (const char* text : {"", "-3", "99999999999999999999"}) {
    Write(KZR_CONN_TEMP_STATUS_FILE, text);
    // Set again for each text, with no field at 0, so a failed read that cleared even one of them
    // is noticed.
    Fields(1, 1, 2);
    EXPECT_EQ(kzr_oem_conn_read_temp_status(), -1) << text;
    EXPECT_EQ(Fields(), (std::vector<int32_t>{1, 1, 2})) << text;
  }
  std::filesystem::remove(kzr_root_path(KZR_CONN_TEMP_STATUS_FILE));
  EXPECT_EQ(kzr_oem_conn_read_temp_status(), -1);
  EXPECT_EQ(Fields(), (std::vector<int32_t>{1, 1, 2}));
}

Seen<kzr_conn_status_ind_data>& published = *new Seen<kzr_conn_status_ind_data>;

int on_status(ind_data* ind, test_module_ctx*) {
  kzr_conn_status_ind_data d;
  EXPECT_EQ(ind->len, sizeof d);
  memcpy(&d, ind->data, sizeof d);
  published.Add(d);
  return 0;
}

// The publisher list, a subscriber of {4,0}, and the socket server with one web client.
class ConnPublication : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    // The socket's folder has to exist before the server starts.
    std::filesystem::create_directories(root_ + "/dev/socket/qmux_webs");
    kzr_thread_info_lock_init();
    ASSERT_EQ(kzr_oem_connection_early_init(), 0);
    static const kzr_module_ind rows[] = {
        KZR_IND(MODULE_CONNECTION, KZR_CONN_STATUS_IND, on_status)};
    test_module_register(MODULE_ROUTER, {.inds = rows});
    const kzr_ind_cb_row sub = {MODULE_CONNECTION, KZR_CONN_STATUS_IND, nullptr};
    ASSERT_EQ(kzr_oem_register_ind_cb(&sub, MODULE_ROUTER), 0);
    ASSERT_EQ(kzr_sock_init(), 0);
    fd_ = kzr_web_connect(root_);
    ASSERT_GE(fd_, 0);
    std::vector<int32_t> clients;
    // The connection can succeed before the server has listed the client, and a push sent in
    // between would miss it.
    ASSERT_TRUE(eventually([&] { return kzr_sock_get_all_clients(&clients) == 0; }));
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    TestRoot::TearDown();
  }
  // -1 means not connected, and TearDown then has nothing to close.
  int fd_ = -1;
};

TEST_F(ConnPublication, EveryStatusIsPublishedAndChangesToUpOrDownArePushed) {
  kzr_oem_connection_get_info()->conn_conf.wwan_conn_ip_type = KZR_CONN_IP_V4;
  kzr_redirect_rules_proc(E_WWAN_DISCONNECTED);  // the thread's start
  // Repeats 0 and 2 and passes through 1 and 3, so it covers both kinds of status that subscribers
  // get but web clients do not: an unchanged one and one in transition.
  const int32_t sequence[] = {0, 0, 1, 2, 2, 3, 0};
  for (int32_t s : sequence) {
    status().v4_status = static_cast<kzr_wwan_status>(s);
    kzr_oem_update_wwan_status();
    kzr_oem_conn_status_ind(s == 2 ? KZR_CONN_TYPE_RECONNECTED : 0);
  }
  // Generous: the subscriber's thread may be slow on a loaded machine.
  for (int i = 0; i < 3000 && published.Count() < std::size(sequence); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Stops the test here if reports are short, as the loop below indexes the collected items.
  ASSERT_EQ(published.Count(), std::size(sequence));
  for (size_t i = 0; i < std::size(sequence); i++) {
    EXPECT_EQ(published.items[i].conn_status, sequence[i]);
    EXPECT_EQ(published.items[i].conn_type, sequence[i] == 2 ? 2 : 0);
  }
  // The start's 0, then only the changes to 2 and back to 0; nothing else is on the wire before
  // the closing marker.
  ASSERT_EQ(ind_msg_to_clients(99, "end!", 4), 0);
  std::vector<std::pair<uint32_t, int32_t>> pushes;
  for (;;) {
    kzr_web_frame f;
    ASSERT_EQ(kzr_web_read_frame(fd_, &f, 10000), 0);
    ASSERT_TRUE(f.indication);
    if (f.ind_num == 99) break;
    // The payload is a raw 32-bit integer despite the field's name, hence the size check and the
    // copy.
    ASSERT_EQ(f.text.size(), 4u);
    int32_t v;
    memcpy(&v, f.text.data(), 4);
    pushes.emplace_back(f.ind_num, v);
  }
  EXPECT_EQ(pushes, (std::vector<std::pair<uint32_t, int32_t>>{{1, 0}, {1, 2}, {1, 0}}));
}

// The module started in-process on the shipped settings.
class ConnStart : public TestRoot {
 protected:
  // Works on a copy of the shipped databases under the test root, so a test can change settings
  // without touching the source tree.
  void SetUp() override {
    TestRoot::SetUp();
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    for (const auto& e :
         std::filesystem::directory_iterator(kzr_test_source_dir() + "/resources/db"))
      std::filesystem::copy(e.path(), defaults + "/" + e.path().filename().string());
    kzr_thread_info_lock_init();
  }
  void TearDown() override {
    // The databases are open inside the test root, so they are closed before it is torn down.
    kzr_db_close_sqlite();
    TestRoot::TearDown();
  }
};

TEST_F(ConnStart, SettingsAreLoadedWhenTheThreadStarts) {
  int32_t mcc = 262, limit = 5;
  // Written before the module starts, because the thread reads its settings once it runs; the
  // checks below tell these two values from shipped ones.
  ASSERT_EQ(kzr_db_update_value("Connection", "NetworkMcc", &mcc, KZR_DB_TYPE_INT32), 0);
  ASSERT_EQ(kzr_db_update_value("Connection", "ReconnectLimitTimes", &limit, KZR_DB_TYPE_INT32), 0);
  ASSERT_EQ(kzr_oem_connection_early_init(), 0);
  ASSERT_EQ(kzr_oem_connection_init(), 0);
  // Loading happens on the module's thread, so the settings are not compared until it has got
  // through its queue.
  ASSERT_TRUE(test_module_barrier(MODULE_CONNECTION));
  const kzr_conn_conf& c = kzr_oem_connection_get_info()->conn_conf;
  EXPECT_EQ(c.network_mcc, 262);
  EXPECT_EQ(c.reconnect_limit_times, 5);
  EXPECT_EQ(c.connect_mode, 1);
  EXPECT_EQ(c.limit_times_apn_fail, 3);
  EXPECT_EQ(c.wwan_conn_ip_type, 0);
  EXPECT_NE(Slurp("/var/velmond_thread_pid").find("kzr_oem_connection_thread pid:"),
            std::string::npos);
}

// Writes to a plain integer, which is enough where the answer comes on the sender's own thread.
void record_error(cmd_q_data* item, void* out) {
  *static_cast<int32_t*>(out) = static_cast<cmd_data*>(item->data)->error_code;
}

TEST_F(ConnStart, ActsWithoutHandlersAreRefused) {
  ASSERT_EQ(kzr_oem_connection_early_init(), 0);
  ASSERT_EQ(kzr_oem_connection_init(), 0);
  // Atomic because the callback runs on the module's thread while the test polls. It starts at 0,
  // so the wait ends on an error.
  std::atomic<int32_t> error{0};
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->dest_m_id = MODULE_CONNECTION;
  // The count is one past the last act, so it has no handler.
  item->act_id = CONN_ACT_COUNT;
  auto* req = static_cast<cmd_data*>(item->data);
  req->cb = [](cmd_q_data* it, void* out) {
    static_cast<std::atomic<int32_t>*>(out)->store(static_cast<cmd_data*>(it->data)->error_code);
  };
  req->user_data = &error;
  kzr_oem_send_cmd(item);
  ASSERT_TRUE(eventually([&] { return error.load() != 0; }));
  EXPECT_EQ(error.load(), -1);
  // The item stays the sender's to free, and not before the answer has come, since the module's
  // thread uses it until then.
  kzr_free_cmd_q_data(item);
}

// A disabled module reports -1 from early init but 0 from init, so start-up can go on without it.
// Requests to it are still answered, with an error of their own, rather than left waiting.
TEST_F(ConnStart, DisabledModuleRegistersNothingAndIsAnsweredNotStarted) {
  kzr_thread_base_module_get(MODULE_CONNECTION)->disabled = 1;
  EXPECT_EQ(kzr_oem_connection_early_init(), -1);
  EXPECT_EQ(kzr_oem_connection_init(), 0);
  // No publisher list: nobody can subscribe to the call status.
  const kzr_ind_cb_row sub = {MODULE_CONNECTION, KZR_CONN_STATUS_IND, nullptr};
  EXPECT_NE(kzr_oem_register_ind_cb(&sub, MODULE_ROUTER), 0);
  int32_t error = 0;
  cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
  item->dest_m_id = MODULE_CONNECTION;
  item->act_id = 2;
  auto* req = static_cast<cmd_data*>(item->data);
  req->cb = record_error;
  req->user_data = &error;
  kzr_oem_send_cmd(item);
  // Read without a wait: with no thread to serve the request, the callback has run inside the
  // send.
  EXPECT_EQ(error, KZR_ERR_MODULE_NOT_STARTED);
  kzr_free_cmd_q_data(item);
  // The flag sits in a shared module table, so it is put back for whatever runs next in the
  // process.
  kzr_thread_base_module_get(MODULE_CONNECTION)->disabled = 0;
}

}  // namespace
