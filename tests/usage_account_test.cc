// What the daemon counts for each call against what the modem simulator says each call carried:
// reconnects, a modem that restarts its count, restarts of the daemon with and without the
// error flag, billing-day changes. The daemon runs in the test's own network namespace beside a
// local time server, so its clock synchronises and the traffic reports count; the timers run at a
// scale where a reconnect completes between two reports.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "agreement/agreement.h"
#include "kzr_db.h"
#include "kzr_test_history_fault.h"
#include "kzr_test_netns.h"
#include "kzr_test_seed.h"
#include "kzr_test_share.h"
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
constexpr const char* kDb = "/kzr-resource/resource/sqlite3/user_info.db3";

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
    const int32_t started = static_cast<int32_t>(time(nullptr) + clock_offset_);
    std::vector<std::string> env = {kScale};
    // The daemon's clock is off by the skew until its first synchronisation steps it.
    if (clock_offset_ || start_skew_)
      env.push_back("KZR_CLOCK_OFFSET=" + std::to_string(clock_offset_ + start_skew_));
    StartDaemon(methods_added_ ? "" : kTestMethods, env);
    methods_added_ = true;
    ASSERT_TRUE(Eventually([this] { return Status() == "2"; }));
    ASSERT_TRUE(Eventually([&] { return LatestCallStart() >= started; }));
    // Wi-Fi starts beside the call, its AP shown on through the start's stages as through a
    // restart's: the agreements are judged once it runs.
    std::string wifi;
    ASSERT_TRUE(Eventually([&] { return (wifi = kzr_agree_wifi(root_)).empty(); })) << wifi;
  }
  // Ends the daemon as a crash would; what the simulator counted stays with the test.
  // The simulator starts again in the home network.
  void Kill() {
    FollowRoaming(false);
    earlier_ += Sim("carried_tx") + Sim("carried_rx");
    carry_over_ = 0;
    Stop();
  }

  // A kill -9 while nothing is carried, the fault lifted once the daemon is gone, and a start: the
  // totals after it lie between what the history held at the kill and what was answered before
  // it. With lost_allowed (the fault held until the kill) what they lost is what no count can give
  // back, and the test's count loses it too; otherwise they are exact.
  void KillAndStart(KzrHistoryFault& fault, bool lost_allowed) {
    kzr_agree_usage_kill at_kill = kzr_agree_usage_answered(root_);
    Kill();
    ASSERT_EQ(fault.Lift(), "");
    kzr_agree_usage_stored(root_, &at_kill);
    Run();
    EXPECT_EQ(kzr_agree_usage_after_start(root_, at_kill), "");
    if (!lost_allowed) return;
    const std::string a = Form("getUseHistory");
    const std::string total = Get(a, "total_usage"), home = Get(a, "monthly_home_usage");
    for (const std::string& v : {total, home})
      ASSERT_FALSE(v.empty() || v.find_first_not_of("0123456789") != std::string::npos) << a;
    // The bytes lost are the last the call carried, since the fault began: on the side it ran on,
    // or on both when its network changed meanwhile, all in the current billing period.
    const int64_t lost = AllCarried() - std::stoll(total);
    const int64_t lost_home = MonthCarried() - std::stoll(home);
    EXPECT_GE(lost_home, 0) << "the home figure after the start is above what was carried: " << a;
    EXPECT_LE(lost_home, lost) << "the roaming figure after the start is above what was carried: "
                               << a;
    earlier_ -= lost;
    roamed_ -= lost - lost_home;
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
    rate_ = rate;
    Modem(R"({"cmd":"set","state":{"wds":{"tx_rate":)" + std::to_string(rate) + R"(,"rx_rate":)" +
          std::to_string(rate) + "}}}");
  }
  void Counters(uint64_t tx, uint64_t rx) {
    Modem(R"({"cmd":"set","state":{"wds":{"tx_bytes":)" + std::to_string(tx) + R"(,"rx_bytes":)" +
          std::to_string(rx) + "}}}");
  }
  // The modem starts its count again from zero, its traffic going on at `rate` from there (one
  // change, so no report falls between the two), and sends a report. Its reports carry nothing but
  // its running totals, so a restart shows only as a total below the last one reported. When the
  // first report after it holds as much as the last one before, in both directions, the modem says
  // exactly what it says for a call that carried the difference (same call, same status, same
  // duration): no count made from the reports can have the bytes the totals held before, and the
  // daemon's figures lack them. They are taken out of what the test expects.
  void RestartCount(uint64_t rate) {
    const uint64_t period = Sim("stats_period");
    const uint64_t before_each = rate_ * period, after_each = rate * period;
    // Reports that fall between the reading below and the restart are told from those after it by
    // the totals after it, which grow only with the new traffic: with none, they could not be.
    ASSERT_TRUE(after_each > 0 || before_each == 0);
    auto member = [](const std::string& state, const char* name) {
      return std::stoull(Get(state, std::string("state.wds.") + name));
    };
    // The totals change only as the modem reports them: these are the last ones reported.
    const std::string before = Modem(R"({"cmd":"get"})");
    rate_ = rate;
    Modem(R"({"cmd":"set","state":{"wds":{"tx_bytes":0,"rx_bytes":0,"tx_rate":)" +
          std::to_string(rate) + R"(,"rx_rate":)" + std::to_string(rate) + "}}}");
    Reports(1);
    const std::string after = Modem(R"({"cmd":"get"})");
    const uint64_t reports = member(after, "reports") - member(before, "reports");
    const uint64_t since = after_each ? member(after, "tx_bytes") / after_each : reports;
    const uint64_t last_tx = member(before, "tx_bytes") + (reports - since) * before_each;
    const uint64_t last_rx = member(before, "rx_bytes") + (reports - since) * before_each;
    unseen_ = after_each >= last_tx && after_each >= last_rx ? int64_t(last_tx + last_rx) : 0;
    earlier_ -= unseen_;
    carry_over_ -= unseen_;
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
  // billing period at home and roaming, and of the current call (the last one while the current
  // one carried nothing).
  std::string Figures() {
    std::string a = Form("getUseHistory");
    return Get(a, "total_usage") + " " + Get(a, "monthly_home_usage") + " " +
           Get(a, "monthly_roam_usage") + " " + Get(a, "last_usage");
  }
  // What the simulator counted over every run of the test since the last clearing.
  int64_t AllCarried() { return earlier_ + int64_t(Sim("carried_tx") + Sim("carried_rx")); }
  // The daemon's current call, as the simulator counted it: what the modem's current call carried
  // and what the daemon's call carried before the modem's call began again, less what no device
  // sees (see RestartCount).
  int64_t CallCarried() { return carry_over_ + int64_t(Sim("call_tx") + Sim("call_rx")); }
  // The same figures as the simulator counted them.
  // What the simulator counted in the home network in the current billing period, and roaming.
  int64_t MonthCarried() { return AllCarried() - month_before_ - MonthRoamed(); }
  int64_t MonthRoamed() { return Roamed() - roamed_before_; }
  // What the simulator counted while roaming, over every run of the test since the last clearing.
  int64_t Roamed() { return roamed_ + (roaming_ ? AllCarried() - roam_from_ : 0); }
  // The modem's network roams (a network of another country) or is the home one again, while
  // nothing is carried; the report that brings the change to the call carries nothing.
  void Roam(bool on) {
    Modem(on ? R"({"cmd":"set","state":{"nas":{"roaming":true,)"
               R"("serving":{"mcc":262,"mnc":1,"name":"Abroad","rat":8}}}})"
             : R"({"cmd":"set","state":{"nas":{"roaming":false,)"
               R"("serving":{"mcc":208,"mnc":8,"name":"KzrNet","rat":8}}}})");
    ASSERT_TRUE(Eventually([&] {
      return Get(Json("GetNetworkInfo"), "result.Roaming") == (on ? "0" : "1");
    })) << Json("GetNetworkInfo");
    Reports(2);
    FollowRoaming(on);
  }
  void FollowRoaming(bool on) {
    if (on == roaming_) return;
    if (on)
      roam_from_ = AllCarried();
    else
      roamed_ += AllCarried() - roam_from_;
    roaming_ = on;
  }
  // What the figures show for the whole history and the billing period.
  std::string PeriodCarried() {
    return std::to_string(AllCarried()) + " " + std::to_string(MonthCarried()) + " " +
           std::to_string(MonthRoamed());
  }
  std::string Carried() { return PeriodCarried() + " " + std::to_string(CallCarried()); }
  // Waits until the daemon has counted every report sent while no traffic runs; no connection
  // time it shows is negative.
  void ExpectFiguresAsCarried() {
    std::string carried = Carried(), figures;
    EXPECT_TRUE(Eventually([&] { return (figures = Figures()) == carried; }))
        << "daemon " << figures << ", simulator " << carried << "; the history:" << Dump();
    const std::string a = Form("getUseHistory");
    for (const char* time : {"total_duration", "last_duration"})
      EXPECT_GE(std::stoll(Get(a, time)), 0) << time << " in " << a;
  }
  // After a drop of both families the modem begins a new call, and the daemon does too when the
  // connection went all the way down, while it goes on with the same call when the connection
  // only fell back to connecting: the call's figure is either, and the totals are exact.
  // Traffic that flows is paused for the check, so that the last report holds all it carried.
  void ExpectFiguresAfterDrop(int64_t call_before, uint64_t modem_calls_before) {
    const uint64_t rate = rate_;
    Traffic(0);
    Reports(1);
    CheckFiguresAfterDrop(call_before, modem_calls_before);
    Traffic(rate);
  }
  void CheckFiguresAfterDrop(int64_t call_before, uint64_t modem_calls_before) {
    if (Sim("calls") == modem_calls_before) return ExpectFiguresAsCarried();
    const std::string all = PeriodCarried();
    const int64_t modem_call = int64_t(Sim("call_tx") + Sim("call_rx"));
    std::string figures;
    EXPECT_TRUE(Eventually([&] {
      figures = Figures();
      for (int64_t carry : {int64_t{0}, call_before}) {
        if (figures == all + " " + std::to_string(modem_call + carry)) {
          carry_over_ = carry;
          return true;
        }
      }
      return false;
    })) << "daemon "
        << figures << ", simulator " << all << " " << modem_call << " or "
        << modem_call + call_before;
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
  // The history's records, one a line, for a failure's message.
  std::string Dump() {
    std::string out;
    for (const kzr_db_usage_record& r : History())
      out += "\n" + std::to_string(r.start) + "-" + std::to_string(r.end) + " " +
             std::to_string(r.tx_bytes + r.rx_bytes);
    return out;
  }
  // The connection time of every call in the history: what its newest record spans.
  int64_t HistorySeconds() {
    std::map<int32_t, int32_t> newest;
    for (const kzr_db_usage_record& r : History())
      newest[r.start] = std::max(newest[r.start], r.end);
    int64_t sum = 0;
    for (const auto& [start, end] : newest) sum += end - start;
    return sum;
  }
  // The current call's connection time.
  int64_t ConnectionTime() {
    return std::stoll(Get(Json("GetConnectionState"), "result.ConnectionTime"));
  }
  int32_t LatestCallStart() {
    int32_t latest = 0;
    for (const kzr_db_usage_record& r : History()) latest = std::max(latest, r.start);
    return latest;
  }
  // The bytes of every call in the history: the newest record of each call holds its totals.
  int64_t HistoryBytes() {
    std::map<int32_t, kzr_db_usage_record> newest;
    for (const kzr_db_usage_record& r : History()) {
      auto [it, added] = newest.emplace(r.start, r);
      if (!added && r.end > it->second.end) it->second = r;
    }
    int64_t sum = 0;
    for (const auto& [start, r] : newest) sum += int64_t(r.tx_bytes + r.rx_bytes);
    return sum;
  }

  // Both families drop and the connection comes back on `first` alone, `held` waiting while it
  // connects.
  void UpOnOneFamily(int first, int held) {
    const uint64_t calls = Sim("calls");
    const int64_t call = CallCarried();
    Modem(Hold(held, true));
    Modem(Wwan(held, false));
    Modem(Wwan(first, false));
    ASSERT_TRUE(Eventually([&] { return Sim("calls") > calls && Status() == "2"; }));
    Reports(1);
    ExpectFiguresAfterDrop(call, calls);
  }
  // Then `first` drops too, and the status falls back to connecting, `down` reports are sent, and
  // the held family comes up: the modem begins a new call, the daemon's call goes on.
  void PartialDrop(int first, int held, uint64_t down = 2) {
    Modem(Hold(first, true));
    Modem(Wwan(first, false));
    ASSERT_TRUE(Eventually([this] { return Status() == "1"; }));
    Reports(down);
    // Nothing is carried while neither family is up: what the modem's call carried is final.
    carry_over_ = CallCarried();
    const uint64_t calls = Sim("calls");
    Modem(Hold(held, false));
    Modem(Wwan(held, true));
    ASSERT_TRUE(Eventually([&] { return Sim("calls") > calls && Status() == "2"; }));
    Modem(Hold(first, false));
    Modem(Wwan(first, true));
    Reports(1);
  }
  static std::string Hold(int family, bool on) {
    return R"({"cmd":"set","state":{"qcmap":{"v)" + std::to_string(family) + R"(":{"hold":)" +
           (on ? "true" : "false") + "}}}}";
  }
  static std::string Wwan(int family, bool up) {
    return R"({"cmd":"wwan","family":)" + std::to_string(family) +
           (up ? R"(,"status":"up"})" : R"(,"status":"down","end_type":2,"end_code":36})");
  }

  // What the simulators of ended runs counted, less what was cleared and what no device sees (see
  // RestartCount).
  int64_t earlier_ = 0;
  int64_t month_before_ = 0;   // of AllCarried, what the billing period before holds
  int64_t roamed_before_ = 0;  // of Roamed, what the billing period before holds
  bool roaming_ = false;       // the simulator's network roams
  int64_t roamed_ = 0;         // of AllCarried, what was carried while roaming before roam_from_
  int64_t roam_from_ = 0;      // AllCarried when the network last began to roam
  int64_t carry_over_ = 0;     // see CallCarried
  int64_t unseen_ = 0;         // bytes the last restart of the modem's count took from every count
  uint64_t rate_ = 0;
  int64_t clock_offset_ = 0;  // seconds the daemon's clock is ahead of the machine's
  int64_t start_skew_ = 0;    // seconds more until the daemon's first synchronisation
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
  const int64_t call = CallCarried();
  Modem(R"({"cmd":"wwan","family":6,"status":"down","end_type":2,"end_code":36})");
  Modem(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":36})");
  NewCall(calls);
  ExpectFiguresAfterDrop(call, calls);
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

// The modem restarts its count during a call while traffic flows. A report below the last one
// shows the restart, and the call goes on from zero on top of what it had counted; a report that
// already holds as much as the last one reads as traffic, and what the totals held before the
// restart is lost to the count. Each row builds totals from zero with some reports of traffic,
// then restarts the count with traffic whose first report holds the given part of those totals.
TEST_F(UsageAccount, AModemCountRestartedDuringACallCountsAllTheReportsShow) {
  NtpServer ntp;
  ASSERT_TRUE(ntp.bound());
  Run();
  const struct {
    const char* what;
    uint64_t rate, reports;  // before the restart
    uint64_t num, den;       // of the totals, in the first report after it
    bool seen;
  } rows[] = {
      {"the next report below the last", 20000, 2, 1, 4, true},
      {"the next report as high as the last", 20000, 1, 1, 1, false},
      // 100,000 a direction, then 110,000.
      {"seed 2598959719", 20000, 1, 11, 10, false},
      // 75,000 a direction, then 150,000.
      {"seed 2084058410", 15000, 1, 2, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RestartCount(0);  // from zero, whatever the row before left
    Carry(row.rate, row.reports);
    ExpectFiguresAsCarried();
    // Read, not reckoned: a report can fall between the traffic's start and the count of reports.
    const uint64_t tx = Sim("tx_bytes");
    ASSERT_EQ(tx, Sim("rx_bytes"));
    RestartCount(tx * row.num / row.den / Sim("stats_period"));
    EXPECT_EQ(unseen_, row.seen ? 0 : int64_t(2 * tx));
    Traffic(0);
    Reports(1);
    ExpectFiguresAsCarried();
  }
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
  EXPECT_EQ(HistoryBytes(), AllCarried());
}

// Random sequences of what a device meets, each step checked against the simulator's count:
// steps taken with the traffic stopped and while it flows. The daemon's clock, and its time
// server, run two hours before a midnight that one step, at a random place in the sequence, moves
// them to and waits out with a call up; from then on a billing day of that midnight's day puts the
// period's start inside the calls that ran across it, and the month holds only what came after.
// Each side's figure of the month is checked, and a fault of the history's writes may outlast many
// network changes, the midnight and a new billing day.
TEST_F(UsageAccount, RandomSequencesCountWhatEachCallCarried) {
  std::mt19937 rng(kzr_test_seed("KZR_USAGE_SEED"));
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  // A midnight of a day that every billing day from 1 to 28 names in every month, so that no
  // other billing day's period begins between the test's first call and it.
  time_t midnight = (time(nullptr) / 86400 + 2) * 86400;
  struct tm day;
  for (gmtime_r(&midnight, &day); day.tm_mday > 28; gmtime_r(&midnight, &day)) midnight += 86400;
  auto daemon_now = [this] { return time(nullptr) + clock_offset_; };
  std::unique_ptr<NtpServer> ntp;
  auto clock_at = [&](time_t daemon_time) {
    clock_offset_ = daemon_time - time(nullptr);
    ntp.reset();
    ntp = std::make_unique<NtpServer>(clock_offset_);
    ASSERT_TRUE(ntp->bound());
  };
  clock_at(midnight - 7200);
  // The model of the billing period: the month begins at the midnight once the clock passed it and
  // the billing day names its day; what was carried by then stays with the month before.
  uint32_t billing_day = 0;
  bool passed = false;
  int64_t carried_by_midnight = 0, roamed_by_midnight = 0;
  auto follow_month = [&] {
    const bool from_midnight = passed && billing_day == static_cast<uint32_t>(day.tm_mday);
    month_before_ = from_midnight ? carried_by_midnight : 0;
    roamed_before_ = from_midnight ? roamed_by_midnight : 0;
  };
  auto set_billing_day = [&](uint32_t d) {
    EXPECT_EQ(Get(Form("setDataPlan&startDate=" + std::to_string(d) +
                       "&monthlyData=0&threshold=80&dataUnit=1"),
                  "error"),
              "0");
    billing_day = d;
    follow_month();
  };
  // A new call the daemon counts from zero.
  auto new_call = [&](uint64_t calls) {
    NewCall(calls);
    carry_over_ = 0;
  };
  // History writes fail from now on, of a kind drawn at random, until end_fault: either the fault
  // is lifted and the reports after it store what the call carried, so that a kill -9 and a start
  // lose nothing, or the kill comes while it holds.
  KzrHistoryFault fault;
  // A held database stalls every write the daemon makes for its busy time-out, the settings' too;
  // a full device refuses the history's alone.
  bool settings_written = false;
  auto hold = [&] {
    const kzr_history_fault_kind& kind =
        kzr_history_fault_kinds[pick(0, std::size(kzr_history_fault_kinds) - 1)];
    SCOPED_TRACE(kind.name);
    settings_written = std::string(kind.name) == "Refused";
    ASSERT_EQ(fault.Hold(Path(kDb), kind), "");
  };
  // The kill comes at any report after the lift: once the call's newest record moved on (every
  // fourth report) the start loses nothing, before that at most what the call carried since the
  // fault began.
  auto end_fault = [&](bool lift) {
    Traffic(0);
    Reports(1);
    const bool lifted = lift || pick(0, 1) == 1;
    const uint64_t after = lifted ? pick(1, 6) : 0;
    SCOPED_TRACE(lifted ? "lifted " + std::to_string(after) + " reports before the kill"
                        : std::string("held until the kill"));
    if (lifted) {
      ASSERT_EQ(fault.Lift(), "");
      Reports(after);
    }
    KillAndStart(fault, after < 6);
  };
  // While history writes fail the network changes up to `changes` times (more than the records
  // kept meanwhile are bounded by when the device is full), with traffic on each side, and the
  // billing day may change: what the figures show counts the sides' records that wait, however
  // many, also when the month is built again meanwhile.
  auto changes_in_fault = [&](uint32_t most) {
    const uint32_t changes = settings_written ? most : std::min(most, 2u);
    for (uint32_t k = 0; k < changes && !HasFatalFailure(); k++) {
      Traffic(0);
      Reports(1);
      Roam(!roaming_);
      Carry(pick(1, 40) * 1000, 1);
    }
    if (!settings_written) return;  // the module's thread waits out each write of every report
    if (pick(0, 1)) set_billing_day(pick(0, 1) ? static_cast<uint32_t>(day.tm_mday) : pick(1, 28));
    Traffic(0);
    Reports(1);
    ExpectFiguresAsCarried();
  };
  auto drop = [&](const std::function<void()>& act) {
    const uint64_t calls = Sim("calls");
    const int64_t call = CallCarried();
    act();
    ExpectFiguresAfterDrop(call, calls);
  };

  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"network drop, reconnected at once",
       [&] {
         drop([&] {
           const uint64_t calls = Sim("calls");
           Modem(R"({"cmd":"wwan","family":6,"status":"down","end_type":2,"end_code":36})");
           Modem(R"({"cmd":"wwan","family":4,"status":"down","end_type":2,"end_code":36})");
           NewCall(calls);
         });
       }},
      {"network drop with reports before the reconnect",
       [&] {
         drop([&] {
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
         });
       }},
      // One family drops while the other still connects: up, connecting, up is one call.
      {"IPv4 drops while IPv6 connects",
       [&] {
         UpOnOneFamily(4, 6);
         PartialDrop(4, 6);
       }},
      {"IPv6 drops while IPv4 connects",
       [&] {
         UpOnOneFamily(6, 4);
         PartialDrop(6, 4);
       }},
      {"disconnect, connect at once",
       [&] {
         const uint64_t calls = Sim("calls");
         ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
         ASSERT_TRUE(Eventually([this] { return Get(Json("Connect"), "error") == "<missing>"; }));
         new_call(calls);
       }},
      {"disconnect, reports, connect",
       [&] {
         const uint64_t calls = Sim("calls");
         ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
         ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
         Reports(2);
         ExpectFiguresAsCarried();
         ASSERT_TRUE(Eventually([this] { return Get(Json("Connect"), "error") == "<missing>"; }));
         new_call(calls);
       }},
      {"modem restarts its count", [&] { RestartCount(rate_); }},
      {"clearing, then reports, a disconnect at once, a network change or a kill -9 and a start",
       [&] {
         // The report after the clearing is where the count starts again: it carries nothing.
         Traffic(0);
         Reports(1);
         const uint32_t next = pick(0, 3);
         // A call of a few seconds, whose time a record after the clearing would show if kept.
         if (next == 1) {
           ASSERT_TRUE(Eventually([this] { return ConnectionTime() >= 4; }));
         }
         const auto cleared = std::chrono::steady_clock::now();
         ASSERT_EQ(Get(Json("SetUsageRecordClear", R"({"clear_time":"now"})"), "error"),
                   "<missing>");
         earlier_ = -int64_t(Sim("carried_tx") + Sim("carried_rx"));
         carry_over_ = -int64_t(Sim("call_tx") + Sim("call_rx"));
         roamed_ = 0;
         roam_from_ = AllCarried();
         carried_by_midnight = roamed_by_midnight = 0;
         follow_month();
         switch (next) {
           case 0:
             Reports(2);
             break;
           case 1: {
             SCOPED_TRACE("a disconnect at once");
             const uint64_t calls = Sim("calls");
             ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
             ASSERT_TRUE(Eventually([this] { return Status() == "0" && !History().empty(); }));
             // The call's time before the clearing is gone with it, also from its last record.
             const int64_t since = std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::steady_clock::now() - cleared)
                                       .count();
             EXPECT_LE(std::stoll(Get(Form("getUseHistory"), "total_duration")), since + 1)
                 << Dump();
             EXPECT_LE(HistorySeconds(), since + 1) << Dump();
             ASSERT_TRUE(
                 Eventually([this] { return Get(Json("Connect"), "error") == "<missing>"; }));
             new_call(calls);
             break;
           }
           case 2:
             // The side's records need a second of their own after the count starts again.
             Reports(3);
             Roam(!roaming_);
             break;
           case 3:
             Kill();
             Run();
             break;
         }
       }},
      {"clean restart",
       [&] {
         Traffic(0);
         Reports(6);  // the call's newest record holds all it carried
         Kill();
         Run();
       }},
      {"restart with the clock off until the first synchronisation steps it",
       [&] {
         Traffic(0);
         Reports(6);
         Kill();
         start_skew_ = (pick(0, 1) ? 1 : -1) * int64_t{pick(60, 7200)};
         Run(pick(0, 1) == 1);
         start_skew_ = 0;
       }},
      {"restart with the error flag",
       [&] {
         Traffic(0);
         Reports(6);
         Kill();
         Run(true);
       }},
      {"history writes fail while the call carries, then a kill -9 and a start",
       [&] {
         Traffic(pick(1, 40) * 1000);
         hold();
         Reports(pick(2, 6));
         end_fault(false);
       }},
      {"history writes fail across a call's end and the next one's first record, then a kill -9 "
       "and a start",
       [&] {
         hold();
         const uint64_t calls = Sim("calls");
         ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
         ASSERT_TRUE(Eventually([this] { return Get(Json("Connect"), "error") == "<missing>"; }));
         new_call(calls);
         Carry(pick(1, 40) * 1000, pick(1, 3));
         end_fault(false);
       }},
      {"history writes fail across changes of the network, then a kill -9 and a start",
       [&] {
         hold();
         changes_in_fault(pick(1, 2) == 1 ? pick(1, 3) : pick(4, 12));
         end_fault(false);
       }},
      {"the network roams, or is the home one again, during the call",
       [&] {
         Traffic(0);
         Reports(1);  // the side's last bytes are reported
         Roam(!roaming_);
       }},
      {"billing day changes",
       [&] { set_billing_day(pick(0, 1) ? static_cast<uint32_t>(day.tm_mday) : pick(1, 28)); }},
  };
  // The clock moves on to just before the midnight across a restart, and the call up then carries
  // traffic before it and after it.
  const std::pair<const char*, std::function<void()>> to_midnight = {
      "the clock moves to just before midnight, which passes during a call", [&] {
        Traffic(0);
        Reports(6);
        // A start that takes so long that the call reaches midnight too soon is made again, with
        // more time before it.
        for (int margin = 20; margin <= 160 && !HasFatalFailure(); margin *= 2) {
          Kill();
          clock_at(midnight - margin);
          Run();
          if (daemon_now() < midnight - 10) break;
        }
        ASSERT_LT(daemon_now(), midnight - 10);
        // Half the time the history's writes fail across midnight, its split's too, and the call
        // carries more before the fault is lifted, a kill -9 and a start: the month then holds
        // exactly what came after midnight.
        const bool failing = pick(0, 1) == 1;
        if (failing) hold();
        Carry(pick(1, 40) * 1000, 2);
        ASSERT_LT(daemon_now(), midnight) << "the traffic before midnight ran past it";
        ASSERT_TRUE(Eventually([&] { return daemon_now() >= midnight + 1; }));
        Reports(2);
        passed = true;
        carried_by_midnight = AllCarried();
        roamed_by_midnight = Roamed();
        follow_month();
        if (failing) {
          Carry(pick(1, 40) * 1000, 2);
          changes_in_fault(pick(0, 1) ? pick(0, 2) : pick(8, 10));
          end_fault(true);
        }
      }};

  Run();
  // A call goes on while the network roams.
  ASSERT_EQ(Get(Json("SetConnectionSettings", R"({"ConnectMode":1,"RoamingConnect":1})"), "error"),
            "<missing>");
  set_billing_day(pick(1, 28));
  // A small machine's share takes fewer steps; the midnight step is always among them.
  const int steps_taken = kzr_share_steps(10, 4);
  const int at_midnight = static_cast<int>(pick(0, static_cast<uint32_t>(steps_taken - 1)));
  for (int i = 0; i < steps_taken && !HasFatalFailure(); i++) {
    const auto& [what, step] =
        i == at_midnight ? to_midnight : steps[pick(0, static_cast<uint32_t>(steps.size() - 1))];
    const bool flowing = pick(0, 1) == 1;
    SCOPED_TRACE(std::to_string(i) + ": " + what + (flowing ? " while traffic flows" : ""));
    Carry(pick(0, 40) * 1000, pick(1, 3));
    ExpectFiguresAsCarried();
    if (flowing) Traffic(pick(1, 40) * 1000);
    step();
    EXPECT_EQ(kzr_agree_all(root_), "");
    Traffic(0);
    Reports(1);  // the last report holds all the modem carried
    ExpectFiguresAsCarried();
    EXPECT_EQ(kzr_agree_all(root_), "");
  }
  ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  ExpectFiguresAsCarried();
  // A call cut by a restart keeps what its last record holds, all it carried here.
  EXPECT_EQ(HistoryBytes(), AllCarried());
  // Each call's connection time is what its record spans.
  EXPECT_EQ(std::stoll(Get(Form("getUseHistory"), "total_duration")), HistorySeconds()) << Dump();
}

// The dual-stack sequence as a user meets it: 800,000 bytes, IPv4 drops while IPv6 connects,
// IPv6 comes back, 40,000 more: the figures and the history hold all 840,000. The call's time
// runs on while it connects again, as its record spans it: the connection time a restart rebuilds
// from the history is the one shown before.
TEST_F(UsageAccount, ADualStackCallCountsOnThroughAPartialDrop) {
  NtpServer ntp;
  ASSERT_TRUE(ntp.bound());
  Run();
  UpOnOneFamily(4, 6);
  const int64_t before = AllCarried() - CallCarried();
  Carry(10000, 2);
  ExpectFiguresAsCarried();
  PartialDrop(4, 6, 10);
  Carry(1000, 4);
  ExpectFiguresAsCarried();
  EXPECT_EQ(CallCarried(), AllCarried() - before);
  ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  ExpectFiguresAsCarried();
  EXPECT_EQ(HistoryBytes(), AllCarried());
  EXPECT_EQ(std::stoll(Get(Form("getUseHistory"), "total_duration")), HistorySeconds()) << Dump();
}

// The daemon's clock runs two hours ahead until a time server appears, and steps back at the
// first synchronisation, between one call's end and the next call's first counted report: no
// record ends before it starts, and the connection time, also after a restart, is not negative.
TEST_F(UsageAccount, AClockSteppedBackAtTheFirstSyncGivesNoNegativeTime) {
  StartDaemon(kTestMethods, {kScale, "KZR_CLOCK_OFFSET=7200"});
  ASSERT_TRUE(Eventually([this] { return Status() == "2"; }));
  const uint64_t calls = Sim("calls");
  ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  ASSERT_TRUE(Eventually([this] { return Get(Json("Connect"), "error") == "<missing>"; }));
  ASSERT_TRUE(Eventually([&] { return Sim("calls") > calls && Status() == "2"; }));
  NtpServer ntp;
  ASSERT_TRUE(ntp.bound());
  ASSERT_TRUE(Eventually([this] { return !History().empty(); }));
  // The call's time runs on through the step.
  const int64_t at_step = ConnectionTime();
  EXPECT_TRUE(Eventually([&] { return ConnectionTime() >= at_step + 2; }))
      << "at the step " << at_step << ", now " << ConnectionTime();
  Carry(1000, 5);
  ASSERT_EQ(Get(Json("DisConnect"), "error"), "<missing>");
  ASSERT_TRUE(Eventually([this] { return Status() == "0"; }));
  // The call's time is what its record spans.
  std::map<int32_t, int32_t> newest;
  for (const kzr_db_usage_record& r : History()) newest[r.start] = std::max(newest[r.start], r.end);
  ASSERT_FALSE(newest.empty());
  const int64_t span = newest.rbegin()->second - newest.rbegin()->first;
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run ? "after a restart" : "before");
    for (const kzr_db_usage_record& r : History()) EXPECT_LE(r.start, r.end);
    const std::string a = Form("getUseHistory");
    EXPECT_GE(std::stoll(Get(a, "total_duration")), 0) << a;
    EXPECT_GE(std::stoll(Get(a, "last_duration")), 0) << a;
    if (run == 0) {
      EXPECT_EQ(std::stoll(Get(a, "last_duration")), span) << a << Dump();
      Restart();
    }
  }
}

// A call runs into a new billing period: what it carried before the period's start stays with the
// month before, the rest is the new month's usage, also after a kill and a restart. The daemon's
// clock, and the time server it follows, run some seconds before the next midnight; the billing
// day is the day after it, set before midnight, or set once midnight is past (the period's start
// is then put inside the call after the clock passed it).
class UsageNewPeriod : public UsageAccount {
 protected:
  void CallIntoANewPeriod(bool day_set_after_midnight) {
    time_t midnight = 0;
    auto daemon_now = [this] { return time(nullptr) + clock_offset_; };
    std::unique_ptr<NtpServer> ntp;
    // A start that takes so long that the call reaches midnight too soon is made again, with more
    // time before it.
    for (int margin = 20; margin <= 160 && !HasFatalFailure(); margin *= 2) {
      if (ntp) Kill();
      const time_t now = time(nullptr);
      midnight = (now / 86400 + 2) * 86400;
      clock_offset_ = midnight - margin - now;
      ntp.reset();
      ntp = std::make_unique<NtpServer>(clock_offset_);
      ASSERT_TRUE(ntp->bound());
      Run();
      if (daemon_now() < midnight - 10) break;
    }
    ASSERT_LT(daemon_now(), midnight - 10);
    struct tm day;
    gmtime_r(&midnight, &day);
    auto set_day = [this](int d) {
      ASSERT_EQ(Get(Form("setDataPlan&startDate=" + std::to_string(d) +
                         "&monthlyData=0&threshold=80&dataUnit=1"),
                    "error"),
                "0");
    };
    // Before midnight: the new day, or one whose period does not begin at that midnight.
    set_day(day_set_after_midnight ? (day.tm_mday == 1 ? 2 : 1) : day.tm_mday);
    Carry(10000, 2);
    ASSERT_LT(daemon_now(), midnight) << "the traffic before midnight ran past it";
    ASSERT_TRUE(Eventually([&] { return daemon_now() >= midnight + 1; }));
    Reports(2);
    const int64_t before = AllCarried();
    if (day_set_after_midnight) set_day(day.tm_mday);
    Carry(10000, 2);
    auto expect_month = [&] {
      const std::string month = std::to_string(AllCarried() - before);
      const std::string all = std::to_string(AllCarried());
      std::string figures;
      EXPECT_TRUE(Eventually([&] {
        const std::string a = Form("getUseHistory");
        figures = Get(a, "total_usage") + " " + Get(a, "monthly_home_usage");
        return figures == all + " " + month;
      })) << "daemon "
          << figures << ", simulator " << all << " " << month << " midnight " << midnight << Dump();
    };
    expect_month();
    Reports(6);  // the call's newest record holds all it carried
    Kill();
    Run();
    expect_month();
  }
};

TEST_F(UsageNewPeriod, ACallIntoANewBillingPeriodCountsOnlyItsNewPartInTheMonth) {
  CallIntoANewPeriod(false);
}

TEST_F(UsageNewPeriod, ABillingDayThatPutsThePeriodsStartInsideTheCallSplitsIt) {
  CallIntoANewPeriod(true);
}

// A settings request with one wrong value among good ones is refused whole: the other values are
// not stored, and the small plan they carry does not cut the running call.
TEST_F(UsageAccount, AUsageSettingsRequestWithOneWrongValueChangesNothing) {
  NtpServer ntp;
  ASSERT_TRUE(ntp.bound());
  Run();
  Carry(10000, 2);
  ExpectFiguresAsCarried();
  auto settings = [this] {
    const std::string a = Json("GetUsageSettings");
    std::string out;
    for (const char* m : {"BillingDay", "MonthlyPlan", "Unit", "TimeLimitFlag", "TimeLimitTimes",
                          "AutoDisconnFlag"})
      out += Get(a, std::string("result.") + m) + " ";
    return out;
  };
  const std::string before = settings();
  EXPECT_EQ(Get(Json("SetUsageSettings",
                     R"({"BillingDay":9,"MonthlyPlan":5000,"Unit":2,"TimeLimitFlag":1,)"
                     R"("TimeLimitTimes":0,"AutoDisconnFlag":1})"),
                "error.code"),
            "070401");
  EXPECT_EQ(settings(), before);
  EXPECT_EQ(Get(Form("SetUsageSettings&startDate=3&monthlyData=6000&dataUnit=1&TimeLimitFlag=0&"
                     "TimeLimitTimes=44641&AutoDisconnFlag=0"),
                "error"),
            "1");
  EXPECT_EQ(settings(), before);
  // Each report checks the plan: a stored plan of 5000 bytes would end the call at the next one.
  Carry(1000, 3);
  EXPECT_EQ(Status(), "2");
  ExpectFiguresAsCarried();
}

}  // namespace

int main(int argc, char** argv) {
  kzr_test_netns_error = kzr_test_enter_netns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
