// What the daemon counts for each call against what the modem simulator says each call carried:
// reconnects, a modem that restarts its count, restarts of the daemon with and without the
// error flag, billing-day changes. The daemon runs in the test's own network namespace beside a
// local time server, so its clock synchronises and the traffic reports count; the timers run at a
// scale where a reconnect completes between two reports.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kzr_db.h"
#include "kzr_test_netns.h"
#include "modem_client.h"
#include "ntp_server.h"
#include "web_daemon.h"

namespace {

// The call's status without the usage module's steps.
constexpr const char* kTestMethods =
    "{\"req\":\"TestConnState\",\"info\":[{\"module\":4,\"act\":2}]}\n;\n";
// Reports every half second: a reconnect takes a few milliseconds.
constexpr const char* kScale = "KZR_TIME_SCALE=10";
constexpr const char* kErrorFlag = "/usr/oem/kzr_velmond_error_flag";

class UsageAccount : public WebDaemon {
 protected:
  void SetUp() override {
    if (!kzr_test_netns_error.empty()) GTEST_SKIP() << kzr_test_netns_error;
    WebDaemon::SetUp();
    // No traffic until a test asks for it, from the first moment of every run.
    Write("/etc/modem-sim.json", R"({"wds":{"tx_rate":0,"rx_rate":0}})");
  }

  // Starts the daemon, with the error flag of a run that did not end cleanly when asked, and
  // waits until its call is up and counted: a history record of this run's call shows that the
  // clock is synchronised.
  void Run(bool unclean = false) {
    if (unclean) Write(kErrorFlag, "");
    const int32_t started = static_cast<int32_t>(time(nullptr));
    StartDaemon(methods_added_ ? "" : kTestMethods, {kScale});
    methods_added_ = true;
    ASSERT_TRUE(Eventually([this] { return Status() == "2"; }));
    ASSERT_TRUE(Eventually([&] { return LatestCallStart() >= started; }));
  }
  // Ends the daemon as a crash would; what the simulator counted stays with the test.
  void Kill() {
    earlier_ += Sim("carried_tx") + Sim("carried_rx");
    Stop();
  }

  std::string Status() { return Get(Json("TestConnState"), "result.ConnectionStatus"); }
  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }
  uint64_t Sim(const std::string& wds_member) {
    std::string v = Get(Modem(R"({"cmd":"get"})"), "state.wds." + wds_member);
    return v == "<missing>" ? 0 : std::stoull(v);
  }
  // Bytes per second the modem carries in each direction while a call is up.
  void Traffic(uint64_t rate) {
    Modem(R"({"cmd":"set","state":{"wds":{"tx_rate":)" + std::to_string(rate) + R"(,"rx_rate":)" +
          std::to_string(rate) + "}}}");
  }
  void Counters(uint64_t tx, uint64_t rx) {
    Modem(R"({"cmd":"set","state":{"wds":{"tx_bytes":)" + std::to_string(tx) + R"(,"rx_bytes":)" +
          std::to_string(rx) + "}}}");
  }
  // Returns once the modem has sent n more reports.
  void Reports(uint64_t n) {
    const uint64_t until = Sim("reports") + n;
    ASSERT_TRUE(Eventually([&] { return Sim("reports") >= until; }));
  }
  // Returns once a new call is up and the daemon saw it.
  void NewCall(uint64_t calls_before) {
    ASSERT_TRUE(Eventually([&] { return Sim("calls") > calls_before && Status() == "2"; }));
    Reports(2);
  }
  // Traffic for some reports, then none.
  void Carry(uint64_t rate, uint64_t reports) {
    Traffic(rate);
    Reports(reports);
    Traffic(0);
  }

  // The daemon's figures as the web client reads them: the usage of the whole history, of the
  // billing period, and of the current call (the last one while the current one carried nothing).
  std::string Figures() {
    std::string a = Form("getUseHistory");
    return Get(a, "total_usage") + " " + Get(a, "monthly_home_usage") + " " + Get(a, "last_usage");
  }
  // The same figures as the simulator counted them, over every run of the test.
  std::string Carried() {
    const uint64_t all = earlier_ + Sim("carried_tx") + Sim("carried_rx");
    const uint64_t call = Sim("call_tx") + Sim("call_rx");
    return std::to_string(all) + " " + std::to_string(all) + " " + std::to_string(call);
  }
  // Waits until the daemon has counted every report sent while no traffic runs.
  void ExpectFiguresAsCarried() {
    std::string carried = Carried(), figures;
    EXPECT_TRUE(Eventually([&] { return (figures = Figures()) == carried; }))
        << "daemon " << figures << ", simulator " << carried;
  }

  // The history's records, the test's own handle on the daemon's database.
  std::vector<kzr_db_usage_record> History() {
    setenv("KZR_ROOT", root_.c_str(), 1);
    kzr_db_usage_list list = {};
    std::vector<kzr_db_usage_record> out;
    if (kzr_db_get_usage_total_num_data(nullptr, &list) == 0)
      out.assign(list.records, list.records + list.count);
    free(list.records);
    kzr_db_close_sqlite();
    return out;
  }
  int32_t LatestCallStart() {
    int32_t latest = 0;
    for (const kzr_db_usage_record& r : History()) latest = std::max(latest, r.start);
    return latest;
  }
  // The bytes of every call in the history: the newest record of each call holds its totals.
  uint64_t HistoryBytes() {
    std::map<int32_t, kzr_db_usage_record> newest;
    for (const kzr_db_usage_record& r : History()) {
      auto [it, added] = newest.emplace(r.start, r);
      if (!added && r.end > it->second.end) it->second = r;
    }
    uint64_t sum = 0;
    for (const auto& [start, r] : newest) sum += r.tx_bytes + r.rx_bytes;
    return sum;
  }

  uint64_t earlier_ = 0;  // what the simulators of ended runs counted
  bool methods_added_ = false;
};

// A call carries its bytes, then the network drops it and the connection comes back at once,
// with no report in between: the new call starts from the modem's totals at its connect.
TEST_F(UsageAccount, ANetworkDropReconnectedAtOnceCountsTheCallOnce) {
  NtpServer ntp;
  ASSERT_TRUE(ntp.bound());
  Run();
  Carry(1500, 5);
  ExpectFiguresAsCarried();
  const uint64_t calls = Sim("calls");
  Modem(R"({"cmd":"wwan","family":6,"status":"down","end_type":2,"end_code":36})");
  Modem(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":36})");
  NewCall(calls);
  ExpectFiguresAsCarried();
  Carry(1000, 3);
  ExpectFiguresAsCarried();
}

// The user ends the call and starts a new one straight away.
TEST_F(UsageAccount, DisconnectThenConnectAtOnceCountsTheCallOnce) {
  NtpServer ntp;
  ASSERT_TRUE(ntp.bound());
  Run();
  Carry(1500, 5);
  ExpectFiguresAsCarried();
  const uint64_t calls = Sim("calls");
  ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
  ASSERT_TRUE(Eventually([this] { return Get(Json("Connect"), "error") == "<missing>"; }));
  NewCall(calls);
  ExpectFiguresAsCarried();
  Carry(1000, 3);
  ExpectFiguresAsCarried();
}

// Between calls the modem reports totals that it starts again from zero as the next call comes
// up: that call counts from zero.
TEST_F(UsageAccount, AModemThatRestartsItsCountForACallLosesNothing) {
  NtpServer ntp;
  ASSERT_TRUE(ntp.bound());
  Run();
  Carry(1500, 3);
  ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  Counters(10000, 10000);
  Reports(2);
  const uint64_t calls = Sim("calls");
  Modem(R"({"cmd":"set","state":{"qcmap":{"v4":{"hold":true},"v6":{"hold":true}}}})");
  ASSERT_TRUE(Eventually([this] { return Get(Json("Connect"), "error") == "<missing>"; }));
  ASSERT_TRUE(Eventually([this] { return Status() == "1"; }));
  Counters(0, 0);
  // Traffic from the call's first report on; the call comes up just after a report, so that its
  // connect is counted before the next one.
  Traffic(10000);
  Reports(1);
  Modem(R"({"cmd":"set","state":{"qcmap":{"v4":{"hold":false},"v6":{"hold":false}}}})");
  Modem(R"({"cmd":"wwan","family":4,"status":"up"})");
  Modem(R"({"cmd":"wwan","family":6,"status":"up"})");
  NewCall(calls);
  Traffic(0);
  ExpectFiguresAsCarried();
}

// A start with the error flag of a run that did not end cleanly, during a call that has a
// history record: the call is counted once in the figures and after it ends.
TEST_F(UsageAccount, AfterAnUncleanStartTheRunningCallCountsOnce) {
  NtpServer ntp;
  ASSERT_TRUE(ntp.bound());
  Run(true);
  Carry(20000, 6);  // the call's record holds its bytes after four reports at most
  ExpectFiguresAsCarried();
  ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  ExpectFiguresAsCarried();
  EXPECT_EQ(HistoryBytes(), Sim("carried_tx") + Sim("carried_rx"));
}

// Random sequences of what a device meets, each step checked against the simulator's count.
TEST_F(UsageAccount, RandomSequencesCountWhatEachCallCarried) {
  NtpServer ntp;
  ASSERT_TRUE(ntp.bound());
  const char* seed_text = getenv("KZR_USAGE_SEED");
  const uint32_t seed = seed_text ? static_cast<uint32_t>(atoi(seed_text)) : 105;
  SCOPED_TRACE("KZR_USAGE_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  // Billing days whose period holds today and tomorrow whole, so no call falls outside it.
  const time_t now = time(nullptr);
  struct tm today;
  gmtime_r(&now, &today);
  auto day_fits = [&](uint32_t d) {
    return static_cast<int>(d) < today.tm_mday - 1 || static_cast<int>(d) > today.tm_mday + 1;
  };

  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"network drop, reconnected at once",
       [&] {
         const uint64_t calls = Sim("calls");
         Modem(R"({"cmd":"wwan","family":6,"status":"down","end_type":2,"end_code":36})");
         Modem(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":36})");
         NewCall(calls);
       }},
      {"network drop with reports before the reconnect",
       [&] {
         const uint64_t calls = Sim("calls");
         Modem(R"({"cmd":"set","state":{"qcmap":{"v4":{"hold":true},"v6":{"hold":true}}}})");
         Modem(R"({"cmd":"wwan","family":6,"status":"down","end_type":2,"end_code":36})");
         Modem(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":36})");
         ASSERT_TRUE(Eventually([this] { return Status() != "2"; }));
         Reports(2);
         Modem(R"({"cmd":"set","state":{"qcmap":{"v4":{"hold":false},"v6":{"hold":false}}}})");
         Modem(R"({"cmd":"wwan","family":4,"status":"up"})");
         Modem(R"({"cmd":"wwan","family":6,"status":"up"})");
         NewCall(calls);
       }},
      {"disconnect, connect at once",
       [&] {
         const uint64_t calls = Sim("calls");
         ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
         ASSERT_TRUE(Eventually([this] { return Get(Json("Connect"), "error") == "<missing>"; }));
         NewCall(calls);
       }},
      {"disconnect, reports, connect",
       [&] {
         const uint64_t calls = Sim("calls");
         ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
         ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
         Reports(2);
         ExpectFiguresAsCarried();
         ASSERT_TRUE(Eventually([this] { return Get(Json("Connect"), "error") == "<missing>"; }));
         NewCall(calls);
       }},
      {"modem restarts its count",
       [&] {
         Counters(0, 0);
         Reports(1);
       }},
      {"clean restart",
       [&] {
         Reports(6);  // the call's newest record holds all it carried
         Kill();
         Run();
       }},
      {"restart with the error flag",
       [&] {
         Reports(6);
         Kill();
         Run(true);
       }},
      {"billing day changes",
       [&] {
         uint32_t day;
         do day = pick(1, 28);
         while (!day_fits(day));
         EXPECT_EQ(Get(Form("setDataPlan&startDate=" + std::to_string(day) +
                            "&monthlyData=0&threshold=80&dataUnit=1"),
                       "error"),
                   "0");
       }},
  };

  Run();
  for (int i = 0; i < 16 && !HasFatalFailure(); i++) {
    const auto& [what, step] = steps[pick(0, static_cast<uint32_t>(steps.size() - 1))];
    SCOPED_TRACE(std::to_string(i) + ": " + what);
    Carry(pick(0, 40) * 1000, pick(1, 3));
    ExpectFiguresAsCarried();
    step();
    ExpectFiguresAsCarried();
  }
  ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  ExpectFiguresAsCarried();
  // A call cut by a restart keeps what its last record holds, all it carried here.
  EXPECT_EQ(HistoryBytes(), earlier_ + Sim("carried_tx") + Sim("carried_rx"));
}

}  // namespace

int main(int argc, char** argv) {
  kzr_test_netns_error = kzr_test_enter_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
