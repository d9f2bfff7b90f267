// The usage module on its real thread: traffic reports from the modem simulator, the peers'
// indications through the hub, the settings and history in a real database.
#include <sqlite3.h>

#include <tuple>

#include "kzr_modules/usage/tests/usage_module_fixture.h"

namespace {

// The cases of a call's start point: a first call ended with the modem's totals at 1000 and 3000,
// reported once more between the calls; the next call carries 6000 and 7000.
class UsageCallStart : public UsageModule {
 protected:
  void AfterACallThatEndedAt1000And3000() {
    Start();
    Ready();
    Connect();
    Report(1000, 3000);
    Sim(R"({"cmd":"set","state":{"wds":{"connected":false}}})");
    Conn(E_WWAN_DISCONNECTED);
    Advance(5);
  }
  static void ExpectTheCallCounted6000And7000() {
    EXPECT_EQ(Usage().pseudo_curr_call.tx_bytes, 6000u);
    EXPECT_EQ(Usage().pseudo_curr_call.rx_bytes, 7000u);
  }
};

TEST_F(UsageModule, ReportsCountOnlyWithASynchronisedClockAndAReadyCard) {
  Start();
  Connect();
  Report(1000, 1000);
  Report(2000, 4000);
  Card(7);
  Report(3000, 5000);
  Report(4000, 9000);  // still no clock
  EXPECT_EQ(Usage().speed_ul, 0u);
  EXPECT_TRUE(History().empty());
  TimeSynced();
  Card(2);  // the card asks for its PIN again
  Report(5000, 10000);
  Report(6000, 12000);
  EXPECT_EQ(Usage().speed_ul, 0u);
  EXPECT_EQ(Usage().pseudo_curr_call.tx_bytes, 0u);
  EXPECT_TRUE(History().empty());
  EXPECT_STREQ(Usage().info.str_imsi, "");
}

TEST_F(UsageModule, RatesFollowTheCountersOfConsecutiveReports) {
  Start();
  Ready();
  Connect();
  Report(1000, 2000);  // the first report only sets the sample
  EXPECT_EQ(Usage().speed_ul, 0u);
  EXPECT_EQ(Usage().speed_dl, 0u);
  Report(1350, 2750);
  EXPECT_EQ(Usage().speed_ul, 70u);
  EXPECT_EQ(Usage().speed_dl, 150u);
  Report(1357, 2754);  // 7 bytes make 1 B/s, 4 bytes 0
  EXPECT_EQ(Usage().speed_ul, 1u);
  EXPECT_EQ(Usage().speed_dl, 0u);
  Report(2357, 2754);  // nothing received: both rates stand
  Report(2357, 3754);  // nothing sent
  EXPECT_EQ(Usage().speed_ul, 1u);
  EXPECT_EQ(Usage().speed_dl, 0u);
  Report(100, 100);  // the modem started its count again
  EXPECT_EQ(Usage().speed_ul, 1u);
}

// A 32-character IMSI fills its field without a terminator: the copy stops at the field.
TEST_F(UsageModule, ImsiIsTakenFromAReadyCardAndStoredBounded) {
  Start();
  Card(7, std::string(32, '9'));
  char stored[64] = {};
  ASSERT_EQ(kzr_db_get_value("usage_info", "imsi", stored, KZR_DB_TYPE_STRING, sizeof stored), 0);
  EXPECT_EQ(std::string(stored), std::string(32, '9'));
  EXPECT_EQ(Usage().imsiReady, 1);
  Card(7, "");  // no IMSI read: the stored one stays
  EXPECT_EQ(std::string(Usage().info.str_imsi), std::string(32, '9'));
  EXPECT_EQ(Usage().imsiReady, 1);
  Card(0);
  EXPECT_EQ(Usage().imsiReady, 0);
  EXPECT_STREQ(Usage().info.str_imsi, "");
}

TEST_F(UsageModule, DisconnectAddsTheCallToTheHomeOrRoamingFiguresOfBothTotals) {
  Start();
  Ready();
  for (int32_t roam : {1, 0}) {
    SCOPED_TRACE(roam);
    kzr_usage_total month_before = Usage().monthly_usage;
    kzr_usage_total total_before = Usage().total_usage;
    Connect(roam);
    Ran(42);
    Report(300, 700);
    Conn(E_WWAN_DISCONNECTED);
    const kzr_usage_total& m = Usage().monthly_usage;
    const kzr_usage_total& t = Usage().total_usage;
    uint64_t home_dl = roam == 1 ? 700 : 0, roam_dl = roam == 1 ? 0 : 700;
    EXPECT_EQ(m.HomeDownloadBytes - month_before.HomeDownloadBytes, home_dl);
    EXPECT_EQ(m.RoamDownloadBytes - month_before.RoamDownloadBytes, roam_dl);
    EXPECT_EQ(t.HomeDownloadBytes - total_before.HomeDownloadBytes, home_dl);
    EXPECT_EQ(t.RoamDownloadBytes - total_before.RoamDownloadBytes, roam_dl);
    EXPECT_EQ(m.HomeUploadBytes + m.RoamUploadBytes - month_before.HomeUploadBytes -
                  month_before.RoamUploadBytes,
              300u);
    EXPECT_GE(t.total_duration - total_before.total_duration, 42u);
    EXPECT_EQ(kzr_oem_get_last_usage()->rx_bytes, 700u);
    EXPECT_EQ(kzr_oem_get_last_usage()->roam, roam);
    EXPECT_GE(InfoValue("current_point_duration"), 42);
    EXPECT_EQ(Usage().pseudo_curr_call.rx_bytes, 0u);
  }
  // Each call's last record holds its figures and where it ran.
  auto h = History();
  ASSERT_GE(h.size(), 2u);
  EXPECT_EQ(h.back().flag, 0);
  EXPECT_EQ(h.back().rx_bytes, 700u);
  EXPECT_EQ(h.front().flag, 1);
  EXPECT_EQ(h.front().rx_bytes, 700u);
}

// The modem's totals run on across calls and are reported between calls too. A call, a
// disconnect, the reports after it for over half an hour, a failed attempt, a second call with a
// report while it goes down: the figures and the history hold what the two calls carried, also
// when they are built again from the history.
TEST_F(UsageModule, EachCallCountsOnlyTheBytesItCarriedAndOnce) {
  Start();
  Ready();
  Connect();
  Report(100000, 250000);  // the first call carries 350000 bytes
  Advance(5);
  Sim(R"({"cmd":"set","state":{"wds":{"connected":false}}})");
  Conn(E_WWAN_DISCONNECTING);
  Conn(E_WWAN_DISCONNECTED);
  const size_t rows = History().size();
  auto figures = [] {
    Answer history = Act(USAGE_ACT_GET_HISTORY, "{}", E_TN_MSG_REQ);
    return Act(USAGE_ACT_GET_TOTAL_USAGE, "{}", E_TN_MSG_REQ).Member("total_usage") + " " +
           history.Member("monthly_home_usage");
  };
  for (int i = 0; i < 4; i++) Advance(5);
  UsageClock::Set(kzr_usage_now() + 1800);
  for (int i = 0; i < 4; i++) Advance(5);
  EXPECT_EQ(History().size(), rows);
  EXPECT_EQ(figures(), "350000 350000");
  Conn(E_WWAN_CONNECTING);
  Conn(E_WWAN_DISCONNECTED);
  EXPECT_EQ(figures(), "350000 350000");

  Sim(R"({"cmd":"set","state":{"wds":{"connected":true}}})");
  Conn(E_WWAN_CONNECTED);
  Report(150000, 300000);  // 100000 more
  EXPECT_EQ(figures(), "450000 450000");
  Conn(E_WWAN_DISCONNECTING);
  Report(160000, 310000);  // and 20000 while it goes down
  Sim(R"({"cmd":"set","state":{"wds":{"connected":false}}})");
  Conn(E_WWAN_DISCONNECTED);
  Advance(5);
  EXPECT_EQ(figures(), "470000 470000");

  // Built again from the history, as after a restart.
  Usage().total_usage_inited = Usage().monthly_usage_inited = 0;
  EXPECT_EQ(figures(), "470000 470000");
  kzr_usage_total sum = {};
  ASSERT_EQ(kzr_usage_history_sum(nullptr, &sum), 0);
  EXPECT_EQ(sum.HomeUploadBytes + sum.HomeDownloadBytes, 470000u);
}

// The modem's call comes up and reports its traffic before the connection module tells of the
// connect (the two come on different threads): the call counts from the totals the modem reported
// before its call came up, not from those at the connect.
TEST_F(UsageCallStart, TrafficReportedBeforeTheConnectIsTheCalls) {
  AfterACallThatEndedAt1000And3000();
  Sim(R"({"cmd":"set","state":{"wds":{"connected":true}}})");
  Report(6000, 9000);  // the new call's first 11000 bytes
  Conn(E_WWAN_CONNECTED);
  Report(7000, 10000);
  ExpectTheCallCounted6000And7000();
}

// The other order: the connect is handled before the modem's indication that its call came up,
// when the call had carried traffic already, and a report sent before the call came up reaches
// the module after the connect. The call still counts from the totals reported before it.
TEST_F(UsageCallStart, AConnectBeforeTheModemsIndicationCountsFromTheTotalsBeforeTheCall) {
  AfterACallThatEndedAt1000And3000();
  Sim(R"({"cmd":"set","state":{"wds":{"tx_bytes":6000,"rx_bytes":9000}}})");
  Conn(E_WWAN_CONNECTED);  // reads 6000 and 9000
  Sim(R"({"cmd":"set","state":{"wds":{"tx_bytes":1000,"rx_bytes":3000}}})");
  Advance(5);  // the report the modem sent before its call came up
  Sim(R"({"cmd":"set","state":{"wds":{"connected":true}}})");
  Report(7000, 10000);
  ExpectTheCallCounted6000And7000();
}

// The modem's call comes up and carries traffic before the first report of this run: the call
// counts from the totals the modem held as the module started.
TEST_F(UsageCallStart, ACallUpBeforeTheFirstReportCountsFromTheTotalsAtTheStart) {
  Sim(R"({"cmd":"set","state":{"wds":{"tx_bytes":1000,"rx_bytes":3000}}})");
  Start();
  Ready();
  Sim(R"({"cmd":"set","state":{"wds":{"connected":true,"tx_bytes":6000,"rx_bytes":9000}}})");
  Conn(E_WWAN_CONNECTED);
  Report(7000, 10000);
  ExpectTheCallCounted6000And7000();
}

// A modem that starts its count again for every call: the call counts from zero.
TEST_F(UsageModule, TotalsBelowTheCallsStartMeanTheModemCountsFromZero) {
  Start();
  Ready();
  Connect();
  Report(1000, 3000);
  Conn(E_WWAN_DISCONNECTED);
  Advance(5);  // 1000 and 3000 go on being reported
  Connect();   // the modem's counters at zero again
  Report(200, 400);
  EXPECT_EQ(Usage().pseudo_curr_call.tx_bytes, 200u);
  EXPECT_EQ(Usage().pseudo_curr_call.rx_bytes, 400u);
  EXPECT_EQ(InfoValue("clear_point_rx_bytes"), 0);
}

// The modem restarts its count during the call, more than once: each time the call goes on from
// zero on top of what it had counted.
TEST_F(UsageModule, EveryFallOfTheTotalsDuringACallIsARestartOfTheModemsCount) {
  Start();
  Ready();
  Connect();
  for (uint64_t totals : {1000, 500, 800, 100, 300}) Report(totals, 2 * totals);
  EXPECT_EQ(Usage().pseudo_curr_call.tx_bytes, 2100u);
  EXPECT_EQ(Usage().pseudo_curr_call.rx_bytes, 4200u);
}

// The figures built from the history during a call that has records, as after a start with or
// without the error flag: the call counts once, also after it ends.
TEST_F(UsageModule, FiguresRebuiltDuringACallCountItOnce) {
  Start();
  Ready();
  auto figures = [] {
    Answer history = Act(USAGE_ACT_GET_HISTORY, "{}", E_TN_MSG_REQ);
    return Act(USAGE_ACT_GET_TOTAL_USAGE, "{}", E_TN_MSG_REQ).Member("total_usage") + " " +
           history.Member("monthly_home_usage");
  };
  uint64_t carried = 0;
  for (uint8_t clean : {1, 0}) {
    SCOPED_TRACE(clean ? "clean start" : "start with the error flag");
    kzr_clean_start = clean;
    Connect();
    for (uint64_t k = 1; k <= 4; k++) Report(1000 * k, 2000 * k);  // a record is written
    carried += 12000;
    const std::string expected = std::to_string(carried) + " " + std::to_string(carried);
    Usage().total_usage_inited = Usage().monthly_usage_inited = 0;
    EXPECT_EQ(figures(), expected);
    Sim(R"({"cmd":"set","state":{"wds":{"connected":false}}})");
    Conn(E_WWAN_DISCONNECTED);
    EXPECT_EQ(figures(), expected);
    Advance(5);
  }
}

// The modem says the next call has run for longer than the time since the last one ended (it came
// up while the last one was being closed): its records start no earlier than that end, so a
// rebuild from the history keeps both calls.
TEST_F(UsageModule, ACallStartsNoEarlierThanTheLastOneEnded) {
  Start();
  Ready();
  Connect();
  for (uint64_t k = 1; k <= 4; k++) Report(250 * k, 250 * k);
  Conn(E_WWAN_DISCONNECTED);
  Advance(5);
  Network(11, 1);
  Sim(R"({"cmd":"set","state":{"wds":{"connected":true,"tx_bytes":0,"rx_bytes":0}}})");
  CallDuration(60000);
  Conn(E_WWAN_CONNECTED);
  for (uint64_t k = 1; k <= 4; k++) Report(100 * k, 100 * k);
  Conn(E_WWAN_DISCONNECTED);
  Usage().total_usage_inited = 0;
  kzr_usage_total t = {};
  ASSERT_EQ(get_total_usage(&Usage(), &t), 0);
  EXPECT_EQ(t.HomeUploadBytes + t.HomeDownloadBytes, 2800u);
}

TEST_F(UsageModule, AStatusSeenTwiceChangesNothing) {
  Start();
  Ready();
  Connect();
  Report(100, 100);
  Conn(E_WWAN_CONNECTED);  // the same status again: the call's figures stay
  EXPECT_EQ(Usage().pseudo_curr_call.tx_bytes, 100u);
  Conn(E_WWAN_DISCONNECTED);
  int64_t marker = MarkerTime();
  Advance(5);
  Conn(E_WWAN_DISCONNECTED);
  EXPECT_EQ(MarkerTime(), marker);
}

TEST_F(UsageModule, DisconnectWithoutClockOrImsiWritesNoHistoryButKeepsTheFigures) {
  Start();
  Card(7);  // no clock yet: reports are dropped, a call is still accounted at its end
  Connect();
  Ran(30);
  Advance(5);
  EXPECT_EQ(get_pseudo_call_duration(&Usage()), 35u);
  Conn(E_WWAN_DISCONNECTED);
  EXPECT_TRUE(History().empty());
  EXPECT_GE(Usage().monthly_usage.total_duration, 30u);
  EXPECT_GE(Usage().total_usage.total_duration, 30u);
  EXPECT_GE(InfoValue("current_point_duration"), 30);
  EXPECT_EQ(Usage().pseudo_curr_call.duration, 0u);
}

TEST_F(UsageModule, AStoredClearPointLongerThanTheModemsCallIsResetAtConnect) {
  int64_t dur = 5000, tx = 77;
  ASSERT_EQ(kzr_db_update_value("usage_info", "clear_point_dur", &dur, KZR_DB_TYPE_INT64), 0);
  ASSERT_EQ(kzr_db_update_value("usage_info", "clear_point_tx_bytes", &tx, KZR_DB_TYPE_INT64), 0);
  Start();
  Ready();
  EXPECT_EQ(Usage().info.curr_call_clear_point.duration, 5000u);
  Connect();  // the modem's call is a few milliseconds old
  EXPECT_EQ(Usage().info.curr_call_clear_point.duration, 0u);
  EXPECT_EQ(InfoValue("clear_point_dur"), 0);
  EXPECT_EQ(InfoValue("clear_point_tx_bytes"), 0);
}

TEST_F(UsageModule, AShorterClearPointStaysAtConnect) {
  int64_t dur = 20;
  ASSERT_EQ(kzr_db_update_value("usage_info", "clear_point_dur", &dur, KZR_DB_TYPE_INT64), 0);
  Start();
  Ready();
  Network(11, 1);
  Sim(R"({"cmd":"set","state":{"wds":{"connected":true}}})");
  CallDuration(60000);
  Conn(E_WWAN_CONNECTED);
  EXPECT_EQ(InfoValue("clear_point_dur"), 20);
  Advance(5);
  EXPECT_EQ(get_pseudo_call_duration(&Usage()) / 10, 4u);  // 60 s less the 20 s before the clearing
}

// The marker's time bounds the history read after a clean start: the first connect leaves the
// last run's time in place; later connects and every disconnect move it.
TEST_F(UsageModule, TheMarkerFileFollowsConnectsAndDisconnects) {
  Start();
  Ready();
  Connect();
  EXPECT_EQ(MarkerTime(), -1);
  Advance(5);
  Conn(E_WWAN_DISCONNECTED);
  EXPECT_EQ(MarkerTime(), kzr_usage_now());
  EXPECT_EQ(Slurp("/kzr-resource/resource/usage_restart.txt"), "1\n");
  Advance(5);
  Connect();
  EXPECT_EQ(MarkerTime(), kzr_usage_now());
  // No shell writes the marker.
  EXPECT_EQ(Slurp("/var/cmdlog").find("usage_restart"), std::string::npos);
}

TEST_F(UsageModule, AfterAStartWithTheErrorFlagEveryConnectTouchesTheMarker) {
  kzr_clean_start = 0;
  Start();
  Ready();
  Connect();
  EXPECT_EQ(MarkerTime(), kzr_usage_now());
}

TEST_F(UsageModule, HistoryIsWrittenEveryFourthReportAndANewRecordEveryHalfHour) {
  Start();
  Ready();
  Connect();
  Report(10, 20);  // the call's first report starts its record
  auto h = History();
  ASSERT_EQ(h.size(), 1u);
  int32_t start = h[0].start;
  EXPECT_EQ(h[0].end, kzr_usage_now());
  EXPECT_EQ(h[0].rx_bytes, 20u);
  for (int i = 2; i <= 4; i++) Report(10 * i, 20 * i);
  EXPECT_EQ(History()[0].rx_bytes, 20u);
  Report(50, 100);  // the fifth: the record grows
  h = History();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].rx_bytes, 100u);
  EXPECT_EQ(h[0].end, kzr_usage_now());
  EXPECT_EQ(h[0].start, start);
  UsageClock::Set(kzr_usage_now() + 1800);
  for (int i = 6; i <= 9; i++) Report(10 * i, 20 * i);  // the ninth writes again
  h = History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].start, start);
  EXPECT_EQ(h[1].rx_bytes, 180u);
  EXPECT_EQ(h[0].rx_bytes, 100u);
}

TEST_F(UsageModule, AfterClearingTheNextReportBecomesTheByteClearPoint) {
  Start();
  Ready();
  Connect();
  Report(1000, 3000);
  ASSERT_EQ(kzr_oem_usage_clear_data(&Usage()), 0);  // the module's thread is idle here
  EXPECT_TRUE(History().empty());
  Report(1500, 4000);
  EXPECT_EQ(InfoValue("clear_point_tx_bytes"), 1500);
  EXPECT_EQ(InfoValue("clear_point_rx_bytes"), 4000);
  EXPECT_EQ(Usage().call_start_time, kzr_usage_now());
  EXPECT_EQ(Usage().pseudo_curr_call.rx_bytes, 0u);
  Report(1600, 4500);
  EXPECT_EQ(Usage().pseudo_curr_call.tx_bytes, 100u);
  EXPECT_EQ(Usage().pseudo_curr_call.rx_bytes, 500u);
}

// A clearing whose history cannot be deleted (the real database refuses the delete) is refused
// whole: the records, the totals answered, the clear time and the call's clear point stay.
TEST_F(UsageModule, AClearingWhoseHistoryIsNotDeletedIsRefusedAndClearsNothing) {
  Start();
  Ready();
  Connect();
  for (uint64_t i = 1; i <= 4; i++) Report(1000 * i, 3000 * i);
  const std::vector<kzr_db_usage_record> kept = History();
  ASSERT_FALSE(kept.empty());
  const std::string totals = Act(USAGE_ACT_GET_TOTAL_USAGE, "{}", E_TN_MSG_REQ).text;
  const std::string clear_time = Act(USAGE_ACT_GET_CLEAR_TIME).Member("clear_time");
  const int64_t clear_point = InfoValue("clear_point_dur");
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open(kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3").c_str(), &db),
      SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER kept BEFORE DELETE ON usage_history "
                         "BEGIN SELECT RAISE(ABORT, 'kept'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_NE(Act(USAGE_ACT_CLEAR_HISTORY, R"({"clear_time":"2026-12-12 10:00:00"})").error, 0);
  const auto fields = [](const kzr_db_usage_record& r) {
    return std::make_tuple(r.start, r.end, r.flag, r.tx_bytes, r.rx_bytes);
  };
  const std::vector<kzr_db_usage_record> now = History();
  ASSERT_EQ(now.size(), kept.size());
  for (size_t i = 0; i < kept.size(); i++) EXPECT_EQ(fields(now[i]), fields(kept[i])) << i;
  EXPECT_EQ(Act(USAGE_ACT_GET_TOTAL_USAGE, "{}", E_TN_MSG_REQ).text, totals);
  EXPECT_EQ(Act(USAGE_ACT_GET_CLEAR_TIME).Member("clear_time"), clear_time);
  EXPECT_EQ(InfoValue("clear_point_dur"), clear_point);
}

// The history of a period as the web answers read it; the module's thread is idle while a test
// reads it.
TEST_F(UsageModule, MonthlyFiguresAreRebuiltWhenTheBillingDayOrThePeriodChanges) {
  Start();
  Ready();
  Connect();
  Ran(60);
  Report(100, 1000);
  Conn(E_WWAN_DISCONNECTED);  // a call on 10 December
  kzr_usage_total m = {};
  ASSERT_EQ(get_monthly_usage(&Usage(), &m), 0);
  EXPECT_EQ(m.HomeDownloadBytes, 1000u);
  Usage().cfg_data.billingday = 11;  // the period now began on 11 November
  ASSERT_EQ(get_monthly_usage(&Usage(), &m), 0);
  EXPECT_EQ(m.HomeDownloadBytes, 1000u);
  Usage().cfg_data.billingday = 5;  // and now on 5 December
  ASSERT_EQ(get_monthly_usage(&Usage(), &m), 0);
  EXPECT_EQ(m.HomeDownloadBytes, 1000u);
  Usage().cfg_data.billingday = 10;  // 10 December: the call is in
  ASSERT_EQ(get_monthly_usage(&Usage(), &m), 0);
  EXPECT_EQ(m.HomeDownloadBytes, 1000u);
  Usage().cfg_data.billingday = 11;
  ASSERT_EQ(get_monthly_usage(&Usage(), &m), 0);
  EXPECT_EQ(m.HomeDownloadBytes, 1000u);
  // The period of billing day 11 ends: the new one starts empty, without the billing day moving.
  UsageClock::Set("2026-12-11 00:00:01");
  ASSERT_EQ(get_monthly_usage(&Usage(), &m), 0);
  EXPECT_EQ(m.HomeDownloadBytes, 0u);
  kzr_usage_total t = {};
  ASSERT_EQ(get_total_usage(&Usage(), &t), 0);
  EXPECT_EQ(t.HomeDownloadBytes, 1000u);
}

TEST_F(UsageModule, ConnectionTimeLimitIsReportedEveryFiveSecondsOnceReached) {
  Config("overtime", 10);
  Config("overTimeState", 1);
  Start();
  Ready();
  Connect();
  Ran(590);
  Advance(5);
  EXPECT_EQ(g_usage_overtime_inds, 0);
  Advance(5);
  int seen = g_usage_overtime_inds;
  EXPECT_GE(seen, 1);
  Advance(5);
  EXPECT_GT(g_usage_overtime_inds, seen);
  Sim(R"({"cmd":"set","state":{"wds":{"connected":false}}})");
  Conn(E_WWAN_DISCONNECTED);
  seen = g_usage_overtime_inds;
  Advance(5);
  Advance(5);
  EXPECT_EQ(g_usage_overtime_inds, seen);
}

TEST_F(UsageModule, ConnectionTimeLimitSwitchedOffPostsNothing) {
  Config("overtime", 1);
  Config("overTimeState", 0);
  Start();
  Ready();
  Connect();
  Ran(3600);
  Advance(5);
  Advance(5);
  EXPECT_EQ(g_usage_overtime_inds, 0);
}

// Home traffic of the period against the plan, as the switch and the plan allow.
TEST_F(UsageModule, DataPlanLimitCountsHomeTrafficOnly) {
  struct Case {
    const char* what;
    int64_t state, plan;
    int32_t roam;
    bool posted;
  } cases[] = {
      {"home usage equals the plan", 1, 1000, 1, true},
      {"roaming", 1, 1000, 0, false},
      {"switch 2", 2, 1000, 1, false},
      {"no plan", 1, 0, 1, false},
  };
  Start();
  Ready();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Usage().cfg_data.overFlowState = static_cast<int32_t>(c.state);
    Usage().cfg_data.monthlyplan = c.plan;
    Connect(c.roam);
    Report(0, 999);
    EXPECT_EQ(g_usage_overtime_inds, 0);
    Report(1, 999);
    EXPECT_EQ(g_usage_overtime_inds > 0, c.posted);
    Report(1000000, 1000000);
    EXPECT_EQ(g_usage_overtime_inds > 0, c.posted);
    Sim(R"({"cmd":"set","state":{"wds":{"connected":false}}})");
    Conn(E_WWAN_DISCONNECTED);
    ASSERT_EQ(kzr_oem_usage_clear_data(&Usage()), 0);
    g_usage_overtime_inds = 0;
  }
}

TEST_F(UsageModule, AQuietCallIsMadeDormantOnTheSeventhReport) {
  Config("kzr_fast_dormancy_valid", 1);
  Config("fastdormancy_timer", 30);
  Start();
  Ready();
  Connect();
  auto dormant = [] {
    int n = 0;
    for (const auto& r : Requests("wds")) n += r.msg_id == QMI_WDS_GO_DORMANT_REQ_V01;
    return n;
  };
  Requests();
  for (int i = 1; i <= 6; i++) Report(500, 500);
  EXPECT_EQ(dormant(), 0);
  Report(500, 500);
  EXPECT_EQ(dormant(), 1);
  EXPECT_EQ(State({"wds", "dormancy_timer"}), "30");
  for (int i = 1; i <= 5; i++) Report(500, 500);  // the count began again at 1
  EXPECT_EQ(dormant(), 0);
  Report(500, 756);  // 256 bytes: busy
  EXPECT_EQ(dormant(), 0);
  Report(500, 1011);  // 255 bytes: quiet
  EXPECT_EQ(dormant(), 1);
}

TEST_F(UsageModule, ChannelRateFollowsTheRegisteredRadioTechnology) {
  Start();
  const struct {
    int32_t nw_type;
    uint32_t down, up;
  } cases[] = {{11, 100000000, 50000000},
               {3, 7200000, 2000000},
               {13, 42200000, 5742000},
               {0, 0, 0},
               {6, 0, 0},
               {7, 0, 0},
               {8, 0, 0},
               {10, 0, 0},
               {14, 0, 0}};
  for (const auto& c : cases) {
    Network(c.nw_type, 1);
    uint32_t down = 9, up = 9;
    EXPECT_EQ(get_channel_rate(&Usage(), &down, &up), 0);
    EXPECT_EQ(down, c.down) << c.nw_type;
    EXPECT_EQ(up, c.up) << c.nw_type;
  }
  Network(11, 1, 0);  // not registered: the last registered technology stays
  Network(11, 1, 1, KZR_NW_SIGNAL_CHG_IND);
  uint32_t down = 0, up = 0;
  EXPECT_EQ(get_channel_rate(&Usage(), &down, &up), 0);
  EXPECT_EQ(down, 100000000u);
}

TEST_F(UsageModule, UnknownActsAreAnsweredWithMinusOne) {
  Start();
  for (int32_t act : {27, -1}) EXPECT_EQ(test_module_ask(MODULE_USAGE, act), -1) << act;
}

}  // namespace
