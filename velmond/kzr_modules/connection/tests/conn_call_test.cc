// The connection module's call rules on its real thread and the modem simulator: the other
// modules' indications are published in-process, the modem's status arrives through the adapter,
// and what the module publishes is collected by a subscriber.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kzr_common/kzr_oem_ind.h"
#include "kzr_common/kzr_oem_str.h"
#include "kzr_db.h"
#include "kzr_modules/connection/kzr_connection.h"
#include "kzr_modules/network/kzr_nw.h"
#include "kzr_modules/profile/kzr_profile.h"
#include "kzr_modules/usage/kzr_usage.h"
#include "kzr_modules/wlan/kzr_wifi.h"
#include "kzr_test_dirs.h"
#include "modem_test.h"
#include "test_module.h"

namespace {

KZR_IND_LIST(profile_list, MODULE_PROFILE, KZR_PROFILE_IND_COUNT);
KZR_IND_LIST(nw_list, MODULE_NETWORK, KZR_NW_IND_COUNT);
KZR_IND_LIST(usage_list, MODULE_USAGE, KZR_USAGE_IND_COUNT);
KZR_IND_LIST(wifi_list, MODULE_WIFI, KZR_WIFI_IND_COUNT);

Seen<kzr_conn_status_ind_data>& statuses = *new Seen<kzr_conn_status_ind_data>;
Seen<int>& change_profile = *new Seen<int>;

int on_status(ind_data* ind, test_module_ctx*) {
  kzr_conn_status_ind_data d;
  memcpy(&d, ind->data, sizeof d);
  statuses.Add(d);
  return 0;
}
int on_change(ind_data*, test_module_ctx*) {
  change_profile.Add(1);
  return 0;
}
const kzr_module_ind kRows[] = {
    KZR_IND(MODULE_CONNECTION, KZR_CONN_STATUS_IND, on_status),
    KZR_IND(MODULE_CONNECTION, KZR_CONN_CHANGE_PROFILE_IND, on_change),
};

// Waits up to 30 s: the module's thread may be slow on a loaded machine.
bool within(const std::function<bool()>& cond) {
  for (int i = 0; i < 3000; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Waits for a status report that matches; a copy of it in *out.
bool seen_status(bool (*match)(const kzr_conn_status_ind_data&),
                 kzr_conn_status_ind_data* out = nullptr) {
  return within([&] {
    std::lock_guard<std::mutex> lock(statuses.mu);
    for (const auto& s : statuses.items) {
      if (!match(s)) continue;
      if (out) *out = s;
      return true;
    }
    return false;
  });
}

void record_error(cmd_q_data* item, void* out) {
  static_cast<std::atomic<int32_t>*>(out)->store(static_cast<cmd_data*>(item->data)->error_code);
}

class ConnCall : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    std::string defaults = kzr_root_path("/kzr-resource/resource/sqlite3/default");
    std::filesystem::create_directories(defaults);
    std::filesystem::create_directories(kzr_root_path("/kzr-resource/bin"));
    for (const auto& e :
         std::filesystem::directory_iterator(kzr_test_source_dir() + "/resources/db"))
      std::filesystem::copy(e.path(), defaults + "/" + e.path().filename().string());
    kzr_thread_info_lock_init();
    for (ind_list_info* l : {&profile_list, &nw_list, &usage_list, &wifi_list})
      ASSERT_EQ(kzr_oem_register_ind(l), 0);
  }
  void TearDown() override {
    kzr_qcmap_qmi_set_ind_receiver(nullptr);
    kzr_db_close_sqlite();
    ModemTest::TearDown();
  }
  // Settings of "Connection", then the module and the mobile AP as start-up brings them up.
  void Start(const std::vector<std::pair<const char*, int32_t>>& settings = {}) {
    for (auto [key, value] : settings)
      ASSERT_EQ(kzr_db_update_value("Connection", key, &value, KZR_DB_TYPE_INT32), 0) << key;
    ASSERT_EQ(kzr_oem_connection_early_init(), 0);
    test_module_register(MODULE_ROUTER, {.inds = kRows});
    for (const auto& row : kRows) {
      const kzr_ind_cb_row sub = {row.module_id, row.ind_id, nullptr};
      ASSERT_EQ(kzr_oem_register_ind_cb(&sub, MODULE_ROUTER), 0);
    }
    ASSERT_EQ(kzr_qcmap_qmi_Init(), 0);
    int32_t err = 0;
    ASSERT_EQ(kzr_qcmap_qmi_EnableMobileAP(&err), 1);
    ASSERT_EQ(kzr_oem_connection_init(), 0);
    Sync();
  }
  static void Sync() { ASSERT_TRUE(test_module_barrier(MODULE_CONNECTION)); }
  static void Publish(int32_t module, int32_t id, const void* payload, uint32_t len) {
    const ind_data ind = {module, id, const_cast<void*>(payload), len};
    kzr_oem_ind(&ind);
    Sync();
  }
  static void Profile(int32_t ip, const char* name = "p") {
    kzr_profile_info p = {};
    p.ip = ip;
    ASSERT_EQ(kzr_str_copy(p.name, sizeof p.name, name), 0);
    Publish(MODULE_PROFILE, KZR_PROFILE_SET_IND, &p, sizeof p);
  }
  static void Network(int32_t roam, uint16_t mcc = 262, uint16_t usim_mcc = 262,
                      int32_t regist = 1) {
    kzr_nw_info_ind_data d = {};
    d.regist_status = regist;
    d.ps_attach = 1;
    d.roam = roam;
    d.mcc = mcc;
    d.usim_mcc = usim_mcc;
    d.nw_type = 11;
    Publish(MODULE_NETWORK, KZR_NW_INFO_CHG_IND, &d, sizeof d);
  }
  // Queues a request for the act; its answer's error goes to *error, which starts at kUnanswered.
  static constexpr int32_t kUnanswered = 12345;
  static cmd_q_data* Send(int32_t act, std::atomic<int32_t>* error) {
    cmd_q_data* item = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
    item->dest_m_id = MODULE_CONNECTION;
    item->act_id = act;
    auto* req = static_cast<cmd_data*>(item->data);
    req->cb = record_error;
    req->user_data = error;
    kzr_oem_send_cmd(item);
    return item;
  }
  static int32_t Answer(cmd_q_data* item, const std::atomic<int32_t>& error) {
    EXPECT_TRUE(within([&] { return error.load() != kUnanswered; }));
    kzr_free_cmd_q_data(item);
    return error.load();
  }
  static int32_t Act(int32_t act) {
    std::atomic<int32_t> error{kUnanswered};
    return Answer(Send(act, &error), error);
  }
  // The wish's file cannot be written: its folder is a file.
  static void WishFileUnwritable() {
    std::filesystem::remove_all(kzr_root_path("/kzr-resource/bin"));
    Write("/kzr-resource/bin", "");
  }
  // The next connected report's connection type; -1 when none came.
  static int32_t NextConnected() {
    kzr_conn_status_ind_data d = {-1, -1, 0};
    bool seen = seen_status([](const auto& s) { return s.conn_status == E_WWAN_CONNECTED; }, &d);
    statuses.Clear();
    return seen ? d.conn_type : -1;
  }
  // The connection type of the first connected report after the next disconnected one (reports
  // arrive in order, so one left over from before the drop cannot be taken); -1 when none came.
  static int32_t ReconnectedType() {
    int32_t type = -1;
    within([&] {
      std::lock_guard<std::mutex> lock(statuses.mu);
      bool down = false;
      for (const auto& s : statuses.items) {
        if (s.conn_status == E_WWAN_DISCONNECTED) down = true;
        if (down && s.conn_status == E_WWAN_CONNECTED) {
          type = s.conn_type;
          return true;
        }
      }
      return false;
    });
    statuses.Clear();
    return type;
  }
  static kzr_conn_status& Status() { return kzr_oem_connection_get_info()->conn_status; }
  static int BringUps() {
    int n = 0;
    for (int id : RequestIds("qcmap")) n += id == 0x22;
    return n;
  }
  // An IPv4 call, up at home.
  void Up() {
    Start();
    Profile(KZR_CONN_IP_V4);
    Network(1);
    ASSERT_EQ(NextConnected(), 0);
    Sync();
    ASSERT_EQ(Status().wwan_status, E_WWAN_CONNECTED);
  }
};

TEST_F(ConnCall, ConnectAnswersWhatIsMissing) {
  Start({{"ConnMode", 0}});
  EXPECT_EQ(Act(CONN_ACT_CONNECT), 12418);
  EXPECT_EQ(Slurp(KZR_CONN_TEMP_STATUS_FILE), "4");
  Profile(KZR_CONN_IP_V4);
  EXPECT_EQ(Act(CONN_ACT_CONNECT), 12422);
  Network(1);
  Sim(R"({"cmd":"fail","service":"qcmap","msg_id":34})");
  EXPECT_EQ(Act(CONN_ACT_CONNECT), 12417);
  EXPECT_EQ(Status().intend_connect, 0);
  EXPECT_EQ(Act(CONN_ACT_CONNECT), 0);
  EXPECT_EQ(NextConnected(), 0);
  EXPECT_EQ(Act(CONN_ACT_EMPTY_11), 0);
  EXPECT_EQ(Act(CONN_ACT_COUNT), -1);
}

TEST_F(ConnCall, DropsAreReconnectedByTheirEndReason) {
  Up();
  // Asked for by nobody and past the blacklist: not reconnected.
  Requests();
  statuses.Clear();
  Sim(R"({"cmd":"wwan","family":4,"status":"down","end_type":9,"end_code":2500})");
  ASSERT_TRUE(seen_status([](const auto& s) { return s.conn_status == 0; }));
  Sync();
  EXPECT_EQ(BringUps(), 0);
  EXPECT_EQ(Act(CONN_ACT_CONNECT), 0);
  ASSERT_EQ(NextConnected(), KZR_CONN_TYPE_RECONNECTED);  // the drop was still unexpected
  // An unexpected drop is reconnected and the reconnection says so; a requested end is not an
  // unexpected drop.
  statuses.Clear();
  Sim(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":36})");
  EXPECT_EQ(ReconnectedType(), KZR_CONN_TYPE_RECONNECTED);
  Sim(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":2000})");
  EXPECT_EQ(ReconnectedType(), 0);
  Sync();
  EXPECT_EQ(Status().reconnect_count, 0u);
}

TEST_F(ConnCall, Ipv6OnlyCallIsNotReconnectedWhenOnlyIpv4IsAllowed) {
  Start();
  Profile(KZR_CONN_IP_V6);
  Network(1);
  ASSERT_EQ(NextConnected(), 0);
  Requests();
  Sim(R"({"cmd":"wwan","family":6,"status":"down","end_type":6,"end_code":50})");
  ASSERT_TRUE(seen_status([](const auto& s) { return s.conn_status == 0; }));
  Sync();
  EXPECT_EQ(BringUps(), 0);
}

TEST_F(ConnCall, ProfileFailuresRetryThenAskForTheNextProfile) {
  Start({{"LimitTimesApnFail", 2}});
  Profile(KZR_CONN_IP_V4);
  Network(1);
  ASSERT_EQ(NextConnected(), 0);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    statuses.Clear();
    Sim(R"({"cmd":"wwan","family":4,"status":"down","end_type":6,"end_code":33})");
    EXPECT_NE(ReconnectedType(), -1);  // retried with the same profile
  }
  Sync();
  Requests();
  Sim(R"({"cmd":"wwan","family":4,"status":"down","end_type":6,"end_code":33})");
  ASSERT_TRUE(within([] { return change_profile.Count() > 0; }));
  Sync();
  EXPECT_EQ(BringUps(), 0);
  EXPECT_EQ(Status().profile_ready, 0);
  // The end of the ring leaves the call down; a profile announced later brings it up.
  Profile(0, KZR_PROFILE_CIRCLE_END);
  EXPECT_EQ(Status().profile_ready, 0);
  EXPECT_EQ(BringUps(), 0);
  Profile(KZR_CONN_IP_V4, "next");
  EXPECT_NE(NextConnected(), -1);
}

TEST_F(ConnCall, RoamingRules) {
  Up();
  // Roaming not allowed: the next connected report takes the call down.
  Network(0, 232, 262);
  EXPECT_EQ(Status().intend_connect, 0);
  EXPECT_EQ(Status().wwan_status, E_WWAN_CONNECTED);
  Sim(R"({"cmd":"wwan","family":4,"status":3})");
  EXPECT_TRUE(within([] { return Status().v4_status == E_WWAN_DISCONNECTED; }));
  // Home again: up again.
  statuses.Clear();
  Network(1);
  EXPECT_EQ(NextConnected(), 0);
  EXPECT_EQ(Status().intend_connect, 1);
}

TEST_F(ConnCall, RoamingByTheServingCountry) {
  Start({{"RoaminConnMode", 2}, {"NetworkMcc", 262}});
  kzr_nw_info_ind_data d = {};
  d.mcc = 262;
  Publish(MODULE_NETWORK, KZR_NW_MCC_IND, &d, sizeof d);
  EXPECT_EQ(kzr_oem_connection_get_dynamic_roaming_connect_mode(), 1);
  d.mcc = 232;
  Publish(MODULE_NETWORK, KZR_NW_MCC_IND, &d, sizeof d);
  EXPECT_EQ(kzr_oem_connection_get_dynamic_roaming_connect_mode(), 0);
}

TEST_F(ConnCall, UsageLimitTakesTheCallDownForGood) {
  Up();
  Requests();
  Publish(MODULE_USAGE, KZR_USAGE_OVERTIME_IND, nullptr, 0);
  EXPECT_EQ(Status().intend_connect, 0);
  ASSERT_TRUE(seen_status([](const auto& s) { return s.conn_status == 0; }));
  Sync();
  EXPECT_EQ(Status().wwan_status, E_WWAN_DISCONNECTED);
  EXPECT_EQ(BringUps(), 0);
  EXPECT_EQ(Slurp(KZR_CONN_TEMP_STATUS_FILE), "0");
}

// Holds the connection module's thread in the answer to a request until released, so that what
// the test queues meanwhile is served after that request, in queue order.
class ThreadHold {
 public:
  ThreadHold() {
    item_ = kzr_malloc_cmd_q_data(E_KZR_CMD_REQ);
    item_->dest_m_id = MODULE_CONNECTION;
    item_->act_id = 0x7fff;  // no such act: answered at once, in the callback that holds
    auto* req = static_cast<cmd_data*>(item_->data);
    req->user_data = this;
    req->cb = [](cmd_q_data*, void* self) {
      auto* h = static_cast<ThreadHold*>(self);
      std::unique_lock<std::mutex> lock(h->mu_);
      h->held_ = true;
      h->cv_.notify_all();
      h->cv_.wait(lock, [h] { return h->released_; });
      h->done_ = true;
      h->cv_.notify_all();
    };
    kzr_oem_send_cmd(item_);
    std::unique_lock<std::mutex> lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; }));
  }
  ~ThreadHold() {
    std::unique_lock<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
    // Never served: still queued, so it is left to leak.
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) return;
    kzr_free_cmd_q_data(item_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false, released_ = false, done_ = false;
  cmd_q_data* item_;
};

// The user's wish lives in a file. A wish that file cannot keep (a full device) leaves the call as
// nobody wished it: the network coming ready on the first start in manual mode brings nothing up,
// nor does it after a Connect refused, with the network's report queued while the
// refused act is in flight. The module keeps its state for the process: one case a test.
class ConnWishUnwritable : public ConnCall, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnWishUnwritable, NetworkReadyBringsNoUnwishedCallUp) {
  const bool connect = GetParam();
  WishFileUnwritable();
  Start({{"ConnMode", 0}});
  Profile(KZR_CONN_IP_V4);
  Requests();
  std::atomic<int32_t> error{kUnanswered};
  cmd_q_data* item = nullptr;
  {
    ThreadHold hold;
    if (connect) item = Send(CONN_ACT_CONNECT, &error);
    kzr_nw_info_ind_data d = {};
    d.regist_status = d.ps_attach = d.roam = 1;
    d.mcc = d.usim_mcc = 262;
    const ind_data ind = {MODULE_NETWORK, KZR_NW_INFO_CHG_IND, &d, sizeof d};
    kzr_oem_ind(&ind);
  }
  // Refused for the network, which came only after it: no wish of it was written.
  if (connect) {
    EXPECT_EQ(Answer(item, error), 12422);
  }
  Sync();
  EXPECT_EQ(BringUps(), 0);
  EXPECT_EQ(Status().wwan_status, E_WWAN_DISCONNECTED);
  EXPECT_EQ(Status().intend_connect, 0);
  EXPECT_FALSE(Exists(KZR_CONN_TEMP_STATUS_FILE));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnWishUnwritable, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "ARefusedConnectInFlight" : "TheFirstStart";
                         });

TEST_F(ConnCall, HotSwapFlagRunsTheStartUpCheckOnceMore) {
  Up();
  Write("/kzr-resource/bin/sim_hotswap_flag", "");
  Write(KZR_CONN_TEMP_STATUS_FILE, "4");
  Network(1);
  EXPECT_FALSE(Exists("/kzr-resource/bin/sim_hotswap_flag"));
  EXPECT_EQ(Status().intend_connect, 0);  // read back from the file
  EXPECT_EQ(Status().user_act, 1);
}

}  // namespace
