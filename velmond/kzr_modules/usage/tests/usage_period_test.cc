// A call's time against steps of the wall clock, and a call split by a period boundary that a new
// billing day puts inside it, on the module's real thread.
#include <cstdint>
#include <string>

#include "kzr_modules/usage/tests/usage_module_fixture.h"

namespace {

// The clock runs two hours ahead until the first synchronisation steps it back during the call:
// the call's time runs on through the step, and the time limit of 3 minutes ends the call at 180 s.
TEST_F(UsageModule, AClockSteppedBackDuringTheCallMovesNeitherItsTimeNorItsLimit) {
  Config("overtime", 3);
  Config("overTimeState", 1);
  UsageClock::Set("2026-12-10 14:00:00");
  Start();
  Card(7);
  Connect();
  Ran(40);
  Advance(5);
  EXPECT_EQ(ConnectionTime(), 45);
  UsageClock::Set("2026-12-10 12:00:45");
  TimeSynced();
  Advance(5);
  EXPECT_EQ(ConnectionTime(), 50);
  Ran(125);
  Advance(1);  // 176 s: still the second minute
  EXPECT_EQ(g_usage_overtime_inds, 0);
  Advance(4);
  EXPECT_GE(g_usage_overtime_inds, 1);
  EXPECT_EQ(ConnectionTime(), 180);
}

// The same forward: a clock that starts behind and steps on by a day adds nothing to the call.
TEST_F(UsageModule, AClockSteppedForwardDuringTheCallAddsNothingToItsTime) {
  Start();
  Card(7);
  Connect();
  Advance(5);
  UsageClock::Set("2026-12-11 12:00:05");
  TimeSynced();
  Advance(5);
  EXPECT_EQ(ConnectionTime(), 10);
}

// A call from 23:59:40 on 10 December carries 1000 bytes a direction in every 5-second report; the
// report at midnight is the last of the period before. Once midnight is past, the billing day is
// set to 11: the period begins at midnight, inside the call, and holds only what the call carried
// after the last report by then, while the call runs, after it ends and when the figures are built
// again from the history.
class UsageBillingDayMoved : public UsageModule {
 protected:
  // by_request: the day is set by a request; else the setting changes under the module and its
  // next report finds it.
  void Run(bool by_request) {
    Config("billingday", 1);
    UsageClock::Set("2026-12-10 23:59:40");
    Start();
    Ready();
    Connect();
    for (uint64_t k = 1; k <= 6; k++) Report(1000 * k, 1000 * k);  // to 00:00:10
    if (by_request) {
      EXPECT_EQ(Act(USAGE_ACT_SET_BILLING_DAY, R"({"BillingDay":11})").error, 0);
    } else {
      Usage().cfg_data.billingday = 11;
      Report(7000, 7000);
    }
    const uint64_t last = by_request ? 6000 : 7000;
    const uint64_t after = 2 * (last - 4000);  // since the midnight report
    EXPECT_EQ(MonthlyBytes(), after);
    Report(last + 1000, last + 1000);
    Conn(E_WWAN_DISCONNECTED);
    EXPECT_EQ(MonthlyBytes(), after + 2000);
    Usage().monthly_usage_inited = 0;
    EXPECT_EQ(MonthlyBytes(), after + 2000);
    kzr_usage_total t = {};
    Usage().total_usage_inited = 0;
    EXPECT_EQ(get_total_usage(&Usage(), &t), 0);
    EXPECT_EQ(t.HomeDownloadBytes + t.HomeUploadBytes, 2 * (last + 1000));
    bool closed = false;
    for (const kzr_db_usage_record& r : History())
      closed |=
          r.end == str2time("2026-12-11 00:00:00") && r.tx_bytes == 4000 && r.rx_bytes == 4000;
    EXPECT_TRUE(closed) << "no record of the call closes at midnight";
  }
  static uint64_t MonthlyBytes() {
    kzr_usage_total m = {};
    EXPECT_EQ(get_monthly_usage(&Usage(), &m), 0);
    return m.HomeDownloadBytes + m.HomeUploadBytes;
  }
};

// A billing day that gives no date is stored as it comes; the period it cannot give is written
// down once, not at every traffic report.
TEST_F(UsageModule, ABillingDayThatGivesNoDateIsWrittenDownOnce) {
  Start();
  Ready();
  LogCapture log;
  EXPECT_EQ(Act(USAGE_ACT_SET_BILLING_DAY, R"({"BillingDay":-2147483648})").error, 0);
  EXPECT_EQ(Usage().cfg_data.billingday, INT32_MIN);
  Usage().cfg_data.overFlowState = 1;  // every report reads the month too
  Connect();
  for (uint64_t k = 1; k <= 8; k++) Report(1000 * k, 1000 * k);
  EXPECT_EQ(Act(USAGE_ACT_GET_HISTORY).error, 0);
  const std::string text = log.Text();
  for (const std::string line : {"gives no date text", "not a date text"}) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
    EXPECT_LE(n, 1u) << line;
  }
}

TEST_F(UsageBillingDayMoved, ByARequest) { Run(true); }
TEST_F(UsageBillingDayMoved, UnderTheModuleUntilItsNextReport) { Run(false); }

}  // namespace
