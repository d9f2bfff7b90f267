// History writes that fail during a call (see kzr_test_history_fault.h), a roaming change during a
// call and a clearing followed at once by a disconnect, on the module's real thread. What a restart
// would read is the history itself: the newest record of each start holds what it counted, and the
// figures are built from them again.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "kzr_modules/usage/tests/usage_module_fixture.h"
#include "kzr_test_history_fault.h"

namespace {

class HistoryFault : public UsageModule {
 protected:
  void TearDown() override {
    EXPECT_EQ(fault_.Lift(), "");
    UsageModule::TearDown();
  }
  void Hold(const kzr_history_fault_kind& kind) {
    ASSERT_EQ(fault_.Hold(kzr_root_path("/kzr-resource/resource/sqlite3/user_info.db3"), kind), "");
  }
  void Lift() { ASSERT_EQ(fault_.Lift(), ""); }
  // The newest record of each start, as the figures a restart builds take them.
  static std::map<int32_t, kzr_db_usage_record> Newest() {
    std::map<int32_t, kzr_db_usage_record> out;
    for (const kzr_db_usage_record& r : History()) {
      auto [it, added] = out.emplace(r.start, r);
      if (!added && r.end >= it->second.end) it->second = r;
    }
    return out;
  }
  KzrHistoryFault fault_;
};

// Where in the call's records the write fails.
enum Where { kFirst, kUpdate, kNewRecord };
class UsageFailedWrite
    : public HistoryFault,
      public ::testing::WithParamInterface<std::tuple<kzr_history_fault_kind, Where>> {};
class UsageFailedClose : public HistoryFault,
                         public ::testing::WithParamInterface<kzr_history_fault_kind> {};

// Writes fail at the call's first record, at an update of it and at the half-hourly new record;
// once the fault is lifted, the next report stores the call's figures, so that a restart then
// loses nothing.
TEST_P(UsageFailedWrite, IsMadeAgainAtTheNextReport) {
  const auto& [fault, where] = GetParam();
  Start();
  Ready();
  Connect();
  uint64_t sent = 0;
  auto report = [&] {
    sent += 1000;
    Report(sent, 4 * sent);
  };
  if (where != kFirst) report();  // the first record is stored
  if (where == kNewRecord) UsageClock::Set(kzr_usage_now() + 1800);
  ASSERT_NO_FATAL_FAILURE(Hold(fault));
  for (int i = 0; i < (where == kFirst ? 1 : 4); i++) report();  // the write falls in here
  Lift();
  report();
  const auto newest = Newest();
  ASSERT_EQ(newest.size(), 1u);
  const kzr_db_usage_record& r = newest.begin()->second;
  EXPECT_EQ(r.tx_bytes, sent);
  EXPECT_EQ(r.rx_bytes, 4 * sent);
  EXPECT_EQ(r.end, kzr_usage_now());
  // And the call goes on being written.
  for (int i = 0; i < 4; i++) report();
  EXPECT_EQ(Newest().begin()->second.tx_bytes, sent);
}

// A call from 23:59:40 carries 1000 bytes a direction every 5 s; the split at midnight fails, and
// so does the record of the next reports. Once the fault is lifted, the record closing at midnight
// holds the 4000 carried by then, and a month built from the history holds only what came after.
TEST_P(UsageFailedClose, AtMidnight) {
  Config("billingday", 11);
  UsageClock::Set("2026-12-10 23:59:40");
  Start();
  Ready();
  Connect();
  for (uint64_t k = 1; k <= 4; k++) Report(1000 * k, 1000 * k);  // to midnight
  ASSERT_NO_FATAL_FAILURE(Hold(GetParam()));
  for (uint64_t k = 5; k <= 6; k++) Report(1000 * k, 1000 * k);
  Lift();
  for (uint64_t k = 7; k <= 8; k++) Report(1000 * k, 1000 * k);
  bool closed = false;
  for (const kzr_db_usage_record& r : History())
    closed |= r.end == str2time("2026-12-11 00:00:00") && r.tx_bytes == 4000 && r.rx_bytes == 4000;
  EXPECT_TRUE(closed) << "no record of the call closes at midnight";
  Conn(E_WWAN_DISCONNECTED);
  Usage().monthly_usage_inited = 0;
  kzr_usage_total m = {};
  ASSERT_EQ(get_monthly_usage(&Usage(), &m), 0);
  EXPECT_EQ(m.HomeDownloadBytes + m.HomeUploadBytes, 2u * 4000);
}

// The last record of a side that a roaming change closes, and the call's last record, are stored
// at the next report when their write fails.
TEST_P(UsageFailedClose, AtARoamingChange) {
  Start();
  Ready();
  Connect(1);
  Report(1000, 1000);
  Network(11, 0);
  ASSERT_NO_FATAL_FAILURE(Hold(GetParam()));
  Report(3000, 3000);  // closes the home side
  Report(4000, 4000);
  Lift();
  auto side = [](int32_t flag) {
    uint64_t sum = 0;
    for (const auto& [start, r] : Newest())
      if (r.flag == flag) sum += r.tx_bytes;
    return sum;
  };
  Report(6000, 6000);
  EXPECT_EQ(side(1), 3000u);
  Report(7000, 7000);  // the roaming side's first record
  EXPECT_EQ(side(0), 4000u);
}

std::string WriteName(
    const ::testing::TestParamInfo<std::tuple<kzr_history_fault_kind, Where>>& i) {
  static const char* const kWhere[] = {"FirstRecord", "Update", "NewRecord"};
  return std::string(std::get<0>(i.param).name) + kWhere[std::get<1>(i.param)];
}
INSTANTIATE_TEST_SUITE_P(Kinds, UsageFailedWrite,
                         ::testing::Combine(::testing::ValuesIn(kzr_history_fault_kinds),
                                            ::testing::Values(kFirst, kUpdate, kNewRecord)),
                         WriteName);
INSTANTIATE_TEST_SUITE_P(Kinds, UsageFailedClose, ::testing::ValuesIn(kzr_history_fault_kinds),
                         [](const ::testing::TestParamInfo<kzr_history_fault_kind>& info) {
                           return std::string(info.param.name);
                         });

// The fault of every write a full device makes.
const kzr_history_fault_kind& Refused() {
  for (const kzr_history_fault_kind& k : kzr_history_fault_kinds)
    if (std::string(k.name) == "Refused") return k;
  return kzr_history_fault_kinds[0];
}

// Home and roaming bytes of a usage figure.
std::pair<uint64_t, uint64_t> Sides(const kzr_usage_total& t) {
  return {t.HomeDownloadBytes + t.HomeUploadBytes, t.RoamDownloadBytes + t.RoamUploadBytes};
}

// A call runs through one long fault of every history write while its network changes side and
// midnights pass, more often than the records kept meanwhile are bounded by. Each side's figure
// holds what that side carried: read for the first time while the fault holds, and built from the
// history alone once the fault is lifted, the call went on and ended, as a kill -9 and a start
// would. With midnights the billing period begins at the second one, and the month holds what came
// after it.
TEST_F(HistoryFault, ManyClosingRecordsInOneFaultAllCount) {
  struct Case {
    const char* name;
    int changes;
    int midnights;
  };
  static const Case kCases[] = {
      {"six network changes", 6, 0},
      {"twenty network changes", 20, 0},
      {"ten midnights", 0, 10},
      {"network changes and midnights", 14, 4},
  };
  Start();
  Ready();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int32_t today = static_cast<int32_t>(kzr_usage_now() / 86400 * 86400);
    const int32_t period = c.midnights >= 2 ? today + 2 * 86400 : -1;
    time_t day_of_period = period;
    struct tm tm = {};
    gmtime_r(&day_of_period, &tm);
    const std::string day = std::to_string(c.midnights >= 2 ? tm.tm_mday : 1);
    EXPECT_EQ(Act(USAGE_ACT_SET_BILLING_DAY, ("{\"BillingDay\":" + day + "}").c_str()).error, 0);
    Connect(1);
    int32_t side = 1;
    uint64_t sent = 0;
    // What each side carried, all and since the period's start.
    std::map<int32_t, uint64_t> all, month;
    auto carry = [&](uint64_t bytes) {
      sent += bytes;
      Report(sent, sent);
      all[side] += 2 * bytes;
      if (kzr_usage_now() > period) month[side] += 2 * bytes;
    };
    auto expect = [&](const kzr_usage_total& t, const std::map<int32_t, uint64_t>& carried) {
      EXPECT_EQ(Sides(t), std::make_pair(carried.count(1) ? carried.at(1) : 0,
                                         carried.count(0) ? carried.at(0) : 0));
    };
    auto expect_built = [&](const char* when, kzr_usage_total* t) {
      SCOPED_TRACE(when);
      Usage().total_usage_inited = 0;
      Usage().monthly_usage_inited = 0;
      kzr_usage_total m = {};
      ASSERT_EQ(get_total_usage(&Usage(), t), 0);
      ASSERT_EQ(get_monthly_usage(&Usage(), &m), 0);
      expect(*t, all);
      expect(m, month);
    };
    for (int k = 0; k < 3; k++) carry(10000);
    ASSERT_NO_FATAL_FAILURE(Hold(Refused()));
    for (int i = 0; i < std::max(c.changes, c.midnights); i++) {
      if (i < c.changes) {
        Network(11, 1 - side);
        carry(1000 + i);  // the report that sees the change closes the side it leaves
        side = 1 - side;
        carry(2000);
      }
      if (i < c.midnights) {
        Ran(86400 - static_cast<int32_t>(kzr_usage_now() % 86400) - 2);
        carry(3000);  // 3 s after midnight
        carry(4000);
      }
    }
    // A split at each midnight and a stretch of each side between them at most.
    EXPECT_LE(Usage().unclosed.size(), KZR_USAGE_UNCLOSED_MAX + 3u * c.midnights);
    kzr_usage_total built = {};
    expect_built("read for the first time during the fault", &built);
    Lift();
    for (int k = 0; k < 10; k++) carry(5000);
    Conn(E_WWAN_DISCONNECTED);
    kzr_usage_total shown = {};
    ASSERT_EQ(get_total_usage(&Usage(), &shown), 0);
    expect(shown, all);
    expect_built("built from the history after the call", &built);
    EXPECT_EQ(built.total_duration, shown.total_duration);
    ASSERT_EQ(kzr_oem_usage_clear_data(&Usage()), 0);
  }
}

// A plan of 900,000 bytes with auto-disconnect: 575,000 carried at home, then the history's writes
// fail and the network roams, so that the home side's last record waits. A figure built again
// meanwhile (the month for a new billing day, or read for the first time, the total read for the
// first time) counts it; after the lift its landing does not count it again, and home traffic
// ends the call at the report that reaches the plan.
TEST_F(HistoryFault, AFigureBuiltWhileARecordWaitsCountsIt) {
  enum Built { kNewBillingDay, kMonthFirstRead, kTotalFirstRead };
  Start();
  Ready();
  for (Built how : {kNewBillingDay, kMonthFirstRead, kTotalFirstRead}) {
    SCOPED_TRACE(how);
    Usage().cfg_data.overFlowState = 1;
    Usage().cfg_data.monthlyplan = 900000;
    g_usage_overtime_inds = 0;
    Connect(1);
    uint64_t sent = 0, home = 0;
    auto carry = [&](uint64_t bytes, bool at_home) {
      sent += bytes;
      Report(sent, sent);
      if (at_home) home += 2 * bytes;
    };
    auto home_shown = [] { return Act(USAGE_ACT_GET_HISTORY).Member("HUseData"); };
    for (int k = 0; k < 5; k++) carry(57500, true);
    ASSERT_NO_FATAL_FAILURE(Hold(Refused()));
    Network(11, 0);
    carry(0, true);  // closes the home side
    for (int k = 0; k < 2; k++) carry(62500, false);
    switch (how) {
      case kNewBillingDay:
        EXPECT_EQ(Act(USAGE_ACT_SET_BILLING_DAY, R"({"BillingDay":5})").error, 0);
        break;
      case kMonthFirstRead:
        Usage().monthly_usage_inited = 0;
        break;
      case kTotalFirstRead: {
        Usage().total_usage_inited = 0;
        kzr_usage_total t = {};
        ASSERT_EQ(get_total_usage(&Usage(), &t), 0);
        EXPECT_EQ(Sides(t), std::make_pair(home, uint64_t{250000}));
        break;
      }
    }
    EXPECT_EQ(home_shown(), std::to_string(home));
    Network(11, 1);
    carry(0, false);  // closes the roaming side
    Lift();
    while (home < 900000) {
      EXPECT_EQ(g_usage_overtime_inds, 0) << "cut at " << home_shown() << ", carried " << home;
      carry(25000, true);
      EXPECT_EQ(home_shown(), std::to_string(home));
    }
    EXPECT_GE(g_usage_overtime_inds, 1) << "not cut at " << home;
    Conn(E_WWAN_DISCONNECTED);
    Usage().monthly_usage_inited = 0;
    EXPECT_EQ(home_shown(), std::to_string(home));
    ASSERT_EQ(kzr_oem_usage_clear_data(&Usage()), 0);
    EXPECT_EQ(Act(USAGE_ACT_SET_BILLING_DAY, R"({"BillingDay":1})").error, 0);
  }
}

// A call changes side during it, each way: what it carried on each side stays with that side, in
// the figures answered while it runs, after it ends and when they are built from the history
// again; neither side's figure goes backwards, and a home plan below what was carried roaming
// does not end the call.
TEST_F(UsageModule, ARoamingChangeSplitsTheCallsRecords) {
  Start();
  Ready();
  for (int32_t first : {0, 1}) {
    SCOPED_TRACE(first ? "home, then roaming" : "roaming, then home");
    const uint64_t plan = 200000;
    Usage().cfg_data.overFlowState = 1;
    Usage().cfg_data.monthlyplan = first ? 0 : static_cast<int64_t>(plan);
    g_usage_overtime_inds = 0;
    Connect(first);
    kzr_usage_total last = {};
    auto check = [&](const char* when) {
      SCOPED_TRACE(when);
      kzr_usage_total t = {}, m = {};
      ASSERT_EQ(get_total_usage(&Usage(), &t), 0);
      ASSERT_EQ(get_monthly_usage(&Usage(), &m), 0);
      EXPECT_GE(t.HomeDownloadBytes, last.HomeDownloadBytes);
      EXPECT_GE(t.RoamDownloadBytes, last.RoamDownloadBytes);
      EXPECT_EQ(m.HomeDownloadBytes, t.HomeDownloadBytes);
      EXPECT_EQ(m.RoamDownloadBytes, t.RoamDownloadBytes);
      last = t;
    };
    uint64_t carried = 0;
    for (int i = 0; i < 6; i++) {
      carried += 260000;
      Report(carried, carried);
      check("on the first side");
    }
    Network(11, first ? 0 : 1);
    check("the change not yet reported");
    for (int i = 0; i < 6; i++) {
      carried += 10000;
      Report(carried, carried);
      check("on the second side");
    }
    EXPECT_EQ(g_usage_overtime_inds, 0);
    const uint64_t first_side = 6 * 260000 + 10000;  // the report that saw the change closes it
    const uint64_t second_side = 5 * 10000;
    auto expect_sides = [&](const char* when) {
      SCOPED_TRACE(when);
      kzr_usage_total t = {};
      ASSERT_EQ(get_total_usage(&Usage(), &t), 0);
      EXPECT_EQ(first ? t.HomeDownloadBytes : t.RoamDownloadBytes, first_side);
      EXPECT_EQ(first ? t.RoamDownloadBytes : t.HomeDownloadBytes, second_side);
    };
    expect_sides("while it runs");
    Conn(E_WWAN_DISCONNECTED);
    expect_sides("after it ended");
    Usage().total_usage_inited = 0;
    expect_sides("built from the history");
    ASSERT_EQ(kzr_oem_usage_clear_data(&Usage()), 0);
  }
}

// A call that comes up roaming while the modem's totals cannot be read starts its count at its
// first report: all it carries from there on is roaming, while it runs, after it ends and when
// built from the history again, and none of it reaches the home plan.
TEST_F(UsageModule, ACallUpRoamingWhoseCountWaitsForItsFirstReportCountsAsRoaming) {
  Sim(R"({"cmd":"fail","service":"wds","msg_id":)" +
      std::to_string(QMI_WDS_GET_PKT_STATISTICS_REQ_V01) + R"(,"count":1000})");
  Start();
  Ready();
  Usage().cfg_data.overFlowState = 1;
  Usage().cfg_data.monthlyplan = 1000;
  g_usage_overtime_inds = 0;
  Connect(0);
  Sim(R"({"cmd":"unfail"})");
  ASSERT_EQ(Usage().clear_point_pending, 1) << "the connect read the modem's totals";
  for (uint64_t k = 1; k <= 4; k++) Report(1000 * k, 1000 * k);
  auto expect_roaming = [&](const char* when) {
    SCOPED_TRACE(when);
    kzr_usage_total t = {};
    ASSERT_EQ(get_total_usage(&Usage(), &t), 0);
    EXPECT_EQ(t.HomeDownloadBytes + t.HomeUploadBytes, 0u);
    EXPECT_EQ(t.RoamDownloadBytes + t.RoamUploadBytes, 2u * 3000);
  };
  expect_roaming("while it runs");
  EXPECT_EQ(g_usage_overtime_inds, 0);
  Conn(E_WWAN_DISCONNECTED);
  expect_roaming("after it ended");
  Usage().total_usage_inited = 0;
  expect_roaming("built from the history");
}

// A clearing and, straight after it, the disconnect: the call's record holds only what came after
// the clearing, on the side it ran, and the connection time built from the history again is that.
TEST_F(UsageModule, AClearingFollowedAtOnceByADisconnectKeepsNothingFromBefore) {
  Start();
  Ready();
  Connect();
  Ran(18);
  Report(1000, 1000);  // 23 s into the call
  ASSERT_EQ(kzr_oem_usage_clear_data(&Usage()), 0);
  Conn(E_WWAN_DISCONNECTED);
  const auto h = History();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_LE(h[0].end - h[0].start, 1);
  EXPECT_EQ(h[0].flag, 1);
  EXPECT_EQ(h[0].tx_bytes + h[0].rx_bytes, 0u);
  Usage().total_usage_inited = 0;
  kzr_usage_total t = {};
  ASSERT_EQ(get_total_usage(&Usage(), &t), 0);
  EXPECT_LE(t.total_duration, 1u);
}

}  // namespace
