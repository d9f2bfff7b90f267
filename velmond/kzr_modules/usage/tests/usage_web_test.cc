// The usage web acts during a call, on the module's real thread: what the whole-program tests
// cannot drive while no data connection module publishes the call's status.
#include "kzr_modules/usage/tests/usage_module_fixture.h"

namespace {

TEST_F(UsageModule, UsedTimesCountFromTheMomentTheLimitWasSwitchedOn) {
  Start();
  Ready();
  Connect();
  Ran(30 * 60);
  Advance(5);
  EXPECT_EQ(Act(USAGE_ACT_SET_OVERTIME_STATE, R"({"TimeLimitFlag":1})").error, 0);
  EXPECT_EQ(Usage().used_times_after_set_limit, 30u);
  Ran(5 * 60 - 5);
  Advance(5);
  EXPECT_EQ(Act(USAGE_ACT_GET_USED_TIMES).Member("UsedTimes"), "5");
  EXPECT_EQ(Act(USAGE_ACT_SET_OVERTIME_STATE, R"({"TimeLimitFlag":1})").error, 0);
  EXPECT_EQ(Usage().used_times_after_set_limit, 0u);  // on again: no new point
  EXPECT_EQ(Act(USAGE_ACT_SET_OVERTIME_STATE, R"({"TimeLimitFlag":0})").error, 0);
  EXPECT_EQ(Act(USAGE_ACT_SET_OVERTIME_STATE, R"({"TimeLimitFlag":1})").error, 0);
  EXPECT_EQ(Usage().used_times_after_set_limit, 35u);
  // Read while the call is still in the minute the limit was switched on: the whole call.
  EXPECT_EQ(Act(USAGE_ACT_GET_USED_TIMES).Member("UsedTimes"), "35");
  EXPECT_EQ(Usage().used_times_after_set_limit, 0u);
}

TEST_F(UsageModule, SwitchingTheLimitOnPastItEndsTheCallAtOnce) {
  Start();
  Ready();
  Connect();
  Ran(20 * 60);
  Advance(5);
  EXPECT_EQ(Act(USAGE_ACT_SET_OVERTIME, R"({"TimeLimitTimes":10})").error, 0);
  EXPECT_EQ(g_usage_overtime_inds, 0);  // the limit is still off
  EXPECT_EQ(Act(USAGE_ACT_SET_OVERTIME_STATE, R"({"TimeLimitFlag":1})").error, 0);
  EXPECT_EQ(g_usage_overtime_inds, 1);
  EXPECT_EQ(Act(USAGE_ACT_SET_OVERTIME, R"({"TimeLimitTimes":30})").error, 0);
  EXPECT_EQ(g_usage_overtime_inds, 1);
  EXPECT_EQ(Act(USAGE_ACT_SET_OVERTIME, R"({"TimeLimitTimes":20})").error, 0);
  EXPECT_EQ(g_usage_overtime_inds, 2);
}

// "SetUsageSettings" runs act 11 (the switch) before act 9 (the limit): the last step stores the
// request's values together, so the call is held to the limit the request carries, not to the
// one stored before; a request without the limit is refused and changes nothing.
TEST_F(UsageModule, SwitchingTheLimitOnWithANewLimitChecksTheCallAgainstTheNewOne) {
  Start();
  Ready();
  Connect();
  Ran(30 * 60);
  Advance(5);
  EXPECT_EQ(Act(USAGE_ACT_GET_OVERTIME).Member("TimeLimitTimes"), "1440");  // as shipped
  Usage().cfg_data.overtime = 10;  // a limit the call is past, stored earlier
  struct Case {
    const char* request;
    int posted_by_switch, posted_by_limit;  // limit indications after act 11, after act 9
    int32_t limit_error;
  } cases[] = {
      {R"({"TimeLimitFlag":1,"TimeLimitTimes":90})", 0, 0, 0},
      {R"({"TimeLimitFlag":0,"TimeLimitTimes":10})", 0, 0, 0},
      {R"({"TimeLimitFlag":1,"TimeLimitTimes":20})", 0, 1, 0},
      {R"({"TimeLimitFlag":1})", 0, 0, USAGE_ERR_SET_SETTINGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    g_usage_overtime_inds = 0;
    EXPECT_EQ(Act(USAGE_ACT_SET_OVERTIME_STATE, c.request, E_JSON_MSG_REQ, 1).error, 0);
    EXPECT_EQ(g_usage_overtime_inds, c.posted_by_switch);
    EXPECT_EQ(Act(USAGE_ACT_SET_OVERTIME, c.request).error, c.limit_error);
    EXPECT_EQ(g_usage_overtime_inds, c.posted_by_limit);
  }
}

// A settings request whose later step failed is put back: the settings from before it are in force
// and stored again, and a step that stored nothing puts nothing back.
TEST_F(UsageModule, APutBackRestoresTheSettingsBeforeTheRequest) {
  Start();
  Ready();
  auto stored = [](const char* column) {
    int64_t v = -1;
    EXPECT_EQ(kzr_db_get_value("usage_config", column, &v, KZR_DB_TYPE_INT64, sizeof v), 0)
        << column;
    return v;
  };
  const kzr_usage_config before = Usage().cfg_data;
  const char* request = R"({"TimeLimitFlag":1,"TimeLimitTimes":90})";
  web_data_q_data first = {}, last = {};
  EXPECT_EQ(
      Act(USAGE_ACT_SET_OVERTIME_STATE, request, E_JSON_MSG_REQ, 1, KZR_PHASE_APPLY, &first).error,
      0);
  EXPECT_EQ(Act(USAGE_ACT_SET_OVERTIME, request, E_JSON_MSG_REQ, 0, KZR_PHASE_APPLY, &last).error,
            0);
  ASSERT_EQ(stored("overtime"), 90);
  ASSERT_EQ(stored("overTimeState"), 1);
  EXPECT_EQ(
      Act(USAGE_ACT_SET_OVERTIME, request, E_JSON_MSG_REQ, 0, KZR_PHASE_PUT_BACK, &last).error, 0);
  EXPECT_EQ(
      Act(USAGE_ACT_SET_OVERTIME_STATE, request, E_JSON_MSG_REQ, 1, KZR_PHASE_PUT_BACK, &first)
          .error,
      0);
  EXPECT_EQ(Usage().cfg_data.overtime, before.overtime);
  EXPECT_EQ(Usage().cfg_data.overTimeState, before.overTimeState);
  EXPECT_EQ(stored("overtime"), before.overtime);
  EXPECT_EQ(stored("overTimeState"), before.overTimeState);
}

TEST_F(UsageModule, HistoryAnswerSplitsHomeAndRoamingAndShowsTheCallsTime) {
  Start();
  Ready();
  Connect(1);
  Ran(95);
  Report(300, 700);  // 100 s
  Conn(E_WWAN_DISCONNECTED);
  Advance(5);
  Connect(0);
  Ran(45);
  Report(20, 80);  // 50 s
  Answer a = Act(USAGE_ACT_GET_HISTORY, "{}", E_TN_MSG_REQ);
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(a.Member("monthly_home_upload"), "300");
  EXPECT_EQ(a.Member("monthly_home_download"), "700");
  EXPECT_EQ(a.Member("monthly_home_usage"), "1000");
  EXPECT_EQ(a.Member("monthly_roam_upload"), "20");
  EXPECT_EQ(a.Member("monthly_roam_download"), "80");
  EXPECT_EQ(a.Member("monthly_roam_usage"), "100");
  EXPECT_EQ(std::stoi(a.Member("last_duration")) / 10, 5);  // this call's
  EXPECT_EQ(std::stoi(a.Member("total_duration")) / 10, 15);
  Conn(E_WWAN_DISCONNECTED);
  a = Act(USAGE_ACT_GET_HISTORY, "{}", E_TN_MSG_REQ);
  EXPECT_EQ(a.Member("last_duration"), std::to_string(Usage().info.current_point_duration));
  EXPECT_EQ(std::stoi(a.Member("last_duration")) / 10, 5);
  // A counter gone below zero is shown as nothing used, and the sum uses what is shown.
  Usage().monthly_usage.HomeUploadBytes = ~uint64_t{0} - 5;
  a = Act(USAGE_ACT_GET_HISTORY, "{}", E_TN_MSG_REQ);
  EXPECT_EQ(a.Member("monthly_home_upload"), "0");
  EXPECT_EQ(a.Member("monthly_home_usage"), "700");
}

TEST_F(UsageModule, LastUsageIsTheCurrentCallsWhileItHasBytes) {
  Start();
  Ready();
  Connect();
  Report(300, 700);
  Conn(E_WWAN_DISCONNECTED);
  Answer a = Act(USAGE_ACT_GET_LAST_SUM, "{}", E_TN_MSG_REQ);
  EXPECT_EQ(a.Member("last_usage"), "1000");
  a = Act(USAGE_ACT_GET_LAST_SEPARATE, "{}", E_TN_MSG_REQ);
  EXPECT_EQ(a.Member("last_upload"), "300");
  EXPECT_EQ(a.Member("last_download"), "700");
  Connect();
  EXPECT_EQ(Act(USAGE_ACT_GET_LAST_SUM, "{}", E_TN_MSG_REQ).Member("last_usage"), "0");
  Report(10, 0);
  Report(40, 2);
  EXPECT_EQ(Act(USAGE_ACT_GET_LAST_SUM, "{}", E_TN_MSG_REQ).Member("last_usage"), "42");
}

// Reading the last call's bytes stores nothing: a connection attempt that fails afterwards
// (connecting, then disconnected) adds nothing to the figures.
TEST_F(UsageModule, AFailedAttemptAfterReadingTheLastCallCountsNothing) {
  Start();
  Ready();
  Connect();
  Report(300, 700);
  Conn(E_WWAN_DISCONNECTED);
  kzr_usage_total month = Usage().monthly_usage, total = Usage().total_usage;
  EXPECT_EQ(Act(USAGE_ACT_GET_LAST_SEPARATE).Member("DlBytes"), "700");
  Conn(E_WWAN_CONNECTING);
  Conn(E_WWAN_DISCONNECTED);
  EXPECT_EQ(Usage().monthly_usage.HomeDownloadBytes, month.HomeDownloadBytes);
  EXPECT_EQ(Usage().total_usage.HomeUploadBytes, total.HomeUploadBytes);
  EXPECT_EQ(Act(USAGE_ACT_GET_LAST_SEPARATE).Member("DlBytes"), "0");
}

// The members "GetConnectionState" takes from the usage module, in the JSON kind's keys.
TEST_F(UsageModule, ConnectionStateMembersFollowTheCallAndTheRadio) {
  Start();
  Ready();
  Connect();
  Ran(51);
  Report(1000, 2000);
  Report(1500, 4000);
  Answer rate = Act(USAGE_ACT_GET_CUR_RATE);
  EXPECT_EQ(rate.Member("Speed_Ul"), "100");
  EXPECT_EQ(rate.Member("Speed_Dl"), "400");
  Answer channel = Act(USAGE_ACT_GET_CHANNEL_RATE);
  EXPECT_EQ(channel.Member("DlRate"), "100000000");
  EXPECT_EQ(channel.Member("UlRate"), "50000000");
  Network(3, 1);
  EXPECT_EQ(Act(USAGE_ACT_GET_CHANNEL_RATE).Member("DlRate"), "7200000");
  Network(7, 1);
  EXPECT_EQ(Act(USAGE_ACT_GET_CHANNEL_RATE).Member("UlRate"), "0");
  Answer bytes = Act(USAGE_ACT_GET_LAST_SEPARATE);
  EXPECT_EQ(bytes.Member("UlBytes"), "1500");
  EXPECT_EQ(bytes.Member("DlBytes"), "4000");
  EXPECT_EQ(std::stoi(Act(USAGE_ACT_GET_CONN_TIME).Member("ConnectionTime")) / 10, 6);
}

TEST_F(UsageModule, TotalsHaveNoJsonMembers) {
  Start();
  Answer a = Act(USAGE_ACT_GET_TOTAL_USAGE);
  EXPECT_EQ(a.error, 0);
  EXPECT_TRUE(a.text.empty() || a.text == "{ }" || a.text == "{}") << a.text;
  EXPECT_EQ(Act(USAGE_ACT_GET_TOTAL_USAGE, "{}", E_TN_MSG_REQ).Member("total_usage"), "0");
}

}  // namespace
