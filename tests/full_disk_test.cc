// Settings writers on a full disk: the real daemon with its settings database on a small tmpfs
// filled to the last byte (a mount namespace of its own, so nothing of the machine changes). A
// writer that cannot store answers its error and keeps running what is stored; one that answers
// success has its change after a restart.
#include <unistd.h>

#include <string>
#include <vector>

#include "web_daemon.h"

namespace {

// One settings writer: its request, and the getter member that shows the change.
struct Writer {
  const char* set;
  const char* params;
  const char* get;
  const char* member;
  const char* changed;  // the member's value once the request is in force
};

constexpr Writer kWriters[] = {
    {"SetWlanSettings",
     R"({"APList":[{"WlanAPID":0,"Ssid":"Stored","CountryCode":"US","SecurityMode":3,)"
     R"("WpaType":1,"WpaKey":"passphrase1"}]})",
     "GetWlanSettings", "result.APList.0.Ssid", "Stored"},
    {"setDMZInfo", R"({"dmz_status":1,"dmz_ip":"192.168.0.50"})", "getDMZInfo", "result.dmz_status",
     "1"},
    {"SetUpnpSettings", R"({"upnp_switch":1})", "GetUpnpSettings", "result.upnp_switch", "1"},
    {"SetWanAccess", R"({"disableWanAcess":1})", "GetWanAccess", "result.disableWanAcess", "1"},
    {"SetLanguage", R"({"Language":"fr"})", "GetCurrentLanguage", "result.Language", "fr"},
    {"SetMacFilterSettings", R"({"filter_policy":2,"MacDenyList":["00:11:22:33:44:77"]})",
     "GetMacFilterSettings", "result.filter_policy", "2"},
};

// The connection module's status, for the call's state.
constexpr const char* kTestMethods =
    "{\"req\":\"TestConnState\",\"info\":[{\"module\":4,\"act\":2}]}\n;\n";

class FullDisk : public WebDaemon {
 protected:
  void SetUp() override {
    WebDaemon::SetUp();
    const std::string missing = kzr_test_full_disk_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  // The Wi-Fi restart's waits a hundred times shorter; answered once the modules are up.
  void Run() {
    StartDaemon(methods_ ? "" : kTestMethods, {"KZR_TIME_SCALE=100"});
    methods_ = true;
    ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  }
  // The same daemon with its database folder on a full tmpfs.
  void RunOnFullDisk() {
    StartOnFullDisk({"KZR_TIME_SCALE=100"});
    ASSERT_TRUE(Eventually([&] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
    ASSERT_TRUE(Eventually([&] { return Get(Form("GetPowerSavingMode"), "error") == "0"; }));
  }
  std::string Member(const Writer& w) { return Get(Json(w.get), w.member); }
  // The row of GetProfileList's answer with that name ("result.ProfileList.N."), or "".
  std::string ProfileRow(const std::string& list, const std::string& name) {
    for (int i = 0; Get(list, "result.ProfileList." + std::to_string(i)) != "<missing>"; i++) {
      std::string row = "result.ProfileList." + std::to_string(i) + ".";
      if (Get(list, row + "ProfileName") == name) return row;
    }
    return "";
  }
  // The id the profile of that name has now, or "<missing>".
  std::string ProfileId(const std::string& name) {
    const std::string list = Json("GetProfileList");
    const std::string row = ProfileRow(list, name);
    return row.empty() ? "<missing>" : Get(list, row + "ProfileID");
  }
  bool ProfilesReady() {
    return Eventually(
        [&] { return Get(Json("getCurrentProfile"), "result.ProfileID") != "<missing>"; });
  }
  bool methods_ = false;  // the test method is in the root's method file
};

TEST_F(FullDisk, WritersThatCannotStoreAnswerAnErrorAndKeepWhatIsStored) {
  SetDefault("system_config", "LanguageList", "en,fr");
  Run();
  std::vector<std::string> stored;
  for (const Writer& w : kWriters) {
    stored.push_back(Member(w));
    ASSERT_NE(stored.back(), w.changed) << w.set;
  }
  Stop();

  RunOnFullDisk();
  for (size_t i = 0; i < std::size(kWriters); i++) {
    const Writer& w = kWriters[i];
    SCOPED_TRACE(w.set);
    EXPECT_NE(Get(Json(w.set, w.params), "error.code"), "<missing>");
    EXPECT_EQ(Member(w), stored[i]);
  }
  Stop();

  // On a disk with room the same requests are answered and outlast a restart.
  Run();
  for (size_t i = 0; i < std::size(kWriters); i++) EXPECT_EQ(Member(kWriters[i]), stored[i]);
  // The Wi-Fi module refuses a change while its start-up restart runs: asked again.
  for (const Writer& w : kWriters)
    EXPECT_TRUE(Eventually([&] { return Get(Json(w.set, w.params), "error") == "<missing>"; }))
        << w.set;
  Stop();
  Run();
  for (const Writer& w : kWriters) EXPECT_EQ(Member(w), w.changed) << w.set;
}

}  // namespace

namespace {

// The user's default profile cannot be forgotten: its delete is refused and the profile stays,
// default, so a profile added later never takes its file name and its choice. Ids are given again
// at every start, so each run looks the profile up by its name.
TEST_F(FullDisk, ADefaultProfileTheDiskCannotForgetIsNotDeleted) {
  // No call of its own: the default is made current only while the call is down.
  SetDefault("Connection", "ConnMode", "0");
  Run();
  ASSERT_TRUE(ProfilesReady());
  ASSERT_EQ(Get(Form("AddNewProfile&profile_name=Mine&profile_apn=my.apn"), "error"), "0");
  ASSERT_EQ(Get(Json("SetDefaultProfile", R"({"ProfileID":)" + ProfileId("Mine") + "}"), "error"),
            "<missing>");
  Stop();

  RunOnFullDisk();
  ASSERT_TRUE(ProfilesReady());
  const std::string id = ProfileId("Mine");
  ASSERT_NE(id, "<missing>") << Json("GetProfileList");
  EXPECT_EQ(Get(Json("DeleteProfile", R"({"ProfileID":)" + id + "}"), "error.code"), "-1");
  const std::string list = Json("GetProfileList");
  EXPECT_EQ(Get(list, ProfileRow(list, "Mine") + "Default"), "1") << list;
  // A profile file is not the database: the add itself goes through, under another name.
  EXPECT_EQ(Get(Form("AddNewProfile&profile_name=Later&profile_apn=later.apn"), "error"), "0");
  Stop();

  Run();
  ASSERT_TRUE(ProfilesReady());
  const std::string after = Json("GetProfileList");
  const std::string mine = ProfileRow(after, "Mine"), later = ProfileRow(after, "Later");
  ASSERT_NE(mine, "") << after;
  ASSERT_NE(later, "") << after;
  EXPECT_EQ(Get(after, mine + "Default"), "1") << after;
  EXPECT_EQ(Get(after, later + "Default"), "0") << after;
  EXPECT_EQ(Get(Json("getCurrentProfile"), "result.ProfileID"), Get(after, mine + "ProfileID"));
}

// A connect mode that cannot be stored is not in force, either way, and brings no call up.
class FullDiskConnectMode : public FullDisk, public ::testing::WithParamInterface<const char*> {};

TEST_P(FullDiskConnectMode, AModeThatCannotBeStoredChangesNothing) {
  const std::string stored = GetParam(), wanted = stored == "1" ? "0" : "1";
  SetDefault("Connection", "ConnMode", stored);
  Run();  // makes the database from the defaults
  Stop();
  RunOnFullDisk();
  ASSERT_EQ(Get(Json("GetConnectionSettings"), "result.ConnectMode"), stored);
  auto status = [&] { return Get(Json("TestConnState"), "result.ConnectionStatus"); };
  if (wanted == "1") {
    ASSERT_TRUE(Eventually([&] { return status() == "0"; })) << status();
  }
  EXPECT_EQ(Get(Json("SetConnectionSettings", R"({"ConnectMode":)" + wanted + "}"), "error.code"),
            "-1");
  EXPECT_EQ(Get(Json("GetConnectionSettings"), "result.ConnectMode"), stored);
  // The act decides on a bring-up before it answers: none was asked for.
  if (wanted == "1") {
    EXPECT_EQ(status(), "0");
  }
  Stop();
  Run();
  EXPECT_EQ(Get(Json("GetConnectionSettings"), "result.ConnectMode"), stored);
  if (wanted == "1") {
    EXPECT_EQ(status(), "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Stored, FullDiskConnectMode, ::testing::Values("1", "0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("Mode") + info.param;
                         });

// None of the usage settings a refused request carries is in force.
TEST_F(FullDisk, UsageSettingsThatCannotBeStoredAreNotInForce) {
  RunOnFullDisk();
  const std::string before = Json("GetUsageSettings");
  EXPECT_EQ(Get(Json("SetUsageSettings", R"({"BillingDay":15,"MonthlyPlan":5000000000,"Unit":2,)"
                                         R"("TimeLimitFlag":1,"TimeLimitTimes":90,)"
                                         R"("AutoDisconnFlag":1})"),
                "error.code"),
            "070401");
  EXPECT_EQ(Json("GetUsageSettings"), before);
}

// A URL filter whose state cannot be stored goes back whole: list, policy and the allow-list
// marker.
TEST_F(FullDisk, AUrlFilterThatCannotBeStoredLeavesNoMarker) {
  RunOnFullDisk();
  const std::string marker = "/kzr-resource/resource/router/url_filter_white";
  const std::string before = Json("getUrlFilterSettings");
  const std::string list = Slurp("/kzr-resource/resource/router/url_filter.conf");
  ASSERT_FALSE(Exists(marker));
  EXPECT_EQ(Get(Json("SetUrlFilterSettings", R"({"filter_policy":1,"UrlAllowList":["a.example"]})"),
                "error.code"),
            "102001");
  EXPECT_EQ(Json("getUrlFilterSettings"), before);
  EXPECT_EQ(Slurp("/kzr-resource/resource/router/url_filter.conf"), list);
  EXPECT_FALSE(Exists(marker));
}

}  // namespace
