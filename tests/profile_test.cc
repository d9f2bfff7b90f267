// The profile module end to end: the real daemon on a modem with a ready card of 262/01, carrier
// profile files in the root, and the profile methods over the web socket in both kinds.
#include <json-c/json.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemon.h"
#include "kzr_db.h"
#include "modem_client.h"
#include "web_client.h"
#include "web_json.h"

namespace {

// IMSI 262011234567890 as the card's file holds it.
constexpr const char* kImsiHex = "082926102143658709";
constexpr const char* kOtherImsiHex = "082926102143658719";  // ...91

// A JSON row of the root's method file for the IP type, whose only method is form-style and has a
// step of the connection module behind it.
constexpr const char* kTestMethods =
    "{\"req\":\"TestSetIpType\",\"info\":[{\"module\":5,\"act\":8}]}\n;\n";

class Profile : public DaemonRoot {
 protected:
  void SetUp() override {
    DaemonRoot::SetUp();
    const std::string methods = "/kzr-resource/resource/kzrcfg/json_req_config_file";
    Write(methods, Slurp(methods) + kTestMethods);
    Write("/kzr-resource/resource/velmond_log_enable", "");
    // No call of its own: a profile is made current only while the call is down.
    setenv("KZR_ROOT", root_.c_str(), 1);
    int32_t manual = 0;
    ASSERT_EQ(kzr_db_update_value("Connection", "ConnMode", &manual, KZR_DB_TYPE_INT32), 0);
    kzr_db_close_sqlite();
    Write("/kzr-resource/resource/profile/match/26201",
          "name:Carrier\napn:carrier.apn\nuser:u1\npsw:secret1\n");
    Write("/kzr-resource/resource/profile/match/26201_Kzr Mobile",
          "name:Carrier SPN\napn:spn.apn\n");
  }
  // full_disk: the settings database on a full filesystem.
  void StartDaemon(const char* imsi_hex = kImsiHex, bool full_disk = false) {
    Write("/etc/modem-sim.json",
          std::string(R"({"uim":{"files":{"imsi":")") + imsi_hex +
              R"("}},"nas":{"serving":{"mcc":262,"mnc":1,"rat":5},"data_capabilities":[5]}})");
    if (full_disk)
      StartOnFullDisk();
    else
      Start();
    ASSERT_TRUE(Eventually([this] {
      int fd = kzr_web_connect(root_);
      if (fd >= 0) close(fd);
      return fd >= 0;
    }));
    // Ready once the list has a current profile.
    ASSERT_TRUE(Eventually([this] {
      return Get(Json("getCurrentProfile"), "result.ProfileID") != "<missing>";
    })) << Json("getCurrentProfile");
  }
  std::string Json(const std::string& method, const std::string& params = "{}") {
    return Call(E_JSON_MSG_REQ, R"({"jsonrpc":"2.0","id":"1","method":")" + method +
                                    R"(","params":)" + params + "}");
  }
  std::string Form(const std::string& text) { return Call(E_TN_MSG_REQ, text); }
  std::string Call(uint32_t msg_type, const std::string& text) {
    return kzr_test_call(root_, msg_type, text);
  }
  std::string Modem(const std::string& cmd) {
    std::string answer;
    kzr_modem_ctl(kzr_modem_ctl_path(root_), cmd, &answer);
    return answer;
  }
  // A member of a JSON text by a path "a.b.0.c"; "<missing>" when absent.
  static std::string Get(const std::string& text, const std::string& path) {
    return kzr_test_get(text, path);
  }
  // The member names of one JSON object, in order.
  static std::vector<std::string> Keys(const std::string& text, const std::string& path) {
    std::vector<std::string> keys;
    std::string obj = Get(text, path);
    json_object* o = json_tokener_parse(obj.c_str());
    if (o && json_object_is_type(o, json_type_object)) {
      json_object_object_foreach(o, k, val) {
        (void)val;
        keys.push_back(k);
      }
    }
    json_object_put(o);
    return keys;
  }
  // Integer settings of "kzr_profile_cfg", written before the daemon starts.
  void Settings(const std::vector<std::pair<const char*, int32_t>>& rows) {
    setenv("KZR_ROOT", root_.c_str(), 1);
    for (auto [key, value] : rows)
      ASSERT_EQ(kzr_db_update_value("kzr_profile_cfg", key, &value, KZR_DB_TYPE_INT32), 0) << key;
    kzr_db_close_sqlite();
  }
  std::string ModemProfile1(const char* member) {
    std::string state = Modem(R"({"cmd":"get"})");
    return Get(state, std::string("state.wds.profiles.1.") + member);
  }
};

TEST_F(Profile, StartBuildsTheListAndAnswersItInBothKinds) {
  StartDaemon();
  EXPECT_EQ(Slurp("/kzr-resource/resource/profile/create/imsi"), "262011234567890");
  std::string form = Form("getProfileList");
  EXPECT_EQ(Get(form, "data_len"), "2") << form;
  EXPECT_EQ(Keys(form, "data.0"),
            (std::vector<std::string>{
                "profile_id", "profile_name", "profile_apn", "profile_password", "profile_protocol",
                "profile_number", "profile_username", "profile_defualt", "profile_type",
                "profile_ip", "v4_dns_mode", "v6_dns_mode", "pri_v4_dns_addr", "sec_v4_dns_addr",
                "pri_v6_dns_addr", "sec_v6_dns_addr", "wan_ip_mode"}));
  // The SIM match with the SPN wins and is the default and current profile, in the modem too.
  std::string current = Get(Form("getCurrentProfile"), "profile_id");
  std::string json = Json("GetProfileList");
  EXPECT_EQ(Keys(json, "result.ProfileList.0"),
            (std::vector<std::string>{"ProfileID", "ProfileName", "APN", "Password", "AuthType",
                                      "DailNumber", "UserName", "Default", "IsPredefine",
                                      "IPAdrress", "PdpType"}))
      << json;
  EXPECT_EQ(Get(Json("getCurrentProfile"), "result.ProfileID"), current);
  int found = -1;
  for (int i = 0; i < 2; i++) {
    if (Get(json, "result.ProfileList." + std::to_string(i) + ".ProfileID") == current) found = i;
  }
  ASSERT_GE(found, 0);
  std::string row = "result.ProfileList." + std::to_string(found) + ".";
  EXPECT_EQ(Get(json, row + "ProfileName"), "Carrier SPN");
  EXPECT_EQ(Get(json, row + "Default"), "1");
  EXPECT_EQ(ModemProfile1("apn"), "spn.apn");
  EXPECT_EQ(ModemProfile1("name"), "profile1");
  // A stored password is never answered.
  std::string other = "result.ProfileList." + std::to_string(1 - found) + ".";
  EXPECT_EQ(Get(json, other + "Password"), "***");
  EXPECT_EQ(form.find("secret1"), std::string::npos);
}

TEST_F(Profile, UserProfilesAreAddedChangedChosenAndDeleted) {
  StartDaemon();
  EXPECT_EQ(Get(Form("AddNewProfile&profile_name=Mine&profile_apn=my.apn&profile_password=pw1&"
                     "profile_protocol=1&wan_ip_mode=0"),
                "error"),
            "0");
  std::string list = Form("getProfileList");
  ASSERT_EQ(Get(list, "data_len"), "3") << list;
  EXPECT_EQ(Get(list, "data.2.profile_name"), "Mine");
  EXPECT_EQ(Get(list, "data.2.profile_type"), "1");
  std::string id = Get(list, "data.2.profile_id");
  // Over JSON-RPC too; the hidden password keeps the stored one.
  std::string rc =
      Json("EditProfile",
           R"({"ProfileID":)" + id + R"(,"ProfileName":"Mine2","APN":"my2.apn","Password":"***"})");
  EXPECT_EQ(Get(rc, "error"), "<missing>") << rc;
  list = Form("getProfileList");
  EXPECT_EQ(Get(list, "data.2.profile_name"), "Mine2");
  EXPECT_EQ(Get(list, "data.2.profile_password"), "***");
  EXPECT_EQ(Get(list, "data.2.profile_protocol"), "-1");  // a change carries every field

  EXPECT_EQ(Get(Form("setProfileDefault&profile_id=" + id), "error"), "0");
  EXPECT_EQ(Get(Form("getCurrentProfile"), "profile_id"), id);
  EXPECT_EQ(ModemProfile1("apn"), "my2.apn");
  EXPECT_EQ(ModemProfile1("password"), "pw1");
  // The saved default outlives a restart with the same card.
  Stop();
  StartDaemon();
  EXPECT_EQ(Get(Json("getCurrentProfile"), "result.ProfileID"), id);
  EXPECT_EQ(Get(Json("SetDefaultProfile", R"({"ProfileID":1})"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("getCurrentProfile"), "result.ProfileID"), "1");
  EXPECT_EQ(Get(Json("DeleteProfile", R"({"ProfileID":)" + id + "}"), "error"), "<missing>");
  EXPECT_EQ(Get(Form("getProfileList"), "data_len"), "2");
  EXPECT_NE(Get(Form("setProfileDelete&profile_id=1"), "error"), "0");  // a preset profile
}

// The row of the list answer whose profile has this name; "" when none has.
std::string RowNamed(const std::string& list, const std::string& name) {
  for (int i = 0; kzr_test_get(list, "result.ProfileList." + std::to_string(i)) != "<missing>";
       i++) {
    std::string row = "result.ProfileList." + std::to_string(i) + ".";
    if (kzr_test_get(list, row + "ProfileName") == name) return row;
  }
  return "";
}

// A deleted default takes its saved choice with it: a profile added later under the same file
// name is not the default after a restart; the selection by the card chooses again.
TEST_F(Profile, ADeletedDefaultIsNotInheritedByTheNextProfile) {
  StartDaemon();
  ASSERT_EQ(Get(Form("AddNewProfile&profile_name=Mine&profile_apn=my.apn"), "error"), "0");
  std::string row = RowNamed(Json("GetProfileList"), "Mine");
  ASSERT_NE(row, "");
  std::string id = Get(Json("GetProfileList"), row + "ProfileID");
  EXPECT_EQ(Get(Json("SetDefaultProfile", R"({"ProfileID":)" + id + "}"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("DeleteProfile", R"({"ProfileID":)" + id + "}"), "error"), "<missing>");
  ASSERT_EQ(Get(Form("AddNewProfile&profile_name=Later&profile_apn=later.apn"), "error"), "0");
  for (int start = 0; start < 2; start++) {
    std::string list = Json("GetProfileList");
    std::string later = RowNamed(list, "Later"), chosen = RowNamed(list, "Carrier SPN");
    ASSERT_NE(later, "") << list;
    ASSERT_NE(chosen, "") << list;
    EXPECT_EQ(Get(list, later + "Default"), "0") << start;
    EXPECT_EQ(Get(list, chosen + "Default"), "1") << start;
    EXPECT_EQ(Get(Json("getCurrentProfile"), "result.ProfileID"), Get(list, chosen + "ProfileID"))
        << start;
    if (start == 1) break;
    Stop();
    StartDaemon();
  }
}

TEST_F(Profile, AnotherCardForgetsTheSavedDefault) {
  StartDaemon();
  std::string list = Form("getProfileList");
  std::string other = Get(list, "data.0.profile_defualt") == "1" ? Get(list, "data.1.profile_id")
                                                                 : Get(list, "data.0.profile_id");
  ASSERT_EQ(Get(Form("setProfileDefault&profile_id=" + other), "error"), "0");
  Stop();
  StartDaemon(kOtherImsiHex);
  EXPECT_EQ(Slurp("/kzr-resource/resource/profile/create/imsi"), "262011234567891");
  EXPECT_NE(Get(Json("getCurrentProfile"), "result.ProfileID"), other);
}

// A new card whose arrival cannot forget the old card's default (a full database) is not taken as
// known: the next start forgets that default then, rather than keep it for good.
TEST_F(Profile, ANewCardForgetsTheOldDefaultOnceTheDatabaseCan) {
  const std::string missing = kzr_test_full_disk_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  StartDaemon();
  ASSERT_EQ(Get(Form("AddNewProfile&profile_name=Mine&profile_apn=my.apn"), "error"), "0");
  std::string list = Json("GetProfileList");
  const std::string id = Get(list, RowNamed(list, "Mine") + "ProfileID");
  ASSERT_EQ(Get(Json("SetDefaultProfile", R"({"ProfileID":)" + id + "}"), "error"), "<missing>");
  Stop();
  StartDaemon(kOtherImsiHex, true);
  Stop();
  StartDaemon(kOtherImsiHex);
  EXPECT_EQ(Slurp("/kzr-resource/resource/profile/create/imsi"), "262011234567891");
  list = Json("GetProfileList");
  const std::string mine = RowNamed(list, "Mine");
  ASSERT_NE(mine, "") << list;
  EXPECT_EQ(Get(list, mine + "Default"), "0") << list;
  EXPECT_NE(Get(Json("getCurrentProfile"), "result.ProfileID"), Get(list, mine + "ProfileID"));
}

TEST_F(Profile, HostileValuesAreRefusedAndNothingChanges) {
  StartDaemon();
  const char* bad[] = {
      "AddNewProfile&profile_name=a%0Ab",                       // line feed
      "AddNewProfile&profile_apn=a%0Db",                        // carriage return
      "AddNewProfile&profile_ip=1.2.3",                         // not an address
      "AddNewProfile&v4_dns_mode=1&pri_v4_dns_addr=8.8.8.8;x",  // not an address
      "AddNewProfile&v6_dns_mode=1&pri_v6_dns_addr=1.2.3.4",    // not IPv6
  };
  for (const char* text : bad) EXPECT_NE(Get(Form(text), "error"), "0") << text;
  EXPECT_EQ(Get(Form("AddNewProfile&profile_name=ok&profile_password=pw1"), "error"), "0");
  std::string longname(200, 'n');
  EXPECT_NE(Get(Json("AddNewProfile", R"({"ProfileName":")" + longname + R"("})"), "error"),
            "<missing>");
  EXPECT_NE(Get(Json("AddNewProfile", R"({"ProfileName":"a\u0001b"})"), "error"), "<missing>");
  EXPECT_EQ(Get(Form("getProfileList"), "data_len"), "3");  // only the good one was added
  // Passwords reach neither log.
  for (const char* log : {"/data/velmond.log", "/velmond.out"}) {
    std::string text = Slurp(log);
    EXPECT_FALSE(text.empty()) << log;
    EXPECT_EQ(text.find("secret1"), std::string::npos) << log;
    EXPECT_EQ(text.find("pw1"), std::string::npos) << log;
  }
}

TEST_F(Profile, IpTypeIsSetUnlessConnected) {
  StartDaemon();
  EXPECT_NE(Get(Json("TestSetIpType", R"({"PdpType":5})"), "error"), "<missing>");
  EXPECT_EQ(ModemProfile1("pdp_type"), "3");
  EXPECT_EQ(Get(Json("TestSetIpType", R"({"PdpType":0})"), "error"), "<missing>");
  EXPECT_EQ(ModemProfile1("pdp_type"), "0");
  // The type in force: nothing written to the modem, success.
  Modem(R"({"cmd":"requests"})");
  EXPECT_EQ(Get(Json("TestSetIpType", R"({"PdpType":0})"), "error"), "<missing>");
  EXPECT_EQ(Modem(R"({"cmd":"requests"})").find("\"msg_id\":40,"), std::string::npos);
  // While the call is up the type stays. Asking for the type in force changes nothing either
  // way, so it can be repeated until the profile module has learnt that the call is up.
  ASSERT_TRUE(Eventually([this] { return Get(Json("Connect"), "error") == "<missing>"; }));
  ASSERT_TRUE(Eventually(
      [this] { return Get(Json("TestSetIpType", R"({"PdpType":0})"), "error") != "<missing>"; }));
  EXPECT_NE(Get(Json("TestSetIpType", R"({"PdpType":3})"), "error"), "<missing>");
  EXPECT_EQ(ModemProfile1("pdp_type"), "0");
}

TEST_F(Profile, CarrierPairWaitsForThePrePaidChoice) {
  Write("/kzr-resource/resource/profile/match/26201_Kzr Mobile",
        "name:Dornavext Prepaid\napn:pre.apn\n");
  Settings({{"CarrierSingaporeCustom", 1}, {"CarrierSingaporePlmn", 26201}});
  Write("/etc/modem-sim.json",
        std::string(R"({"uim":{"files":{"imsi":")") + kImsiHex +
            R"("}},"nas":{"serving":{"mcc":262,"mnc":1,"rat":5},"data_capabilities":[5]}})");
  Start();
  ASSERT_TRUE(
      Eventually([this] { return Get(Json("GetProfilePromptFlag"), "result.prom_flag") == "1"; }));
  EXPECT_EQ(Get(Json("getCurrentProfile"), "error.code"), "-1");  // none is current
  EXPECT_NE(Get(Json("SetProfilePre", R"({"profile_pre":2})"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("GetProfilePromptFlag"), "result.prom_flag"), "1");
  EXPECT_EQ(Get(Json("SetProfilePre", R"({"profile_pre":1})"), "error"), "<missing>");
  EXPECT_EQ(Get(Json("GetProfilePromptFlag"), "result.prom_flag"), "0");
  std::string current = Json("getCurrentProfile");
  std::string list = Json("GetProfileList");
  for (int i = 0; i < 2; i++) {
    std::string row = "result.ProfileList." + std::to_string(i) + ".";
    if (Get(list, row + "ProfileName") != "Dornavext Prepaid") continue;
    EXPECT_EQ(Get(list, row + "ProfileID"), Get(current, "result.ProfileID"));
    EXPECT_EQ(Get(list, row + "Default"), "1");
  }
  EXPECT_EQ(ModemProfile1("apn"), "pre.apn");
}

}  // namespace
