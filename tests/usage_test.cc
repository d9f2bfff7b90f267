// The usage module end to end: the real daemon, requests over the web socket in both kinds, the
// settings and the usage history in the daemon's database.
//
// The call-time behaviour (limits, used times, the history of a running call, the connection
// state members) needs the data connection to publish the call's status; until that module runs
// in the daemon it is tested on the module's thread (velmond/kzr_modules/usage/tests).
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>

#include "kzr_db.h"
#include "web_daemon.h"

namespace {

class Usage : public WebDaemon {
 protected:
  // The test's own handle on the daemon's database, for what no web method shows.
  template <typename F>
  void WithDb(F f) {
    setenv("KZR_ROOT", root_.c_str(), 1);
    f();
    kzr_db_close_sqlite();
  }
  int HistoryCount() {
    int n = -1;
    WithDb([&] {
      kzr_db_usage_list list = {};
      if (kzr_db_get_usage_total_num_data(nullptr, &list) == 0) n = list.count;
      free(list.records);
    });
    return n;
  }
  // The error code of a JSON-RPC answer, "0" for a result, "no answer" for none.
  static std::string JsonError(const std::string& answer) {
    std::string code = Get(answer, "error.code");
    if (code != "<missing>") return code;
    return Get(answer, "result") == "<missing>" ? "no answer" : "0";
  }
};

constexpr const char* kSettings =
    R"({"BillingDay":15,"MonthlyPlan":5000000000,"Unit":2,"TimeLimitFlag":1,)"
    R"("TimeLimitTimes":90,"AutoDisconnFlag":1})";

TEST_F(Usage, SettingsAreAnsweredBackAlsoAfterARestart) {
  StartDaemon();
  EXPECT_EQ(
      Get(Form("setDataPlan&startDate=12&monthlyData=8000000000&threshold=80&dataUnit=1"), "error"),
      "0");
  std::string plan = Form("getDataPlan");
  EXPECT_EQ(Get(plan, "startDate"), "12");
  EXPECT_EQ(Get(plan, "monthlyData"), "8000000000");
  EXPECT_EQ(Get(plan, "threshold"), "80");
  EXPECT_EQ(Get(plan, "dataUnit"), "1");
  EXPECT_EQ(JsonError(Json("SetUsageSettings", kSettings)), "0");
  EXPECT_EQ(JsonError(Json("SetFDTimer", R"({"FDTimer":60})")), "0");
  EXPECT_EQ(Get(Form("SetUsageSettings&startDate=15&monthlyData=5000000000&dataUnit=2&"
                     "TimeLimitFlag=1&TimeLimitTimes=90&AutoDisconnFlag=1"),
                "error"),
            "0");
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run ? "after a restart" : "before");
    std::string json = Json("GetUsageSettings");
    EXPECT_EQ(Get(json, "result.BillingDay"), "15") << json;
    EXPECT_EQ(Get(json, "result.MonthlyPlan"), "5000000000");
    EXPECT_EQ(Get(json, "result.Unit"), "2");
    EXPECT_EQ(Get(json, "result.TimeLimitFlag"), "1");
    EXPECT_EQ(Get(json, "result.TimeLimitTimes"), "90");
    EXPECT_EQ(Get(json, "result.AutoDisconnFlag"), "1");
    EXPECT_EQ(Get(json, "result.UsedData"), "0");
    EXPECT_EQ(Get(json, "result.UsedTimes"), "0");
    std::string form = Form("GetUsageSettings");
    EXPECT_EQ(Get(form, "startDate"), "15") << form;
    EXPECT_EQ(Get(form, "TimeLimitTimes"), "90");
    EXPECT_EQ(Get(Json("GetFDTimer"), "result.FDTimer"), "60");
    EXPECT_EQ(Get(Form("GetFDTimer"), "FDTimer"), "60");
    EXPECT_EQ(Get(Json("GetUsageRecord"), "result.MonthlyPlan"), "5000000000");
    EXPECT_EQ(Get(Form("getDataPlan"), "threshold"), "80");
    Restart();
  }
}

TEST_F(Usage, SettingsOutOfRangeOrMalformedAreRefusedAndNothingChanges) {
  StartDaemon();
  ASSERT_EQ(JsonError(Json("SetUsageSettings", kSettings)), "0");
  const char* refused[] = {
      R"("TimeLimitTimes":0)",     R"("TimeLimitTimes":44641)", R"("TimeLimitTimes":-5)",
      R"("TimeLimitTimes":"abc")", R"("TimeLimitTimes":null)",  R"("TimeLimitTimes":4294967296)",
  };
  for (const char* bad : refused) {
    std::string params = std::string(R"({"BillingDay":15,"MonthlyPlan":5000000000,"Unit":2,)") +
                         R"("TimeLimitFlag":1,"AutoDisconnFlag":1,)" + bad + "}";
    EXPECT_EQ(JsonError(Json("SetUsageSettings", params)), "070401") << bad;
    EXPECT_EQ(Get(Json("GetUsageSettings"), "result.TimeLimitTimes"), "90") << bad;
  }
  std::string negative = kSettings;
  negative.replace(negative.find("5000000000"), 10, "-1");
  EXPECT_EQ(JsonError(Json("SetUsageSettings", negative)), "070401");
  EXPECT_EQ(Get(Json("GetUsageSettings"), "result.MonthlyPlan"), "5000000000");
  // Without the member at all.
  EXPECT_EQ(JsonError(Json("SetUsageSettings", R"({"BillingDay":15})")), "070401");
  EXPECT_EQ(Get(Json("GetUsageSettings"), "result.TimeLimitTimes"), "90");
  EXPECT_EQ(Get(Form("SetUsageSettings&startDate=15&monthlyData=-1&dataUnit=2&TimeLimitFlag=1&"
                     "TimeLimitTimes=90&AutoDisconnFlag=1"),
                "error"),
            "1");
  EXPECT_EQ(Get(Json("GetUsageSettings"), "result.MonthlyPlan"), "5000000000");
  EXPECT_EQ(JsonError(Json("SetUsageSettings",
                           std::string(kSettings).replace(strlen(kSettings) - 1, 0, R"(,"x":1)"))),
            "0");
  // The edges of the range; the billing day is stored as it comes.
  std::string edge = R"({"BillingDay":45,"MonthlyPlan":0,"Unit":0,"TimeLimitFlag":0,)"
                     R"("TimeLimitTimes":44640,"AutoDisconnFlag":0})";
  EXPECT_EQ(JsonError(Json("SetUsageSettings", edge)), "0");
  std::string json = Json("GetUsageSettings");
  EXPECT_EQ(Get(json, "result.TimeLimitTimes"), "44640");
  EXPECT_EQ(Get(json, "result.BillingDay"), "45");
  EXPECT_EQ(Get(json, "result.MonthlyPlan"), "0");
}

TEST_F(Usage, AnUnknownFastDormancyTimerIsRefusedAndTheTimerStays) {
  StartDaemon();
  ASSERT_EQ(JsonError(Json("SetFDTimer", R"({"FDTimer":30})")), "0");
  EXPECT_EQ(JsonError(Json("SetFDTimer", R"({"FDTimer":15})")), "-1");
  EXPECT_EQ(Get(Json("GetFDTimer"), "result.FDTimer"), "30");
  ASSERT_EQ(Get(Form("SetFDTimer&FDTimer=120"), "error"), "0");
  EXPECT_EQ(JsonError(Json("SetFDTimer", R"({"FDTimer":"x"})")), "-1");
  EXPECT_EQ(Get(Form("GetFDTimer"), "FDTimer"), "120");
  EXPECT_EQ(JsonError(Json("SetFDTimer", R"({"FDTimer":0})")), "0");
  Restart();
  EXPECT_EQ(Get(Json("GetFDTimer"), "result.FDTimer"), "0");
}

TEST_F(Usage, SettingADataPlanClearsThePushTimesOfItsKind) {
  WithDb([] {
    kzr_db_push_dev dev = {};
    strcpy(dev.token, "phone");
    dev.served = 1;
    ASSERT_EQ(kzr_db_set_dev(&dev), 0);
    ASSERT_EQ(kzr_db_update_push_time(&dev, 0), 0);
    ASSERT_EQ(kzr_db_update_push_time(&dev, 1), 0);
  });
  StartDaemon();
  EXPECT_EQ(Get(Form("setDataPlan&startDate=1&monthlyData=1000&threshold=90&dataUnit=0"), "error"),
            "0");
  WithDb([] {
    kzr_db_push_dev dev = {};
    ASSERT_EQ(kzr_db_get_dev("phone", &dev), 0);
    EXPECT_STRNE(dev.last_push[0], "");
    EXPECT_STREQ(dev.last_push[1], "");
  });
}

TEST_F(Usage, ClearingDropsTheHistoryAndKeepsTheClearTime) {
  WithDb([] {
    const kzr_db_usage_record recs[] = {{1000, 2000, 1, 0, 300, 700}, {5000, 6000, 0, 0, 20, 80}};
    for (const auto& r : recs) ASSERT_EQ(kzr_db_insert_usage_history_data_internal(&r), 0);
  });
  // The history of earlier runs is read up to the marker of the last call.
  Write("/kzr-resource/resource/usage_restart.txt", "1\n");
  StartDaemon();
  EXPECT_EQ(Get(Form("getUseHistory"), "total_usage"), "1100");
  EXPECT_EQ(Get(Json("SetUsageRecordClear"), "error.code"), "-1");  // no clear time
  std::string too_long = R"({"clear_time":")" + std::string(64, '1') + R"("})";
  EXPECT_EQ(Get(Json("SetUsageRecordClear", too_long), "error.code"), "-1");
  EXPECT_EQ(Get(Json("SetUsageRecordClear", R"({"clear_time":"2026-12-12\n10:00"})"), "error.code"),
            "-1");
  EXPECT_EQ(HistoryCount(), 2);
  EXPECT_EQ(Get(Form("getUseHistory"), "total_usage"), "1100");
  std::string fits = std::string(63, '2');
  EXPECT_EQ(JsonError(Json("SetUsageRecordClear", R"({"clear_time":")" + fits + R"("})")), "0");
  EXPECT_EQ(Get(Form("getUseHistory"), "clear_time"), fits);
  const auto cleared = std::chrono::steady_clock::now();
  EXPECT_EQ(JsonError(Json("SetUsageRecordClear", R"({"clear_time":"2026-12-12 10:00:00"})")), "0");
  EXPECT_EQ(HistoryCount(), 0);
  std::string history = Form("getUseHistory");
  EXPECT_EQ(Get(history, "clear_time"), "2026-12-12 10:00:00");
  EXPECT_EQ(Get(history, "total_usage"), "0");
  EXPECT_EQ(Get(history, "monthly_home_usage"), "0");
  // The start-up call runs on: it counts only the seconds since the clearing.
  const auto since =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - cleared);
  EXPECT_LE(std::stoll(Get(history, "total_duration")), since.count() + 1) << history;
  std::string record = Json("GetUsageRecord");
  EXPECT_EQ(Get(record, "result.HUseData"), "0") << record;
  EXPECT_EQ(Get(record, "result.RoamUseData"), "0");
  EXPECT_EQ(Get(Form("setUseHistoryClear&clear_time=2026-12-13 08:00:00"), "error"), "0");
  Restart();
  EXPECT_EQ(Get(Form("getUseHistory"), "clear_time"), "2026-12-13 08:00:00");
}

// A clearing whose history delete fails (here a trigger of the test refuses it; on the device a
// partition with room for the clear time but not for the delete's journal) answers the error and
// clears nothing: the clear time, the counters and the history stay, also after a kill -9.
TEST_F(Usage, AClearingWhoseHistoryDeleteFailsClearsNothing) {
  WithDb([] {
    const kzr_db_usage_record recs[] = {{1000, 2000, 1, 0, 300, 700}, {5000, 6000, 0, 0, 20, 80}};
    for (const auto& r : recs) ASSERT_EQ(kzr_db_insert_usage_history_data_internal(&r), 0);
    const char before[] = "2026-12-01 00:00:00";
    ASSERT_EQ(kzr_db_update_value("usage_info", "clear_history_time", before, KZR_DB_TYPE_STRING),
              0);
  });
  auto sql = [&](const char* text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path("/kzr-resource/resource/sqlite3/user_info.db3").c_str(), &db),
              SQLITE_OK);
    // The running daemon may hold the database a moment (a sample written on a slow machine).
    sqlite3_busy_timeout(db, 30000);
    EXPECT_EQ(sqlite3_exec(db, text, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  sql("CREATE TRIGGER held BEFORE DELETE ON usage_history BEGIN SELECT RAISE(ABORT, 'held'); END");
  Write("/kzr-resource/resource/usage_restart.txt", "1\n");
  StartDaemon();
  const char* clear = R"({"clear_time":"2026-12-12 10:00:00"})";
  EXPECT_EQ(Get(Json("SetUsageRecordClear", clear), "error.code"), "-1");
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run ? "after a kill and a restart" : "at once");
    std::string history = Form("getUseHistory");
    EXPECT_EQ(Get(history, "clear_time"), "2026-12-01 00:00:00") << history;
    EXPECT_EQ(Get(history, "total_usage"), "1100");
    EXPECT_EQ(HistoryCount(), 2);
    Restart();
  }
  // With the delete allowed again the same request clears.
  sql("DROP TRIGGER held");
  EXPECT_EQ(JsonError(Json("SetUsageRecordClear", clear)), "0");
  EXPECT_EQ(Get(Form("getUseHistory"), "total_usage"), "0");
  EXPECT_EQ(HistoryCount(), 0);
}

// The usage members of the connection state, as a method of the usage acts alone answers them
// while no call is up.
TEST_F(Usage, ConnectionStateMembersWithoutACall) {
  SetDefault("Connection", "ConnMode", "0");  // manual: no data call comes up
  StartDaemon(R"({ "req": "TestUsageConnState", "info": [ { "module": 22, "act": 14, "id": [ ] },)"
              R"( { "module": 22, "act": 15, "id": [ ] }, { "module": 22, "act": 22, "id": [ ] },)"
              R"( { "module": 22, "act": 16, "id": [ ] } ] };)"
              "\n"
              R"({ "req": "TestTotalUsage", "info": [ { "module": 22, "act": 19, "id": [ ] } ] };)"
              "\n");
  std::string state = Json("TestUsageConnState");
  for (const char* key : {"Speed_Ul", "Speed_Dl", "UlBytes", "DlBytes", "ConnectionTime"})
    EXPECT_EQ(Get(state, std::string("result.") + key), "0") << key << " " << state;
  EXPECT_NE(Get(state, "result.DlRate"), "<missing>");
  EXPECT_NE(Get(state, "result.UlRate"), "<missing>");
  std::string total = Json("TestTotalUsage");
  EXPECT_EQ(Get(total, "error"), "<missing>") << total;
  EXPECT_EQ(Get(total, "result.total_usage"), "<missing>");
}

}  // namespace
